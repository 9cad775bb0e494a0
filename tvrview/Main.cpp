// The program entry of tvrview.
#include "App.h"
#include "DigsigPropPage.h"
#include "EmbeddedCommands.h"
#include "ExtendedMapi.h"
#include "OptionOverrides.h"
#include "PdfBridge.h"
#include "SigningServices.h"
#include "Startup.h"

#include <commctrl.h>
#include <objbase.h>

void initViewerModule(HINSTANCE instance);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCode) {
    applyLanguageSetting();
    DefWindowProcW(nullptr, 0, 0, 0);
    CoInitialize(nullptr);
    // The command line without the program's own name.
    const TCHAR* line = GetCommandLine();
    bool quoted = false;
    for (; *line && (quoted || (*line != ' ' && *line != '\t')); ++line)
        if (*line == '"') quoted = !quoted;
    while (*line == ' ' || *line == '\t') ++line;
    app().rawCommandLine = line;

    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_COOL_CLASSES | ICC_BAR_CLASSES | ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    HMODULE richEdit = LoadLibrary(TEXT("RICHED20.DLL"));
    initViewerModule(instance);
    usePdfFilesOfTheSystem();
    app().bindToCurrentThread();
    // Settings that a document's commands changed in a viewer that ended
    // before it could put them back.
    OptionOverrides::recoverAll();
    // What output processing signs and scans with.
    installSigningServices();
    installSignatureSettings();
    installEmbeddedCommands();

    int result = runViewer(app().rawCommandLine.c_str(), showCode);

    revokeAutomationServer();
    shutdownMail();
    if (richEdit) FreeLibrary(richEdit);
    CoUninitialize();
    for (const TString& copy : app().browserCopies)
        if (!copy.empty()) DeleteFile(copy.c_str());
    return result;
}

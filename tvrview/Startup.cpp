#include "Startup.h"

#include "App.h"
#include "ComModule.h"
#include "DebugOutput.h"
#include "DocumentFiles.h"
#include "HandOffValues.h"
#include "InterProcessComms.h"
#include "Language.h"
#include "NamedObjects.h"
#include "output/NextAction.h"
#include "ObjModel.h"
#include "Registrar.h"
#include "Registry.h"
#include "RunProgram.h"
#include "OptionsPages.h"
#include "Quiremill.h"
#include "TreePropertySheet.h"
#include "UpdateCheck.h"
#include "WebFrame.h"
#include "resource.h"

namespace {

const ComModule::ClassEntry kClasses[] = {{&CLSID_Quiremill, &createQuiremill}};
const UINT kScripts[] = {IDR_OBJMODEL_APP, IDR_OBJMODEL_CLASS};

// The AppID of the automation server, a fixed identifier of the suite.
const GUID kAppId = {0x681e89a5, 0x6279, 0x4a53, {0xb6, 0xcb, 0xdc, 0xaf, 0x48, 0x08, 0x09, 0x75}};

NamedMutex g_serverMutex;
// The -TestInputFile copy is this process's working file: kept from other
// viewers' clean-up while it runs.
WorkingCopyMark g_testInputMark;

void debugLine(const TString& text) { debugOut((fromTString(text.c_str(), CP_UTF8) + "\n").c_str()); }

// The default printer key that the test switches write into.
const TCHAR kTestKey[] = TEXT("Software\\Quiremill\\Talvora Quiremill\\");

class ViewerActions : public cmdline::CommandLineActions<TCHAR> {
public:
    void runDotReg(const TString& file) override {
        // Quoted, so that a path with blanks is one argument.
        TString line = TEXT("regedit.exe /s \"") + file + TEXT("\"");
        DWORD code = 0;
        runProgram(line.c_str(), nullptr, true, &code, 0);
    }
    void testInputFile(const TString& file) override {
        TString temp = makeTempPdfName(file.c_str());
        if (!temp.empty()) g_testInputMark.take(temp);
        if (temp.empty() || !CopyFile(file.c_str(), temp.c_str(), FALSE))
            app().showLastErrorBox(TEXT("TestInputFile CopyFile()"), file.c_str());
        RegistryAccesser key;
        if (key.openUserKey(KEY_READ | KEY_WRITE, kTestKey)) key.setString(handoff::kLastFile, temp.c_str());
    }
    void saveFile(const TString& path) override {
        RegistryAccesser key;
        if (key.openUserKey(KEY_READ | KEY_WRITE, kTestKey)) key.setString(TEXT("SaveFileOneShot"), path.c_str());
    }
    void unknownSwitch(const TString& word) override {
        debugLine(TEXT("tvrview: unknown switch ignored: ") + word);
    }
    void tokenTooLong(const TString& start) override {
        SetLastError(0);
        app().reportErrorText(TEXT("The command line holds an argument longer than 519 characters; it was ignored: ") +
                              start.substr(0, 40) + TEXT("..."));
    }
};

// A server nobody connects to (its client went before it could) must not stay for ever.
void CALLBACK endIdleServer(HWND, UINT, UINT_PTR, DWORD) {
    if (liveAutomationObjects() > 0) return;
    if (app().postPrintWindow && IsWindow(app().postPrintWindow)) DestroyWindow(app().postPrintWindow);
    PostQuitMessage(0);
}

// Started by COM: a hidden post-print window serves the automation object
// until its last client lets go.
int serveAutomationClients() {
    App& a = app();
    setLastReleaseEndsViewer(true);
    if (FAILED(comModule().registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) return 1;
    UINT_PTR idle = SetTimer(nullptr, 0, 60000, &endIdleServer);
    int code = runPostPrintWindow(SW_HIDE);
    KillTimer(nullptr, idle);
    revokeAutomationServer();
    if (a.workingFileIsCopy()) a.deleteWorkingFile();
    return code;
}

RegistrarReplacements replacements() {
    return {{"APPID", guidText(kAppId)}, {"CLSID", guidText(CLSID_Quiremill)}, {"LIBID", guidText(LIBID_OBJMODELLib)}};
}

}  // namespace

TString automationServerMutexName() { return InterProcessComms::makeBaseName(TEXT("tvrviewAutomationServer")); }

bool automationModeFromMergeValue() {
    if (!app().optionExists(TEXT("MM"))) return false;
    if (NamedMutex::exists(automationServerMutexName().c_str())) return true;
    // A merge that ended without removing its mark (it crashed): the mark
    // must not turn every later start into a hidden server.
    app().deleteOption(TEXT("MM"));
    debugOut("tvrview: MM set but no merge is running; the stale value was removed\n");
    return false;
}

void applyLanguageSetting() {
    PrinterOptions options;
    options.readAll();
    TCHAR lang[200] = {};
    options.getString(TEXT("LANG"), lang, 200, TEXT(""));
    setLanguage(lang, nullptr, nullptr);
}

void parseViewerCommandLine(const TCHAR* line) {
    ViewerActions actions;
    cmdline::parseCommandLine(line, app().commandLine, actions);
}

bool registerAutomationServer(const TCHAR* line) {
    ComModule& module = comModule();
    if (FAILED(module.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) return true;
    cmdline::Registration what = cmdline::registrationRequest(line);
    if (what == cmdline::Registration::none) return true;
    TString error;
    bool ok = module.updateRegistry(kScripts, 2, true, what == cmdline::Registration::registerServer,
                                    replacements(), &error);
    if (!ok) debugLine(TEXT("tvrview: server registration failed: ") + error);
    return ok;
}

void revokeAutomationServer() { comModule().revokeClassObjects(); }

void initViewerModule(HINSTANCE instance) { comModule().init(instance, kClasses, 1); }

int runViewer(const TCHAR* line, int showCode) {
    App& a = app();
    if (line && *line) parseViewerCommandLine(line);
    if (a.commandLine.serverRegistration) {
        bool ok = registerAutomationServer(line);
        revokeAutomationServer();
        return ok ? 0 : 1;
    }
    if (a.commandLine.automation) {
        // Held for the life of the process: other viewers learn from it that
        // a merge's server runs.
        g_serverMutex.setName(automationServerMutexName().c_str());
        g_serverMutex.create(false);
    }
    a.loadSettings();
    // Working copies of viewers that crashed: no one else removes them.
    removeLeftoverWorkingCopies();
    a.automationMode = a.commandLine.automation || automationModeFromMergeValue();
    if (a.automationMode) a.setLastMsg(nullptr, nullptr);

    if (cmdline::containsNoCase(line, "-checkUpdates")) {
        checkForUpdates();
        return 0;
    }
    if (a.commandLine.optionsOnly) {
        OptionsPropSheet sheet(true);
        sheet.run(nullptr);
        return 0;
    }
    int nextAction = a.commandLine.registryParams ? a.getIntOption(TEXT("NextAction"), 0) : 0;
    if (mailWatchedFile(a, nextAction)) return 0;
    if (!a.document().document()) {
        if (!a.commandLine.fileToOpen.empty()) {
            if (!a.openDocument(a.commandLine.fileToOpen)) return 0;
        } else if (!a.workingFile.empty()) {
            if (!a.loadDocument(a.document(), a.workingFile)) return 0;
        } else {
            a.setIntOption(TEXT("showViewer"), 0);
            if (a.commandLine.automation) return serveAutomationClients();
            // Merge mode without a document and without a client: nothing to wait for.
            if (a.automationMode) return 0;
            comModule().registerClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE);
            return runPostPrintWindow(showCode);
        }
    }
    // The viewer's own objects (a custom button's) act on this viewer's document.
    comModule().registerClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE);
    return runDocumentParts(a, nextAction, showCode);
}

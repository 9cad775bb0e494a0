// The main job on its built-in sample: a PostScript document printed through
// the whole system. It adds a printer of the suite to the Wine prefix, points
// its output at a folder and sets its post-print settings (stationery,
// document information, the bookmarks of the sample's sections, and the next
// action), then lets the project's stand-in driver convert the sample with
// tvrumpd2k.dll's converter and hand the PDF to its job hand-off. No
// dispatcher runs at first: the hand-off starts the real tvrmsnd.exe, which
// shows its progress window and starts the real tvrview.exe. The viewer
// processes the document and saves it under the generated name, or, with
// "window", shows it in its post-print window, which is kept as a picture.
//
// qmprintsample.exe SAMPLE.ps OUTDIR [window]
#include "Handles.h"
#include "HandOffValues.h"
#include "LauncherProxy.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "testing/ChildProcess.h"
#include "testing/RunningPrograms.h"
#include "testing/Screenshot.h"
#include "testing/TestPrinter.h"

#include <shellapi.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill PDF");

// The sample's sections, as the Office add-in hands headings over.
const char kSectionsXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sections>"
    "<bookmark><title>Summary</title><page>1</page></bookmark>"
    "<bookmark><title>Charts</title><page>2</page>"
    "<bookmark><title>Bar chart</title><page>2</page></bookmark>"
    "<bookmark><title>Pie chart</title><page>3</page></bookmark></bookmark>"
    "<bookmark><title>Table</title><page>4</page></bookmark>"
    "<bookmark><title>Pictures and patterns</title><page>5</page></bookmark></sections>";

TString folderOfThisProgram() {
    TCHAR path[MAX_PATH];
    GetModuleFileName(nullptr, path, MAX_PATH);
    TString dir = path;
    return dir.substr(0, dir.find_last_of(TEXT('\\')) + 1);
}

// A one-page letterhead for the stationery: a coloured band at the top and
// a rule with a line of text at the bottom, made here rather than kept as a
// file.
std::string letterheadPdf() {
    std::string content =
        "0.85 0.9 0.97 rg 0 752 612 40 re f 0.25 0.35 0.6 RG 1 w 36 40 m 576 40 l S "
        "BT /F1 8 Tf 0.25 0.35 0.6 rg 36 28 Td (Quiremill sample stationery) Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010u 00000 n \n", static_cast<unsigned>(at));
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

bool writeFile(const TString& path, const std::string& bytes) {
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return f && WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// The real dispatcher and viewer into the program directory, where the
// hand-off and the dispatcher look for them.
bool installPrograms() {
    TCHAR dir[MAX_PATH];
    if (!getProgramDirectory(dir, MAX_PATH)) return false;
    createDirectoryPath(dir);
    TString programs = TString(dir) + TEXT("\\");
    TString built = folderOfThisProgram() + TEXT("..\\");
    LauncherProxy().killLauncher();
    return CopyFile((built + TEXT("dispatcher\\tvrmsnd.exe")).c_str(), (programs + TEXT("tvrmsnd.exe")).c_str(),
                    FALSE) &&
           CopyFile((built + TEXT("tvrview\\tvrview.exe")).c_str(), (programs + TEXT("tvrview.exe")).c_str(), FALSE);
}

HWND viewerWindow() { return visibleWindowOfProgram(TEXT("tvrview.exe"), TEXT("QuiremillWebFrame")); }

// The status bar says which page it shows once the document is drawn.
bool pageShown(HWND frame) {
    HWND status = FindWindowEx(frame, nullptr, TEXT("msctls_statusbar32"), nullptr);
    TCHAR text[128] = {};
    if (status) SendMessageTimeout(status, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                                   nullptr);
    return text[0] == 'P';
}

// The post-print window as the screen shows it, kept as a BMP file, and the
// document it shows kept as `document` (closing the window without saving
// deletes the printed file, as the user's close does); then closed as a user
// would.
bool keepWindowPicture(const TString& picture, const TString& shown, const TString& document) {
    HWND frame = nullptr;
    if (!waitUntil([&] { return (frame = viewerWindow()) != nullptr; }, 60000)) {
        std::printf("viewer: no post-print window appeared\n");
        return false;
    }
    if (!waitUntil([&] { return pageShown(frame); }, 30000)) std::printf("viewer: the page did not show in time\n");
    SetWindowPos(frame, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Screenshot shot = captureWindowOnScreen(frame);
    bool kept = !shot.empty() && shot.writeBmp(fromTString(picture.c_str(), CP_UTF8));
    std::printf("post-print window: %s\n", kept ? fromTString(picture.c_str()).c_str() : "no picture");
    bool copied = CopyFile(shown.c_str(), document.c_str(), FALSE) != FALSE;
    std::printf("shown document: %s\n", copied ? fromTString(document.c_str()).c_str() : "not copied");
    PostMessage(frame, WM_CLOSE, 0, 0);
    return kept && copied;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argvW = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argvW || argc < 3 || argc > 4) {
        std::printf("usage: qmprintsample SAMPLE.ps OUTDIR [window]\n");
        return 2;
    }
    TString sample = argvW[1];
    TString outDir = argvW[2];
    bool showWindow = argc == 4 && lstrcmpi(argvW[3], TEXT("window")) == 0;
    if (outDir.back() != TEXT('\\')) outDir += TEXT('\\');
    CreateDirectory(outDir.c_str(), nullptr);
    TString extras = outDir + TEXT("settings\\");
    CreateDirectory(extras.c_str(), nullptr);

    if (!installTestPrinter(kPrinter, TEXT("LPT1:"))) {
        std::printf("could not add the printer (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    TString stationery = extras + TEXT("letterhead.pdf");
    if (!writeFile(stationery, letterheadPdf())) {
        std::printf("could not write the stationery\n");
        return 1;
    }
    PrinterOptions options(kPrinter);
    options.setString(TEXT("DefaultSaveDir"), outDir.c_str());
    options.setDword(TEXT("SaveFilenameAction"), 0);
    options.setDword(handoff::kShowStatusWindow, 1);
    // Checked just now: no weekly check among the dispatcher's first work.
    options.setDword(TEXT("CheckVerTime"), static_cast<int>(std::time(nullptr)));
    options.setDword(TEXT("NextAction"), showWindow ? 0 : 1);
    options.setDword(TEXT("PromptForSaveOnExit"), 0);
    options.setDword(TEXT("StationeryEnableStationeryAllPages"), 1);
    options.setString(TEXT("StationeryPathStationeryAllPages"), stationery.c_str());
    options.setDword(TEXT("StationeryOnTopStationeryAllPages"), 0);
    options.setDword(TEXT("DocInfoEnable"), 1);
    options.setString(TEXT("DocInfoTitle"), TEXT("Quarterly report"));
    options.setString(TEXT("DocInfoAuthor"), TEXT("Quiremill sample"));
    options.setString(TEXT("DocInfoSubject"), TEXT("The main job's sample"));
    options.setString(TEXT("DocInfoKeywords"), TEXT("sample, report"));
    options.setString(TEXT("BookmarksXml"), toTString(kSectionsXml, CP_UTF8).c_str());

    if (!installPrograms()) {
        std::printf("could not put tvrmsnd.exe and tvrview.exe into the program directory\n");
        return 1;
    }

    TString cmd = TEXT("\"") + folderOfThisProgram() + TEXT("qmpsdrv.exe\" \"printer=") + kPrinter +
                  TEXT("\" \"doc=Sample - quarterly report\" \"in=") + sample + TEXT("\" chunk=4096");
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcess(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("could not start the stand-in driver (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    ScopedHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), 120000);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    std::printf("dispatcher: %s\n",
                LauncherProxy().isLauncherRunning() ? "tvrmsnd.exe was started by the hand-off" : "not running");

    TString shownCopy = extras + TEXT("shown.pdf");
    bool shown = true;
    if (showWindow) {
        options.readAll();
        const TCHAR* working = options.map().get(handoff::kLastFile);
        shown = keepWindowPicture(extras + TEXT("post-print-window.bmp"), working ? working : TEXT(""), shownCopy);
    }
    bool ended = waitUntil([] { return processesNamed(TEXT("tvrview.exe")).empty(); }, 120000);
    std::printf("viewer: %s\n", ended ? "tvrview.exe processed the document and ended" : "still running");
    std::printf("dispatcher ended: %s\n", LauncherProxy().killLauncher() ? "yes" : "no");

    options.readAll();
    const TCHAR* lastfile = showWindow ? shownCopy.c_str() : options.map().get(handoff::kLastFile);
    const TCHAR* docName = options.map().get(handoff::kDocName);
    const TCHAR* lastMsg = options.map().get(TEXT("LastMsg"));
    std::printf("driver exit code: %lu\n", static_cast<unsigned long>(code));
    std::printf("DocName:  %s\n", docName ? fromTString(docName).c_str() : "(none)");
    std::printf("lastfile: %s\n", lastfile ? fromTString(lastfile).c_str() : "(none)");
    if (lastMsg && *lastMsg) std::printf("viewer said: %s\n", fromTString(lastMsg).c_str());
    bool saved = lastfile && *lastfile && GetFileAttributes(lastfile) != INVALID_FILE_ATTRIBUTES;
    return code == 0 && saved && shown && ended ? 0 : 1;
}

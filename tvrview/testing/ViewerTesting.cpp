/*
 * Helpers that let the viewer's tests run under Wine without a user: they translate text and
 * paths, read and write whole files, reset the application object, answer dialogs and make signing
 * certificates. Results come back as UTF-8 strings through N, so tests compare plain text.
 * DialogWatch works on a second thread while the test's own thread runs the code that shows the
 * dialog; its public results are to be read after stop() has joined that thread. HelpCalls passes
 * a file name through the environment and later reads that file with fileBytes.
 */
#include "ViewerTesting.h"

#include "App.h"
#include "DocumentFiles.h"
#include "Ex.h"
#include "PdfBridge.h"
#include "Handles.h"
#include "ProgramDirectory.h"
#include "RegistryText.h"
#include "SelfSigned.h"
#include "testing/ChildProcess.h"

#include <cstdlib>

std::string N(const TString& s) { return fromTString(s.c_str(), CP_UTF8); }

// The prompt is noted before the entries are looked at, so a cancelled one counts too: with one
// entry and two prompts, `prompts` holds two texts and the second call returns false with
// `entered` untouched.
bool ScriptedAskPass::prompt(const TString& text, TString& entered) {
    prompts.push_back(N(text));
    threads.push_back(GetCurrentThreadId());
    if (entries.empty()) return false;
    entered = toTString(entries.front().c_str(), CP_UTF8);
    entries.pop_front();
    return true;
}

namespace {

// Wine's own path converters, which its kernel32 exports to every program.
template <typename F>
F wineCall(const char* name) {
    // Null when kernel32 has no such export, as outside Wine; both callers test for it and then
    // return an empty path.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

}  // namespace

std::string unixPath(const TString& path) {
    using ToUnix = char*(__cdecl*)(LPCWSTR);
    static const ToUnix toUnix = wineCall<ToUnix>("wine_get_unix_file_name");
    WString wide = toWideString(N(path).c_str(), CP_UTF8);
    char* unix = toUnix ? toUnix(wide.c_str()) : nullptr;
    if (!unix) return std::string();
    std::string out = unix;
    // Wine allocates the result on the process heap and leaves it to the caller, so it is copied
    // first and then freed here.
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// "C:/tmp/a.pdf" becomes "C:\tmp\a.pdf" without asking Wine; a path such as "/tmp/a.pdf" goes
// through Wine's drive mapping. Empty when no mapping is found.
TString drivePath(const std::string& path) {
    // A path that names its drive already (the scratch folder under Wine's
    // temporary folder) only takes the system's separators.
    if (path.size() > 2 && path[1] == ':') {
        TString out = toTString(path.c_str(), CP_UTF8);
        for (TCHAR& c : out)
            if (c == '/') c = '\\';
        return out;
    }
    using ToDos = WCHAR*(__cdecl*)(LPCSTR);
    static const ToDos toDos = wineCall<ToDos>("wine_get_dos_file_name");
    WCHAR* dos = toDos ? toDos(path.c_str()) : nullptr;
    if (!dos) return TString();
    TString out = toTString(toNarrowString(dos, CP_UTF8).c_str(), CP_UTF8);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

TString testDocument(const char* name) {
    const char* source = std::getenv("QM_SOURCE_DIR");
    return drivePath(std::string(source ? source : ".") + "/tvrview/testdata/documents/" + name);
}

std::string fileBytes(const TString& path) {
    // Sharing for writing lets a file be read while another handle still has it open for writing.
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr));
    if (!f.valid()) return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    return bytes;
}

bool writeFileBytes(const TString& path, const std::string& bytes) {
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    // A short write counts as a failure too.
    return f.valid() && WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}

// True for a folder as well, since only the attributes are asked for.
bool fileExists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TString appDataFolderForTests() {
    TCHAR folder[MAX_PATH] = {};
    getAppDataFolder(folder);
    TString out = folder;
    // The closing "\" lets callers append a bare name, and lets workingCopiesNow cut the folder
    // off by its length.
    if (!out.empty() && out.back() != '\\') out += '\\';
    return out;
}

App& appForPrinter(const TString& printer) {
    usePdfFilesOfTheSystem();
    App& a = app();
    a.commandLine = cmdline::CommandLineState<TCHAR>();
    a.commandLine.printerName = printer;
    a.printerName = printer;
    a.automationMode = false;
    // Loaded only after the printer name is set above, because the settings belong to that
    // printer.
    a.loadSettings();
    a.bindToCurrentThread();
    a.workingFile.clear();
    a.openedFromPath.clear();
    a.documentName.clear();
    a.modified = false;
    return a;
}

std::vector<TString> workingCopiesNow() {
    std::vector<TString> found;
    TString folder = appDataFolderForTests();
    for (const TString& path : filesInFolder(folder))
        if (isTempFileName(path.substr(folder.size()))) found.push_back(path);
    return found;
}

DialogWatch::DialogWatch(const TCHAR* caption, int textId, WPARAM command, bool thisProcess, Action act,
                         void* context)
    : caption_(caption), textId_(textId), command_(command), thisProcess_(thisProcess), act_(act), context_(context) {
    // Started in the body, when every member already has its value, since the thread uses them at
    // once through `this`.
    thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
}

DialogWatch::~DialogWatch() { stop(); }

// May be called repeatedly: the null thread_ makes later calls, the destructor's included, return
// at once. The join waits for the pass under way, `act` included, and after it the results can be
// read without a lock.
void DialogWatch::stop() {
    if (!thread_) return;
    InterlockedExchange(&stop_, 1);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI DialogWatch::run(LPVOID arg) {
    auto* self = static_cast<DialogWatch*>(arg);
    std::vector<HWND> handled;
    HWND pending = nullptr;
    DWORD pendingSince = 0;
    // Comparing and exchanging 0 with 0 reads the flag without changing it.
    while (!InterlockedCompareExchange(&self->stop_, 0, 0)) {
        // A closed dialog's handle may come back as another's.
        for (size_t i = handled.size(); i-- > 0;)
            if (!IsWindow(handled[i])) handled.erase(handled.begin() + static_cast<long>(i));
        HWND dialog = nullptr;
        // Searching on from the last window found gets past dialogs that are already handled or
        // belong to another process; #32770 is the system's dialog class.
        while ((dialog = FindWindowEx(nullptr, dialog, TEXT("#32770"), self->caption_.c_str())) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(dialog, &pid);
            if (self->thisProcess_ && pid != GetCurrentProcessId()) continue;
            bool seen = false;
            for (HWND h : handled) seen = seen || h == dialog;
            if (seen) continue;
            if (!self->found) {
                // A dialog just made may not have its text yet: look again
                // later, for a while.
                TCHAR text[1024] = {};
                bool filled = self->textId_ == 0 || GetDlgItemText(dialog, self->textId_, text, 1024) > 0;
                if (!filled && pending != dialog) {
                    pending = dialog;
                    pendingSince = GetTickCount();
                }
                // Leaves only the inner loop, so the dialog is tried again after the 50 ms sleep.
                // One first seen empty at tick 1000 is retried until tick 6000 and then taken with
                // an empty text.
                if (!filled && GetTickCount() - pendingSince < 5000) break;
                self->text = N(text);
                self->found = true;
            }
            // Let its WM_INITDIALOG end before working on it.
            Sleep(200);
            if (self->act_) self->act_(dialog, self->context_);
            // Posted, not sent, so this thread doesn't wait for the dialog to close. The dialog
            // may therefore still be there on the next pass, which is why it goes into `handled`.
            PostMessage(dialog, WM_COMMAND, self->command_, 0);
            handled.push_back(dialog);
            ++self->answered;
            break;
        }
        Sleep(50);
    }
    return 0;
}

namespace {

BOOL CALLBACK findEdit(HWND child, LPARAM out) {
    TCHAR cls[32];
    GetClassName(child, cls, 32);
    if (lstrcmpi(cls, TEXT("Edit")) == 0 && IsWindowVisible(child)) {
        *reinterpret_cast<HWND*>(out) = child;
        // Ends the enumeration at the first visible edit field; hidden ones are passed over.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Types the file name into the dialog's name field, as a user would. The
// dialog may still be filling the field with its default name while it comes
// up: the name is typed again until it has stayed for a few looks (at most 5 s).
void typeFileName(HWND dialog, void* name) {
    const TString& typed = *static_cast<TString*>(name);
    int steady = 0;
    for (DWORD start = GetTickCount(); steady < 3 && GetTickCount() - start < 5000;) {
        HWND edit = nullptr;
        EnumChildWindows(dialog, findEdit, reinterpret_cast<LPARAM>(&edit));
        TCHAR now[MAX_PATH] = {};
        // Sent as a message because GetWindowText can't read a control of another process.
        if (edit) SendMessage(edit, WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM>(now));
        if (edit && typed == now) {
            ++steady;
        } else {
            // One mismatch starts the count again: after two matches and an overwritten name,
            // three new matches are needed.
            steady = 0;
            if (edit) SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
        }
        // With no handles to wait for, this is a pause of up to 100 ms that ends early when a
        // message arrives for this thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
}

HelpCalls::HelpCalls()
    : record_(appDataFolderForTests() + TEXT("qm-help-") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT(".log")) {
    // The process id keeps test programs running side by side apart; a file left by an earlier
    // process with the same id would add foreign lines.
    DeleteFile(record_.c_str());
    SetEnvironmentVariable(TEXT("QM_HELP_RECORD"), record_.c_str());
}

HelpCalls::~HelpCalls() {
    SetEnvironmentVariable(TEXT("QM_HELP_RECORD"), nullptr);
    DeleteFile(record_.c_str());
}

// Only lines closed by a newline count: "a\nb\nc" gives "a" and "b", leaving out a line still
// being written.
std::vector<std::string> HelpCalls::lines() const {
    std::vector<std::string> out;
    std::string text = fileBytes(record_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

std::string makeTestSigner(SelfSigned& made, const std::string& base, std::string* error) {
    std::string name = base + " " + std::to_string(GetTickCount());
    CertificateFields f;
    f.name = toTString(name.c_str());
    f.organisation = TEXT("Quiremill Tests");
    f.country = TEXT("DE");
    try {
        made.create(f, 2048);
    } catch (const Ex& e) {
        // `error` may be null; the empty name alone then reports the failure.
        if (error) *error = e.message();
        return std::string();
    }
    return name;
}

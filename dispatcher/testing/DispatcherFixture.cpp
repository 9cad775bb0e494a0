/*
 * Lets tests look at the dispatcher from outside: its windows, its registry values and the records
 * that viewers leave. Record lines are split into runs, from which the starts can be picked.
 * Window helpers find the progress dialog by process id and read texts through messages with a
 * time limit. The channel recorder collects messages under a lock, because they may arrive on
 * another thread than the one that reads them.
 */
#include "DispatcherFixture.h"

#include "LauncherProxy.h"
#include "Registry.h"
#include "testing/ChildProcess.h"

#include <cstdlib>

bool endDispatcher() {
    LauncherProxy proxy;
    return proxy.killLauncher();
}

std::vector<ViewerRun> viewerRuns(const TString& record) {
    std::vector<ViewerRun> runs;
    for (const std::string& line : readRecord(record)) {
        if (line.empty()) continue;
        ViewerRun run;
        size_t blank = line.find(' ');
        run.kind = line.substr(0, blank);
        std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        std::vector<std::string> fields;
        size_t pos = 0;
        // Splits at each bar and keeps empty fields: "5||a" gives "5", "" and "a". At least one
        // field always results, so fields[0] exists even for a line without a blank.
        for (;;) {
            size_t bar = rest.find('|', pos);
            fields.push_back(rest.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
            if (bar == std::string::npos) break;
            pos = bar + 1;
        }
        run.counter = std::atoll(fields[0].c_str());
        if (fields.size() > 1) run.args = fields[1];
        if (fields.size() > 2) run.lastfile = fields[2];
        if (fields.size() > 3) run.docName = fields[3];
        runs.push_back(run);
    }
    return runs;
}

std::vector<ViewerRun> viewerStarts(const TString& record) {
    std::vector<ViewerRun> starts;
    for (const ViewerRun& run : viewerRuns(record))
        if (run.kind == "start") starts.push_back(run);
    return starts;
}

long long productDword(const TCHAR* name) {
    RegistryAccesser key;
    // A missing key and a missing value both give -1, which tests use to check that a value was
    // removed.
    if (!key.openUserKey(KEY_READ, productKey()) || !key.valueExists(name)) return -1;
    return key.getDwordValue(name, 0);
}

void deleteProductValue(const TCHAR* name) {
    RegistryAccesser key;
    if (key.openUserKey(KEY_READ | KEY_WRITE, productKey())) key.deleteValue(name);
}

void setProductText(const TCHAR* name, const TCHAR* text) {
    RegistryAccesser key;
    if (key.openUserKey(KEY_READ | KEY_WRITE, productKey())) key.setString(name, text);
}

namespace {

BOOL CALLBACK collectChildren(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

}  // namespace

HWND progressDialogOf(DWORD pid) {
    for (HWND window : visibleWindowsOf(pid)) {
        TCHAR cls[32];
        GetClassName(window, cls, 32);
        // "#32770" is the window class of Windows dialogs; the title then tells this dialog from
        // others of the process.
        if (lstrcmp(cls, TEXT("#32770")) == 0 && windowText(window) == "Quiremill") return window;
    }
    return nullptr;
}

std::string windowText(HWND window) {
    WCHAR text[1024] = {};
    DWORD_PTR got = 0;
    // Unlike GetWindowText, the message also reads controls of another process. A window that
    // hangs or takes over five seconds leaves the buffer zeroed, giving an empty string.
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got);
    return toNarrowString(text, CP_UTF8);
}

std::vector<std::string> childTexts(HWND dialog) {
    std::vector<HWND> children;
    EnumChildWindows(dialog, collectChildren, reinterpret_cast<LPARAM>(&children));
    std::vector<std::string> texts;
    for (HWND child : children) {
        TCHAR cls[64];
        GetClassName(child, cls, 64);
        // Gives id, class and text, for example "1009:Static:Printing" for a label with that text.
        texts.push_back(std::to_string(GetDlgCtrlID(child)) + ":" + utf8(cls) + ":" + windowText(child));
    }
    return texts;
}

std::string utf8(const TString& text) {
#ifdef UNICODE
    return toNarrowString(text.c_str(), CP_UTF8);
#else
    return toNarrowString(toWideString(text.c_str()).c_str(), CP_UTF8);
#endif
}

bool ChannelRecorder::processMsg(const TCHAR* text) {
    CsLock hold(lock_);
    // The null text of the quit message is recorded as "<quit>", since a string cannot be built
    // from null.
    heard_.push_back(text ? utf8(text) : "<quit>");
    return true;
}

std::vector<std::string> ChannelRecorder::heard() {
    CsLock hold(lock_);
    return heard_;
}

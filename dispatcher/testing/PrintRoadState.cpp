/*
 * Builds a text snapshot by probing from outside: it looks up processes by program name, walks the
 * top-level windows, opens named kernel objects, and reads product values and record files. The
 * helpers in the unnamed namespace each answer one question, and printRoadState joins their
 * answers in a fixed order. The sections are read one after another while the processes keep
 * running, so two of them can show slightly different moments.
 */
#include "testing/PrintRoadState.h"

#include "HandOffValues.h"
#include "Handles.h"
#include "InterProcessComms.h"
#include "testing/ChildProcess.h"
#include "testing/DebuggerOutput.h"
#include "testing/DispatcherFixture.h"

#include <windows.h>

namespace {

// Carries the wanted process id into the EnumWindows callback and the collected text back out.
struct Windows {
    DWORD pid;
    std::string text;
};

BOOL CALLBACK describeWindow(HWND window, LPARAM param) {
    auto* out = reinterpret_cast<Windows*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // TRUE keeps the enumeration going; FALSE would end it at the first window of some other
    // process.
    if (pid != out->pid) return TRUE;
    TCHAR cls[64] = {};
    GetClassName(window, cls, 64);
    RECT r = {};
    GetWindowRect(window, &r);
    // Gives a line such as: window #32770 "Quiremill" visible at 100,80
    out->text += "    window " + utf8(cls) + " \"" + windowText(window) + "\"" +
                 (IsWindowVisible(window) ? " visible" : " hidden") + " at " + std::to_string(r.left) + "," +
                 std::to_string(r.top) + "\n";
    // A dialog's texts: what a message box says.
    if (lstrcmp(cls, TEXT("#32770")) == 0)
        for (const std::string& child : childTexts(window)) out->text += "        " + child + "\n";
    return TRUE;
}

// Opens and never creates, so that asking does not bring the object into being.
bool mutexExists(const TCHAR* name) {
    ScopedHandle h(OpenMutex(SYNCHRONIZE, FALSE, name));
    return static_cast<bool>(h);
}

bool eventExists(const TCHAR* name) {
    ScopedHandle h(OpenEvent(SYNCHRONIZE, FALSE, name));
    return static_cast<bool>(h);
}

// Whether another process holds the channel's sender turn now: a sender
// waiting for an answer that never comes holds it.
std::string senderTurn(const TCHAR* name) {
    ScopedHandle h(OpenMutex(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name));
    if (!h) return "no sender mutex";
    // A zero timeout asks without blocking. Since a mutex lets its owner in again, a turn owned by
    // the calling thread itself would read as free.
    DWORD r = WaitForSingleObject(h.get(), 0);
    if (r == WAIT_TIMEOUT) return "held by a sender";
    // Both results made this thread the owner, so the turn is given back; otherwise the probe
    // itself would keep real senders out.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(h.get());
    return r == WAIT_ABANDONED ? "abandoned by a sender that ended" : "free";
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::string printRoadState(const std::vector<TString>& records, const DebuggerOutput* debug) {
    std::string out = "--- the print road as it stood:\n";
    for (const TCHAR* exe : {TEXT("qmtestdrv.exe"), TEXT("tvrmsnd.exe"), TEXT("tvrview.exe"), TEXT("tvrsetup.exe")}) {
        std::vector<DWORD> ids = processesNamed(exe);
        if (ids.empty()) out += utf8(exe) + ": not running\n";
        for (DWORD pid : ids) {
            Windows w = {pid, {}};
            // EnumWindows returns only after the last callback, so passing the address of the
            // local is enough.
            EnumWindows(describeWindow, reinterpret_cast<LPARAM>(&w));
            out += utf8(exe) + ": process " + std::to_string(pid) + "\n" + w.text;
        }
    }
    for (const TCHAR* channel : {TEXT("tvrsend"), TEXT("tvrview")}) {
        // Supplies the channel's object names and the ready check; no receiver is started on it.
        InterProcessComms c(channel, 0);
        out += "channel " + utf8(channel) + ": receiver mutex " + yesNo(mutexExists(c.mutexName())) +
               ", message event " + yesNo(eventExists(c.eventName())) + ", receiver ready " +
               yesNo(c.isReceiverReady()) + ", sender turn " + senderTurn(c.senderMutexName()) + "\n";
    }
    for (const TCHAR* name : {TEXT("TvrmsndWaiting"), TEXT("FinishPrintEv")})
        out += "event " + utf8(name) + ": " + (eventExists(name) ? "exists" : "missing") + "\n";
    // A missing value shows as -1.
    for (const TCHAR* name : {handoff::kProgressDialog, handoff::kProgressDialogCancelled})
        out += "value " + utf8(name) + " = " + std::to_string(productDword(name)) + "\n";
    for (const TString& record : records) {
        out += "record " + utf8(record) + ":\n";
        std::vector<std::string> lines = readRecord(record);
        if (lines.empty()) out += "    <missing or empty>\n";
        for (const std::string& line : lines) out += "    " + line + "\n";
    }
    if (debug) out += "debugger output:\n" + debug->all();
    return out + "---\n";
}

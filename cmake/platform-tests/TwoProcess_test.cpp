/*
 * Checks that two processes share the registry and a named event. The test creates the event and
 * starts its own executable again with --child; the child writes a value, signals the event and
 * exits, and the parent then reads the value back. The child branches off in the constructor of a
 * global object, so it ends before any test runs.
 */
#include "TString.h"

#include <gtest/gtest.h>

#include <string>

// The child half: started by the test with "--child", it writes a registry
// value and sets the named event that the parent waits for.
namespace {

const TCHAR kKey[] = TEXT("Software\\Quiremill\\platform-probe");
const TCHAR kEvent[] = TEXT("qm_platform_probe_event");

int runChild() {
    // Opens the event without creating it, so exit code 3 means that the parent's event was not
    // visible here.
    HANDLE ev = OpenEvent(EVENT_MODIFY_STATE, FALSE, kEvent);
    if (!ev) return 3;
    HKEY key;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 4;
    DWORD v = 4242;
    RegSetValueEx(key, TEXT("fromChild"), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(key);
    // Signalled only after the value is written and the key closed, so the parent finds it on
    // waking.
    SetEvent(ev);
    CloseHandle(ev);
    return 0;
}

struct ChildMode {
    ChildMode() {
        TString cmd = GetCommandLine();
        if (cmd.find(TEXT("--child")) != TString::npos) ExitProcess(static_cast<UINT>(runChild()));
    }
} g_childMode;

}  // namespace

TEST(Platform, RegistryAndEventSharedByTwoProcesses) {
    // Clears what an earlier run left, so that the value read below comes from this child.
    RegDeleteKey(HKEY_CURRENT_USER, kKey);
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, kEvent);
    ASSERT_NE(ev, nullptr);

    TCHAR self[MAX_PATH];
    GetModuleFileName(nullptr, self, MAX_PATH);
    TString cmd = TString(TEXT("\"")) + self + TEXT("\" --child");
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcess may change the command line in place, so it gets a writable buffer.
    ASSERT_TRUE(CreateProcess(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(ev, 30000), WAIT_OBJECT_0);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ev);

    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD v = 0, len = sizeof v, type = 0;
    EXPECT_EQ(RegQueryValueEx(key, TEXT("fromChild"), nullptr, &type, reinterpret_cast<BYTE*>(&v), &len),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v, 4242u);
    RegCloseKey(key);
    RegDeleteKey(HKEY_CURRENT_USER, kKey);
}

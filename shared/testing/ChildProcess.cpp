/*
 * Lets one test program play both parent and child. startChild launches a process and finishChild
 * collects its exit code. In the child, a global test environment finds the role on the command
 * line, runs its function and exits before any test starts. The file helpers serve the same tests,
 * retrying where a program that has just ended may still hold its file.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

TString testProgramFolder() {
    TCHAR self[MAX_PATH];
    DWORD n = GetModuleFileName(nullptr, self, MAX_PATH);
    TString path(self, n);
    size_t slash = path.find_last_of(TEXT("\\/"));
    // The separator is kept, so file names can be appended directly: "C:\t\a.exe" gives "C:\t\".
    return slash == TString::npos ? TString() : path.substr(0, slash + 1);
}

ScopedHandle startChild(const TCHAR* program, const TString& args) {
    TString path;
    if (program) {
        path = testProgramFolder() + program;
        // A winelib program is started through its .exe.so.
        TString so = path + TEXT(".so");
        if (GetFileAttributes(so.c_str()) != INVALID_FILE_ATTRIBUTES) path = so;
    } else {
        TCHAR self[MAX_PATH];
        DWORD n = GetModuleFileName(nullptr, self, MAX_PATH);
        path.assign(self, n);
    }
    // The quotes keep a path with blanks together as the first word of the command line.
    TString cmd = TEXT("\"") + path + TEXT("\" ") + args;
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Under a loaded Wine a 64-bit process now and then fails to start (cause
    // not known yet): tried up to three times. Every failure is said here,
    // with the system's error, so that a test whose child never started says
    // why.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        // CreateProcess may write into the command line, so it gets the string's own buffer and
        // not a constant.
        started = CreateProcess(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
        if (started) break;
        error = GetLastError();
        std::fprintf(stderr, "startChild: CreateProcess failed with error %lu: %s\n", static_cast<unsigned long>(error),
                     fromTString(cmd.c_str()).c_str());
    }
    if (!started) {
        // Printing may have changed the last error; this puts back the one from CreateProcess for
        // the caller.
        SetLastError(error);
        return ScopedHandle();
    }
    // Owned only so that the thread handle is closed on return; the caller receives the process
    // handle alone.
    ScopedHandle thread(pi.hThread);
    return ScopedHandle(pi.hProcess);
}

DWORD finishChild(ScopedHandle process, DWORD ms, DWORD timeoutCode) {
    // A child that never started gives the same code as one that ran out of time.
    if (!process) return timeoutCode;
    DWORD code = timeoutCode;
    if (WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.get(), &code);
    else
        TerminateProcess(process.get(), timeoutCode);
    return code;
}

namespace {

// Built on first use, so static initialisers in other source files can register roles whatever
// order they run in.
std::map<std::string, ChildRole>& roles() {
    static std::map<std::string, ChildRole> table;
    return table;
}

// Runs before the first test, after every role has registered.
class ChildRoleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { runChildRoleIfAsked(); }
};

// The comma expression makes the registration run during static initialisation. GoogleTest owns
// the environment and deletes it.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ChildRoleEnvironment), true);

}  // namespace

void registerChildRole(const char* role, ChildRole fn) { roles()[role] = fn; }

void runChildRoleIfAsked() {
    std::string cmd = fromTString(GetCommandLine());
    size_t at = cmd.find("--child=");
    if (at == std::string::npos) return;
    // Skips the 8 characters of "--child=". From "--child=hold a b" the role is "hold" and the
    // arguments are "a b".
    std::string rest = cmd.substr(at + 8);
    size_t blank = rest.find(' ');
    std::string role = rest.substr(0, blank);
    std::string args = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    auto it = roles().find(role);
    // An unknown role exits with 250, so a role function should not return that value itself.
    ExitProcess(it == roles().end() ? 250u : static_cast<UINT>(it->second(args)));
}

// The index counts from 0: in "a b", index 1 gives "b" and index 2 the empty text.
std::string childArgWord(const std::string& args, int index) {
    std::istringstream in(args);
    std::string word;
    for (int i = 0; i <= index; ++i)
        if (!(in >> word)) return std::string();
    return word;
}

bool copyStandIn(const TString& destination) {
    // A winelib program is its .exe.so; Wine starts it under any name.
    TString source = testProgramFolder() + TEXT("qm_standin.exe.so");
    if (GetFileAttributes(source.c_str()) == INVALID_FILE_ATTRIBUTES)
        source = testProgramFolder() + TEXT("qm_standin.exe");
    return copyWhenFree(source, destination);
}

bool copyWhenFree(const TString& source, const TString& destination) {
    // FALSE lets the copy replace an existing file.
    return waitUntil([&] { return CopyFile(source.c_str(), destination.c_str(), FALSE) != FALSE; }, 10000);
}

bool deleteWhenFree(const TString& path) {
    // A file that is already missing counts as deleted, so the wait ends at once.
    return waitUntil([&] { return DeleteFile(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; }, 10000);
}

std::vector<TString> filesInFolder(const TString& folder) {
    std::vector<TString> files;
    WIN32_FIND_DATA data;
    // The pattern also matches "." and "..", which the directory test below drops.
    HANDLE search = FindFirstFile((folder + TEXT("*")).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return files;
    do
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + data.cFileName);
    while (FindNextFile(search, &data));
    FindClose(search);
    return files;
}

TString tempPath(const TCHAR* name) {
    TCHAR dir[MAX_PATH];
    DWORD n = GetTempPath(MAX_PATH, dir);
    return TString(dir, n) + name;
}

std::vector<std::string> readRecord(const TString& path) {
    std::vector<std::string> lines;
    // Full sharing lets the file be read while another process still has it open for writing.
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return lines;
    std::string all;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) all.append(buf, got);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        // A last line without a newline still counts: "a\nb" gives two lines, and so does
        // "a\nb\n".
        if (nl == std::string::npos) nl = all.size();
        lines.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

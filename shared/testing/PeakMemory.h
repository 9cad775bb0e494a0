// Benchmarks' peak memory and outside programs. On Linux a process's peak
// resident set carries over from the process it was forked from, so a peak
// is measured in a small process: the benchmark started afresh with --peak,
// which runs the measured program as its child. A Windows process starts
// with its own peak working set, so there the program is measured directly.
// (The outside peers are Linux programs: the PE benchmarks time only this
// system's own code and are set beside the host run's peer figures.)
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32

#include <windows.h>
#include <psapi.h>

#include "../Handles.h"

// A command line of quoted arguments, as the C runtime splits it again.
inline std::string commandLineOf(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += '"';
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
            } else {
                if (c == '"') line.append(slashes + 1, '\\');
                slashes = 0;
            }
            line += c;
        }
        line.append(slashes, '\\');
        line += '"';
    }
    return line;
}

// Runs the program with its output to NUL; its exit code (-1 when it did not
// start), and its peak working set in KB through `peakKb`.
inline int runMeasured(const std::vector<std::string>& argv, long* peakKb) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return -1;
    ScopedHandle nullHolder(null);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = null;
    si.hStdError = null;
    PROCESS_INFORMATION pi = {};
    std::string line = commandLineOf(argv);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
    ScopedHandle process(pi.hProcess), thread(pi.hThread);
    // Wine knows a process's counters only while it runs, so the peak (which
    // only grows) is read until the process ends rather than after.
    long peak = -1;
    while (WaitForSingleObject(pi.hProcess, peakKb ? 1 : INFINITE) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof counters))
            peak = std::max(peak, long(counters.PeakWorkingSetSize / 1024));
    }
    if (peakKb) *peakKb = peak > 0 ? peak : -1;
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return int(code);
}

inline int runQuietly(const std::vector<std::string>& argv) { return runMeasured(argv, nullptr); }

// This benchmark's own program file.
inline std::string& benchmarkSelf() {
    static std::string self;
    if (self.empty()) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        self = n > 0 && n < MAX_PATH ? std::string(path, n) : "";
    }
    return self;
}

// The peak in MB of one run of `argv` (negative when it fails).
inline double peakMb(const std::vector<std::string>& argv) {
    long kb = -1;
    if (runMeasured(argv, &kb) != 0) kb = -1;
    return double(kb) / 1024.0;
}

// "--peak" is the Linux measuring process's; nothing to serve here.
inline bool servePeak(int, char**) { return false; }

#else

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the program with its output to /dev/null; its wait status.
inline int runQuietly(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The peak resident memory in KB of one run of the program (-1 when it fails).
inline long measurePeak(char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// This benchmark's own program file.
inline std::string& benchmarkSelf() {
    static std::string self;
    if (self.empty()) {
        char path[4096];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        self = n > 0 ? std::string(path, size_t(n)) : "";
    }
    return self;
}

// The peak in MB of `argv` run from a fresh copy of this benchmark.
inline double peakMb(const std::vector<std::string>& argv) {
    std::string command = "'" + benchmarkSelf() + "' --peak";
    for (const std::string& a : argv) command += " '" + a + "'";
    FILE* p = popen(command.c_str(), "r");
    long kb = -1;
    if (p) {
        if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
        pclose(p);
    }
    return double(kb) / 1024.0;
}

// Serves "--peak program args...": prints the program's peak in KB. True
// when it did.
inline bool servePeak(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--peak") != 0) return false;
    std::printf("%ld\n", measurePeak(argv + 2));
    return true;
}

#endif

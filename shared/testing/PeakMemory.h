// Benchmarks' peak memory and outside programs (Linux host only). A
// process's peak resident set carries over from the process it was forked
// from, so a peak is measured in a small process: the benchmark started
// afresh with --peak, which runs the measured program as its child.
#pragma once

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

/*
 * Runs a driver program as a child process and collects what can be checked afterwards: the lines
 * of its log, the messages that came in on the channel and the printer's stored options. The
 * options have to be prepared and the receiver started before the driver runs. The receiver is
 * filled by callbacks, so its two lists are guarded by one lock and handed out as copies.
 */
#include "JobTesting.h"

#include "HandOffValues.h"
#include "PrinterOptions.h"
#include "Registry.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

std::string readAll(const TString& path) {
    std::ifstream in(fromTString(path.c_str()), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
        if (x == s) return true;
    return false;
}

// A line shorter than the prefix does not match. The prefix "write" also counts lines such as
// "write null 0".
int countOf(const std::vector<std::string>& v, const std::string& prefix) {
    int n = 0;
    for (const auto& x : v)
        if (x.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

RecordingReceiver::RecordingReceiver() : ipc_(TEXT("tvrsend"), INFINITE) {}

// ipc_ is the first member and so is destroyed last; without the stop, a message could still
// arrive after the lists and the lock are gone.
RecordingReceiver::~RecordingReceiver() { stop(); }

bool RecordingReceiver::start() {
    if (!ipc_.startReceiver(this)) return false;
    // Polls for at most 2 seconds, 200 times 10 ms.
    for (int i = 0; i < 200 && !ipc_.isReceiverReady(); ++i) Sleep(10);
    return ipc_.isReceiverReady();
}

void RecordingReceiver::stop() {
    ipc_.stopReceiver();
    for (int i = 0; i < 300 && ipc_.isReceiverReady(); ++i) Sleep(10);
}

bool RecordingReceiver::processMsg(const TCHAR* text) {
    // Read before the acknowledgement lets the sender go on.
    long long stored = rawDword(HKEY_CURRENT_USER, productKey(), ipc_.msgLenValueName());
    // Both entries are added under one lock, so the same index in the two lists belongs to one
    // message.
    CsLock lock(cs_);
    messages_.push_back(text ? fromTString(text) : std::string("<null>"));
    lengths_.push_back(stored);
    return true;
}

std::vector<std::string> RecordingReceiver::messages() {
    CsLock lock(cs_);
    return messages_;
}

std::vector<long long> RecordingReceiver::storedLengths() {
    CsLock lock(cs_);
    return lengths_;
}

ScopedHandle startDriver(const TString& driver, const TString& log, const TString& printer, const std::string& extra,
                         const TCHAR* environment) {
    // `extra` goes in as it is, so the caller must quote arguments that contain spaces.
    TString cmd = TEXT("\"") + driver + TEXT("\" \"log=") + log + TEXT("\" \"printer=") + printer + TEXT("\" ") +
                  toTString(extra.c_str());
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    DWORD flags = 0;
#ifdef UNICODE
    flags |= CREATE_UNICODE_ENVIRONMENT;
#endif
    bool started = false;
    for (int i = 0; i < 5 && !started; ++i) {
        // CreateProcess may write to the command line, so it gets the string's own buffer.
        started = CreateProcess(nullptr, &cmd[0], nullptr, nullptr, FALSE, flags,
                                const_cast<TCHAR*>(environment), nullptr, &si, &pi) != FALSE;
        if (!started) {
            std::printf("CreateProcess failed: %lu\n", static_cast<unsigned long>(GetLastError()));
            Sleep(300);
        }
    }
    if (!started) return ScopedHandle();
    ScopedHandle thread(pi.hThread);
    return ScopedHandle(pi.hProcess);
}

std::vector<std::string> runDriver(const TString& driver, const TString& log, const TString& printer,
                                   const std::string& extra, const TCHAR* environment) {
    ScopedHandle p = startDriver(driver, log, printer, extra, environment);
    EXPECT_TRUE(p.valid());
    if (!p) return {};
    EXPECT_EQ(WaitForSingleObject(p.get(), 120000), WAIT_OBJECT_0);
    // A start value other than 0, so the check also fails when the exit code cannot be read.
    DWORD code = 99;
    GetExitCodeProcess(p.get(), &code);
    EXPECT_EQ(code, 0u);
    // The driver appends to its log, so a file left from an earlier run would add its old lines
    // here.
    return lines(readAll(log));
}

void prepareJobOptions(const TCHAR* printer, const TString& outDir) {
    PrinterOptions options(printer);
    options.setString(TEXT("DefaultSaveDir"), outDir.c_str());
    options.setDword(TEXT("SaveFilenameAction"), 0);
    options.deleteValue(handoff::kFinishEvent);
    options.deleteValue(handoff::kPassThrough);
    options.setString(handoff::kLastFile, TEXT("old"));
}

std::string printerOption(const TCHAR* printer, const TCHAR* name) {
    PrinterOptions options(printer);
    options.readAll();
    const TCHAR* v = options.map().get(name);
    return v ? fromTString(v) : std::string("<absent>");
}

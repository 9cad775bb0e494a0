// Helpers of the tests that print jobs through the hand-off libraries: the
// dispatcher's side of channel tvrsend, the test driver's process and its
// log, and whole-file reads.
#pragma once

#include "Handles.h"
#include "InterProcessComms.h"
#include "TString.h"

#include <string>
#include <vector>

std::string readAll(const TString& path);
std::vector<std::string> lines(const std::string& text);
bool contains(const std::vector<std::string>& v, const std::string& s);
// How many lines begin with `prefix`.
int countOf(const std::vector<std::string>& v, const std::string& prefix);

// The dispatcher's side of channel tvrsend, recording each message.
class RecordingReceiver : public IpcCallback {
public:
    RecordingReceiver();
    ~RecordingReceiver() override;
    bool start();
    void stop();
    bool processMsg(const TCHAR* text) override;
    bool idle() override { return true; }
    std::vector<std::string> messages();
    // The stored length value of each message as the sender wrote it.
    std::vector<long long> storedLengths();

private:
    InterProcessComms ipc_;
    CriticalSection cs_;
    std::vector<std::string> messages_;
    std::vector<long long> lengths_;
};

// The printer's key as a plain job expects it: files named after the
// document in `outDir`, no finish event, no pass-through, a stale `lastfile`.
void prepareJobOptions(const TCHAR* printer, const TString& outDir);
// A value of the printer's key as text, "<absent>" when it is missing.
std::string printerOption(const TCHAR* printer, const TCHAR* name);

// Starts the test driver `driver` (a full path) with its log file, the
// printer and more arguments; a few tries, as Wine's process start fails now
// and then. No handle when it could not start.
ScopedHandle startDriver(const TString& driver, const TString& log, const TString& printer, const std::string& extra,
                         const TCHAR* environment = nullptr);
// Runs it to its end (at most two minutes) and returns its log's lines; the
// driver's exit code must be 0.
std::vector<std::string> runDriver(const TString& driver, const TString& log, const TString& printer,
                                   const std::string& extra, const TCHAR* environment = nullptr);

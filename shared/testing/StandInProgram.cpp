// Stand-in for the suite's programs in tests, copied under their names.
//
// With "-exitcode=N" it plays the viewer: it appends its own path and command
// line to the file named by QM_STANDIN_RECORD, sleeps "-sleep=MS" and exits
// with N.
//
// Otherwise it plays the dispatcher: a receiver on the channel of
// QM_STANDIN_CHANNEL (default "tvrsend") that appends each message to the
// file QM_STANDIN_RECORD, one line each ("<quit>" for the quit message). With
// QM_STANDIN_IGNORE_QUIT=1 it records the quit message and goes on; the text
// "standin-exit" always ends it. It records "<start>" when it starts and
// hangs for ever on the text "standin-hang". With QM_STANDIN_HOLD=EVENT it
// becomes the receiver only once that event is set (at most 60 s).
#include "InterProcessComms.h"
#include "testing/StandInRecord.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string envText(const char* name) { return standInEnv(name); }

void record(const std::string& line) { appendStandInRecord("QM_STANDIN_RECORD", line); }

std::string argValue(const std::string& cmd, const char* name) {
    size_t at = cmd.find(name);
    if (at == std::string::npos) return std::string();
    at += std::string(name).size();
    size_t end = cmd.find(' ', at);
    return cmd.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class Recorder : public IpcCallback {
public:
    bool processMsg(const TCHAR* text) override {
        if (!text) {
            record("<quit>");
            return envText("QM_STANDIN_IGNORE_QUIT") == "1";
        }
        std::string line = text;
        record(line);
        if (line == "standin-hang") Sleep(INFINITE);
        return line != "standin-exit";
    }
    bool idle() override { return true; }
};

}  // namespace

int main() {
    std::string cmd = GetCommandLineA();
    std::string exitCode = argValue(cmd, "-exitcode=");
    if (!exitCode.empty()) {
        char self[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
        record(std::string(self, n) + "|" + cmd);
        std::string sleep = argValue(cmd, "-sleep=");
        if (!sleep.empty()) Sleep(static_cast<DWORD>(std::atoi(sleep.c_str())));
        return std::atoi(exitCode.c_str());
    }
    record("<start>");
    // A dispatcher slow to come up: held until the test sets the event.
    std::string hold = envText("QM_STANDIN_HOLD");
    if (!hold.empty()) {
        ScopedHandle event(OpenEventA(SYNCHRONIZE, FALSE, hold.c_str()));
        if (event) WaitForSingleObject(event.get(), 60000);
    }
    std::string channel = envText("QM_STANDIN_CHANNEL");
    InterProcessComms ipc(channel.empty() ? "tvrsend" : channel.c_str(), 1000);
    Recorder recorder;
    return ipc.receiveSynchronous(&recorder) ? 0 : 1;
}

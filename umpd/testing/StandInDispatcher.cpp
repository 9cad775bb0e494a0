// Stand-in for tvrmsnd.exe in the hand-off's tests. QM_STANDIN_MODE "never"
// ends at once without receiving; "receive" receives on channel tvrsend,
// logging each message to QM_STANDIN_LOG, until "stopprint" or a quiet minute.
#include "Launcher.h"

#include <cstdio>
#include <string>

namespace {

char g_log[MAX_PATH];

void logLine(const std::string& line) {
    FILE* f = std::fopen(g_log, "ab");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

class Dispatcher : public IpcCallback {
public:
    bool processMsg(const TCHAR* text) override {
        std::string msg = text ? fromTString(text) : std::string("<null>");
        logLine("dispatcher got " + msg);
        return msg != "stopprint" && msg != "<null>";
    }
    bool idle() override { return false; }
};

}  // namespace

int main() {
    if (!GetEnvironmentVariableA("QM_STANDIN_LOG", g_log, MAX_PATH)) return 1;
    char mode[32] = {};
    GetEnvironmentVariableA("QM_STANDIN_MODE", mode, sizeof mode);
    logLine("dispatcher started");
    if (std::string(mode) != "receive") return 0;
    Dispatcher d;
    InterProcessComms ipc(TEXT("tvrsend"), 60000);
    ipc.setCallback(&d);
    ipc.receiveSynchronous();
    return 0;
}

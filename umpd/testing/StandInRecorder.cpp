// Stand-in for a program that the hand-off starts and that never receives
// messages (tvrsetup.exe, or a tvrmsnd.exe that fails to come up): it
// appends "<its file name> begin<arguments>" to the log named by
// QM_STANDIN_LOG, takes a moment (so that a caller that waits can be told
// from one that does not), appends "<its file name> end" and ends.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void append(const char* log, const std::string& line) {
    FILE* f = std::fopen(log, "ab");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

}  // namespace

int main() {
    char log[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("QM_STANDIN_LOG", log, MAX_PATH)) return 1;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string name = self;
    name = name.substr(name.find_last_of('\\') + 1);
    std::string cmd = GetCommandLineA();
    std::size_t start = cmd.empty() ? 0 : cmd[0] == '"' ? cmd.find('"', 1) + 1 : cmd.find(' ');
    std::string args = start == std::string::npos || start > cmd.size() ? "" : cmd.substr(start);
    append(log, name + " begin" + args);
    Sleep(800);
    append(log, name + " end");
    return 0;
}

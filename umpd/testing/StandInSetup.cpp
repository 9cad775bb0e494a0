// Stand-in for tvrsetup.exe in the hand-off's tests: appends its command line
// to the log named by QM_STANDIN_LOG, takes a moment (so that a caller that
// waits can be told from one that does not) and ends.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    char log[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("QM_STANDIN_LOG", log, MAX_PATH)) return 1;
    std::string cmd = GetCommandLineA();
    // The arguments after the program's own name.
    std::size_t start = 0;
    if (!cmd.empty() && cmd[0] == '"') start = cmd.find('"', 1) + 1;
    else start = cmd.find(' ');
    std::string args = start == std::string::npos || start > cmd.size() ? "" : cmd.substr(start);
    FILE* f = std::fopen(log, "ab");
    if (f) {
        std::fprintf(f, "setup begin%s\n", args.c_str());
        std::fclose(f);
    }
    Sleep(800);
    f = std::fopen(log, "ab");
    if (f) {
        std::fprintf(f, "setup end\n");
        std::fclose(f);
    }
    return 0;
}

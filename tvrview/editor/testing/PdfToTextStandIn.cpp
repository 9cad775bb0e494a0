// Stand-in for the outside pdftotext.exe: records its folder and command line
// in the file QM_STANDIN_RECORD and writes the text file (its second argument,
// relative to its folder).
#include "testing/StandInRecord.h"

#include <windows.h>

#include <string>

int main() {
    std::string line = GetCommandLineA();
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    appendStandInRecord("QM_STANDIN_RECORD", std::string("pdftotext in ") + folder + " | " + line);
    // The last quoted argument.
    size_t close = line.rfind('"');
    size_t open = close == std::string::npos || close == 0 ? std::string::npos : line.rfind('"', close - 1);
    if (open == std::string::npos) return 1;
    std::string text = line.substr(open + 1, close - open - 1);
    ScopedHandle f(CreateFileA(text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) return 2;
    DWORD n = 0;
    WriteFile(f.get(), "text\n", 5, &n, nullptr);
    return 0;
}

// Stand-in for the program that unpacks the e-mail settings form in tests.
// It appends its command line and working directory to the file named by
// QM_STANDIN_RECORD; with QM_UNPACK_HOLD naming an event it first waits for
// that event (at most 30 s); then it writes htmlarea\emailConfig.html and
// htmlarea\emailConfig_de.html below its working directory and sets the
// event named by QM_UNPACK_DONE.
#include "testing/StandInRecord.h"

#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char dir[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, dir);
    appendStandInRecord("QM_STANDIN_RECORD", std::string(GetCommandLineA()) + "|" + dir);
    std::string hold = standInEnv("QM_UNPACK_HOLD");
    if (!hold.empty()) {
        ScopedHandle event(OpenEventA(SYNCHRONIZE, FALSE, hold.c_str()));
        if (event) WaitForSingleObject(event.get(), 30000);
    }
    CreateDirectoryA("htmlarea", nullptr);
    for (const char* name : {"htmlarea\\emailConfig.html", "htmlarea\\emailConfig_de.html"}) {
        ScopedHandle f(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (f) WriteFile(f.get(), "<html></html>\n", 14, &written, nullptr);
    }
    std::string done = standInEnv("QM_UNPACK_DONE");
    if (!done.empty()) {
        ScopedHandle event(OpenEventA(EVENT_MODIFY_STATE, FALSE, done.c_str()));
        if (event) SetEvent(event.get());
    }
    return 0;
}

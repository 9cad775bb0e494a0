// tvrsetup.exe: the setup program of the suite.
#include "SetupApp.h"

#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The C run time has split the command line as the application class
    // library would.
    std::vector<std::string> args;
    for (int i = 1; i < __argc; ++i) args.push_back(__argv[i]);
    CSetupApp app;
    app.InitInstance(args);
    return app.exitCode();
}

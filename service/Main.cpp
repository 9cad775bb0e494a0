// tvrserv.exe: "-Service" registers and installs the service, "-RegServer"
// registers it as a plain COM server, "-UnregServer" removes both; without
// them it runs, as a service when registered as one.
#include "CServiceModule.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    CServiceModule module(instance);
    return module.main(commandLine);
}

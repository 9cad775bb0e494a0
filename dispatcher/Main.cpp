// tvrmsnd.exe: the per-user job dispatcher.
#include "Dispatcher.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) {
    try {
        return runDispatcher(toTString(arguments).c_str());
    } catch (...) {
        return 1;
    }
}

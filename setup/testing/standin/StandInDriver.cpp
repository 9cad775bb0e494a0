// A stand-in for the printer graphics driver's libraries, which lie outside
// the suite: a library the spooler can register under the driver's names.
// It is never asked to draw in the tests.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

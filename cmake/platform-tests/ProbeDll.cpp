// A DLL with one __stdcall export whose name the .def file keeps undecorated.
#include <windows.h>

extern "C" int WINAPI ProbeAdd(int a, int b) { return a + b; }

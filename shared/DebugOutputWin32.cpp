/*
 * Hands the text unchanged to OutputDebugStringA, adding no line end.
 */
#include "DebugOutput.h"

#include <windows.h>

void systemDebugOut(const char* text) { OutputDebugStringA(text); }

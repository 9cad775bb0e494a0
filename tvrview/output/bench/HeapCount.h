// The heap this program's own code uses: every malloc, calloc, realloc and
// free of the statically linked code (operator new and delete, the PDF
// library, zlib) is wrapped at link time (-Wl,--wrap=...), so the count
// leaves out only what Wine and the system libraries allocate for
// themselves.
#pragma once

// Bytes in use now.
long long heapInUse();
// The most bytes in use at once since the last reset.
long long heapPeak();
// Starts a new peak at the bytes in use now.
void resetHeapPeak();

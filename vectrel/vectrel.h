// The GDI-to-PDF engine's handle interface: open a document for an output
// path, draw each page with GDI on the context vectrelNewPage returns, close
// the document to write the PDF file. One thread at a time.
#pragma once

#include <windows.h>

// A document of the engine; 0 is none. A handle stays valid until it is closed.
typedef int HVECTREL;

// The document for `path` (narrow text, created anew), or 0; the reason is
// then vectrelGetLastError(0, ...)'s text.
HVECTREL vectrelOpen(const char* path);
// A new page of the named size (null: the last named size, else 595 by 841
// points), finishing the page before it. The context belongs to the engine
// and is valid until the next vectrelNewPage or vectrelClose. Null on failure.
HDC vectrelNewPage(HVECTREL handle, const char* pageSizeName);
// GetDeviceCaps answers for a page of the named size, or -1.
int getDeviceCapsForPage(int index, const char* pageSizeName);
int getDeviceCaps(int index, double widthPoints, double heightPoints);
// Finishes the last page and writes the file. 1 on success; 0 for an unknown
// handle or when the file could not be written whole (it is then removed).
// The handle is closed either way.
int vectrelClose(HVECTREL handle);
// The document's error text (empty after a success), or for an unknown
// handle the engine's last report, else "Invalid HVECTREL value [n]";
// at most `size` - 1 characters and a terminating zero.
void vectrelGetLastError(HVECTREL handle, char* buffer, int size);

// The record replay: the table of record handlers, each record played first
// on the reference context (so that GDI keeps paths, clip, position and
// mapping) and then written as PDF, with path brackets held back until GDI's
// path is filled, stroked or made the clip.
#pragma once

#include "GfxState.h"

#include <windows.h>

#include <cstdint>

class Emf2Pdf;

// Both kinds of handler take the document and the record; a negative PDF
// result stops the walk.
using EmfHandler = int (*)(Emf2Pdf* doc, const unsigned char* record);

struct EmfFunc {
    EmfHandler pdf;
    EmfHandler reference;
    uint32_t type;
    const char* name;
};

// The rows, ended by one without a name.
const EmfFunc* emfFunctions();
// The row of a record type, or null for a type the engine skips.
const EmfFunc* findEmfFunction(uint32_t type);

// The EnumEnhMetaFile procedure; its data is the document.
int CALLBACK emfRecordCallback(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data);

// What a context's mapping is now (extents and origins).
Mapping mappingOf(HDC dc);

// Deletes the GDI objects the reference replays made for the page.
void releaseObjects(Emf2Pdf* doc);

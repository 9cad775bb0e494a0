/*
 * Finds a character's first entry by binary search in a table sorted by character, then looks
 * through its neighbours for code page 1252, keeping the first entry if there is none.
 */
#include "CodePages.h"

namespace qm::vectrel {

namespace {

const CodePageEntry kTable[] = {
#include "CodePageTable.inc"
};

}  // namespace

const CodePageEntry* codePageTable(size_t* count) {
    *count = sizeof kTable / sizeof kTable[0];
    return kTable;
}

bool codePageFor(uint16_t unicode, uint8_t* byte, int* codePage) {
    size_t lo = 0, hi = sizeof kTable / sizeof kTable[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kTable[mid].unicode < unicode)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Past the end means no entry is large enough, so this is tested before kTable[lo] is read.
    if (lo == sizeof kTable / sizeof kTable[0] || kTable[lo].unicode != unicode) return false;
    size_t pick = lo;
    for (size_t i = lo; i < sizeof kTable / sizeof kTable[0] && kTable[i].unicode == unicode; ++i)
        if (kTable[i].codePage == 1252) pick = i;
    *byte = kTable[pick].byte;
    *codePage = kTable[pick].codePage;
    return true;
}

}  // namespace qm::vectrel

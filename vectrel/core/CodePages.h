// Windows code pages in reverse: which single byte of which code page
// (874, 1250 to 1258) stands for a character above 255.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::vectrel {

struct CodePageEntry {
    uint16_t unicode;
    uint8_t byte;
    uint16_t codePage;
};

// Every byte from 0x80 to 0xFF of those code pages that stands for a
// character, sorted by the character (then by code page).
const CodePageEntry* codePageTable(size_t* count);

// The byte and code page for `unicode`, preferring code page 1252 where
// several have it; false when none of them has the character.
bool codePageFor(uint16_t unicode, uint8_t* byte, int* codePage);

}  // namespace qm::vectrel

// The library's ANSI code page: a fixed Windows-1252 table, the same in every
// build, so that names and text strings convert alike everywhere.
#pragma once

#include <string>

namespace qm::pdf {

char16_t cp1252ToWide(unsigned char byte);
// '?' for a character the code page has no byte for.
unsigned char wideToCp1252(char16_t c, bool* mapped = nullptr);

std::u16string ansiToWide(const char* text, int length);
// '?' for unmappable characters; `lossless` tells whether none was.
std::string wideToAnsi(const char16_t* text, bool* lossless = nullptr);

}  // namespace qm::pdf

// PDFDocEncoding: the fixed single-byte encoding of PDF text strings that
// carry no byte-order mark. It matches Latin-1 from 0xA1 up, except 0xAD,
// and places typographic characters at 0x18-0x1F and 0x80-0xA0.
#pragma once

#include <string>

namespace qm::pdf {

// The character of a byte; a byte the encoding leaves undefined reads as
// the character of the same number.
char16_t pdfDocToWide(unsigned char byte);
// The byte of a character, or false when the encoding has none for it.
bool wideToPdfDoc(char16_t c, unsigned char* byte);
std::u16string pdfDocToWide(const char* bytes, int length);

}  // namespace qm::pdf

// PDF string syntax: literal "(...)" and hexadecimal "<...>" strings to bytes
// and to wide text, and back.
#pragma once

#include <string>

namespace qm::pdf {

bool isHexDigit(int c);
// Two or four characters; A-F and a-f are 10 to 15, anything else counts as
// its distance from '0'.
int hexByte(const char* two);
int hexWord(const char* four);

// The bytes of a literal or hex string (delimiters included in `text`), in a
// new[] buffer with a NUL after them; null when the text is neither.
char* decodePdfString(const char* text, int length, int* outLength);
// The bytes of "<...>": white space is skipped, a final odd digit is
// followed by an implied 0. Throws Ex without the brackets.
char* decodeHexString(const char* text, int length, int* outLength);
char* decodeHexString(const char* text, int* outLength);  // NUL-terminated text

// The wide text of a PDF text string: UTF-16BE after the bytes 254 255, else
// PDFDocEncoding.
std::u16string pdfStringToWide(const char* text, int length);

// "(" + the bytes with escapes + ")" in a new[] buffer with a NUL after it.
char* pdfLiteralString(const char* bytes, int length, int* outLength);
// The literal form in PDFDocEncoding when every character is below 256 and
// has a byte there, else "<feff" + four hex digits per character + ">" (line
// breaks kept); new[], NUL-terminated.
char* pdfTextString(const char16_t* text, int* outLength = nullptr);

}  // namespace qm::pdf

// Writers of PDF string values.
#pragma once

// "(" + the bytes with escapes + ")" in a new[] buffer with a NUL after it;
// the out length counts through the closing parenthesis.
char* pdfLiteralString(const unsigned char* bytes, int length, int* outLength);

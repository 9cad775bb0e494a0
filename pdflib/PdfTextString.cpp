/*
 * Builds a literal PDF string in one pass, putting a backslash before parentheses and backslashes
 * and naming five control characters; other bytes pass unchanged.
 */
#include "PdfTextString.h"

#include <cstring>

char* pdfLiteralString(const unsigned char* bytes, int length, int* outLength) {
    if (length < 0) length = 0;
    // The worst case doubles each byte, plus two parentheses and the NUL: 2 bytes need at most 7.
    char* out = new char[size_t(length) * 2 + 3];
    int n = 0;
    out[n++] = '(';
    for (int i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        const char* escape = nullptr;
        switch (c) {
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '(': escape = "\\("; break;
        case ')': escape = "\\)"; break;
        case '\\': escape = "\\\\"; break;
        }
        if (escape) {
            out[n++] = escape[0];
            out[n++] = escape[1];
        } else {
            out[n++] = char(c);
        }
    }
    out[n++] = ')';
    out[n] = 0;
    if (outLength) *outLength = n;
    return out;
}

/*
 * Converts PDF string tokens to bytes and wide text and builds such tokens from bytes and text.
 * decodePdfString looks at the first character and passes hexadecimal strings to decodeHexString;
 * pdfStringToWide builds on it and then picks the character encoding. In the other direction
 * pdfTextString uses pdfLiteralString when the text fits one byte per character and writes
 * hexadecimal otherwise. Results returned as char* are new[] buffers that the caller deletes, with
 * the length handed out separately because the bytes may include NUL.
 */
#include "PdfString.h"

#include "Ex.h"
#include "PdfDocEncoding.h"
#include "Tok.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace qm::pdf {

namespace {

bool isOctal(int c) { return c >= '0' && c <= '7'; }
// NUL counts as white space in PDF syntax, hence the 0.
bool isHexSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

int hexValue(int c) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - '0';
}

char* finish(const std::vector<char>& bytes, int* outLength) {
    char* out = copyBytes(bytes.data(), static_cast<int>(bytes.size()));
    if (outLength) *outLength = static_cast<int>(bytes.size());
    return out;
}

}  // namespace

bool isHexDigit(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexByte(const char* two) {
    return (hexValue(static_cast<unsigned char>(two[0])) << 4) + hexValue(static_cast<unsigned char>(two[1]));
}

// Joins two bytes, high one first: "20ac" gives 0x20 * 256 + 0xac = 0x20ac.
int hexWord(const char* four) { return (hexByte(four) << 8) + hexByte(four + 2); }

// For example, "<41 424>" gives 41, 42 and, from the odd last digit, 40. Text after the first '>'
// is ignored.
char* decodeHexString(const char* text, int length, int* outLength) {
    if (outLength) *outLength = 0;
    if (!text || length < 1 || text[0] != '<') throw Ex("PdfString.cpp", 69, "expecting '<' at start of string");
    int end = 1;
    while (end < length && text[end] != '>') ++end;
    if (end >= length) throw Ex("PdfString.cpp", 74, "could not find trailing '>' in string");
    std::vector<char> bytes;
    // Enough for the longest case: "<414>" has end = 4 and yields 2 bytes.
    bytes.reserve(static_cast<size_t>(end / 2));
    // The pending high digit; -1 means there is none, since 0 is a valid digit.
    int high = -1;
    for (int i = 1; i < end; ++i) {
        int c = static_cast<unsigned char>(text[i]);
        // Readers pass over white space and stray bytes alike; a well-formed
        // string decodes the same either way.
        if (isHexSpace(c) || !isHexDigit(c)) continue;
        if (high < 0) {
            high = hexValue(c);
        } else {
            bytes.push_back(static_cast<char>((high << 4) | hexValue(c)));
            high = -1;
        }
    }
    if (high >= 0) bytes.push_back(static_cast<char>(high << 4));
    return finish(bytes, outLength);
}

char* decodeHexString(const char* text, int* outLength) {
    return decodeHexString(text, text ? static_cast<int>(std::strlen(text)) : 0, outLength);
}

// Three kinds of bad input end differently: a text of at most one character gives an empty string,
// a hexadecimal one without '>' throws from decodeHexString, and any other first character gives
// null.
char* decodePdfString(const char* text, int length, int* outLength) {
    if (outLength) *outLength = 0;
    if (!text || length <= 1) return copyBytes("", 0);
    if (text[0] == '<') return decodeHexString(text, length, outLength);
    if (text[0] != '(') return nullptr;
    std::vector<char> bytes;
    bytes.reserve(static_cast<size_t>(length));
    // The end is found by position, not by matching, so unescaped parentheses inside the string
    // are copied as data.
    int end = length - 1;  // the closing parenthesis
    for (int i = 1; i < end; ++i) {
        char c = text[i];
        if (c != '\\') {
            bytes.push_back(c);
            continue;
        }
        if (i + 1 >= end) break;  // a lone backslash before the closing parenthesis
        char e = text[++i];
        switch (e) {
        case 'n': bytes.push_back('\n'); break;
        case 'r': bytes.push_back('\r'); break;
        case 't': bytes.push_back('\t'); break;
        case 'b': bytes.push_back('\b'); break;
        case 'f': bytes.push_back('\f'); break;
        case '(': case ')': case '\\': bytes.push_back(e); break;
        // A backslash before a lone LF reaches the default branch and is dropped there, with the
        // same effect.
        case '\r':
            // A backslash at a line end continues the string; CR LF is one end.
            if (i + 1 < end && text[i + 1] == '\n') ++i;
            break;
        default:
            if (isOctal(static_cast<unsigned char>(e))) {
                // Takes up to three octal digits: "\101" is 65, and "\0053" is the byte 5 followed
                // by the character 3.
                int value = e - '0';
                for (int k = 0; k < 2 && i + 1 < end && isOctal(static_cast<unsigned char>(text[i + 1])); ++k)
                    value = value * 8 + (text[++i] - '0');
                // Three digits can exceed a byte; "\777" is 511 and is cut to 255.
                bytes.push_back(static_cast<char>(value & 0xFF));
            }
            // Any other escaped byte is dropped with its backslash.
            break;
        }
    }
    return finish(bytes, outLength);
}

// A text neither literal nor hexadecimal gives an empty result, while an exception from the
// hexadecimal decoder passes through to the caller.
std::u16string pdfStringToWide(const char* text, int length) {
    std::u16string out;
    if (!text || length <= 1) return out;
    int n = 0;
    char* bytes = decodePdfString(text, length, &n);
    if (!bytes) return out;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    if (n >= 2 && b[0] == 254 && b[1] == 255) {
        out.reserve(static_cast<size_t>(n / 2));
        // Starts after the two marker bytes and takes pairs, high byte first: 0 65 becomes "A". An
        // odd last byte is dropped.
        for (int i = 2; i + 1 < n; i += 2) out += static_cast<char16_t>((b[i] << 8) | b[i + 1]);
    } else {
        out = pdfDocToWide(bytes, n);
    }
    delete[] bytes;
    return out;
}

// Line ends are escaped because a reader turns a raw CR or CR LF inside a literal string into LF,
// which would alter binary data. Escaping each parenthesis means they need not balance.
char* pdfLiteralString(const char* bytes, int length, int* outLength) {
    std::vector<char> out;
    out.reserve(static_cast<size_t>(length > 0 ? length : 0) + 2);
    out.push_back('(');
    for (int i = 0; i < length; ++i) {
        char c = bytes[i];
        const char* esc = nullptr;
        switch (c) {
        case '\b': esc = "\\b"; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\f': esc = "\\f"; break;
        case '\r': esc = "\\r"; break;
        case '(': esc = "\\("; break;
        case ')': esc = "\\)"; break;
        case '\\': esc = "\\\\"; break;
        default: break;
        }
        if (esc) {
            out.push_back(esc[0]);
            out.push_back(esc[1]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(')');
    return finish(out, outLength);
}

char* pdfTextString(const char16_t* text, int* outLength) {
    if (!text) text = u"";
    // A fixed table, not the machine's code page, so that every reader of
    // the file sees the same characters.
    std::string bytes;
    bool literal = true;
    // Stops at the first character without a byte in the table. The bytes gathered so far are then
    // left unused and the text is written again from its start as hexadecimal.
    for (const char16_t* p = text; *p && literal; ++p) {
        unsigned char b = 0;
        literal = *p < 256 && wideToPdfDoc(*p, &b);
        bytes += char(b);
    }
    if (literal) return pdfLiteralString(bytes.data(), static_cast<int>(bytes.size()), outLength);
    std::vector<char> out;
    // feff is the marker 254 255 by which pdfStringToWide recognises this form. A euro sign is
    // written as "<feff20ac>".
    const char* mark = "<feff";
    out.insert(out.end(), mark, mark + 5);
    for (const char16_t* p = text; *p; ++p) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%.4x", static_cast<unsigned>(*p));
        out.insert(out.end(), hex, hex + 4);
    }
    out.push_back('>');
    return finish(out, outLength);
}

}  // namespace qm::pdf

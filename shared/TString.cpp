/*
 * Converts between narrow and wide text. The string-returning pair measures first and then fills;
 * toWide writes straight into the caller's buffer.
 */
#include "TString.h"

WString toWideString(const char* text, UINT cp) {
    if (!text || !*text) return WString();
    int n = MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
    if (n <= 0) return WString();
    WString out(static_cast<size_t>(n), 0);
    MultiByteToWideChar(cp, 0, text, -1, &out[0], n);
    // The length -1 makes the count include the terminator: "abc" gives n = 4, cut here to 3.
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string toNarrowString(const WCHAR* text, UINT cp) {
    if (!text || !*text) return std::string();
    int n = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), 0);
    WideCharToMultiByte(cp, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

WCHAR* toWide(WCHAR* out, const char* text, int outLen, UINT cp) {
    if (!out || outLen <= 0) return out;
    out[0] = 0;
    if (!text) return out;
    // Text too long for the buffer also fails, giving an empty result, not a shortened one.
    if (MultiByteToWideChar(cp, 0, text, -1, out, outLen) == 0) out[0] = 0;
    out[outLen - 1] = 0;
    return out;
}

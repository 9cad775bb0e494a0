// Text rules of the registry layer that need no system call: how a printer's
// key is named and how a text value chooses its registry type. Templates over
// the character type, so that the wide and narrow builds and the portable
// tests share one definition.
#pragma once

#include <cstdint>
#include <string>

namespace regtext {

template <class Ch>
std::basic_string<Ch> widen(const char* ascii) {
    std::basic_string<Ch> out;
    for (const char* p = ascii; *p; ++p) out += static_cast<Ch>(static_cast<unsigned char>(*p));
    return out;
}

template <class Ch>
std::size_t length(const Ch* text) {
    std::size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

}  // namespace regtext

// The per-user and machine product key.
inline const char* productKeyAscii() { return "Software\\Quiremill\\"; }
// The key name of a printer store that has neither port nor printer name.
inline const char* defaultKeyNameAscii() { return "Talvora Quiremill"; }

// Replaces every '\' of `text` by ',' in place: a printer's key name holds no
// key separator, so "\\srv\p" becomes ",,srv,p".
template <class Ch>
void keyNameFromPrinterName(Ch* text) {
    if (!text) return;
    for (; *text; ++text)
        if (*text == Ch('\\')) *text = Ch(',');
}

template <class Ch>
void keyNameFromPrinterName(std::basic_string<Ch>& text) {
    for (Ch& c : text)
        if (c == Ch('\\')) c = Ch(',');
}

// "Software\Quiremill\" followed by the key name with '\' replaced by ','.
template <class Ch>
std::basic_string<Ch> printerKeyPath(const Ch* keyName) {
    std::basic_string<Ch> name = keyName ? keyName : std::basic_string<Ch>();
    keyNameFromPrinterName(name);
    return regtext::widen<Ch>(productKeyAscii()) + name;
}

// How setFromText stores a text: a text of decimal digits only (the empty text
// included, which stores 0) becomes a DWORD; anything else stays text. A digit
// string whose number does not fit 32 bits stays text, so that nothing written
// is changed by wrapping.
template <class Ch>
bool textAsDword(const Ch* text, std::uint32_t& value) {
    value = 0;
    if (!text) return false;
    std::uint64_t n = 0;
    for (const Ch* p = text; *p; ++p) {
        if (*p < Ch('0') || *p > Ch('9')) return false;
        n = n * 10 + static_cast<unsigned>(*p - Ch('0'));
        if (n > 0xFFFFFFFFull) return false;
    }
    value = static_cast<std::uint32_t>(n);
    return true;
}

// The leading decimal number of an option text: blanks, an optional sign,
// then digits; 0 when there is none. Saturates at the limits of int.
template <class Ch>
int leadingDecimal(const Ch* text) {
    if (!text) return 0;
    const Ch* p = text;
    while (*p == Ch(' ') || *p == Ch('\t')) ++p;
    bool negative = false;
    if (*p == Ch('-') || *p == Ch('+')) negative = *p++ == Ch('-');
    long long n = 0;
    for (; *p >= Ch('0') && *p <= Ch('9'); ++p) {
        n = n * 10 + (*p - Ch('0'));
        if (n > 2147483648LL) n = 2147483648LL;
    }
    if (negative) n = -n;
    if (n > 2147483647LL) n = 2147483647LL;
    return static_cast<int>(n);
}

// Decimal text of a value, as the option store keeps integers.
template <class Ch>
std::basic_string<Ch> decimalText(long long value) {
    return regtext::widen<Ch>(std::to_string(value).c_str());
}

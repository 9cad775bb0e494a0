/*
 * Converts page text between UTF-16 and the system's ANSI code page, and hands setAnsiCodePage one
 * static converter; empty input or a failed conversion gives an empty string.
 */
#include "WindowsCodePage.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace qm::render {

static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 text");

std::string WindowsCodePage::fromWide(const char16_t* text, int length) {
    // The text ends at the first NUL or at length, whichever comes first: "a\0b" with length 3
    // gives "a".
    int n = 0;
    while (n < length && text[n]) ++n;
    if (n == 0) return std::string();
    const WCHAR* wide = reinterpret_cast<const WCHAR*>(text);
    // Four bytes per character hold any code page's longest sequence.
    std::vector<char> out(static_cast<size_t>(n) * 4);
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, n, out.data(), int(out.size()), nullptr, nullptr);
    return std::string(out.data(), size_t(bytes > 0 ? bytes : 0));
}

std::u16string WindowsCodePage::toWide(const char* text, int length) {
    if (length <= 0) return std::u16string();
    // No input byte yields more than one UTF-16 unit, so length units are enough.
    std::vector<WCHAR> out(static_cast<size_t>(length));
    int n = MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), length);
    if (n <= 0) return std::u16string();
    std::u16string result(size_t(n), u'\0');
    std::memcpy(&result[0], out.data(), size_t(n) * sizeof(WCHAR));
    return result;
}

void useWindowsCodePage() {
    static WindowsCodePage codePage;
    setAnsiCodePage(&codePage);
}

}  // namespace qm::render

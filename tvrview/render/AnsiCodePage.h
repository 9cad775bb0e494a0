// The system's ANSI code page, which page text and the paths of embedded
// commands are kept in. The portable code reaches it through one hook: the
// Windows programs install the system's conversion (WindowsCodePage.h),
// everything else gets Windows-1252.
#pragma once

#include <string>

namespace qm::render {

class AnsiCodePage {
public:
    virtual ~AnsiCodePage() = default;
    // `length` characters (a zero among them ends the text); characters the
    // code page lacks become its default character.
    virtual std::string fromWide(const char16_t* text, int length) = 0;
    virtual std::u16string toWide(const char* text, int length) = 0;
};

// Installs `codePage` (null: the built-in Windows-1252); returns the previous one.
AnsiCodePage* setAnsiCodePage(AnsiCodePage* codePage);
AnsiCodePage& ansiCodePage();

}  // namespace qm::render

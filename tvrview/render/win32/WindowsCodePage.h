// The page text's code page on Windows: the system's ANSI code page through
// WideCharToMultiByte and MultiByteToWideChar.
#pragma once

#include "AnsiCodePage.h"

namespace qm::render {

class WindowsCodePage : public AnsiCodePage {
public:
    // Characters the code page lacks become its default character (the
    // system's best fit first).
    std::string fromWide(const char16_t* text, int length) override;
    std::u16string toWide(const char* text, int length) override;
};

// Makes WindowsCodePage the page text's code page for the rest of the process.
void useWindowsCodePage();

}  // namespace qm::render

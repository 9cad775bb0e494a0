// The renderer's font hook on Windows: the shell's fonts folder and the
// registry's list of installed fonts.
#pragma once

#include "SystemFonts.h"

namespace qm::render {

class WindowsFonts : public FontPlatform {
public:
    // The shell's fonts folder; else %SystemRoot%\fonts; else c:\windows\fonts.
    std::string fontsFolder() override;
    // The first value of the Fonts key (Windows NT's or Windows 9x's) whose
    // name begins with `name`; its name and data in the ANSI code page.
    bool findSystemFont(const char* name, char* valueName, int valueNameSize, char* file, int fileSize) override;
    // Through the Win32 file calls, for paths in the system's own form.
    bool readFile(const std::string& path, std::string* bytes) override;
};

// Makes WindowsFonts the renderer's font hook for the rest of the process.
void useWindowsFonts();

}  // namespace qm::render

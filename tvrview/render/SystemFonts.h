// Where the page renderer finds the system's fonts: the fonts folder and the
// registry's list of installed fonts. The portable code reaches them through
// one platform hook; the Windows programs install the registry and shell
// implementation (WindowsFonts.h), tests a fake.
#pragma once

#include <string>

namespace qm::render {

class FontPlatform {
public:
    virtual ~FontPlatform() = default;

    // The fonts folder, without a trailing separator.
    virtual std::string fontsFolder() = 0;
    // The first installed font whose list entry begins with `name` (compared
    // without regard to case over the name's length): the entry's name and
    // its file, each cut to its buffer's size less one. False when none does
    // or the list cannot be read.
    virtual bool findSystemFont(const char* name, char* valueName, int valueNameSize, char* file, int fileSize) = 0;
    // The whole file; false when it cannot be read. By default through the
    // C library.
    virtual bool readFile(const std::string& path, std::string* bytes);
    // What joins the folder and a file name.
    virtual char separator() const { return '\\'; }
};

// Whether a font list entry begins with `name`, compared without regard to
// case over the name's length.
bool fontEntryMatches(const char* name, const char* entry);
// `from` into `to`, cut to `size` less one and terminated.
void copyCut(char* to, int size, const char* from);

// Installs `platform` (null: the built-in one, which knows no installed
// fonts and reads files with the C library); returns the previous one.
FontPlatform* setFontPlatform(FontPlatform* platform);
FontPlatform& fontPlatform();

std::string fontsFolder();
bool findSystemFont(const char* name, char* valueName, int valueNameSize, char* file, int fileSize);
// The folder, the separator and the file name.
std::string fontFilePath(const std::string& file);

}  // namespace qm::render

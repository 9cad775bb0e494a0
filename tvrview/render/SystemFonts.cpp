/*
 * Routes font lookups and file reads through one replaceable platform object. The free functions
 * ask the hook for the current platform at each call, so a platform set later serves the calls
 * after it. Until one is set, a built-in platform answers with a fixed folder and finds no font.
 */
#include "SystemFonts.h"

#include "ProcessHook.h"

#include <cstdio>
#include <cstring>

namespace qm::render {

namespace {

// Knows no installed fonts; the folder is the last of the Windows places.
class BuiltInFonts : public FontPlatform {
public:
    std::string fontsFolder() override { return "c:\\windows\\fonts"; }
    bool findSystemFont(const char*, char*, int, char*, int) override { return false; }
};

BuiltInFonts builtIn;
ProcessHook<FontPlatform*> current(&builtIn);

}  // namespace

bool FontPlatform::readFile(const std::string& path, std::string* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's bytes alone, while
    // a failed read leaves those read so far.
    bytes->clear();
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->append(chunk, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool fontEntryMatches(const char* name, const char* entry) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // An empty name matches every entry; "arial" matches "Arial Bold", but "Arial Bold" does not
    // match "Arial".
    for (; *name; ++name, ++entry)
        if (!*entry || lower(*name) != lower(*entry)) return false;
    return true;
}

void copyCut(char* to, int size, const char* from) {
    if (size <= 0) return;
    size_t n = std::strlen(from);
    // With size 5, "Arial" becomes "Aria" and the zero.
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

FontPlatform* setFontPlatform(FontPlatform* platform) {
    return current.set(platform);
}

FontPlatform& fontPlatform() { return *current.get(); }

std::string fontsFolder() { return current.get()->fontsFolder(); }

bool findSystemFont(const char* name, char* valueName, int valueNameSize, char* file, int fileSize) {
    return current.get()->findSystemFont(name, valueName, valueNameSize, file, fileSize);
}

std::string fontFilePath(const std::string& file) { return current.get()->fontsFolder() + current.get()->separator() + file; }

}  // namespace qm::render

// The font hook of the host tests: the fonts folder that tools/setup.sh makes
// (QM_FONTS_DIR), a list of "installed" fonts the test sets, and a count of
// the files read.
#pragma once

#include "SystemFonts.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace qm::render;

inline std::string testFontsFolder() {
    const char* dir = std::getenv("QM_FONTS_DIR");
    return dir ? dir : "build/fonts";
}

class FakeFonts : public FontPlatform {
public:
    explicit FakeFonts(std::string folder = testFontsFolder()) : folder(std::move(folder)) {
        previous_ = setFontPlatform(this);
    }
    ~FakeFonts() override { setFontPlatform(previous_); }
    FakeFonts(const FakeFonts&) = delete;
    FakeFonts& operator=(const FakeFonts&) = delete;

    std::string fontsFolder() override { return folder; }
    char separator() const override { return '/'; }
    bool findSystemFont(const char* name, char* valueName, int valueNameSize, char* file, int fileSize) override {
        ++lookups;
        for (const auto& entry : installed) {
            if (!fontEntryMatches(name, entry.first.c_str())) continue;
            copyCut(valueName, valueNameSize, entry.first.c_str());
            copyCut(file, fileSize, entry.second.c_str());
            return true;
        }
        return false;
    }
    bool readFile(const std::string& path, std::string* bytes) override {
        reads.push_back(path);
        return FontPlatform::readFile(path, bytes);
    }

    std::string folder;
    // Registry value name and file, in enumeration order.
    std::vector<std::pair<std::string, std::string>> installed;
    int lookups = 0;
    std::vector<std::string> reads;

private:
    FontPlatform* previous_;
};

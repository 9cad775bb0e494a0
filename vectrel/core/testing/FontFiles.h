// The tests' fonts: Debian's metric-compatible faces under the Windows face
// names, a font source that reads them as GetFontData would, and FreeType to
// judge the subsets the engine makes.
#pragma once

#include "core/PdfWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm::vectrel {

// The Debian font file standing in for a face and style; empty when none does.
std::string fontFilePath(const char* face, bool bold, bool italic);
std::vector<unsigned char> fontFileBytes(const std::string& path);

// Font files as the system would hand them to the engine.
class DebianFonts : public PdfFontSource {
public:
    std::vector<unsigned char> fontFile(const PdfLogFont& font) override;
    std::vector<std::string> asked;  // faces asked for, in order
};

// A glyph outline in font units, as FreeType loads it unscaled.
struct Outline {
    std::vector<long> points;  // x, y pairs
    std::vector<char> tags;
    std::vector<short> contours;
    bool operator==(const Outline& o) const {
        return points == o.points && tags == o.tags && contours == o.contours;
    }
};

// What FreeType makes of a font file in memory.
class FreeTypeFace {
public:
    explicit FreeTypeFace(const std::vector<unsigned char>& bytes);
    ~FreeTypeFace();
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
    bool ok() const { return face_ != nullptr; }
    long glyphCount() const;
    // The glyph of a character through the Unicode cmap, or of a single-byte
    // code through the (1, 0) cmap.
    unsigned unicodeGlyph(unsigned long ch);
    unsigned codeGlyph(unsigned code);
    bool outline(unsigned glyph, Outline* out);
    long advance(unsigned glyph);

private:
    std::vector<unsigned char> bytes_;
    void* library_ = nullptr;
    void* face_ = nullptr;
};

}  // namespace qm::vectrel

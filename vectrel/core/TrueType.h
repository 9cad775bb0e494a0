// An installed TrueType font read from its file bytes, and the subset font
// file the engine embeds: only the glyphs a font resource used, a new cmap
// from single-byte codes, a new name table. Every offset and count read from
// the file is checked against the file; a damaged font fails with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm::vectrel {

struct TrueTypeTable {
    uint32_t tag = 0, checksum = 0, offset = 0, length = 0;
};

class TrueTypeFont {
public:
    // Reads the table directory of the font in `data` (kept by the caller for
    // the object's life); in a collection, the first face whose full name
    // begins with `face`, or the last face. False with `error` set.
    bool open(const unsigned char* data, size_t size, const char* face);
    // Reads maxp, hhea, post, the widths, OS/2, head, name and cmap.
    bool init();

    // The glyph of a character; with `glyphIndex` the character is the glyph.
    // On Windows 9x the single-byte cmap wins wherever the font has one.
    uint16_t glyphOf(uint16_t ch, bool glyphIndex, bool win9x) const;
    // A glyph's advance width in font units (glyph 0's beyond the table).
    uint16_t advance(uint16_t glyph) const;

    // The subset for (code, glyph) pairs in the order the characters were
    // used: glyph 0 twice, the used glyphs and the components of composite
    // ones; the cmap maps each code to its glyph's place.
    bool subset(const std::vector<std::pair<int, uint16_t>>& codes, const std::string& name, bool bold, bool italic,
                std::vector<unsigned char>* out);

    std::string error;
    std::string fullName;
    // Values read from the tables.
    uint16_t numGlyphs = 0, numberOfHMetrics = 0, unitsPerEm = 0;
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0, indexToLocFormat = 0;
    int16_t typoAscender = 0, typoDescender = 0;
    uint16_t winAscent = 0;
    int32_t italicAngle = 0;  // 16.16
    bool fixedPitch = false;

    // The directory of the face, in the file's order.
    std::vector<TrueTypeTable> tables;

private:
    bool fail(const char* why);
    const TrueTypeTable* find(const char* tag) const;
    bool read(const char* tag, uint32_t minimum, const TrueTypeTable** out, const char* failure);
    bool in(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
    uint16_t u16(uint64_t at) const;
    uint32_t u32(uint64_t at) const;
    // Where a glyph's data lies in the file; false when loca or glyf do not hold it.
    bool glyphData(uint16_t glyph, uint32_t* offset, uint32_t* length) const;
    bool addGlyph(uint16_t glyph, int depth);

    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    uint32_t faceOffset_ = 0;
    std::vector<uint16_t> advances_;
    uint32_t cmap4_ = 0, cmap0_ = 0;  // file offsets of the subtables, 0 for none
    uint32_t cmap4Length_ = 0;
    const TrueTypeTable* loca_ = nullptr;
    const TrueTypeTable* glyf_ = nullptr;
    // The subset's glyphs (installed numbers) and the place of each.
    std::vector<uint16_t> glyphs_;
    std::unordered_map<uint16_t, uint16_t> places_;
};

// The post table's italic angle of the font `face` in a font file; false when
// the file is no readable TrueType font.
bool trueTypeItalicAngle(const std::vector<unsigned char>& file, const char* face, double* angle);

}  // namespace qm::vectrel

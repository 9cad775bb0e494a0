// One font of a page's /Font resources: which font file draws its glyphs
// (its embedded program, a Windows font file for the standard fonts, or a
// Windows font found by name, "arial.ttf" as the last resort), which
// character map the glyph engine uses, how string bytes map before the glyph
// look-up, its widths and its code-to-Unicode table.
#pragma once

#include <agg_font_cache_manager.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::pdf {
class PdfMem;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class Gfx;

class PdfFont {
public:
    // Builds the font from the font dictionary, object `fontObject`. Throws
    // Ex on a missing object, a missing or malformed /BaseFont and a
    // malformed /ToUnicode CMap.
    PdfFont(PdfMem* document, const std::string& resourceName, int fontObject);
    PdfFont(const PdfFont&) = delete;
    PdfFont& operator=(const PdfFont&) = delete;
    virtual ~PdfFont();

    // Makes this font's face current in the device's glyph engine and sets
    // its character map. A face that cannot be loaded falls back to
    // "arial.ttf" with a debugger line; throws Ex when that fails too or the
    // face lacks the character map.
    void selectInto(Gfx& device, agg::glyph_rendering rendering);

    // Each byte up to the first zero through the code map, zero-terminated;
    // null when the font has no code map.
    std::unique_ptr<char16_t[]> toUnicode(const char* bytes) const;

    // The text of each code of an embedded Type 1 program's own encoding
    // (a font without /Encoding), Unicode by the program's glyph names, 0
    // where unknown; made on first use. Null for other fonts and for a
    // program FreeType cannot read.
    const unsigned short* builtInText();

    // The glyph engine's code of each byte under `engineMap`, the character
    // map selectInto sets (0: the face has no glyph for the byte, which then
    // advances by its width). Made for the face loaded, by the first of: the
    // code through the face's own map as above, the byte's glyph name
    // (/Differences, the base or standard encoding, the program's built-in
    // encoding), the Unicode value of its /ToUnicode entry or name.
    std::array<unsigned short, 256> glyphCodes{};
    FT_Encoding engineMap = FT_ENCODING_NONE;

    // The code map's entry for a byte (0: none, or no code map).
    unsigned short mapped(unsigned char b) const { return codeMap ? codeMap[b] : 0; }
    unsigned short width(int code) const { return code >= 0 && code < widthCount ? widths[code] : 0; }

    std::string baseFontName;    // without "/", at most 99 characters
    std::string resourceName;    // with its "/"
    std::string systemFontFile;  // full path; empty when drawn from the program
    // The /ToUnicode table, or the encoding's table (WinAnsi, /Differences)
    // when there is one; null when neither applies.
    std::unique_ptr<unsigned short[]> codeMap;
    // The /ToUnicode table itself, also when the encoding's table replaced
    // it as the code map; null without one.
    std::unique_ptr<unsigned short[]> unicodeMap;
    // Codes whose /ToUnicode destination is more than one UTF-16 unit
    // (ligatures spelt out), whole; the code maps keep one unit of them.
    std::map<int, std::u16string> unicodeSequences;
    // Under /Differences the code map holds glyph codes; this is the text
    // of each code (Unicode, 0 where unknown). Null without /Differences.
    std::unique_ptr<unsigned short[]> differencesText;
    // The glyph name /Differences gives each code ("" where none); empty
    // without /Differences.
    std::vector<std::string> differenceNames;
    // /BaseEncoding of an /Encoding dictionary, or the /Encoding name ("" for
    // none): the encoding whose glyph names the codes have.
    std::string baseEncoding;
    int fontObject = 0;
    int descriptorObject = 0;
    int programObject = 0;  // /FontFile2, /FontFile or /FontFile3
    int standardIndex = -1;
    FT_Encoding charMap = FT_ENCODING_UNICODE;
    bool hasToUnicode = false;
    // Glyph widths in thousandths of the font size by code.
    const unsigned short* widths = nullptr;
    int widthCount = 0;
    bool ownsWidths = false;
    bool isStandard = false;
    PdfMem* document;

    // The largest /LastChar a width table is made for.
    static constexpr int maxLastChar = 65535;

private:
    void readToUnicode(const Tok* dict);
    void readWidths(const Tok* dict);
    void readEncoding(const Tok* dict, bool isType1);
    void findFile();
    // glyphCodes and engineMap for the face that `bytes` hold.
    void mapGlyphs(const std::string& bytes);
    // The key of what mapGlyphs makes for the face under `faceKey` and this
    // font's encoding, for the device's memo of glyph maps.
    std::string mappingKey(const std::string& faceKey) const;
    // The decoded program under a key of its own bytes; throws Ex when it
    // cannot be decoded.
    void loadProgram();

    std::vector<unsigned short> ownWidths_;
    std::unique_ptr<unsigned short[]> builtInText_;
    bool builtInTextRead_ = false;
    std::shared_ptr<const std::string> program_;
    std::string programKey_;
    std::string mappedFace_;  // the key of the face glyphCodes were made for
};

}  // namespace qm::render

/*
 * Maps a few Windows face names to font files on disk, reads those files whole, and lets FreeType
 * answer questions about font bytes held in memory. DebianFonts chains the first two steps and
 * logs every request. FreeTypeFace opens one face from its own copy of the bytes. Its queries
 * share that face, so selecting a charmap or loading a glyph replaces what an earlier query left
 * there. Without a face they return 0, false or -1.
 */
#include "FontFiles.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fstream>
#include <iterator>
#include <strings.h>

namespace qm::vectrel {

std::string fontFilePath(const char* face, bool bold, bool italic) {
    std::string family;
    if (strcasecmp(face, "Arial") == 0)
        family = "LiberationSans";
    else if (strcasecmp(face, "Times New Roman") == 0)
        family = "LiberationSerif";
    else if (strcasecmp(face, "Courier New") == 0)
        family = "LiberationMono";
    else if (strcasecmp(face, "DejaVu Sans") == 0)
        return std::string("/usr/share/fonts/truetype/dejavu/DejaVuSans") +
               (bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "") + ".ttf";
    else
        return std::string();
    // Arial with bold set and italic clear ends in LiberationSans-Bold.ttf.
    const char* style = bold && italic ? "BoldItalic" : bold ? "Bold" : italic ? "Italic" : "Regular";
    return "/usr/share/fonts/truetype/liberation/" + family + "-" + style + ".ttf";
}

std::vector<unsigned char> fontFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> DebianFonts::fontFile(const PdfLogFont& font) {
    // Logged before the lookup, so faces without a file appear too.
    asked.push_back(font.face);
    // A weight of 600 still counts as regular; 700 is bold.
    std::string path = fontFilePath(font.face, font.weight > 600, font.italic != 0);
    return path.empty() ? std::vector<unsigned char>() : fontFileBytes(path);
}

FreeTypeFace::FreeTypeFace(const std::vector<unsigned char>& bytes) : bytes_(bytes) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return;
    library_ = lib;
    FT_Face face;
    // FreeType reads from this buffer without copying it, so bytes_ must stay unchanged while the
    // face is open.
    if (FT_New_Memory_Face(lib, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face) == 0) face_ = face;
}

FreeTypeFace::~FreeTypeFace() {
    // The face goes first, because closing the library also destroys its faces.
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

long FreeTypeFace::glyphCount() const { return face_ ? static_cast<FT_Face>(face_)->num_glyphs : 0; }

unsigned FreeTypeFace::unicodeGlyph(unsigned long ch) {
    FT_Face f = static_cast<FT_Face>(face_);
    if (!f || FT_Select_Charmap(f, FT_ENCODING_UNICODE)) return 0;
    return FT_Get_Char_Index(f, ch);
}

unsigned FreeTypeFace::codeGlyph(unsigned code) {
    FT_Face f = static_cast<FT_Face>(face_);
    if (!f) return 0;
    for (int i = 0; i < f->num_charmaps; ++i) {
        FT_CharMap m = f->charmaps[i];
        if (m->platform_id == 1 && m->encoding_id == 0) {
            FT_Set_Charmap(f, m);
            return FT_Get_Char_Index(f, code);
        }
    }
    return 0;
}

bool FreeTypeFace::outline(unsigned glyph, Outline* out) {
    FT_Face f = static_cast<FT_Face>(face_);
    if (!f || FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) return false;
    const FT_Outline& o = f->glyph->outline;
    // Cleared only after a successful load: on failure the caller's outline keeps its old
    // contents.
    out->points.clear();
    out->tags.clear();
    out->contours.clear();
    for (int i = 0; i < o.n_points; ++i) {
        out->points.push_back(o.points[i].x);
        out->points.push_back(o.points[i].y);
        out->tags.push_back(o.tags[i]);
    }
    // Each entry is the index of a contour's last point: contours of 4 and 3 points give 3 and 6.
    for (int i = 0; i < o.n_contours; ++i) out->contours.push_back(o.contours[i]);
    return true;
}

long FreeTypeFace::advance(unsigned glyph) {
    FT_Face f = static_cast<FT_Face>(face_);
    // -1 keeps a failed load apart from a glyph whose advance is zero.
    if (!f || FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) return -1;
    return f->glyph->metrics.horiAdvance;
}

}  // namespace qm::vectrel

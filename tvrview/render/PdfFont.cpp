#include "PdfFont.h"

#include "CmapParser.h"
#include "DebugOutput.h"
#include "Ex.h"
#include "FontTables.h"
#include "Gfx.h"
#include "HeldStream.h"
#include "MemBuffer.h"
#include "ObjectReads.h"
#include "PdfResCache.h"
#include "SystemFonts.h"
#include "Tok.h"

#include <algorithm>
#include <cstring>

namespace qm::render {

using namespace qm::pdf;

namespace {

const Tok* follow(PdfMem* document, const Tok* t) { return followRef(document, t); }

bool isName(const Tok* t, const char* name) { return t && t->equals(T_NAME, name); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// A file the registry names with its folder (a drive or a root) stands as it is.
bool hasFolder(const std::string& file) {
    return (file.size() > 1 && file[1] == ':') || (!file.empty() && (file[0] == '\\' || file[0] == '/'));
}

}  // namespace

// --- the tables' look-ups ------------------------------------------------------------

const StandardFontRow* findStandardFont(const char* name) {
    for (int i = 0; i < standardFontCount; ++i)
        if (equalNoCase(standardFonts[i].name, name)) return &standardFonts[i];
    return nullptr;
}

unsigned short glyphNameUnicode(const std::string& name) {
    if (name.size() != 7 || name.compare(0, 3, "uni") != 0) return 0;
    unsigned v = 0;
    for (size_t i = 3; i < 7; ++i) {
        char c = name[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<unsigned short>(v);
}

const GlyphNameRow* findGlyphName(const char* name) {
    int low = 0, high = glyphNameCount - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = std::strcmp(glyphNames[mid].name, name);
        if (c == 0) return &glyphNames[mid];
        if (c < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

// --- PdfFont -------------------------------------------------------------------------

PdfFont::PdfFont(PdfMem* doc, const std::string& resource, int object)
    : resourceName(resource), fontObject(object), document(doc) {
    const Tok* dict = objectValue(doc, object);
    if (!dict) throw Ex("PdfFont.cpp", 1814, "invalid obnum, expected font dict");

    const Tok* descriptorRef = dict->get("/FontDescriptor");
    if (descriptorRef && descriptorRef->type == T_REF) {
        descriptorObject = descriptorRef->intValue;
        if (const Tok* descriptor = objectValue(doc, descriptorObject)) {
            for (const char* key : {"/FontFile2", "/FontFile", "/FontFile3"}) {
                const Tok* file = descriptor->get(key);
                if (file && file->type == T_REF) {
                    programObject = file->intValue;
                    break;
                }
            }
        }
    }

    readToUnicode(dict);

    const Tok* base = follow(doc, dict->get("/BaseFont"));
    if (!base) throw Ex("PdfFont.cpp", 1844, "invlaid font - no basefont name");
    if (base->type != T_NAME || !base->text || base->length < 1)
        throw Ex("PdfFont.cpp", 1851, "expected string for /BaseFontName");
    baseFontName.assign(base->text + 1, static_cast<size_t>(base->length - 1));
    if (baseFontName.size() > 99) baseFontName.resize(99);

    if (const StandardFontRow* row = findStandardFont(baseFontName.c_str())) {
        isStandard = true;
        standardIndex = static_cast<int>(row - standardFonts);
        systemFontFile = fontFilePath(row->file);
        widths = row->widths;
        widthCount = 256;
    } else {
        readWidths(dict);
    }

    readEncoding(dict, isName(follow(doc, dict->get("/Subtype")), "/Type1"));
    findFile();
}

PdfFont::~PdfFont() = default;

void PdfFont::readToUnicode(const Tok* dict) {
    const Tok* ref = dict->get("/ToUnicode");
    if (!ref || ref->type != T_REF) return;
    CmapParser parser;
    bool ok;
    {
        HeldStream cmap(document, ref->intValue);
        ok = parser.parse(reinterpret_cast<const char*>(cmap.buffer->data), cmap.buffer->size);
    }
    if (!ok) return;
    codeMap.reset(new unsigned short[256]);
    unicodeMap.reset(new unsigned short[256]);
    std::memcpy(codeMap.get(), parser.table.data(), 256 * sizeof(unsigned short));
    std::memcpy(unicodeMap.get(), parser.table.data(), 256 * sizeof(unsigned short));
    unicodeSequences = std::move(parser.sequences);
    hasToUnicode = true;
}

void PdfFont::readWidths(const Tok* dict) {
    const Tok* array = follow(document, dict->get("/Widths"));
    const Tok* first = follow(document, dict->get("/FirstChar"));
    const Tok* last = follow(document, dict->get("/LastChar"));
    if (!array || array->type != T_ARRAY || !last || last->type != T_NUMBER) return;
    int firstChar = first && first->type == T_NUMBER ? static_cast<int>(first->getReal()) : 0;
    double lastValue = last->getReal();
    // A negative first code has no place in the table; a huge last one is
    // cut to the largest code a table is made for.
    if (firstChar < 0 || firstChar > maxLastChar || !(lastValue >= firstChar)) return;
    int lastChar = lastValue > maxLastChar ? maxLastChar : static_cast<int>(lastValue);
    ownWidths_.assign(static_cast<size_t>(std::max(lastChar + 1, 256)), 0);
    for (int i = 0; i < array->count() && firstChar + i <= lastChar; ++i) {
        const Tok* w = array->at(i);
        int v = w && w->type == T_NUMBER ? static_cast<int>(w->getReal()) : 0;
        ownWidths_[static_cast<size_t>(firstChar + i)] = static_cast<unsigned short>(v);
    }
    widths = ownWidths_.data();
    widthCount = static_cast<int>(ownWidths_.size());
    ownsWidths = true;
}

void PdfFont::readEncoding(const Tok* dict, bool isType1) {
    const Tok* encoding = follow(document, dict->get("/Encoding"));
    if (!encoding || encoding->type == T_NULL) {
        charMap = isType1 ? FT_ENCODING_ADOBE_CUSTOM : FT_ENCODING_UNICODE;
        return;
    }
    if (encoding->type == T_NAME) {
        if (isName(encoding, "/MacRomanEncoding")) {
            charMap = FT_ENCODING_APPLE_ROMAN;
        } else if (isName(encoding, "/MacExpertEncoding")) {
            charMap = FT_ENCODING_ADOBE_EXPERT;
        } else if (isName(encoding, "/WinAnsiEncoding")) {
            charMap = FT_ENCODING_UNICODE;
            codeMap.reset(new unsigned short[256]);
            std::memcpy(codeMap.get(), winAnsiToUnicode, 256 * sizeof(unsigned short));
        } else {
            charMap = FT_ENCODING_UNICODE;
        }
        return;
    }
    const Tok* differences = encoding->type == T_DICT ? follow(document, encoding->get("/Differences")) : nullptr;
    if (!differences || differences->type != T_ARRAY) {
        charMap = FT_ENCODING_UNICODE;
        return;
    }
    std::unique_ptr<unsigned short[]> table(new unsigned short[256]());
    // The text of each code: the base encoding's, with the listed names over it.
    std::unique_ptr<unsigned short[]> text(new unsigned short[256]());
    if (isName(follow(document, encoding->get("/BaseEncoding")), "/WinAnsiEncoding"))
        std::memcpy(text.get(), winAnsiToUnicode, 256 * sizeof(unsigned short));
    int code = 0;
    for (int i = 0; i < differences->count(); ++i) {
        const Tok* e = differences->at(i);
        if (e && e->type == T_NUMBER) {
            double v = e->getReal();
            if (!(v >= 0 && v <= 255)) break;
            code = static_cast<int>(v);
        } else if (e && e->type == T_NAME) {
            if (code > 255) break;
            std::string name(e->text ? e->text + 1 : "", e->length > 0 ? static_cast<size_t>(e->length - 1) : 0);
            if (const GlyphNameRow* row = findGlyphName(name.c_str())) {
                table[code] = isStandard ? row->macRoman : row->standard;
                text[code] = row->unicode;
            } else {
                text[code] = glyphNameUnicode(name);
            }
            ++code;
        } else {
            break;
        }
    }
    codeMap = std::move(table);
    differencesText = std::move(text);
    charMap = isStandard ? FT_ENCODING_APPLE_ROMAN : FT_ENCODING_ADOBE_CUSTOM;
}

void PdfFont::findFile() {
    if (isStandard || programObject) return;
    std::string name = baseFontName;
    for (char& c : name)
        if (c == ',') c = ' ';
    char valueName[260];
    char data[520];
    std::string file = "arial.ttf";
    if (findSystemFont(name.c_str(), valueName, sizeof valueName, data, sizeof data)) file = data;
    systemFontFile = hasFolder(file) ? file : fontFilePath(file);
}

void PdfFont::loadProgram() {
    if (program_) return;
    HeldStream held(document, programObject);
    program_ = std::make_shared<const std::string>(reinterpret_cast<const char*>(held.buffer->data),
                                                   static_cast<size_t>(held.buffer->size));
    // The program's own bytes name its face, so that two programs under
    // one base font name never share one.
    programKey_ = "program " + md5Hex(program_->data(), static_cast<int>(program_->size())) + " " + baseFontName;
}

void PdfFont::selectInto(Gfx& device, agg::glyph_rendering rendering) {
    try {
        if (!systemFontFile.empty()) {
            if (!device.loadFaceFile(systemFontFile, rendering)) throw Ex("PdfFont.cpp", 2046, "could not load font");
        } else {
            if (!programObject) throw Ex("PdfFont.cpp", 2052, "expected font file data");
            loadProgram();
            if (!device.loadFace(programKey_, program_, rendering)) throw Ex("PdfFont.cpp", 2057, "could not load font");
        }
    } catch (const Ex& e) {
        debugOut(e.message());
        systemFontFile = fontFilePath("arial.ttf");
        if (!device.loadFaceFile(systemFontFile, rendering)) throw Ex("PdfFont.cpp", 2069, "could not load font");
    }
    if (!device.fontEngine().char_map(charMap)) throw Ex("PdfFont.cpp", 2074, "setting char_map failed");
}

const unsigned short* PdfFont::builtInText() {
    if (builtInTextRead_) return builtInText_.get();
    builtInTextRead_ = true;
    if (codeMap || charMap != FT_ENCODING_ADOBE_CUSTOM || !programObject) return nullptr;
    try {
        loadProgram();
    } catch (const Ex&) {
        return nullptr;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(program_->data()),
                           static_cast<FT_Long>(program_->size()), 0, &face) == 0) {
        // The program's own encoding: FreeType calls it standard, expert,
        // Latin-1 or custom after what it holds.
        bool selected = false;
        for (FT_Encoding e : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT,
                              FT_ENCODING_ADOBE_LATIN_1})
            if (!selected && FT_Select_Charmap(face, e) == 0) selected = true;
        if (FT_HAS_GLYPH_NAMES(face) && selected) {
            builtInText_.reset(new unsigned short[256]());
            for (FT_ULong code = 0; code < 256; ++code) {
                FT_UInt glyph = FT_Get_Char_Index(face, code);
                char name[64];
                if (!glyph || FT_Get_Glyph_Name(face, glyph, name, sizeof name) != 0) continue;
                const GlyphNameRow* row = findGlyphName(name);
                builtInText_[code] = row ? row->unicode : glyphNameUnicode(name);
            }
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return builtInText_.get();
}

std::unique_ptr<char16_t[]> PdfFont::toUnicode(const char* bytes) const {
    if (!codeMap) return nullptr;
    size_t n = bytes ? std::strlen(bytes) : 0;
    std::unique_ptr<char16_t[]> text(new char16_t[n + 1]);
    for (size_t i = 0; i < n; ++i) text[i] = codeMap[static_cast<unsigned char>(bytes[i])];
    text[n] = 0;
    return text;
}

}  // namespace qm::render

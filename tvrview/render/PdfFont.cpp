/*
 * Turns a PDF font dictionary into widths, text values, a face to load and, for the 256 byte
 * codes, the character codes that reach their glyphs. The constructor reads the dictionary in an
 * order where later steps use earlier results. selectInto then loads the face, falling back to
 * arial.ttf, and lets mapGlyphs work out the codes, which the device remembers under mappingKey.
 * The readers leave their results in codeMap, unicodeMap, differencesText and charMap, and the
 * later look-ups draw on these.
 */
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

// The glyph name of each code of an encoding of the glyph-name table
// (null where it has none).
struct EncodingNames {
    const char* standard[256] = {};
    const char* macRoman[256] = {};
    const char* winAnsi[256] = {};
    EncodingNames() {
        for (int i = 0; i < glyphNameCount; ++i) {
            const GlyphNameRow& r = glyphNames[i];
            // A code of 0 in a row means the encoding lacks the glyph. The first row that claims a
            // code keeps it, so the order of glyphNames decides between two names for one code.
            if (r.standard && !standard[r.standard]) standard[r.standard] = r.name;
            if (r.macRoman && !macRoman[r.macRoman]) macRoman[r.macRoman] = r.name;
            if (r.winAnsi && !winAnsi[r.winAnsi]) winAnsi[r.winAnsi] = r.name;
        }
        // Names the Latin table lists under another code or not at all.
        standard[32] = macRoman[32] = winAnsi[32] = "space";
    }
};

const EncodingNames& encodingNames() {
    static const EncodingNames names;
    return names;
}

// The names of the codes of the encoding called `name` ("" and unknown
// names: the standard encoding).
const char* const* namesOf(const std::string& name) {
    const EncodingNames& e = encodingNames();
    if (name == "/WinAnsiEncoding") return e.winAnsi;
    if (name == "/MacRomanEncoding") return e.macRoman;
    return e.standard;
}

// FreeType for one look at a face, closed at the end of the scope.
struct FaceScope {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit FaceScope(const std::string& bytes) {
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return;
        }
        // FreeType reads from the caller's buffer without copying it, so `bytes` has to outlive
        // this object. A failed open leaves `face` null, which users must test.
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
            face = nullptr;
    }
    ~FaceScope() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    FaceScope(const FaceScope&) = delete;
    FaceScope& operator=(const FaceScope&) = delete;
};

FT_UInt glyphOf(FT_Face face, FT_Encoding map, FT_ULong code) {
    // A successful selection changes the face's current map and stays in force on return, so code
    // that walks a map afterwards has to select it again. Glyph 0 is the missing glyph, so 0
    // serves for both an absent map and an absent code.
    if (FT_Select_Charmap(face, map) != 0) return 0;
    FT_UInt g = FT_Get_Char_Index(face, code);
    // A symbol map keeps the byte codes at U+F000 and up.
    if (!g && map == FT_ENCODING_MS_SYMBOL && code < 256) g = FT_Get_Char_Index(face, 0xF000 + code);
    return g;
}

FT_UInt glyphNamed(FT_Face face, const char* name) {
    if (!name || !*name || !FT_HAS_GLYPH_NAMES(face)) return 0;
    return FT_Get_Name_Index(face, const_cast<FT_String*>(name));
}

}  // namespace

// --- the tables' look-ups ------------------------------------------------------------

const StandardFontRow* findStandardFont(const char* name) {
    for (int i = 0; i < standardFontCount; ++i)
        if (equalNoCase(standardFonts[i].name, name)) return &standardFonts[i];
    return nullptr;
}

unsigned short glyphNameUnicode(const std::string& name) {
    // Accepts exactly "uni" and four upper-case hex digits. For "uni20AC" v grows 0x2, 0x20,
    // 0x20A, 0x20AC; "uni20ac" and longer names give 0, which stands for no value.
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
    // The binary search relies on glyphNames being sorted in strcmp order, upper case before
    // lower; a row out of place can become unreachable.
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

    // This goes before readEncoding, which may replace codeMap with a table of its own; the other
    // way round, the table from /ToUnicode would overwrite the encoding's.
    readToUnicode(dict);

    const Tok* base = follow(doc, dict->get("/BaseFont"));
    if (!base) throw Ex("PdfFont.cpp", 1844, "invlaid font - no basefont name");
    if (base->type != T_NAME || !base->text || base->length < 1)
        throw Ex("PdfFont.cpp", 1851, "expected string for /BaseFontName");
    baseFontName.assign(base->text + 1, static_cast<size_t>(base->length - 1));
    if (baseFontName.size() > 99) baseFontName.resize(99);

    // A standard name settles file and widths from the built-in row, even when the dictionary
    // embeds a program or lists /Widths. isStandard has to be set before readEncoding and
    // findFile, which both branch on it.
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
    // readEncoding may replace codeMap, whereas unicodeMap keeps the values from /ToUnicode, so
    // the two need separate copies.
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
    // At least 256 entries, so that any single byte can be looked up; codes outside the list keep
    // width 0. With /FirstChar 32 and /LastChar 126 the table has 256 entries, and the loop fills
    // 32 to 126 from the first 95 widths, ignoring further ones.
    ownWidths_.assign(static_cast<size_t>(std::max(lastChar + 1, 256)), 0);
    for (int i = 0; i < array->count() && firstChar + i <= lastChar; ++i) {
        const Tok* w = array->at(i);
        int v = w && w->type == T_NUMBER ? static_cast<int>(w->getReal()) : 0;
        ownWidths_[static_cast<size_t>(firstChar + i)] = static_cast<unsigned short>(v);
    }
    // The pointer goes into ownWidths_, so that vector must not be resized or reassigned while the
    // pointer is in use.
    widths = ownWidths_.data();
    widthCount = static_cast<int>(ownWidths_.size());
    ownsWidths = true;
}

void PdfFont::readEncoding(const Tok* dict, bool isType1) {
    const Tok* encoding = follow(document, dict->get("/Encoding"));
    // Without an /Encoding a Type 1 font relies on the encoding inside its program, other fonts on
    // Unicode. codeMap then still holds whatever /ToUnicode supplied.
    if (!encoding || encoding->type == T_NULL) {
        charMap = isType1 ? FT_ENCODING_ADOBE_CUSTOM : FT_ENCODING_UNICODE;
        return;
    }
    if (encoding->type == T_NAME) {
        baseEncoding.assign(encoding->text ? encoding->text : "", encoding->text ? static_cast<size_t>(encoding->length) : 0);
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
    if (const Tok* base = encoding->type == T_DICT ? follow(document, encoding->get("/BaseEncoding")) : nullptr)
        if (base->type == T_NAME && base->text) baseEncoding.assign(base->text, static_cast<size_t>(base->length));
    // mapGlyphs indexes this list by byte as soon as it isn't empty, and for a named code reads
    // codeMap without a null test, so the full 256 entries and codeMap have to be set together.
    differenceNames.assign(256, std::string());
    std::unique_ptr<unsigned short[]> table(new unsigned short[256]());
    // The text of each code: the base encoding's, with the listed names over it.
    std::unique_ptr<unsigned short[]> text(new unsigned short[256]());
    if (isName(follow(document, encoding->get("/BaseEncoding")), "/WinAnsiEncoding"))
        std::memcpy(text.get(), winAnsiToUnicode, 256 * sizeof(unsigned short));
    int code = 0;
    // A number sets the current code and each name after it takes the next one: [65 /A /B 97 /a]
    // names 65, 66 and 97. Reading stops at an element of another type or a number outside 0 to
    // 255, keeping the entries read so far.
    for (int i = 0; i < differences->count(); ++i) {
        const Tok* e = differences->at(i);
        if (e && e->type == T_NUMBER) {
            double v = e->getReal();
            if (!(v >= 0 && v <= 255)) break;
            code = static_cast<int>(v);
        } else if (e && e->type == T_NAME) {
            if (code > 255) break;
            std::string name(e->text ? e->text + 1 : "", e->length > 0 ? static_cast<size_t>(e->length - 1) : 0);
            differenceNames[static_cast<size_t>(code)] = name;
            if (const GlyphNameRow* row = findGlyphName(name.c_str())) {
                // The entry is a code in the map that charMap selects below, so the two have to
                // agree: Mac Roman codes go with FT_ENCODING_APPLE_ROMAN, standard codes with
                // FT_ENCODING_ADOBE_CUSTOM.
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
    // The bytes are read once and handed to the device as a shared_ptr. If reading the stream
    // throws, program_ is still null and a later call tries again.
    if (program_) return;
    HeldStream held(document, programObject);
    program_ = std::make_shared<const std::string>(reinterpret_cast<const char*>(held.buffer->data),
                                                   static_cast<size_t>(held.buffer->size));
    // The program's own bytes name its face, so that two programs under
    // one base font name never share one.
    programKey_ = "program " + md5Hex(program_->data(), static_cast<int>(program_->size())) + " " + baseFontName;
}

void PdfFont::selectInto(Gfx& device, agg::glyph_rendering rendering) {
    // A non-empty systemFontFile takes precedence over an embedded program. An Ex here is logged
    // and turns the font over to arial.ttf for good, because systemFontFile is overwritten and
    // later calls take the first branch; a failure of arial.ttf itself passes to the caller.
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
    // A face without the character map the font asks for still draws: its
    // glyphs are found by name and by Unicode value and reached through a
    // map the face has; a byte without a glyph only advances.
    const std::string& key = systemFontFile.empty() ? programKey_ : systemFontFile;
    // The mapping is worked out again only when the face has changed. The device is asked first,
    // since a font with an equal key may have left its result there, and only then does mapGlyphs
    // walk the face.
    if (key != mappedFace_) {
        std::string memo = mappingKey(key);
        if (const Gfx::GlyphMapping* known = device.glyphMapping(memo)) {
            glyphCodes = known->codes;
            engineMap = known->map;
        } else {
            std::shared_ptr<const std::string> bytes = device.faceBytes(key);
            mapGlyphs(bytes ? *bytes : std::string());
            device.keepGlyphMapping(memo, Gfx::GlyphMapping{glyphCodes, engineMap});
        }
        mappedFace_ = key;
    }
    // Done on each call, also when the mapping was already known, since the values in glyphCodes
    // have a meaning only under engineMap.
    if (engineMap != FT_ENCODING_NONE) device.setCharMap(engineMap);
}

// A new input to mapGlyphs has to be added here too, or fonts that differ in it would share one
// mapping.
std::string PdfFont::mappingKey(const std::string& faceKey) const {
    // Everything mapGlyphs reads besides the face.
    std::string key = faceKey;
    key += '\n';
    key += std::to_string(int(charMap));
    key += hasToUnicode ? "+" : "-";
    key += baseEncoding;
    key += '\n';
    for (const unsigned short* table : {codeMap.get(), unicodeMap.get(), differencesText.get()}) {
        if (table)
            key.append(reinterpret_cast<const char*>(table), 256 * sizeof(unsigned short));
        else
            key += '-';
    }
    for (const std::string& name : differenceNames) {
        key += name;
        key += '\0';
    }
    return key;
}

// Works in two passes. The first finds a glyph for each byte through whichever map or name reaches
// it; the second turns those glyphs back into codes of one single map, because selectInto sets the
// device to just one.
void PdfFont::mapGlyphs(const std::string& bytes) {
    glyphCodes.fill(0);
    engineMap = FT_ENCODING_NONE;
    FaceScope scope(bytes);
    FT_Face face = scope.face;
    if (!face || face->num_charmaps <= 0) return;

    // The code the font's own road looks up under its character map: the
    // code map's entry where it holds glyph codes, else the byte.
    bool throughCodeMap = codeMap && !(hasToUnicode && charMap != FT_ENCODING_ADOBE_CUSTOM);
    const char* const* encodingName = namesOf(baseEncoding);
    std::array<FT_UInt, 256> wanted{};
    for (int b = 0; b < 256; ++b) {
        FT_UInt g = 0;
        // A /Differences name replaces whatever the code meant: the glyph
        // of that name, through the name's code in the font's own map, or
        // by the name's Unicode value; else none.
        const std::string* named = differenceNames.empty() || differenceNames[size_t(b)].empty()
                                       ? nullptr
                                       : &differenceNames[size_t(b)];
        if (named) {
            g = glyphNamed(face, named->c_str());
            if (!g && codeMap[b]) g = glyphOf(face, charMap, codeMap[b]);
        } else {
            // A Type 1 program's own encoding takes the byte itself.
            if (charMap == FT_ENCODING_ADOBE_CUSTOM && !differencesText) g = glyphOf(face, charMap, FT_ULong(b));
            // A miss gives 0, so each further attempt acts only while nothing was found; the order
            // of the attempts is the order of preference.
            if (!g) g = glyphOf(face, charMap, throughCodeMap && codeMap[b] ? codeMap[b] : FT_ULong(b));
            if (!g && !baseEncoding.empty()) g = glyphNamed(face, encodingName[b]);
            // The program's own encodings.
            for (FT_Encoding e : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT,
                                  FT_ENCODING_ADOBE_LATIN_1, FT_ENCODING_MS_SYMBOL, FT_ENCODING_APPLE_ROMAN})
                if (!g) g = glyphOf(face, e, FT_ULong(b));
            if (!g) g = glyphNamed(face, encodingName[b]);
        }
        if (!g) {
            // Last resort, by Unicode value. codeMap counts as text only without /ToUnicode and
            // /Differences, since with /Differences it holds map codes. Take a listed name
            // "uni20AC" with no row in glyphNames and no /ToUnicode value: its codeMap entry is 0
            // but its text is 0x20AC, so it is found here through U+20AC when the face has no
            // glyph of that name.
            unsigned u = unicodeMap ? unicodeMap[b] : 0;
            if (!u && differencesText) u = differencesText[b];
            if (!u && codeMap && !differencesText && !hasToUnicode) u = codeMap[b];
            if (!u && !named && encodingName[b])
                if (const GlyphNameRow* row = findGlyphName(encodingName[b])) u = row->unicode;
            if (u) g = glyphOf(face, FT_ENCODING_UNICODE, u);
        }
        wanted[size_t(b)] = g;
    }

    // The face's map that reaches most of the wanted glyphs (on a tie the
    // font's own, then Unicode), and each glyph's first code in it.
    std::vector<FT_Encoding> maps;
    for (int i = 0; i < face->num_charmaps; ++i)
        if (std::find(maps.begin(), maps.end(), face->charmaps[i]->encoding) == maps.end())
            maps.push_back(face->charmaps[i]->encoding);
    // Only the wanted glyphs' codes are looked for: each map is walked in
    // rising codes, so the first code met is the one kept.
    std::vector<std::pair<FT_UInt, int>> sought;
    // Pairs of glyph and byte, sorted by glyph. If bytes 32 and 160 both want glyph 3, (3,32) and
    // (3,160) are neighbours, lower_bound for (3,0) lands on the first, and the loop gives both
    // the same code.
    for (int b = 0; b < 256; ++b)
        if (wanted[size_t(b)]) sought.emplace_back(wanted[size_t(b)], b);
    std::sort(sought.begin(), sought.end());
    int best = -1;
    for (FT_Encoding map : maps) {
        if (FT_Select_Charmap(face, map) != 0) continue;
        std::array<unsigned short, 256> codes{};
        int reached = 0, left = int(sought.size());
        FT_UInt g = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &g); g != 0 && left > 0; c = FT_Get_Next_Char(face, c, &g)) {
            // Code 0 marks a byte without a glyph in glyphCodes, and codes above 0xFFFF don't fit
            // its entries.
            if (c == 0 || c > 0xFFFF) continue;
            auto it = std::lower_bound(sought.begin(), sought.end(), std::make_pair(g, 0));
            for (; it != sought.end() && it->first == g; ++it)
                if (!codes[size_t(it->second)]) {
                    codes[size_t(it->second)] = static_cast<unsigned short>(c);
                    ++reached;
                    --left;
                }
        }
        // best starts at -1, so the first selectable map is taken even if it reaches nothing. On a
        // tie at, say, 200 glyphs, Unicode replaces an earlier map unless that is the font's own,
        // and the font's own replaces whichever came before.
        bool preferred = map == charMap || (map == FT_ENCODING_UNICODE && engineMap != charMap);
        if (reached > best || (reached == best && preferred)) {
            best = reached;
            glyphCodes = codes;
            engineMap = map;
        }
    }
}

const unsigned short* PdfFont::builtInText() {
    if (builtInTextRead_) return builtInText_.get();
    // Set before any work, so a failed attempt is not repeated and later calls return the stored
    // pointer, null or not.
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
            // Zero-filled, so codes without a glyph, a readable name or a known Unicode value stay
            // 0. The array exists only if the face has glyph names and one of the maps could be
            // selected.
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

// Gives a new zero-terminated string that the caller owns, one unit per byte, or null if the font
// has no codeMap. A null `bytes` gives an empty string.
std::unique_ptr<char16_t[]> PdfFont::toUnicode(const char* bytes) const {
    if (!codeMap) return nullptr;
    size_t n = bytes ? std::strlen(bytes) : 0;
    std::unique_ptr<char16_t[]> text(new char16_t[n + 1]);
    // The cast matters because a plain char may be negative: byte 0xE9 has to index entry 233, not
    // -23.
    for (size_t i = 0; i < n; ++i) text[i] = codeMap[static_cast<unsigned char>(bytes[i])];
    text[n] = 0;
    return text;
}

}  // namespace qm::render

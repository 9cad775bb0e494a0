/*
 * Reads a TrueType file held in memory, or one face of a collection, and writes a smaller font
 * holding the glyphs that up to 256 byte codes need. The calls depend on order: open picks the
 * face and lists its tables, init takes the metrics and finds the character map and outlines, and
 * then glyphOf, advance and subset can work from them. subset first gathers glyphs through
 * addGlyph, which gives each a new number in places_ and follows composites, and then rebuilds the
 * tables with those numbers. The file's bytes are borrowed, so they must outlive the font object.
 * Failures return false and leave a reason in error.
 */
#include "TrueType.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qm::vectrel {

namespace {

// Takes exactly four characters, so short tags need their trailing space, as in "cvt ". "head"
// becomes 0x68656164. The casts through unsigned char keep a byte above 0x7F from spreading its
// sign over the higher bytes.
uint32_t tagOf(const char* t) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(t[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(t[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(t[2])) << 8) | static_cast<unsigned char>(t[3]);
}

// Composite glyph flags.
const uint16_t kArgsAreWords = 0x0001;
// The three scale flags matter here just for their size: 2, 4 or 8 bytes of scale follow the
// component's arguments and must be stepped over to reach the next component.
const uint16_t kHaveScale = 0x0008;
const uint16_t kMoreComponents = 0x0020;
const uint16_t kHaveXYScale = 0x0040;
const uint16_t kHaveTwoByTwo = 0x0080;

// Nested composites deeper than this are a damaged font.
const int kDeepestComposite = 32;

// The put functions append in big-endian order, while the set functions overwrite bytes that must
// already be there.
void put16(std::vector<unsigned char>& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}
void set16(std::vector<unsigned char>& out, size_t at, uint16_t v) {
    out[at] = static_cast<unsigned char>(v >> 8);
    out[at + 1] = static_cast<unsigned char>(v);
}
void set32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
    set16(out, at, static_cast<uint16_t>(v >> 16));
    set16(out, at + 2, static_cast<uint16_t>(v));
}
// Has no range check, unlike TrueTypeFont::u16: the caller makes sure that at + 1 lies inside the
// vector.
uint16_t get16(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// The sum of big-endian words, the last one padded with zeros.
uint32_t checksum(const unsigned char* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 4) {
        uint32_t word = 0;
        // The bytes 01 02 03 04 05 give the words 0x01020304 and 0x05000000, so the sum is
        // 0x06020304. Sums wrap at 32 bits, as the font format expects.
        for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < n ? p[i + k] : 0);
        sum += word;
    }
    return sum;
}

// Table offsets must be multiples of four. The padding is added before the next table starts, so
// it does not count in the length of the one before.
void pad4(std::vector<unsigned char>& out) {
    while (out.size() % 4) out.push_back(0);
}

// Windows-1252 bytes 0x80 to 0x9F as UTF-16; the others are Latin-1.
uint16_t cp1252(unsigned char c) {
    static const uint16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // The table starts at 0x80, so 0x85 reads entry 5, 0x2026, while 0xE9 passes through
    // unchanged.
    return c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c;
}

}  // namespace

// Keeps the first reason, so a caller higher up that fails in turn does not hide the cause.
// Returning false lets callers write return fail(...).
bool TrueTypeFont::fail(const char* why) {
    if (error.empty()) error = why;
    return false;
}

// A read outside the file gives 0 and no error, so code that must tell a real 0 from a missing
// value checks the range first.
uint16_t TrueTypeFont::u16(uint64_t at) const {
    if (!in(at, 2)) return 0;
    return static_cast<uint16_t>((data_[at] << 8) | data_[at + 1]);
}

uint32_t TrueTypeFont::u32(uint64_t at) const {
    if (!in(at, 4)) return 0;
    return (static_cast<uint32_t>(data_[at]) << 24) | (static_cast<uint32_t>(data_[at + 1]) << 16) |
           (static_cast<uint32_t>(data_[at + 2]) << 8) | data_[at + 3];
}

// The pointer goes into the tables vector, so it holds until that vector changes; open clears it.
const TrueTypeTable* TrueTypeFont::find(const char* tag) const {
    uint32_t t = tagOf(tag);
    for (const TrueTypeTable& e : tables)
        if (e.tag == t) return &e;
    return nullptr;
}

// The minimum length is what lets the caller read fixed offsets in the table without checking each
// one. On failure *out is left unset.
bool TrueTypeFont::read(const char* tag, uint32_t minimum, const TrueTypeTable** out, const char* failure) {
    const TrueTypeTable* t = find(tag);
    if (!t || t->length < minimum) return fail(failure);
    *out = t;
    return true;
}

namespace {

// The full name (name ID 4, platform 1 or 3) of the name table at `at`.
std::string readFullName(const unsigned char* data, size_t size, uint64_t at, uint64_t length) {
    // Compares n with what is left after o, since o + n could wrap for large values.
    auto in = [size](uint64_t o, uint64_t n) { return o <= size && n <= size - o; };
    auto u16 = [data, &in](uint64_t o) -> uint16_t {
        return in(o, 2) ? static_cast<uint16_t>((data[o] << 8) | data[o + 1]) : 0;
    };
    if (!in(at, length) || length < 6) return std::string();
    uint16_t count = u16(at + 2), strings = u16(at + 4);
    // Name records are 12 bytes each after a 6-byte header. The second condition stops at the
    // table's end when the count claims more records than fit.
    for (uint32_t i = 0; i < count && 6 + 12ull * (i + 1) <= length; ++i) {
        uint64_t r = at + 6 + 12ull * i;
        uint16_t platform = u16(r), nameId = u16(r + 6), len = u16(r + 8), off = u16(r + 10);
        // The first usable full name wins, whatever its language; a record whose string runs
        // outside the table is passed over for a later one.
        if (nameId != 4 || (platform != 1 && platform != 3)) continue;
        uint64_t s = at + strings + off;
        if (strings + static_cast<uint64_t>(off) + len > length || !in(s, len)) continue;
        std::string name;
        if (platform == 3) {
            // Platform 3 strings are big-endian UTF-16 and the low byte of each pair is kept: 00
            // 41 gives "A". An odd last byte is dropped.
            for (uint32_t k = 0; k + 1 < len; k += 2) name += static_cast<char>(data[s + k + 1]);
        } else {
            name.assign(reinterpret_cast<const char*>(data + s), len);
        }
        return name;
    }
    return std::string();
}

}  // namespace

// Prepares the object for a file and, in a collection, for the face whose full name starts with
// `face`, ignoring case. It leaves fullName as it was. Every table listed has been checked to lie
// inside the file, which later code relies on when it copies tables straight from data_.
bool TrueTypeFont::open(const unsigned char* data, size_t size, const char* face) {
    data_ = data;
    size_ = size;
    tables.clear();
    error.clear();
    faceOffset_ = 0;
    if (!in(0, 12)) return fail("fontFileReadTable failed offset == 0");
    if (u32(0) == tagOf("ttcf")) {
        uint32_t faces = u32(8);
        if (faces == 0 || !in(12, 4ull * faces)) return fail("fontFileOpen - damaged collection");
        // The last face is the fallback, used when `face` is null or empty or when no name
        // matches.
        faceOffset_ = u32(12 + 4ull * (faces - 1));
        size_t want = face ? std::strlen(face) : 0;
        for (uint32_t i = 0; i < faces; ++i) {
            uint32_t at = u32(12 + 4ull * i);
            uint16_t n = u16(at + 4);
            for (uint32_t k = 0; k < n; ++k) {
                uint64_t e = at + 12 + 16ull * k;
                if (u32(e) != tagOf("name")) continue;
                // Table offsets in a collection count from the start of the file, not from the
                // face's own directory, so they are used without adding `at`.
                std::string full = readFullName(data_, size_, u32(e + 8), u32(e + 12));
                if (want && full.size() >= want && strncasecmp(full.c_str(), face, want) == 0) {
                    faceOffset_ = at;
                    // Ends the outer loop too, so the first matching face is taken.
                    i = faces;
                }
                break;
            }
        }
    }
    uint16_t n = u16(faceOffset_ + 4);
    if (!in(faceOffset_, 12 + 16ull * n)) return fail("fontFileReadTable failed offset == 0");
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t e = faceOffset_ + 12 + 16ull * i;
        TrueTypeTable t;
        t.tag = u32(e);
        t.checksum = u32(e + 4);
        t.offset = u32(e + 8);
        t.length = u32(e + 12);
        if (!in(t.offset, t.length)) return fail("fontFileReadTable - a table lies outside the font");
        tables.push_back(t);
    }
    return true;
}

// Needs a successful open. It stops at the first required table that is missing or too short, so
// the values read before that point are already set when it returns false.
bool TrueTypeFont::init() {
    const TrueTypeTable *maxp, *hhea, *post, *hmtx, *os2, *head, *name, *cmap;
    if (!read("maxp", 6, &maxp, "reading maxp table failed")) return false;
    numGlyphs = u16(maxp->offset + 4);
    if (!read("hhea", 36, &hhea, "reading hhea table failed")) return false;
    numberOfHMetrics = u16(hhea->offset + 34);
    if (!read("post", 32, &post, "reading post table failed")) return false;
    // A signed 16.16 fixed-point number, kept unconverted: 0xFFF40000 stands for -12 degrees.
    italicAngle = static_cast<int32_t>(u32(post->offset + 4));
    fixedPitch = u32(post->offset + 12) != 0;
    // Widths: a failure here leaves them empty and the font usable.
    advances_.clear();
    hmtx = find("hmtx");
    if (hmtx && numberOfHMetrics > 0 && hmtx->length >= 4ull * numberOfHMetrics) {
        advances_.reserve(numGlyphs > numberOfHMetrics ? numGlyphs : numberOfHMetrics);
        for (uint32_t g = 0; g < numberOfHMetrics; ++g) advances_.push_back(u16(hmtx->offset + 4ull * g));
        // Glyphs past the last full metric share its width: with 3 metrics and 10 glyphs, glyphs 3
        // to 9 repeat the width of glyph 2.
        for (uint32_t g = numberOfHMetrics; g < numGlyphs; ++g) advances_.push_back(advances_.back());
    }
    if (!read("OS/2", 78, &os2, "reading os2metrics table failed")) return false;
    typoAscender = static_cast<int16_t>(u16(os2->offset + 68));
    typoDescender = static_cast<int16_t>(u16(os2->offset + 70));
    winAscent = u16(os2->offset + 74);
    if (!read("head", 54, &head, "reading head table failed")) return false;
    unitsPerEm = u16(head->offset + 18);
    xMin = static_cast<int16_t>(u16(head->offset + 36));
    yMin = static_cast<int16_t>(u16(head->offset + 38));
    xMax = static_cast<int16_t>(u16(head->offset + 40));
    yMax = static_cast<int16_t>(u16(head->offset + 42));
    indexToLocFormat = static_cast<int16_t>(u16(head->offset + 50));
    if (unitsPerEm == 0) return fail("reading head table failed");
    // A name that is already set is kept, and the name table is then not required.
    if (fullName.empty()) {
        if (!read("name", 6, &name, "reading name table failed")) return false;
        fullName = readFullName(data_, size_, name->offset, name->length);
    }
    if (!read("cmap", 4, &cmap, "reading cmap table failed")) return false;
    // Zero means that no subtable of that format was found. Platform and encoding are not looked
    // at, and a later subtable of the same format replaces an earlier one.
    cmap4_ = cmap0_ = cmap4Length_ = 0;
    uint16_t records = u16(cmap->offset + 2);
    if (4 + 8ull * records > cmap->length) return fail("reading cmap table failed 1");
    for (uint32_t i = 0; i < records; ++i) {
        uint64_t r = cmap->offset + 4 + 8ull * i;
        uint64_t sub = cmap->offset + static_cast<uint64_t>(u32(r + 4));
        if (!in(sub, 6)) return fail("reading cmap table failed 2");
        uint16_t format = u16(sub), length = u16(sub + 2);
        if (format == 4) {
            uint16_t segX2 = u16(sub + 6);
            // The 16 bytes are the 14-byte header and the 2-byte gap after the end codes; four
            // arrays of segX2 bytes follow. Two segments give segX2 = 4 and need at least 32
            // bytes.
            if (length < 16 + 4ull * segX2 || !in(sub, length) || segX2 == 0) return fail("reading cmap table failed 3");
            cmap4_ = static_cast<uint32_t>(sub);
            cmap4Length_ = length;
        } else if (format == 0) {
            if (!in(sub, 262)) return fail("reading cmap table failed 3");
            cmap0_ = static_cast<uint32_t>(sub);
        }
    }
    // Fonts without glyf outlines, such as those with CFF outlines, end here. The two pointers go
    // into tables, and glyphData uses them without a null check.
    loca_ = find("loca");
    glyf_ = find("glyf");
    if (!loca_ || !glyf_) return fail("reading loca table failed");
    return true;
}

// Maps a character to a glyph number, 0 when there is none. With glyphIndex the input is already a
// glyph number and passes through. Format 4 is preferred unless win9x asks for the single-byte
// table and the font has one.
uint16_t TrueTypeFont::glyphOf(uint16_t ch, bool glyphIndex, bool win9x) const {
    if (glyphIndex) return ch;
    bool useFormat0 = cmap0_ && (!cmap4_ || win9x);
    if (!useFormat0 && cmap4_) {
        uint64_t sub = cmap4_;
        uint16_t segX2 = u16(sub + 6);
        // The arrays follow one another, with two reserved bytes after the end codes. segX2 is
        // twice the segment count, so s counts bytes and steps by 2.
        uint64_t ends = sub + 14, starts = ends + segX2 + 2, deltas = starts + segX2, ranges = deltas + segX2;
        for (uint32_t s = 0; s < segX2; s += 2) {
            // Segments are sorted by end code, so the first one ending at or after ch is the only
            // one that can hold it.
            if (u16(ends + s) < ch) continue;
            uint16_t start = u16(starts + s);
            if (ch < start) {
                if (cmap0_ && ch < 256) break;  // before its segment: the single-byte table
                return 0;
            }
            uint16_t delta = u16(deltas + s), range = u16(ranges + s);
            // The addition wraps at 16 bits on purpose: ch 65 with delta 0xFFE3 gives 65572, which
            // is glyph 36.
            if (range == 0) return static_cast<uint16_t>(ch + delta);
            // A nonzero range offset counts from the position of its own entry in the array, which
            // is why ranges + s is part of the address.
            uint64_t at = ranges + s + range + 2ull * (ch - start);
            if (at + 2 > sub + cmap4Length_) return 0;
            uint16_t g = u16(at);
            return g ? static_cast<uint16_t>(g + delta) : 0;
        }
        if (!cmap0_) return 0;
    }
    if (cmap0_ && ch < 256) return data_[cmap0_ + 6 + ch];
    return 0;
}

// A glyph beyond the table gets the width of glyph 0, and a font whose widths could not be read
// gives 0.
uint16_t TrueTypeFont::advance(uint16_t glyph) const {
    if (glyph < advances_.size()) return advances_[glyph];
    return advances_.empty() ? 0 : advances_[0];
}

// Gives the outline's offset from the start of the file, not from glyf, and its length, which is 0
// for a glyph without an outline. Needs init to have set loca_ and glyf_.
bool TrueTypeFont::glyphData(uint16_t glyph, uint32_t* offset, uint32_t* length) const {
    if (glyph >= numGlyphs) return false;
    uint64_t start, end;
    if (indexToLocFormat == 0) {
        // A glyph's end is the next entry's start, so entry glyph + 1 must exist too: glyph 3
        // needs five entries, 10 bytes in the short format. Short entries hold half the offset,
        // hence the doubling.
        if (loca_->length < 2ull * (glyph + 2)) return false;
        start = 2ull * u16(loca_->offset + 2ull * glyph);
        end = 2ull * u16(loca_->offset + 2ull * glyph + 2);
    } else {
        if (loca_->length < 4ull * (glyph + 2)) return false;
        start = u32(loca_->offset + 4ull * glyph);
        end = u32(loca_->offset + 4ull * glyph + 4);
    }
    if (end < start || end > glyf_->length) return false;
    *offset = static_cast<uint32_t>(glyf_->offset + start);
    *length = static_cast<uint32_t>(end - start);
    return true;
}

// Gives the glyph the next free place and then does the same for its components, depth first. A
// glyph is placed before its components are visited, so one that refers back to itself is found as
// known and the recursion ends. A depth of -1 is for the first call on glyph 0, which already has
// its place but whose components still need visiting.
bool TrueTypeFont::addGlyph(uint16_t glyph, int depth) {
    if (depth > kDeepestComposite) return fail("fontFileWriteEmbeded - doGlyfCopy failed");
    uint32_t offset, length;
    if (!glyphData(glyph, &offset, &length)) return fail("fontFileWriteEmbeded - doGlyfCopy failed");
    // Glyph 0 stands first (twice) before its components are looked at.
    bool known = places_.count(glyph) != 0 && !(glyph == 0 && depth < 0);
    if (!places_.count(glyph)) {
        places_[glyph] = static_cast<uint16_t>(glyphs_.size());
        glyphs_.push_back(glyph);
    }
    if (depth < 0) depth = 0;
    // A negative contour count marks a composite. Its 10-byte header and smallest component of 6
    // bytes make 16, so 15 bytes or fewer cannot hold one. The glyf step in subset repeats this
    // test and must stay the same, or it would renumber components that were never placed.
    if (known || length <= 15 || static_cast<int16_t>(u16(offset)) >= 0) return true;
    uint64_t at = offset + 10, end = static_cast<uint64_t>(offset) + length;
    for (;;) {
        if (at + 4 > end) return fail("fontFileWriteEmbeded - doGlyfCopy failed");
        uint16_t flags = u16(at), component = u16(at + 2);
        if (!addGlyph(component, depth + 1)) return false;
        at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
        if (flags & kHaveScale)
            at += 2;
        else if (flags & kHaveXYScale)
            at += 4;
        else if (flags & kHaveTwoByTwo)
            at += 8;
        if (!(flags & kMoreComponents)) return true;
    }
}

// Needs a successful init. `codes` pairs byte codes with source glyph numbers; `out` must not be
// the buffer the font reads from, since it is cleared before the copying starts. On failure it may
// hold part of a font.
bool TrueTypeFont::subset(const std::vector<std::pair<int, uint16_t>>& codes, const std::string& name, bool bold,
                          bool italic, std::vector<unsigned char>* out) {
    // Places 0 and 1 both hold glyph 0, so other glyphs start at 2: the single pair 65 to 36, with
    // no composites, gives the list 0, 0, 36 and maps code 65 to place 2.
    glyphs_.assign(2, 0);
    places_.clear();
    places_[0] = 0;
    if (!addGlyph(0, -1)) return false;
    uint16_t codeToGlyph[256] = {};
    for (const auto& c : codes) {
        // Codes outside a byte are skipped. If a code comes twice the later glyph is mapped,
        // though the earlier one stays in the subset.
        if (c.first < 0 || c.first > 255) continue;
        codeToGlyph[c.first] = c.second;
        if (!addGlyph(c.second, 0)) return false;
        if (glyphs_.size() > 0xFFFF) return fail("fontFileWriteEmbeded - unable to alloc ram");
    }
    uint16_t count = static_cast<uint16_t>(glyphs_.size());

    std::vector<unsigned char>& o = *out;
    o.clear();
    o.insert(o.end(), data_ + faceOffset_, data_ + faceOffset_ + 12);
    size_t directory = o.size();
    // Room for as many entries as the source has, because the number of tables kept is not known
    // yet and table offsets must not move afterwards. Unused entries stay zero and are not counted
    // in the header.
    o.resize(directory + 16 * tables.size());
    std::vector<TrueTypeTable> written;
    std::vector<uint32_t> glyphStarts;
    bool glyfDone = false, locaPending = false;
    size_t headAt = 0;
    auto begin = [&o](uint32_t tag) {
        pad4(o);
        TrueTypeTable t;
        t.tag = tag;
        t.offset = static_cast<uint32_t>(o.size());
        return t;
    };
    // Measures and sums the table as it stands, so any change to its bytes has to come before this
    // call.
    auto finish = [&o, &written](TrueTypeTable t) {
        t.length = static_cast<uint32_t>(o.size() - t.offset);
        t.checksum = checksum(o.data() + t.offset, t.length);
        written.push_back(t);
    };
    auto copy = [this, &o](const TrueTypeTable& t) { o.insert(o.end(), data_ + t.offset, data_ + t.offset + t.length); };
    auto writeLoca = [&]() {
        TrueTypeTable t = begin(tagOf("loca"));
        for (uint32_t start : glyphStarts) {
            // The long format stores byte offsets and the short one half of them, so a start of
            // 200 is written as 100. glyphStarts must be complete by then.
            if (indexToLocFormat != 0)
                put32(o, start);
            else
                put16(o, static_cast<uint16_t>(start / 2));
        }
        finish(t);
    };
    for (const TrueTypeTable& src : tables) {
        uint32_t tag = src.tag;
        if (tag == tagOf("cvt ") || tag == tagOf("fpgm") || tag == tagOf("prep")) {
            TrueTypeTable t = begin(tag);
            copy(src);
            finish(t);
        } else if (tag == tagOf("maxp")) {
            TrueTypeTable t = begin(tag);
            copy(src);
            set16(o, t.offset + 4, count);
            finish(t);
        } else if (tag == tagOf("hhea")) {
            TrueTypeTable t = begin(tag);
            copy(src);
            // The hmtx step can write a full width and bearing pair for each subset glyph, so this
            // count of pairs becomes the subset's glyph count.
            if (numberOfHMetrics > 1) set16(o, t.offset + 34, count);
            finish(t);
        } else if (tag == tagOf("head")) {
            TrueTypeTable t = begin(tag);
            copy(src);
            headAt = t.offset;
            // The file-wide adjustment has to be zero while sums are taken, both for this table
            // and for the whole file; the real value is filled in at the very end.
            set32(o, t.offset + 8, 0);
            finish(t);
        } else if (tag == tagOf("hmtx")) {
            TrueTypeTable t = begin(tag);
            uint64_t lsbs = 4ull * numberOfHMetrics;
            // Checks that the source has all its pairs and a bearing for each remaining glyph: 3
            // metrics and 10 glyphs need 12 + 14 = 26 bytes.
            bool large = numGlyphs >= numberOfHMetrics && src.length >= lsbs + 2ull * (numGlyphs - numberOfHMetrics);
            if (numberOfHMetrics > 1 && large) {
                for (uint16_t g : glyphs_) {
                    uint16_t adv, lsb;
                    if (g < numberOfHMetrics) {
                        adv = u16(src.offset + 4ull * g);
                        lsb = u16(src.offset + 4ull * g + 2);
                    } else {
                        // Past the pairs, the width is the last pair's and the bearing comes from
                        // the list behind them: with 3 metrics, glyph 5 takes its width at byte 8
                        // and its bearing at byte 16.
                        adv = u16(src.offset + 4ull * (numberOfHMetrics - 1));
                        lsb = u16(src.offset + lsbs + 2ull * (g - numberOfHMetrics));
                    }
                    put16(o, adv);
                    put16(o, lsb);
                }
            } else {
                copy(src);
            }
            finish(t);
        } else if (tag == tagOf("glyf")) {
            TrueTypeTable t = begin(tag);
            for (uint16_t g : glyphs_) {
                glyphStarts.push_back(static_cast<uint32_t>(o.size() - t.offset));
                uint32_t offset, length;
                if (!glyphData(g, &offset, &length)) return fail("fontFileWriteEmbeded - doGlyfCopy failed");
                size_t at = o.size();
                o.insert(o.end(), data_ + offset, data_ + offset + length);
                if (length <= 15 || static_cast<int16_t>(get16(o, at)) >= 0) continue;
                // A composite: its components by their places in the subset.
                size_t c = at + 10, end = at + length;
                for (;;) {
                    if (c + 4 > end) return fail("fontFileWriteEmbeded - doGlyfCopy failed");
                    uint16_t flags = get16(o, c);
                    // Rewrites the copy in `o`, leaving the source untouched. addGlyph has already
                    // given each component a place, so this lookup finds one.
                    set16(o, c + 2, places_[get16(o, c + 2)]);
                    c += 4 + ((flags & kArgsAreWords) ? 4 : 2);
                    if (flags & kHaveScale)
                        c += 2;
                    else if (flags & kHaveXYScale)
                        c += 4;
                    else if (flags & kHaveTwoByTwo)
                        c += 8;
                    if (!(flags & kMoreComponents)) break;
                }
            }
            // One start more than there are glyphs, so that the last glyph's end is known too.
            glyphStarts.push_back(static_cast<uint32_t>(o.size() - t.offset));
            if (indexToLocFormat == 0)
                for (uint32_t s : glyphStarts)
                    if (s % 2 || s / 2 > 0xFFFF)
                        return fail("fontFileWriteEmbeded - glyfLocationOffsetsShorts pdfalloc failed");
            finish(t);
            glyfDone = true;
        } else if (tag == tagOf("loca")) {
            // loca is built from the starts that the glyf step collects, so when it comes first in
            // the source it is held back until the loop is over.
            if (glyfDone)
                writeLoca();
            else
                locaPending = true;
        } else if (tag == tagOf("name")) {
            TrueTypeTable t = begin(tag);
            std::string strings[7];
            // The index is the name ID, so entry 0 stays unused.
            strings[1] = strings[4] = strings[6] = name;
            strings[2] = bold && italic ? "Bold Italic" : bold ? "Bold" : italic ? "Italic" : "Regular";
            strings[3] = "Quiremill : " + name;
            strings[5] = "Version 1.0";
            put16(o, 0);
            put16(o, 12);
            // Where the strings begin: 6 bytes of header and 12 records of 12 bytes make 150.
            put16(o, 150);
            size_t records = o.size();
            o.resize(records + 144);
            std::vector<unsigned char> pool;
            for (int platform = 0; platform < 2; ++platform)
                for (int id = 1; id <= 6; ++id) {
                    // Records run by platform and then by name ID, the order the format asks for:
                    // the Windows record of name ID 4 is number 9, at byte 108. The Macintosh
                    // strings take the name's bytes as they are, the Windows ones two bytes per
                    // character.
                    size_t r = records + 12 * (platform * 6 + id - 1);
                    uint16_t start = static_cast<uint16_t>(pool.size());
                    for (unsigned char c : strings[id]) {
                        if (platform == 0)
                            pool.push_back(c);
                        else
                            put16(pool, cp1252(c));
                    }
                    set16(o, r, platform ? 3 : 1);
                    set16(o, r + 2, platform ? 1 : 0);
                    set16(o, r + 4, platform ? 1033 : 0);
                    set16(o, r + 6, static_cast<uint16_t>(id));
                    set16(o, r + 8, static_cast<uint16_t>(pool.size() - start));
                    set16(o, r + 10, start);
                }
            o.insert(o.end(), pool.begin(), pool.end());
            finish(t);
        } else if (tag == tagOf("cmap")) {
            TrueTypeTable t = begin(tag);
            put16(o, 0);
            put16(o, 1);
            put16(o, 1);
            put16(o, 0);
            put32(o, 12);
            put16(o, 6);
            // A format 6 subtable: 10 bytes of header and 256 two-byte glyph numbers make 522. It
            // is the only subtable and starts at byte 12, behind the 4-byte header and one 8-byte
            // record.
            put16(o, 522);
            put16(o, 0);
            put16(o, 0);
            put16(o, 256);
            for (int code = 0; code < 256; ++code) {
                auto it = places_.find(codeToGlyph[code]);
                // Codes that were not asked for still hold glyph 0 and so map to place 0.
                put16(o, it == places_.end() ? 0 : it->second);
            }
            finish(t);
        } else if (tag == tagOf("post")) {
            TrueTypeTable t = begin(tag);
            // Only the fixed header is kept, whose 32 bytes init has checked. Version 3.0 says
            // that no glyph names follow, as the source's names would go by the old numbers.
            o.insert(o.end(), data_ + src.offset, data_ + src.offset + 32);
            set32(o, t.offset, 0x00030000);
            finish(t);
        }
    }
    if (locaPending) writeLoca();
    pad4(o);

    uint16_t n = static_cast<uint16_t>(written.size());
    uint16_t power = 1, log2 = 0;
    // Finds the largest power of two not above n for the directory's search fields: 10 tables give
    // power 8 and log2 3, so the fields are 128, 3 and 32.
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    set16(o, 4, n);
    set16(o, 6, static_cast<uint16_t>(16 * power));
    set16(o, 8, log2);
    set16(o, 10, static_cast<uint16_t>(16 * n - 16 * power));
    for (size_t i = 0; i < written.size(); ++i) {
        size_t e = directory + 16 * i;
        set32(o, e, written[i].tag);
        set32(o, e + 4, written[i].checksum);
        set32(o, e + 8, written[i].offset);
        set32(o, e + 12, written[i].length);
    }
    // Makes the words of the whole file add up to 0xB1B0AFBA. It has to be the last write, after
    // the padding and the directory, because any later change would spoil the sum.
    if (headAt) set32(o, headAt + 8, 0xB1B0AFBAu - checksum(o.data(), o.size()));
    return true;
}

// Works after open alone, so a font that init would refuse can still give its angle. The
// fixed-point value is divided by 65536, so 0xFFF40000 gives -12.0; *angle is left alone when the
// result is false.
bool trueTypeItalicAngle(const std::vector<unsigned char>& file, const char* face, double* angle) {
    TrueTypeFont font;
    if (file.empty() || !font.open(file.data(), file.size(), face)) return false;
    for (const TrueTypeTable& t : font.tables) {
        if (t.tag != tagOf("post") || t.length < 8) continue;
        const unsigned char* p = file.data() + t.offset + 4;
        int32_t fixed = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        *angle = fixed / 65536.0;
        return true;
    }
    return false;
}

}  // namespace qm::vectrel

/*
 * Checks the subset writer and the font reader against fonts installed on the machine, with
 * FreeType as the independent judge of what a written file draws. Big-endian helpers take a font
 * apart into tagged tables and put them together again, so that a test can damage, reorder or
 * extend one table and leave the rest as it was. The subset tests go through makeSubset, which
 * opens the font, reads its tables, finds the glyphs and writes the subset, in that order because
 * each step needs the one before. The reader tests drive TrueTypeFont directly and look at glyph
 * numbers, names and error texts.
 */
#include "TrueType.h"

#include "testing/FontFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

// The tests depend on these files being installed. The three Liberation fonts are expected to have
// short loca offsets and DejaVu long ones, so together they cover both loca formats.
const char kSans[] = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const char kSerif[] = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
const char kMono[] = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using Bytes = std::vector<unsigned char>;

// Font files are big-endian. The caller must know that four bytes exist at `at`; the top byte is
// cast first because shifting it as an int could reach the sign bit.
uint32_t be32(const Bytes& b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
// Overwrites two bytes in place and does not grow the vector, so the position must already exist.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v >> 16));
    put16(b, at + 2, static_cast<uint16_t>(v));
}
// The first letter of a tag is in the top byte: 0x676C7966 gives "glyf". Tags shorter than four
// letters keep their trailing space, as in "cvt ".
std::string tagText(uint32_t t) {
    return std::string{static_cast<char>(t >> 24), static_cast<char>(t >> 16), static_cast<char>(t >> 8),
                       static_cast<char>(t)};
}
// The TrueType checksum: big-endian 32-bit words added with wraparound, the last word filled up
// with zero bytes. Five bytes 00 00 00 01 80 give 1 + 0x80000000 = 0x80000001.
uint32_t sum(const Bytes& b, size_t at, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < n ? b[at + i + k] : 0);
        s += w;
    }
    return s;
}

// The tables of a font file, by tag, in directory order.
std::vector<std::pair<std::string, Bytes>> tablesOf(const Bytes& font) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (uint16_t i = 0, n = be16(font, 4); i < n; ++i) {
        // Directory entries are 16 bytes each after a 12-byte header: tag, checksum, offset,
        // length. The offsets count from the start of the file and the lengths leave out padding,
        // so the copies hold a table's own bytes only. Nothing is checked here, so this is for
        // well-formed fonts.
        size_t e = 12 + 16 * i;
        uint32_t off = be32(font, e + 8), len = be32(font, e + 12);
        out.push_back({tagText(be32(font, e)), Bytes(font.begin() + off, font.begin() + off + len)});
    }
    return out;
}

// A font file of these tables (checksums left 0: the reader does not need them).
Bytes fontOf(const std::vector<std::pair<std::string, Bytes>>& tables) {
    // The whole directory is reserved first, so that table data begins behind it: with 10 tables
    // at byte 172. The search fields of the header stay 0 like the checksums.
    Bytes out(12 + 16 * tables.size(), 0);
    put32(out, 0, 0x00010000);
    put16(out, 4, static_cast<uint16_t>(tables.size()));
    for (size_t i = 0; i < tables.size(); ++i) {
        while (out.size() % 4) out.push_back(0);
        size_t e = 12 + 16 * i;
        std::memcpy(&out[e], tables[i].first.data(), 4);
        // The table starts at the present end of the file, which the padding has just brought to a
        // multiple of 4. This must be stored before the bytes are appended.
        put32(out, e + 8, static_cast<uint32_t>(out.size()));
        put32(out, e + 12, static_cast<uint32_t>(tables[i].second.size()));
        out.insert(out.end(), tables[i].second.begin(), tables[i].second.end());
    }
    return out;
}

// Gives a reference into the list, so a test can edit a table in place before fontOf; it holds
// only until the list grows. A tag that is not there gives an empty vector shared by all such
// calls, which is why sizes are asserted before bytes are read.
Bytes& table(std::vector<std::pair<std::string, Bytes>>& tables, const char* tag) {
    for (auto& t : tables)
        if (t.first == tag) return t.second;
    static Bytes none;
    return none;
}

// A subset of a font for characters, with what went into it.
struct Subset {
    // The font bytes live beside the reader because it keeps a pointer into them; they must stay
    // unchanged as long as `tt` is used.
    Bytes font, out;
    TrueTypeFont tt;
    std::vector<std::pair<int, uint16_t>> codes;  // code, installed glyph
    bool ok = false;
};

// `ok` is true only when opening, reading the tables and writing the subset all succeeded; after a
// failure the reason is in tt.error. An empty `face` fits a file with a single font.
void makeSubset(Subset* s, const Bytes& font, const std::u16string& chars, const char* face = "") {
    s->font = font;
    s->ok = s->tt.open(s->font.data(), s->font.size(), face) && s->tt.init();
    if (!s->ok) return;
    // Codes count up from 33 in the order of the characters, so "AB" gets 33 and 34. A repeated
    // character takes a new code for the same glyph, as the two l's of "Hello" do.
    int code = 33;
    for (char16_t c : chars) s->codes.push_back({code++, s->tt.glyphOf(c, false, false)});
    s->ok = s->tt.subset(s->codes, "AAnsLA+Test", false, false, &s->out);
}

bool isComposite(const Bytes& font, const TrueTypeFont& tt, uint16_t glyph) {
    uint32_t loca = 0, glyf = 0;
    for (const TrueTypeTable& t : tt.tables) {
        if (tagText(t.tag) == "loca") loca = t.offset;
        if (tagText(t.tag) == "glyf") glyf = t.offset;
    }
    // Long loca entries are byte offsets; short ones are halved, so a stored 16 means byte 32. The
    // entry after the glyph's own marks its end.
    uint32_t start = tt.indexToLocFormat ? be32(font, loca + 4 * glyph) : 2u * be16(font, loca + 2 * glyph);
    uint32_t end = tt.indexToLocFormat ? be32(font, loca + 4 * glyph + 4) : 2u * be16(font, loca + 2 * glyph + 2);
    // Equal offsets mean a glyph without data, such as a space, which has no header to read.
    // Otherwise the header begins with the contour count, and a negative count marks a composite.
    return end > start && static_cast<int16_t>(be16(font, glyf + start)) < 0;
}

// Draws each character twice, from the installed font through its Unicode cmap and from the subset
// through the assigned code, and wants equal outlines and advances. Afterwards it checks the file
// structure byte by byte.
TEST(TrueTypeSubset, SubsetsOfDebianFontsKeepEveryUsedGlyphsOutline) {
    const struct {
        const char* path;
        std::u16string chars;
        // 0 for short loca entries, 1 for long ones; asserted so that a changed system font can't
        // quietly drop one of the two formats from the test.
        int locaFormat;
        bool composites;  // some used glyph is composite
    } cases[] = {
        {kSans, u"Hello, world", 0, false},
        {kSans, u"\u00e9\u00c5\u00fc\u0152", 0, true},  // accents: composites in this font
        {kDejaVu, u"Quiremill \u00e9\u01fa\u03a9", 1, true},  // A-ring-acute nests composites
        {kMono, u"0123456789", 0, false},
        {kSerif, u"\u20ac", 0, false},
    };
    for (const auto& c : cases) {
        Subset s;
        makeSubset(&s, fontFileBytes(c.path), c.chars);
        ASSERT_TRUE(s.ok) << c.path << ": " << s.tt.error;
        EXPECT_EQ(s.tt.indexToLocFormat, c.locaFormat) << c.path;
        bool anyComposite = false;
        std::set<uint16_t> used;
        for (const auto& code : s.codes) {
            anyComposite = anyComposite || isComposite(s.font, s.tt, code.second);
            // A set, because repeated characters share a glyph and the subset holds that glyph
            // once.
            used.insert(code.second);
        }
        EXPECT_EQ(anyComposite, c.composites) << c.path;

        FreeTypeFace original(s.font), subset(s.out);
        ASSERT_TRUE(subset.ok()) << c.path << ": FreeType does not open the subset";
        // Glyph 0 twice, every used glyph, and the components of composites.
        if (c.composites)
            EXPECT_GT(subset.glyphCount(), static_cast<long>(2 + used.size())) << c.path;
        else
            EXPECT_EQ(subset.glyphCount(), static_cast<long>(2 + used.size() - used.count(0))) << c.path;
        // Runs over characters rather than distinct glyphs, so that each code is checked, also
        // where several codes lead to one glyph.
        for (size_t i = 0; i < c.chars.size(); ++i) {
            Outline want, got;
            unsigned g = original.unicodeGlyph(c.chars[i]);
            ASSERT_TRUE(original.outline(g, &want));
            unsigned sg = subset.codeGlyph(static_cast<unsigned>(s.codes[i].first));
            EXPECT_NE(sg, 0u) << c.path << " char " << i;
            ASSERT_TRUE(subset.outline(sg, &got)) << c.path << " char " << i;
            EXPECT_TRUE(got == want) << c.path << ": code " << s.codes[i].first << " draws another outline";
            EXPECT_EQ(subset.advance(sg), original.advance(g)) << c.path << " char " << i;
        }
        // The longest string has 13 characters, so the codes end at 45 and 200 is far outside
        // them.
        EXPECT_EQ(subset.codeGlyph(200), 0u) << "an unused code is glyph 0";

        // Each table's checksum, and the whole file's through head.
        const Bytes& o = s.out;
        uint16_t n = be16(o, 4);
        std::vector<std::string> order;
        for (uint16_t i = 0; i < n; ++i) {
            size_t e = 12 + 16 * i;
            std::string tag = tagText(be32(o, e));
            order.push_back(tag);
            uint32_t off = be32(o, e + 8), len = be32(o, e + 12);
            ASSERT_LE(static_cast<size_t>(off) + len, o.size());
            EXPECT_EQ(off % 4, 0u) << tag;
            Bytes t(o.begin() + off, o.begin() + off + len);
            // Bytes 8 to 11 of head hold the adjustment for the whole file. The table's own
            // checksum is defined with that field as 0, so it is cleared in the copy before
            // summing.
            if (tag == "head") put32(t, 8, 0);
            EXPECT_EQ(be32(o, e + 4), sum(t, 0, t.size())) << c.path << " " << tag;
        }
        // The adjustment in head is chosen as 0xB1B0AFBA minus the sum of the file without it, so
        // adding up the finished file must give exactly this constant.
        EXPECT_EQ(sum(o, 0, o.size()), 0xB1B0AFBAu) << c.path;
        // Only the written tables, in the installed font's order.
        std::vector<std::string> expected;
        // Filtering the installed directory gives the expected order. Tables outside the set, such
        // as OS/2, must be absent from the subset.
        for (const TrueTypeTable& t : s.tt.tables) {
            std::string tag = tagText(t.tag);
            static const std::set<std::string> kept = {"cvt ", "fpgm", "prep", "hhea", "maxp", "head",
                                                       "hmtx", "glyf", "loca", "name", "cmap", "post"};
            if (kept.count(tag)) expected.push_back(tag);
        }
        EXPECT_EQ(order, expected) << c.path;
        // The search range is 16 times the largest power of two that is not above the table count.
        // For 12 tables it is 128, the selector 3 and the shift 192 - 128 = 64; the two
        // inequalities below pin the power of two from both sides.
        uint16_t searchRange = be16(o, 6), selector = be16(o, 8), shift = be16(o, 10);
        EXPECT_EQ(searchRange, 16u << selector);
        EXPECT_LE(searchRange, 16u * n);
        EXPECT_GT(2u * searchRange, 16u * n);
        EXPECT_EQ(shift, 16u * n - searchRange);
    }
}

TEST(TrueTypeSubset, NameCmapPostAndMetricsTables) {
    Subset s;
    makeSubset(&s, fontFileBytes(kSans), u"AB");
    ASSERT_TRUE(s.ok) << s.tt.error;
    auto tables = tablesOf(s.out);
    const Bytes& name = table(tables, "name");
    ASSERT_GE(name.size(), 150u);
    EXPECT_EQ(be16(name, 2), 12);
    // The strings begin after a 6-byte header and 12 records of 12 bytes: 6 + 144 = 150.
    EXPECT_EQ(be16(name, 4), 150);
    std::map<std::pair<int, int>, std::string> strings;
    for (int i = 0; i < 12; ++i) {
        size_t r = 6 + 12 * i;
        int platform = be16(name, r), id = be16(name, r + 6);
        std::string text;
        size_t at = 150 + be16(name, r + 10), len = be16(name, r + 8);
        // Platform 3 strings are two bytes per character with the high byte first. As the names
        // are plain ASCII, the low byte at k + 1 is the character; platform 1 has one byte each.
        // The stored length counts bytes in both.
        for (size_t k = 0; k < len; k += platform == 3 ? 2 : 1) text += static_cast<char>(name[at + k + (platform == 3)]);
        // Language 1033 is US English.
        if (platform == 3) EXPECT_EQ(be16(name, r + 4), 1033);
        strings[{platform, id}] = text;
    }
    for (int platform : {1, 3}) {
        EXPECT_EQ(strings[std::make_pair(platform, 1)], "AAnsLA+Test");
        EXPECT_EQ(strings[std::make_pair(platform, 2)], "Regular");
        EXPECT_EQ(strings[std::make_pair(platform, 3)], "Quiremill : AAnsLA+Test");
        EXPECT_EQ(strings[std::make_pair(platform, 5)], "Version 1.0");
    }
    const Bytes& cmap = table(tables, "cmap");
    // 12 bytes are the 4-byte cmap header and a single 8-byte record; 522 are the 10-byte header
    // of a format 6 subtable and 256 glyph numbers of two bytes.
    ASSERT_EQ(cmap.size(), 12u + 522u);
    EXPECT_EQ(be16(cmap, 4), 1);   // platform
    EXPECT_EQ(be16(cmap, 12), 6);  // format
    EXPECT_EQ(be16(cmap, 14), 522);
    // The glyph array starts at 12 + 10 = 22 and is indexed by code from 0, so the entry of code
    // 33 is at byte 88.
    EXPECT_EQ(be16(cmap, 22 + 2 * 33), 2) << "code 33 is the first used glyph, after glyph 0 twice";
    EXPECT_EQ(be16(cmap, 22 + 2 * 34), 3);
    const Bytes& post = table(tables, "post");
    ASSERT_EQ(post.size(), 32u);
    // Version 3 of post carries no glyph names, so the 32-byte header is the whole table.
    EXPECT_EQ(be32(post, 0), 0x00030000u);
    // Four glyphs: glyph 0 twice, then A and B. maxp, the metric count in hhea and hmtx must agree
    // on this, and with 4 bytes per metric hmtx comes to 16.
    EXPECT_EQ(be16(table(tables, "maxp"), 4), 4);
    EXPECT_EQ(be16(table(tables, "hhea"), 34), 4);
    EXPECT_EQ(table(tables, "hmtx").size(), 16u);
}

TEST(TrueTypeSubset, OneHorizontalMetricKeepsHmtxAndHheaAsTheyAre) {
    auto tables = tablesOf(fontFileBytes(kMono));
    // Offset 34 of hhea is the number of full metrics. With 1, all glyphs share the first advance
    // width, which suits a monospaced font.
    put16(table(tables, "hhea"), 34, 1);
    Bytes font = fontOf(tables);
    Subset s;
    makeSubset(&s, font, u"abc");
    ASSERT_TRUE(s.ok) << s.tt.error;
    auto out = tablesOf(s.out);
    EXPECT_EQ(table(out, "hmtx"), table(tables, "hmtx"));
    EXPECT_EQ(table(out, "hhea"), table(tables, "hhea"));
    // Guards against copying maxp along with the other two: its count must shrink although the
    // metrics stay.
    EXPECT_NE(table(out, "maxp"), table(tables, "maxp")) << "the glyph count is the subset's";
    FreeTypeFace ft(s.out);
    EXPECT_TRUE(ft.ok());
}

TEST(TrueTypeSubset, LocaListedBeforeGlyfIsWrittenLast) {
    auto tables = tablesOf(fontFileBytes(kSans));
    // Puts loca at the front and leaves the other tables in their order, so the reader meets it
    // before glyf.
    std::vector<std::pair<std::string, Bytes>> reordered;
    for (auto& t : tables)
        if (t.first == "loca") reordered.push_back(t);
    for (auto& t : tables)
        if (t.first != "loca") reordered.push_back(t);
    Subset s;
    makeSubset(&s, fontOf(reordered), u"xyz");
    ASSERT_TRUE(s.ok) << s.tt.error;
    auto out = tablesOf(s.out);
    // The offsets in loca follow from the glyphs copied into glyf, and the test requires loca at
    // the end of the directory here instead of at its installed place.
    EXPECT_EQ(out.back().first, "loca");
    FreeTypeFace ft(s.out);
    ASSERT_TRUE(ft.ok());
    Outline got, want;
    FreeTypeFace original(fontFileBytes(kSans));
    // Code 34 is the second character, y. Comparing its outline shows that the moved loca still
    // points at the right data.
    ASSERT_TRUE(ft.outline(ft.codeGlyph(34), &got));
    ASSERT_TRUE(original.outline(original.unicodeGlyph('y'), &want));
    EXPECT_TRUE(got == want);
}

TEST(TrueTypeSubset, DirectoriesOfManyTablesAreReadWhole) {
    // 45 tables the subset leaves out ahead of the font's own: its glyphs,
    // metrics and cmap lie beyond the fortieth directory entry.
    std::vector<std::pair<std::string, Bytes>> tables;
    for (int i = 0; i < 45; ++i) {
        // Room for "z000" to "z044" and the terminating zero.
        char tag[5];
        std::snprintf(tag, sizeof tag, "z%03d", i);
        tables.push_back({tag, Bytes(8, static_cast<unsigned char>(i))});
    }
    for (auto& t : tablesOf(fontFileBytes(kSans))) tables.push_back(t);
    Subset s;
    makeSubset(&s, fontOf(tables), u"Aq");
    ASSERT_TRUE(s.ok) << s.tt.error;
    // All entries must be listed, the 45 extra ones included; a reader that stopped early would
    // miss the font's real tables behind them.
    EXPECT_EQ(s.tt.tables.size(), tables.size());
    auto out = tablesOf(s.out);
    for (const auto& t : out) EXPECT_NE(t.first[0], 'z') << t.first;
    FreeTypeFace ft(s.out), original(fontFileBytes(kSans));
    ASSERT_TRUE(ft.ok());
    Outline got, want;
    ASSERT_TRUE(ft.outline(ft.codeGlyph(34), &got));
    ASSERT_TRUE(original.outline(original.unicodeGlyph('q'), &want));
    EXPECT_TRUE(got == want);
}

TEST(TrueTypeReader, CharactersFindTheirGlyphsThroughEitherCmap) {
    // A single-byte subtable beside the font's own: it maps 'A' to the glyph of 'B'.
    auto tables = tablesOf(fontFileBytes(kSans));
    TrueTypeFont plain;
    Bytes original = fontFileBytes(kSans);
    ASSERT_TRUE(plain.open(original.data(), original.size(), "") && plain.init());
    uint16_t glyphA = plain.glyphOf('A', false, false), glyphB = plain.glyphOf('B', false, false);
    Bytes& cmap = table(tables, "cmap");
    uint16_t records = be16(cmap, 2);
    // A format 0 subtable is a 6-byte header and one glyph byte for each of 256 codes; the format
    // field itself stays 0.
    Bytes format0(262, 0);
    put16(format0, 2, 262);
    for (int c = 0; c < 256; ++c) format0[6 + c] = static_cast<unsigned char>(plain.glyphOf(static_cast<uint16_t>(c), false, false));
    // Makes the two subtables disagree about A, so the glyph returned tells which of them was
    // asked.
    format0[6 + 'A'] = static_cast<unsigned char>(glyphB);
    // Rebuild the cmap with one record more, pointing after the old subtables.
    Bytes rebuilt(cmap.begin(), cmap.begin() + 4 + 8 * records);
    put16(rebuilt, 2, static_cast<uint16_t>(records + 1));
    rebuilt.insert(rebuilt.begin() + 4 + 8 * records, 8, 0);
    // The inserted record moves the old subtables back by 8 bytes, and their offsets, counted from
    // the start of the cmap, must grow by the same amount.
    for (uint16_t i = 0; i < records; ++i) put32(rebuilt, 8 + 8 * i, be32(cmap, 8 + 8 * i) + 8);
    rebuilt.insert(rebuilt.end(), cmap.begin() + 4 + 8 * records, cmap.end());
    put16(rebuilt, 4 + 8 * records, 1);
    // The current end of the rebuilt table is where format0 goes, so the offset has to be taken
    // before appending it. The record names platform 1, encoding 0.
    put32(rebuilt, 8 + 8 * records, static_cast<uint32_t>(rebuilt.size()));
    rebuilt.insert(rebuilt.end(), format0.begin(), format0.end());
    // `cmap` is a reference into `tables`, so this replaces the table that fontOf writes next.
    cmap = rebuilt;
    Bytes font = fontOf(tables);
    TrueTypeFont tt;
    ASSERT_TRUE(tt.open(font.data(), font.size(), "") && tt.init()) << tt.error;
    EXPECT_EQ(tt.glyphOf('A', false, false), glyphA) << "the two-byte cmap first";
    EXPECT_EQ(tt.glyphOf('A', false, true), glyphB) << "on Windows 9x the single-byte one wins";
    // A character above 255 can't be in the single-byte subtable, so it must still come from the
    // font's own.
    EXPECT_EQ(tt.glyphOf(0x20AC, false, false), plain.glyphOf(0x20AC, false, false));
    EXPECT_EQ(tt.glyphOf(77, true, false), 77) << "glyph-index text";
    EXPECT_EQ(tt.glyphOf(0x4E00, false, false), 0) << "no glyph";
    EXPECT_EQ(tt.fullName, "Liberation Sans");
}

TEST(TrueTypeReader, CollectionsOpenTheFaceOfTheName) {
    Bytes sans = fontFileBytes(kSans), serif = fontFileBytes(kSerif);
    // A collection header, then both fonts with their table offsets moved.
    Bytes ttc(20, 0);
    std::memcpy(ttc.data(), "ttcf", 4);
    put32(ttc, 4, 0x00010000);
    put32(ttc, 8, 2);
    for (int f = 0; f < 2; ++f) {
        Bytes one = f ? serif : sans;
        while (ttc.size() % 4) ttc.push_back(0);
        uint32_t base = static_cast<uint32_t>(ttc.size());
        put32(ttc, 12 + 4 * f, base);
        // Table offsets in a collection count from the start of the whole file, not of the face,
        // so each is raised by the position where its font is put.
        for (uint16_t i = 0, n = be16(one, 4); i < n; ++i) put32(one, 12 + 16 * i + 8, be32(one, 12 + 16 * i + 8) + base);
        ttc.insert(ttc.end(), one.begin(), one.end());
    }
    const struct {
        const char* face;
        // The second case shows that letter case does not matter, the third that an unknown name
        // falls back to the last face, here the serif one.
        const char* fullName;
    } cases[] = {{"Liberation Serif", "Liberation Serif"}, {"liberation sans", "Liberation Sans"}, {"Nothing", "Liberation Serif"}};
    for (const auto& c : cases) {
        TrueTypeFont tt;
        ASSERT_TRUE(tt.open(ttc.data(), ttc.size(), c.face) && tt.init()) << c.face << ": " << tt.error;
        EXPECT_EQ(tt.fullName, c.fullName) << c.face;
        Bytes out;
        ASSERT_TRUE(tt.subset({{33, tt.glyphOf('Q', false, false)}}, "X", false, false, &out));
        EXPECT_TRUE(FreeTypeFace(out).ok()) << c.face;
    }
}

TEST(TrueTypeReader, DamagedFontsFailWithAReasonAndNeverReadOutside) {
    Bytes good = fontFileBytes(kSans);
    // Takes the font apart afresh for each case, so that one case's damage does not reach the
    // next.
    auto withTables = [](const std::function<void(std::vector<std::pair<std::string, Bytes>>&)>& change) {
        auto tables = tablesOf(fontFileBytes(kSans));
        change(tables);
        return fontOf(tables);
    };
    const struct {
        const char* name;
        Bytes font;
        // A part of the expected error text. An empty string is found in any text, so that case
        // only asks for a failure.
        const char* error;
    } cases[] = {
        {"empty", Bytes(), "fontFileReadTable failed offset == 0"},
        {"header only", Bytes(good.begin(), good.begin() + 12), "fontFileReadTable failed offset == 0"},
        {"cut in the tables", Bytes(good.begin(), good.begin() + good.size() / 2), "outside"},
        {"no maxp", withTables([](auto& t) { table(t, "maxp").clear(); }), "reading maxp table failed"},
        {"short hhea", withTables([](auto& t) { table(t, "hhea").resize(20); }), "reading hhea table failed"},
        {"no OS/2", withTables([](auto& t) { table(t, "OS/2").resize(10); }), "reading os2metrics table failed"},
        {"zero units per em", withTables([](auto& t) { put16(table(t, "head"), 18, 0); }), "reading head table failed"},
        {"cmap beyond its table",
         withTables([](auto& t) { put32(table(t, "cmap"), 8, 0x7FFFFFF0); }), "reading cmap table failed 2"},
        {"cmap record count beyond", withTables([](auto& t) { put16(table(t, "cmap"), 2, 60000); }),
         "reading cmap table failed 1"},
        {"no loca", withTables([](auto& t) { table(t, "loca").clear(); }), ""},
        {"loca beyond glyf",
         withTables([](auto& t) {
             Bytes& loca = table(t, "loca");
             // In the short format 0xFFF0 stands for byte 131040.
             for (size_t i = 0; i < loca.size(); i += 2) put16(loca, i, 0xFFF0);
         }),
         "doGlyfCopy"},
        {"collection without faces", Bytes{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "collection"},
        {"collection beyond", Bytes{'t', 't', 'c', 'f', 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, "collection"},
    };
    for (const auto& c : cases) {
        TrueTypeFont tt;
        // Damage may show at opening, at reading the tables or only when glyphs are copied. The
        // steps are chained so that the first failure decides and its reason is still in tt.error.
        bool ok = tt.open(c.font.data(), c.font.size(), "") && tt.init();
        Bytes out;
        if (ok) {
            std::vector<std::pair<int, uint16_t>> codes;
            // The accented letter is a composite in this font, so the copy also has to follow
            // components.
            for (uint16_t ch : {u'A', u'\u00e9', u'W'}) codes.push_back({ch, tt.glyphOf(ch, false, false)});
            ok = tt.subset(codes, "X", false, false, &out);
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(tt.error.find(c.error), std::string::npos) << c.name << ": " << tt.error;
    }
}

TEST(TrueTypeReader, CompositesThatNestWithoutEndFail) {
    // A glyph made of itself: the composite walk stops at its depth limit.
    auto tables = tablesOf(fontFileBytes(kSans));
    TrueTypeFont plain;
    Bytes original = fontFileBytes(kSans);
    ASSERT_TRUE(plain.open(original.data(), original.size(), "") && plain.init());
    uint16_t g = plain.glyphOf(0xE9, false, false);
    ASSERT_TRUE(isComposite(original, plain, g));
    Bytes& glyf = table(tables, "glyf");
    Bytes& loca = table(tables, "loca");
    // The loca of this font is short, hence the doubling. A glyph header takes 10 bytes; the first
    // component's flags follow at 10 and its glyph number at 12.
    size_t at = 2u * be16(loca, 2 * g);
    put16(glyf, at + 12, g);  // the first component is the glyph itself
    Bytes font = fontOf(tables);
    TrueTypeFont tt;
    ASSERT_TRUE(tt.open(font.data(), font.size(), "") && tt.init());
    Bytes out;
    // Already in the list, so its components are not walked again: no loop at all.
    EXPECT_TRUE(tt.subset({{33, g}}, "X", false, false, &out));
    // A chain: each accent glyph made of the next one, deeper than the limit.
    auto chain = tablesOf(fontFileBytes(kSans));
    Bytes& cg = table(chain, "glyf");
    Bytes& cl = table(chain, "loca");
    std::vector<uint16_t> composites;
    // Collects the first 40 composites in glyph order; the assertion below makes sure that the
    // chain gets its full length.
    for (uint16_t k = 0; k < plain.numGlyphs && composites.size() < 40; ++k)
        if (isComposite(original, plain, k)) composites.push_back(k);
    ASSERT_EQ(composites.size(), 40u);
    // Links each glyph to the next, 39 links in all. The last glyph keeps its own components, and
    // as no glyph comes up twice, only the depth limit can end the walk early.
    for (size_t k = 0; k + 1 < composites.size(); ++k) {
        size_t a = 2u * be16(cl, 2 * composites[k]);
        put16(cg, a + 10, 0);  // one component, no more
        put16(cg, a + 12, composites[k + 1]);
    }
    Bytes deep = fontOf(chain);
    TrueTypeFont d;
    ASSERT_TRUE(d.open(deep.data(), deep.size(), "") && d.init());
    EXPECT_FALSE(d.subset({{33, composites[0]}}, "X", false, false, &out));
    EXPECT_NE(d.error.find("doGlyfCopy"), std::string::npos) << d.error;
}

TEST(TrueTypeReader, ItalicAngleOfTheInstalledFont) {
    // Starts at a value the upright font does not have, so the 0 below must have been written by
    // the call.
    double angle = 1;
    ASSERT_TRUE(trueTypeItalicAngle(fontFileBytes(kSans), "", &angle));
    EXPECT_EQ(angle, 0);
    ASSERT_TRUE(trueTypeItalicAngle(fontFileBytes("/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf"), "",
                                    &angle));
    // The angle is negative for a font that leans to the right.
    EXPECT_LT(angle, -5);
    EXPECT_FALSE(trueTypeItalicAngle(Bytes(), "", &angle));
}

}  // namespace

}  // namespace qm::vectrel

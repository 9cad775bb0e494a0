/*
 * Runs the naming rules without Windows, against a source that keeps options, existing paths, file
 * texts and random numbers in memory. Most rules are rows of one table, each run through
 * setOutputFilename with a fresh source and builder; length limits, characters above 127, path
 * shortening and decoding have tests of their own. Every test runs once with a narrow and once
 * with a wide character type, and T and N convert between those and the byte strings in which
 * inputs and expectations are written.
 */
#include "NameBuilder.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>

using naming::NameBuilder;
using naming::NamingSource;
using naming::Text;

namespace {

// Latin-1 bytes to the character type (a byte per character in both builds).
template <class Ch>
Text<Ch> T(const std::string& s) {
    Text<Ch> out;
    // The unsigned type keeps 0xE9 at 233 in the wide form; a signed char would be extended to a
    // negative value first.
    for (unsigned char c : s) out += static_cast<Ch>(c);
    return out;
}
template <class Ch>
std::string N(const Text<Ch>& s) {
    std::string out;
    for (Ch c : s) out += static_cast<char>(c);
    return out;
}

// Paths are looked up by exact text, so a row must spell an existing file just as the builder
// composes it, separators included.
template <class Ch>
class FakeSource : public NamingSource<Ch> {
public:
    std::map<std::string, std::string> options;
    std::set<std::string> existing;
    std::map<std::string, std::string> files;
    std::deque<unsigned> numbers;
    int seeds = 0;

    bool option(const char* name, Text<Ch>& value) const override {
        auto it = options.find(name);
        if (it == options.end()) return false;
        value = T<Ch>(it->second);
        return true;
    }
    bool fileExists(const Text<Ch>& path) const override { return existing.count(N(path)) != 0; }
    bool readFirstLine(const Text<Ch>& path, Text<Ch>& line) const override {
        auto it = files.find(N(path));
        if (it == files.end()) return false;
        // The line keeps its "\n", which the builder has to strip. A file text needs one: without
        // it, find gives npos, adding 1 wraps to 0 and the line is empty.
        line = T<Ch>(it->second.substr(0, it->second.find('\n') + 1));
        return true;
    }
    Text<Ch> appDataFolder() const override { return T<Ch>("C:\\Users\\u\\AppData\\Quiremill"); }
    void seedRandom() override { ++seeds; }
    unsigned nextRandom() override {
        // Once the list is used up the number stays the same, so a row that needs several
        // different numbers has to list them.
        if (numbers.empty()) return 7;
        unsigned n = numbers.front();
        numbers.pop_front();
        return n;
    }
};

// One naming case as plain data: the options are DefaultSaveDir (null: not
// set) and up to two more; files that exist already; the random numbers
// handed out in turn (0 ends the list).
struct Option {
    const char* name;
    const char* value;
};
// Unused places are null or 0 and are skipped when the source is filled, so a row cannot hand out
// the number 0. With `fails` set, `expected` is the taken name that is left in the output.
struct NamingCase {
    const char* what;
    const char* saveDir;
    Option more[2];
    const char* docName;
    const char* expected;
    const char* existing[2] = {};
    unsigned numbers[2] = {};
    bool fails = false;
};

const char kOut[] = "C:\\out";
const Option kAction1 = {"SaveFilenameAction", "1"};

// Document names are filtered before they are decoded, fixed names are only decoded. So "a+b" as a
// document name gives "a_b", while the fixed name "a+b%41.pdf" gives "a bA.pdf". An extension is
// cut from a document name when it has at most three letters: "page.html" has four and stays. On a
// collision the text from the last dot on is replaced, which turns "x.11.pdf" into "x.11.12.pdf".
const NamingCase kNamingCases[] = {
    {"trim character and three-letter extension cut", kOut, {}, "Notepad - report.txt", "C:\\out\\report.pdf"},
    {"blanks after the trim character are skipped", kOut, {}, "App -    title", "C:\\out\\title.pdf"},
    {"no trim character: the whole name, slash replaced", kOut, {}, "a/b c", "C:\\out\\a_b c.pdf"},
    {"other trim character", kOut, {{"TrimNameChar", "58"}}, "Word: x-y", "C:\\out\\x-y.pdf"},
    {"four-letter extension is kept", kOut, {}, "page.html", "C:\\out\\page.html.pdf"},
    {"two extensions lose only the last", kOut, {}, "a.tar.gzp.doc", "C:\\out\\a.tar.gzp.pdf"},
    {"dot as first character is not an extension", kOut, {}, ".ab", "C:\\out\\.ab.pdf"},
    {"save dir with slash gets no second separator", "C:/out/", {}, "x", "C:/out/x.pdf"},
    {"no save dir: bare name", nullptr, {}, "x", "x.pdf"},
    {"forbidden characters", kOut, {}, "<>:\"|?*\\;,=[]'", "C:\\out\\______________.pdf"},
    {"allowed specials survive", kOut, {}, "$%`@{}~!#()&_^ .x", "C:\\out\\$%`@{}~!#()&_^ .pdf"},
    {"%41 decodes to A", kOut, {}, "%41bc", "C:\\out\\Abc.pdf"},
    {"%2F decodes to _", kOut, {}, "a%2Fb", "C:\\out\\a_b.pdf"},
    {"plus in a document name is not allowed", kOut, {}, "a+b", "C:\\out\\a_b.pdf"},
    {"plus in the fixed name becomes blank", kOut, {kAction1, {"DefaultSaveFilename", "a+b%41.pdf"}}, "x",
     "C:\\out\\a bA.pdf"},
    {"%% keeps one percent and decodes on", kOut, {}, "%%41", "C:\\out\\%A.pdf"},
    {"percent at the very end", kOut, {}, "ab%4", "C:\\out\\ab%4.pdf"},
    {"percent with non-hex digits is kept", kOut, {}, "a%zzb", "C:\\out\\a%zzb.pdf"},
    {"save dir is not decoded", "C:\\a+b\\100%25", {}, "x", "C:\\a+b\\100%25\\x.pdf"},
    {"other extension", kOut, {{"DefaultExtension", ".ps"}}, "x", "C:\\out\\x.ps"},
    {"extension too long falls back", kOut, {{"DefaultExtension", ".abcdefghijklmnopqrst"}}, "x", "C:\\out\\x.pdf"},
    {"action 1 fixed name", kOut, {kAction1, {"DefaultSaveFilename", "fixed.pdf"}}, "x", "C:\\out\\fixed.pdf"},
    {"action 1 @file first line, trailing blanks cut", kOut, {kAction1, {"DefaultSaveFilename", "@C:\\n.txt"}}, "x",
     "C:\\out\\from file"},
    {"action 1 @file missing keeps the value", kOut, {kAction1, {"DefaultSaveFilename", "@C:\\none.txt"}}, "x",
     "C:\\out\\@C:\\none.txt"},
    {"action 2 like 0", kOut, {{"SaveFilenameAction", "2"}}, "a - b", "C:\\out\\b.pdf"},
    {"action 3 like 0", kOut, {{"SaveFilenameAction", "3"}}, "a - b", "C:\\out\\b.pdf"},
    {"action 4 random number", kOut, {{"SaveFilenameAction", "4"}}, "x", "C:\\out\\42.pdf", {}, {42}},
    {"action 4 skips taken numbers", kOut, {{"SaveFilenameAction", "4"}}, "x", "C:\\out\\43.pdf",
     {"C:\\out\\42.pdf"}, {42, 43}},
    {"action 4 without save dir uses the app-data folder", nullptr, {{"SaveFilenameAction", "4"}}, "x",
     "C:\\Users\\u\\AppData\\Quiremill\\5.pdf", {}, {5}},
    {"action above 4 leaves the path empty", kOut, {{"SaveFilenameAction", "5"}}, "x", ""},
    {"collision gets .N.pdf", kOut, {}, "x", "C:\\out\\x.11.pdf", {"C:\\out\\x.pdf"}, {11}},
    {"second collision adds a second number", kOut, {}, "x", "C:\\out\\x.11.12.pdf",
     {"C:\\out\\x.pdf", "C:\\out\\x.11.pdf"}, {11, 12}},
    {"collision of a name without extension fails", kOut, {kAction1, {"DefaultSaveFilename", "noext"}}, "x",
     "C:\\out\\noext", {"C:\\out\\noext"}, {}, true},
    {"a dot in the folder is not an extension", "C:\\d.x", {kAction1, {"DefaultSaveFilename", "noext"}}, "x",
     "C:\\d.x\\noext", {"C:\\d.x\\noext"}, {}, true},
};

template <class Ch>
class NameBuilderTest : public ::testing::Test {};

// The wide form is WCHAR's type in each build: wchar_t under mingw, char16_t
// elsewhere (winelib's WCHAR).
#if defined(__MINGW32__)
using CharTypes = ::testing::Types<char, wchar_t>;
#else
using CharTypes = ::testing::Types<char, char16_t>;
#endif
TYPED_TEST_SUITE(NameBuilderTest, CharTypes);

TYPED_TEST(NameBuilderTest, TableOfCases) {
    using Ch = TypeParam;
    for (const NamingCase& c : kNamingCases) {
        // Fresh for each row, so that no option, taken path or number carries over and the count
        // of seeds starts at 0.
        FakeSource<Ch> src;
        if (c.saveDir) src.options["DefaultSaveDir"] = c.saveDir;
        for (const Option& o : c.more)
            if (o.name) src.options[o.name] = o.value;
        for (const char* path : c.existing)
            if (path) src.existing.insert(path);
        for (unsigned n : c.numbers)
            if (n) src.numbers.push_back(n);
        src.files["C:\\n.txt"] = "from file \t\r\nsecond line";
        NameBuilder<Ch> nb(src);
        Text<Ch> out;
        EXPECT_EQ(nb.setOutputFilename(T<Ch>(c.docName).c_str(), out, 780), !c.fails) << c.what;
        EXPECT_EQ(N(out), c.expected) << c.what;
        // Seeding happens once per name, not once per try, and also when the path stays empty or
        // the naming fails.
        EXPECT_EQ(src.seeds, 1) << c.what;
    }
}

TYPED_TEST(NameBuilderTest, HighCharactersOnlyInTheWideBuild) {
    using Ch = TypeParam;
    FakeSource<Ch> src;
    src.options = {{"DefaultSaveDir", kOut}};
    NameBuilder<Ch> nb(src);
    // The escape "%E9" passes the filter as three plain characters and is judged only when
    // decoded: 233 stays in the wide form and becomes "_" in the narrow one. The bare byte 191
    // lies below the range from 192 to 255 and is replaced in both.
    Text<Ch> out;
    // e-acute (233), u-umlaut (252), 191 (not allowed anywhere), and %E9 escaped.
    ASSERT_TRUE(nb.setOutputFilename(T<Ch>("caf\xE9 \xFC\xBF%E9").c_str(), out, 780));
    if (sizeof(Ch) > 1)
        EXPECT_EQ(N(out), "C:\\out\\caf\xE9 \xFC_\xE9.pdf");
    else
        EXPECT_EQ(N(out), "C:\\out\\caf_ __\x5F.pdf");
    if (sizeof(Ch) > 1) {
        // Beyond Latin-1 nothing is allowed.
        Text<Ch> doc;
        // A code above 255, which only the wider type can hold.
        doc += static_cast<Ch>(0x416);
        doc += static_cast<Ch>('x');
        out.clear();
        ASSERT_TRUE(nb.setOutputFilename(doc.c_str(), out, 780));
        EXPECT_EQ(N(out), "C:\\out\\_x.pdf");
    }
}

TYPED_TEST(NameBuilderTest, LongNamesStayWithinTheLimits) {
    using Ch = TypeParam;
    FakeSource<Ch> src;
    src.options = {{"DefaultSaveDir", "C:\\" + std::string(100, 'd')}};
    NameBuilder<Ch> nb(src);
    Text<Ch> out;
    // The folder takes 104 characters and ".pdf" 4, which leaves 151 of the 300 letters within
    // 259.
    ASSERT_TRUE(nb.setOutputFilename(T<Ch>(std::string(300, 'n')).c_str(), out, 780));
    EXPECT_LE(out.size(), 259u);
    EXPECT_EQ(N(out).substr(0, 104), "C:\\" + std::string(100, 'd') + "\\");
    EXPECT_EQ(N(out).substr(out.size() - 5), "n.pdf");

    // A name cut to the room before the extension keeps room for it.
    Text<Ch> small;
    // Needs the call above, which set the extension to ".pdf". Of 9 places the extension takes 4
    // and the terminator 1, so four letters remain.
    nb.nameFromDocName(T<Ch>("abcdefghij").c_str(), small, 9);
    EXPECT_EQ(N(small), "abcd.pdf");

    // A save folder as long as the whole path becomes "C:\".
    src.options = {{"DefaultSaveDir", std::string(400, 'd')}};
    out.clear();
    // The folder's 400 characters do not fit into a length of 300, so the root of drive C replaces
    // it.
    ASSERT_TRUE(nb.setOutputFilename(T<Ch>("x").c_str(), out, 300));
    EXPECT_EQ(N(out), "C:\\x.pdf");
}

TYPED_TEST(NameBuilderTest, ShortenPath) {
    using Ch = TypeParam;
    struct Case {
        // An empty `out` means that only the length is checked. In the first row 5 characters of
        // folder and 4 of extension leave 250 for the name. In the second, drive, folder and
        // extension make 262, not below 258, so the folder shrinks to "\"; in the third they make
        // 257, so it stays and two letters fit. A path of exactly 260 is left alone. In the last
        // row the extension alone is too long and is itself cut.
        std::string in, out;
    } cases[] = {
        {"C:\\d\\" + std::string(255, 'f') + ".pdf", "C:\\d\\" + std::string(250, 'f') + ".pdf"},
        {"C:\\" + std::string(254, 'd') + "\\" + std::string(20, 'f') + ".pdf", "C:\\" + std::string(20, 'f') + ".pdf"},
        {"C:\\" + std::string(249, 'd') + "\\" + std::string(20, 'f') + ".pdf",
         "C:\\" + std::string(249, 'd') + "\\" + "ff.pdf"},
        {std::string(260, 'a'), std::string(260, 'a')},
        {"C:\\a\\" + std::string(300, 'e') + "." + std::string(300, 'x'), ""},
    };
    for (const Case& c : cases) {
        Text<Ch> p = T<Ch>(c.in);
        naming::shortenPath(p);
        // The bound is 260 because a path of that length is returned unchanged; one that was
        // really shortened must meet the stricter 259 below.
        EXPECT_LE(p.size(), 260u);
        if (!c.out.empty()) {
            EXPECT_EQ(N(p), c.out) << c.in.size();
        }
        if (c.in.size() > 260) {
            EXPECT_LE(p.size(), 259u);
        }
    }
}

TYPED_TEST(NameBuilderTest, UnescapeDocumentName) {
    using Ch = TypeParam;
    // "%2f" decodes to a slash, which may not stand in a file name and becomes "_"; the last "%"
    // has no digits after it and is kept.
    EXPECT_EQ(N(naming::unescapeName(T<Ch>("My+Doc%41%2f%").c_str())), "My DocA_%");
    EXPECT_EQ(N(naming::unescapeName<Ch>(nullptr)), "");
}

}  // namespace

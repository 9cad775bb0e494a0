#include "Regexp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* kCommand = "#_ (\\w+) (.+?)_#";

std::vector<std::string> pieces(const std::string& subject, const Regexp::Matches& m) {
    std::vector<std::string> out;
    for (const auto& p : m) out.push_back(p.first < 0 ? "<unset>" : subject.substr(size_t(p.first), size_t(p.second - p.first)));
    return out;
}

TEST(RegexpMatch, TheCommandExpressionGivesTheCommandItsWordAndItsValue) {
    Regexp r(kCommand, 6);
    std::string text = "Invoice 42\nplease #_ savepdf C:\\out\\a b.pdf_# thank you #_ mail x_#";
    Regexp::Matches m = r.match(text);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(pieces(text, m), (std::vector<std::string>{"#_ savepdf C:\\out\\a b.pdf_#", "savepdf", "C:\\out\\a b.pdf"}));
    // From an offset on, the next command.
    EXPECT_EQ(pieces(text, r.match(text, m[0].second))[1], "mail");
    EXPECT_TRUE(r.match(text, int(text.size())).empty());
    EXPECT_TRUE(r.match("no command here").empty()) << "no match is an empty result";
    // Every command of the text, whole.
    EXPECT_EQ(pieces(text, r.gmatch(text)), (std::vector<std::string>{"#_ savepdf C:\\out\\a b.pdf_#", "#_ mail x_#"}));
}

// Option value 6 is multi-line and dot-all: a command's value may run over
// a line end, and ^ and $ stand at every line.
TEST(RegexpMatch, OptionsSixAreMultiLineAndDotAll) {
    std::string text = "a\n#_ savepdf first\nsecond_#\nb";
    struct Case {
        const char* pattern;
        int options;
        const char* expected;  // the whole match, or "" for none
    } cases[] = {
        {kCommand, 6, "#_ savepdf first\nsecond_#"},
        {kCommand, 0, ""},
        {kCommand, Regexp::DOTALL, "#_ savepdf first\nsecond_#"},
        {"^b$", 6, "b"},
        {"^b$", Regexp::DOTALL, ""},
        {"^#_ \\w+", Regexp::MULTILINE, "#_ savepdf"},
        {"SAVEPDF", 0, ""},
        {"SAVEPDF", Regexp::CASELESS, "savepdf"},
    };
    for (const Case& c : cases) {
        Regexp r(c.pattern, c.options);
        Regexp::Matches m = r.match(text);
        EXPECT_EQ(m.empty() ? "" : pieces(text, m)[0], c.expected) << c.pattern << " " << c.options;
    }
}

TEST(RegexpMatch, GroupsThatTookNoPartAreUnset) {
    std::string text = "xz";
    Regexp r("(x)(y)?(z)", 0);
    EXPECT_EQ(pieces(text, r.match(text)), (std::vector<std::string>{"xz", "x", "<unset>", "z"}));
}

TEST(RegexpMatch, GmatchGoesOnPastEmptyMatchesAndEnds) {
    struct Case {
        const char* pattern;
        std::string subject;
        std::vector<std::string> expected;
    } cases[] = {
        {"x*", "axxb", {"", "xx", ""}},  // none at the very end
        {"", "abc", {"", "", ""}},
        {"\\d+", "1 22 333", {"1", "22", "333"}},
        {"\\d+", "", {}},
        {"(?=b)", "abab", {"", ""}},
        {"a\\Kb", "abab", {"b", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(pieces(c.subject, Regexp(c.pattern, 0).gmatch(c.subject)), c.expected) << c.pattern;
    // The subject is bytes: a zero inside it is matched over, not an end.
    std::string withZero("a\0a", 3);
    EXPECT_EQ(Regexp("a", 0).gmatch(withZero).size(), 2u);
}

TEST(RegexpErrors, CompileErrorsNameTheRestOfThePattern) {
    struct Case {
        const char* pattern;
        int options;
        const char* text;
    } cases[] = {
        {"#_ (\\w+ (.+?)_#", 6, "missing closing parenthesis at: "},
        {"a[b", 0, "missing terminating ] for character class at: "},
        {"x{2,1}", 0, "numbers out of order in {} quantifier at: "},
        {"a", 0x100000, "unsupported regular expression options 1048576"},
    };
    for (const Case& c : cases) {
        try {
            Regexp r(c.pattern, c.options);
            ADD_FAILURE() << "compiled " << c.pattern;
        } catch (const Regexp::exception& e) {
            EXPECT_EQ(std::string(e.what()).find(c.text), 0u) << e.what();
        }
    }
    // An exception is a runtime_error, caught as std::exception too.
    EXPECT_THROW(Regexp("(", 0), std::runtime_error);
}

// The pattern runs over document text: a match that backtracks without end
// stops at the match limit and says so instead of reading as "no match".
TEST(RegexpErrors, TheMatchLimitIsAnErrorNotANoMatch) {
    std::string text(40, 'a');
    Regexp r("(a+)+$", 0);
    text += "b";
    try {
        r.match(text);
        ADD_FAILURE() << "no exception";
    } catch (const Regexp::exception& e) {
        EXPECT_STREQ(e.what(), "match limit exceeded");
    }
    EXPECT_THROW(r.gmatch(text), Regexp::exception);
}

TEST(RegexpErrors, AMovedFromExpressionIsUninitialised) {
    Regexp r("a", 0);
    Regexp moved(std::move(r));
    EXPECT_EQ(moved.match("ba").at(0), std::make_pair(1, 2));
    try {
        r.match("a");
        ADD_FAILURE();
    } catch (const Regexp::exception& e) {
        EXPECT_STREQ(e.what(), "match on unitialized expression");
    }
    try {
        r.gmatch("a");
        ADD_FAILURE();
    } catch (const Regexp::exception& e) {
        EXPECT_STREQ(e.what(), "gmatch on unitialized expression");
    }
}

}  // namespace

/*
 * Checks the tokenizer, the switch table and the registrar's search against tables of sample
 * lines. The suite is typed, so the same expectations run for char and for char16_t: T turns a
 * sample into the character type under test and N turns results back for comparison. tokens drives
 * the tokenizer alone, while parse runs the whole switch table with a Recorder that logs the calls
 * to the actions object. Each parse starts from a fresh state, so no case depends on another.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cmdline;

// Converts character by character, which is enough because the samples are plain ASCII.
template <class Ch>
Text<Ch> T(const std::string& s) {
    return Text<Ch>(s.begin(), s.end());
}
template <class Ch>
std::string N(const Text<Ch>& s) {
    return std::string(s.begin(), s.end());
}

// Steps through the line as parseCommandLine does, advancing by the consumed count even after a
// token that is too long. The loop ends because a result other than end has consumed at least one
// character.
template <class Ch>
std::vector<std::string> tokens(const std::string& line) {
    Text<Ch> text = T<Ch>(line), out;
    std::vector<std::string> all;
    const Ch* p = text.c_str();
    for (;;) {
        std::size_t n = 0;
        TokenResult r = nextCommandLineToken(p, out, n);
        p += n;
        if (r == TokenResult::end) break;
        all.push_back(r == TokenResult::tooLong ? "<too long>" : N(out));
    }
    return all;
}

template <class Ch>
class CommandLine : public ::testing::Test {};
using CharTypes = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(CommandLine, CharTypes);

// In "a=b==c" the first token stops at "=", and the next call skips that "=" and reads "b". The
// third call skips one "=" and stops at once on the second, giving the empty token; the fourth
// skips that one and reads "c".
TYPED_TEST(CommandLine, Tokenizer) {
    using Ch = TypeParam;
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"   \t\r\n ", {}},
        {"-nav=x.pdf", {"-nav", "x.pdf"}},
        {"-nav x.pdf", {"-nav", "x.pdf"}},
        // Only an "=" right at the start is skipped: after a blank it is an empty token.
        {"-nav = x.pdf", {"-nav", "", "x.pdf"}},
        {"-nav=\"C:\\My Files\\a b.pdf\" -docname=\"a b\"", {"-nav", "C:\\My Files\\a b.pdf", "-docname", "a b"}},
        {"a\"b c\"d", {"ab cd"}},
        // "=" inside double quotes is part of the token.
        {"-docname=\"x=y\"", {"-docname", "x=y"}},
        // Outside quotes it ends the token; only one "=" is skipped.
        {"a=b==c", {"a", "b", "", "c"}},
        {"\"\" x", {"", "x"}},
        {"\"unterminated quote", {"unterminated quote"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens<Ch>(c.line), c.tokens) << c.line;
}

TYPED_TEST(CommandLine, TokenLongerThanTheBufferIsRefusedWhole) {
    using Ch = TypeParam;
    // The limit is tested from both sides: 519 characters fit and 520 do not. The "x" behind each
    // shows that reading resumes after the long token, not inside it.
    std::string fits(kTokenBuffer - 1, 'a'), over(kTokenBuffer, 'b');
    EXPECT_EQ(tokens<Ch>(fits + " x"), (std::vector<std::string>{fits, "x"}));
    EXPECT_EQ(tokens<Ch>(over + " x"), (std::vector<std::string>{"<too long>", "x"}));
}

// Logs the actions as text in the order they arrive, so one vector comparison checks which calls
// were made, their arguments and their order.
template <class Ch>
struct Recorder : CommandLineActions<Ch> {
    std::vector<std::string> calls;
    void runDotReg(const Text<Ch>& f) override { calls.push_back("regedit " + N(f)); }
    void testInputFile(const Text<Ch>& f) override { calls.push_back("test input " + N(f)); }
    void saveFile(const Text<Ch>& f) override { calls.push_back("save file " + N(f)); }
    void unknownSwitch(const Text<Ch>& w) override { calls.push_back("unknown " + N(w)); }
    // Three characters are enough to recognise the token without repeating hundreds in the
    // expected text.
    void tokenTooLong(const Text<Ch>& s) override { calls.push_back("too long " + N(s).substr(0, 3)); }
};

// The log replaces what `calls` held, so a test may pass the same vector to several parses.
template <class Ch>
CommandLineState<Ch> parse(const std::string& line, std::vector<std::string>* calls = nullptr) {
    CommandLineState<Ch> state;
    Recorder<Ch> recorder;
    Text<Ch> text = T<Ch>(line);
    parseCommandLine(text.c_str(), state, recorder);
    if (calls) *calls = recorder.calls;
    return state;
}

TYPED_TEST(CommandLine, SwitchTable) {
    using Ch = TypeParam;
    // The quotes around the page number keep its leading blanks in the value, so the number reader
    // has to skip them, take the sign and stop at "x", giving -12.
    auto s = parse<Ch>(
        "-PRINTER=\"My Printer\" -nav \"w.pdf\" -DocName=\"Doc 1\" -appendfile=a.pdf -insertfile i.pdf "
        "-insertpage=\"  -12x\" -delpages -config -useregistryparams -embedding");
    EXPECT_EQ(N(s.printerName), "My Printer");
    EXPECT_EQ(N(s.workingFile), "w.pdf");
    EXPECT_EQ(N(s.documentName), "Doc 1");
    EXPECT_EQ(N(s.appendFile), "a.pdf");
    EXPECT_EQ(N(s.insertFile), "i.pdf");
    EXPECT_EQ(s.insertPage, -12);
    EXPECT_TRUE(s.deletePages);
    EXPECT_TRUE(s.optionsOnly);
    EXPECT_TRUE(s.registryParams);
    EXPECT_TRUE(s.automation);
    EXPECT_FALSE(s.serverRegistration);
    // Every word here is a switch or the value of one, so no plain file is left to open.
    EXPECT_TRUE(s.fileToOpen.empty());

    EXPECT_TRUE(parse<Ch>("-RegServer").serverRegistration);
    EXPECT_TRUE(parse<Ch>("-unregserver").serverRegistration);
}

// Separates the file remembered from the file opened: the last plain word is always kept, but it
// is opened only without registry parameters and without a working file. The value of a switch,
// such as in.pdf after -TestInputFile, never counts as a plain file.
TYPED_TEST(CommandLine, PlainFileDecisions) {
    using Ch = TypeParam;
    struct Case {
        const char* line;
        const char* open;   // the file opened through a working copy
        const char* plain;  // the plain file remembered
        std::vector<std::string> calls;
    } cases[] = {
        {"C:\\x.pdf", "C:\\x.pdf", "C:\\x.pdf", {}},
        {"\"C:\\a b\\x.pdf\"", "C:\\a b\\x.pdf", "C:\\a b\\x.pdf", {}},
        {"first.pdf second.pdf", "second.pdf", "second.pdf", {}},
        // An unknown switch after the file is reported and the file still opens.
        {"x.pdf -bogus", "x.pdf", "x.pdf", {"unknown -bogus"}},
        {"-checkUpdates x.pdf -testPropPages", "x.pdf", "x.pdf", {}},
        // With the registry parameters or a working file nothing is opened.
        {"x.pdf -useRegistryParams", "", "x.pdf", {}},
        {"-nav=w.pdf x.pdf", "", "x.pdf", {}},
        {"-TestInputFile in.pdf -SaveFile=\"C:\\out dir\\o.pdf\" x.pdf", "", "x.pdf",
         {"test input in.pdf", "save file C:\\out dir\\o.pdf"}},
        {"-RunDotReg \"C:\\my settings.reg\"", "", "", {"regedit C:\\my settings.reg"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        auto s = parse<Ch>(c.line, &calls);
        EXPECT_EQ(N(s.fileToOpen), c.open) << c.line;
        EXPECT_EQ(N(s.plainFile), c.plain) << c.line;
        EXPECT_EQ(calls, c.calls) << c.line;
    }
}

TYPED_TEST(CommandLine, OverlongValueDropsTheSwitch) {
    using Ch = TypeParam;
    std::vector<std::string> calls;
    std::string longName(kTokenBuffer + 10, 'n');
    // The 530 characters after "-nav=" are reported and dropped with the switch. The working file
    // therefore stays empty, and x.pdf is still opened.
    auto s = parse<Ch>("-nav=" + longName + " -docname=ok x.pdf", &calls);
    EXPECT_TRUE(s.workingFile.empty());
    EXPECT_EQ(N(s.documentName), "ok");
    EXPECT_EQ(N(s.fileToOpen), "x.pdf");
    EXPECT_EQ(calls, (std::vector<std::string>{"too long nnn"}));
    // Without a switch in front, the long word is itself the token; it is reported once and does
    // not become the plain file.
    s = parse<Ch>(longName, &calls);
    EXPECT_TRUE(s.fileToOpen.empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"too long nnn"}));
}

// Only the beginning of the word is compared, so "-unregserverx" counts, and being first it wins
// over the later "-RegServer". The "-" in "x-y.pdf" and "dir-RegServer" follows a letter and is
// passed over, while one right after a double quote is accepted.
TYPED_TEST(CommandLine, RegistrarSearchAndSubstrings) {
    using Ch = TypeParam;
    struct Case {
        const char* line;
        Registration expected;
    } cases[] = {
        {"tvrview.exe -RegServer", Registration::registerServer},
        {"tvrview.exe -regserver", Registration::registerServer},
        {"tvrview.exe /UnregServer", Registration::unregisterServer},
        {"tvrview.exe -unregserverx -RegServer", Registration::unregisterServer},
        {"tvrview.exe x-y.pdf -Embedding", Registration::none},
        {"\"C:\\dir-RegServer\\tvrview.exe\" x/regserver.pdf", Registration::none},
        {"tvrview.exe \"-RegServer\"", Registration::registerServer},
    };
    for (const auto& c : cases) EXPECT_EQ(registrationRequest(T<Ch>(c.line).c_str()), c.expected) << c.line;
    EXPECT_TRUE(containsNoCase(T<Ch>("tvrview -CHECKUPDATES").c_str(), "-checkUpdates"));
    // The line ends before the searched word does, which must count as no match.
    EXPECT_FALSE(containsNoCase(T<Ch>("tvrview -check").c_str(), "-checkUpdates"));
}

}  // namespace

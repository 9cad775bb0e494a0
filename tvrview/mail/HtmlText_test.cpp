// HTML bodies: the detection, the document wrapper, the plain-text rendering
// and the escaping of merged values, as tables of cases.
#include "HtmlText.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mail;

namespace {

// Passes the size explicitly rather than relying on a terminator, so that a case may hold a NUL
// byte.
std::string toText(const std::string& html) {
    HTML2Text t(html.data(), html.size());
    return t.text();
}

struct TextCase {
    const char* what;
    std::string html;
    std::string text;
};

}  // namespace

// The comparison is exact, so blanks and line ends count too. "one<br>two<BR/>three" runs through
// copyText three times, with the separator added before the second and third run. The rows on
// broken markup expect what was gathered before the open construct.
TEST(HtmlText, ConvertsTheTableOfCases) {
    const TextCase cases[] = {
        // The Part's own example: title, then the two paragraphs one blank apart.
        {"title and entities",
         "<html><head><title>Invoice</title></head><body><p>Dear&nbsp;customer</p><p>&lt;total</p></body></html>",
         "Invoice\r\nDear customer <total"},
        {"all five entities, any case", "<p>&LT;a&gt; &Quot;b&quot; c&AMP;d&nbsp;e</p>", "<a> \"b\" c&d e"},
        {"other entities stay", "<p>caf&eacute; &#233; & alone &amp;#38;</p>", "caf&eacute; &#233; & alone &#38;"},
        {"an entity cut off at the end", "x &am", "x &am"},
        {"line break tags give one blank", "one<br>two<BR/>three", "one two three"},
        {"line ends inside the text are kept", "<p>line one\r\nline two\tend</p>", "line one\r\nline two\tend"},
        {"lists", "<ul><li>apples</li><li>pears</li></ul><ol><li>first</li></ol>", "apples pears first"},
        {"tables", "<table><tr><td><b>Item</b></td><td>Price</td></tr><tr><td>Pen</td><td>2&nbsp;&euro;</td></tr></table>",
         "Item Price Pen 2 &euro;"},
        {"script and style dropped",
         "<style type=\"text/css\">p { color: red }</style>a<script>if (x < 2) alert('<b>');</script>b",
         "a b"},
        {"comments dropped", "a<!-- <p>hidden</p> -->b<!---->c", "a b c"},
        {"the head dropped with its title taken",
         "<HEAD><meta charset=x><TITLE>Report</TITLE><style>x</style></HEAD>body", "Report\r\nbody"},
        {"only the first title", "<title>One</title><title>Two</title>x", "One\r\nTwo x"},
        {"a header element is not the head", "<header>top</header><p>text</p>", "top text"},
        {"leading blanks and line ends skipped", " \r\n\t <p>x</p>", "x"},
        {"one blank between runs, line ends kept", "a <b>b</b>\nc", "a b \nc"},
        {"no tags at all", "plain text", "plain text"},
        // Broken markup: what is left open ends the text there.
        {"script without its end", "before<script>var a = 1; after", "before"},
        {"tag without its >", "before<p class=x after", "before"},
        {"comment without its end", "a<!-- b c", "a"},
        {"title without its end", "<title>Unfinished", ""},
        {"head without its end, title inside still taken", "<head><title>T</title>x", "T\r\n"},
        {"stray > is text", "a > b", "a > b"},
        {"empty element", "<>x", "x"},
        {"multi-byte text passes through", "<p>Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac</p>", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac"},
    };
    for (const auto& c : cases) EXPECT_EQ(toText(c.html), c.text) << c.what;
}

// A null pointer counts as length 0 whatever length is given, so the 5 has no effect. A real
// pointer with length 0 must act the same and leave hasTitle() false.
TEST(HtmlText, NoTextGivesNoOutput) {
    HTML2Text none(nullptr, 5);
    EXPECT_EQ(none.text(), "");
    HTML2Text empty("<p>x</p>", 0);
    EXPECT_EQ(empty.text(), "");
    EXPECT_FALSE(empty.hasTitle());
}

// The converter goes by the length, not by a terminator: 13 bytes end after "cu", and the rest of
// the literal must not show up.
TEST(HtmlText, StopsAtTheGivenLength) {
    const char html[] = "<p>kept</p>cut off";
    HTML2Text t(html, std::strlen("<p>kept</p>cu"));
    EXPECT_EQ(t.text(), "kept cu");
    // The size 3 is spelled out because building the string from the literal alone would stop at
    // the NUL; that byte must pass through like other text.
    EXPECT_EQ(toText(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(HtmlText, TakesTheTitle) {
    // 25 is the length of the literal without its terminator: 7 for the opening tag, 9 for the
    // title, 8 for the closing tag and 1 for "x".
    HTML2Text t("<title>Invoice 7</title>x", 25);
    EXPECT_TRUE(t.hasTitle());
    EXPECT_EQ(t.title(), "Invoice 7");
}

// The answers hinge on complete markers: an opening "<b>" does not count but "<p>" does, and
// "</td>" counts just as part of "</b></td>".
TEST(HtmlText, LooksLikeHtml) {
    const struct {
        const char* text;
        bool html;
    } cases[] = {
        {"line one<BR>line two", true},   // capitals: the test is on a lower-case copy
        {"<b>bold but never closed", false},
        {"<B>bold</B>", true},
        {"<HTML><body>x", true},
        {"a</Span>", true},
        {"<p>para", true},
        {"x </td> y", false},
        {"</b></td>", true},
        {"if a < b and c > d", false},
        {"", false},
        {"plain text", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeHtml(c.text), c.html) << c.text;
    // Null cannot go through the std::string copy, so the function's own check must catch it.
    EXPECT_FALSE(looksLikeHtml(nullptr));
}

// The inputs differ in where the first "<" stands and what follows it. In "<p>x</p><html>" the
// first tag is no html tag, so the text is wrapped although one comes later.
TEST(HtmlText, AsHtmlDocument) {
    const struct {
        const char* text;
        const char* document;
    } cases[] = {
        {"<HTML><body>x</body></HTML>", "<HTML><body>x</body></HTML>"},  // passed on unchanged
        {"  <html>", "  <html>"},
        {"<b>bold</b>", "<html><b>bold</b></html>"},
        {"<htm", "<html><htm</html>"},              // fewer than five characters from the "<"
        {"<html", "<html"},                          // exactly five: unchanged
        {"text <html>", "text <html>"},              // the first "<" decides
        {"<p>x</p><html>", "<html><p>x</p><html></html>"},
        {"no tags", "<html>no tags</html>"},
        {"", "<html></html>"},
    };
    for (const auto& c : cases) EXPECT_EQ(asHtmlDocument(c.text), c.document) << c.text;
}

// Entities already present are not recognised: "&amp;" gains a second level, whereas "&#233;"
// stays. The row with a trailing "&" checks that the look at the next character stops at the end.
TEST(HtmlText, EscapesMergedValues) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"&#233;t&#xe9;", "&#233;t&#xe9;"},  // numeric references pass
        {"&amp;", "&amp;amp;"},
        {"trailing &", "trailing &amp;"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeHtmlText(c.text), c.escaped) << c.text;
}

// The page text's code page under Wine: the system's conversion installed
// behind the hook gives the scan's text.
#include "WindowsCodePage.h"

#include "PdfScan.h"
#include "testing/PageDocs.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace qm::render;

namespace {

struct Installed {
    Installed() { useWindowsCodePage(); }
    ~Installed() { setAnsiCodePage(nullptr); }
};

// The test prefix runs with the Western code page.
TEST(WindowsCodePage, TheSystemsAnsiCodePage) {
    ASSERT_EQ(GetACP(), 1252u);
    WindowsCodePage cp;
    struct Case {
        std::u16string wide;
        std::string ansi;
    } cases[] = {
        {u"\u20AC 5", "\x80 5"},
        {u"caf\u00E9", "caf\xE9"},
        {u"\u2212", "-"},          // no minus sign: the system's best fit
        {u"\u4E2D", "?"},          // none at all: the default character
        {std::u16string(u"a\0b", 3), "a"},
        {u"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp.fromWide(c.wide.data(), int(c.wide.size())), c.ansi);
        if (c.ansi != "?" && c.ansi != "-" && c.wide.find(u'\0') == std::u16string::npos)
            EXPECT_EQ(cp.toWide(c.ansi.data(), int(c.ansi.size())), c.wide);
    }
}

TEST(WindowsCodePage, PageTextThroughTheSystemsConversion) {
    Installed installed;
    TestDoc doc(contentDoc({"BT /F1 12 Tf 72 700 Td (\\200 caf\\351) Tj ET"},
                           "<< /Font << /F1 5 0 R >> >>",
                           {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}));
    PdfCache<PdfScan> cache(doc.get());
    PdfScan scan(&cache, nullptr);
    scan.page = doc->pages[0];
    scan.processPage(doc.page(0), false);
    const char* text = scan.textPage.getText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\x80 caf\xE9");
}

}  // namespace

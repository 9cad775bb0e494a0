/*
 * Checks the link rules on fixed addresses, without a browser. The tables pair an href with its
 * expected result and print the href on failure, so a broken case can be told from its neighbours.
 */
#include "LinkRules.h"

#include <gtest/gtest.h>

using namespace linkrules;

TEST(LinkRules, FrameColourAndBorderFollowStartColour) {
    const std::uint32_t start = 16644849;  // 0xFDFAF1, the option's default
    EXPECT_EQ(frameColor(start, 1), 16644849u + 1);
    EXPECT_EQ(frameColor(start, 2), 16644849u + 2);
    EXPECT_EQ(borderText(frameColor(start, 1)), "1px solid #fdfaf2");
    // Parts below 0x10 must keep their leading zero, or the colour would come out too short.
    EXPECT_EQ(borderText(0x0A0B0C), "1px solid #0a0b0c");
}

TEST(LinkRules, InternalMeansSamePageWithFragment) {
    // The page address has a fragment of its own, so the cases also prove that both sides are
    // compared without it.
    const std::string page = "http://example.org/docs/guide.html#intro";
    struct Case {
        const char* href;
        bool internal;
    } cases[] = {
        {"http://example.org/docs/guide.html#ch2", true},
        {"http://example.org/docs/other.html#ch2", false},
        {"http://example.org/docs/guide.html", false},
        // A longer address that merely begins with the page's is another page.
        {"http://example.org/docs/guide.html2#ch2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isInternal(page, c.href), c.internal) << c.href;
    // Without a page address nothing is internal, even a bare fragment.
    EXPECT_FALSE(isInternal("", "#top"));
}

// Covers the ways to fall outside the folder: a sibling whose name begins alike, another host,
// scheme or port. The written port 80 equals the default of http and so still counts as the same
// place.
TEST(LinkRules, RelativeWithinThePagesFolderOnly) {
    const std::string page = "http://example.org/docs/guide.html";
    struct Case {
        const char* href;
        const char* listed;
    } cases[] = {
        {"http://example.org/docs/img/a.html?x=1", "img/a.html?x=1"},
        {"http://example.org/docs/b.html", "b.html"},
        {"http://example.org/docsold/a.html", "http://example.org/docsold/a.html"},
        {"http://other.org/docs/b.html", "http://other.org/docs/b.html"},
        {"https://example.org/docs/b.html", "https://example.org/docs/b.html"},
        {"http://example.org:8080/docs/b.html", "http://example.org:8080/docs/b.html"},
        {"http://example.org:80/docs/b.html#s", "b.html#s"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(relativeHref(page, c.href), c.listed) << c.href;
}

TEST(LinkRules, SplitsAddressParts) {
    // Fills each part with a different value, so swapped fields would show; port 2121 also differs
    // from the ftp default of 21.
    UrlParts p = splitUrl("ftp://me:pw@host.example:2121/a/b.txt?q#f");
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.scheme, "ftp");
    EXPECT_EQ(p.user, "me");
    EXPECT_EQ(p.password, "pw");
    EXPECT_EQ(p.host, "host.example");
    EXPECT_EQ(p.port, 2121);
    EXPECT_EQ(p.path, "/a/b.txt");
    EXPECT_EQ(p.extra, "?q#f");
    EXPECT_FALSE(splitUrl("no address").valid);
    // One letter in the port rejects the whole address and not just the port.
    EXPECT_FALSE(splitUrl("http://host:12x/").valid);
}

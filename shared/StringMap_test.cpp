/*
 * Checks the option map's rules: case-blind names, numbers kept as text, gaps closed after a
 * removal, the size limit and refused names. Each test builds its own maps, so none relies on
 * another having run. Narrow and char16_t maps both appear, because letters fold differently in
 * the two.
 */
#include "StringMap.h"
#include "testing/DebugCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringMap, NamesIgnoreCaseAndKeepTheirSpelling) {
    BasicStringMap<char> m;
    EXPECT_TRUE(m.set("NextAction", "3"));
    EXPECT_STREQ(m.get("nextaction"), "3");
    EXPECT_TRUE(m.set("NEXTACTION", "1"));
    EXPECT_EQ(m.count(), 1);
    EXPECT_STREQ(m.keyAt(0), "NextAction");
    EXPECT_STREQ(m.valueAt(0), "1");
    EXPECT_EQ(m.get("Next"), nullptr);
    EXPECT_EQ(m.get(nullptr), nullptr);

    // Only wide text folds Latin-1 letters: 0xC9 lies between 0xC0 and 0xDE, so it becomes 0xE9
    // and the two spellings match.
    BasicStringMap<char16_t> w;
    w.set(u"\u00c9t\u00e9", u"x");
    EXPECT_NE(w.get(u"\u00e9T\u00c9"), nullptr);
}

TEST(StringMap, IntegersAsDecimalText) {
    BasicStringMap<char16_t> m;
    m.setInt(u"sd_permissionFlags", -64);
    EXPECT_EQ(std::u16string(m.get(u"sd_permissionFlags")), u"-64");
    EXPECT_EQ(m.getInt(u"SD_PERMISSIONFLAGS"), -64);
    m.set(u"imageDPI", u"300dpi");
    EXPECT_EQ(m.getInt(u"imageDPI"), 300);
    m.set(u"watermark", u"draft");
    // Zero stands for text that is no number as well as for a missing name; a caller that must
    // tell them apart needs get().
    EXPECT_EQ(m.getInt(u"watermark"), 0);
    EXPECT_EQ(m.getInt(u"missing"), 0);
}

TEST(StringMap, RemoveMovesLaterSlotsDown) {
    BasicStringMap<char> m;
    m.set("a", "1");
    m.set("b", "2");
    m.set("c", "3");
    m.remove("B");
    ASSERT_EQ(m.count(), 2);
    EXPECT_STREQ(m.keyAt(1), "c");
    m.remove("missing");
    EXPECT_EQ(m.count(), 2);
    EXPECT_EQ(m.keyAt(2), nullptr);
    EXPECT_EQ(m.valueAt(-1), nullptr);
    m.clear();
    EXPECT_EQ(m.count(), 0);
}

TEST(StringMap, FullMapRefusesNewNamesAndSaysWhich) {
    DebugCapture debug;
    BasicStringMap<char> m;
    // Fills exactly kSlots pairs, opt0 to opt189, so the next new name is the first one refused.
    for (int i = 0; i < 190; ++i) ASSERT_TRUE(m.set(("opt" + std::to_string(i)).c_str(), "v"));
    EXPECT_FALSE(m.set("opt190", "v"));
    EXPECT_FALSE(m.set("other", "v"));
    EXPECT_EQ(m.count(), 190);
    EXPECT_TRUE(m.set("OPT5", "changed"));  // existing names still change
    EXPECT_STREQ(m.get("opt5"), "changed");
    const std::string& out = DebugCapture::text();
    EXPECT_EQ(out.find("Help!! too many parms \n"), 0u);
    EXPECT_NE(out.find("dropped option opt190\n"), std::string::npos);
    EXPECT_NE(out.find("dropped option other\n"), std::string::npos);
    // One removal brings the count from 190 to 189, so the name refused above now fits.
    m.remove("opt0");
    EXPECT_TRUE(m.set("other", "v"));
}

TEST(StringMap, EmptyNamesAreRefused) {
    BasicStringMap<char> m;
    EXPECT_FALSE(m.set("", "v"));
    EXPECT_FALSE(m.set(nullptr, "v"));
    EXPECT_TRUE(m.set("x", nullptr));
    EXPECT_STREQ(m.get("x"), "");
    EXPECT_EQ(m.count(), 1);
}

/*
 * Checks the option text formats on strings in memory: splitting a section into pairs, the export
 * and password tables, and the driver configuration text with its bytes. The expected strings also
 * fix the order of the output and what is left out.
 */
#include "OptionFormats.h"
#include "testing/DebugCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(OptionFormats, IniSectionLines) {
    struct Case {
        std::string section;  // lines separated by '|'
        std::string pairs;    // name=value;... of what is kept
    } cases[] = {
        {"jpegImageQuality=90|EmailSubject=|NextAction=1", "jpegImageQuality=90;NextAction=1;"},
        {"noequals|=value|a=b=c", "a=b=c;"},
        {"ExecCmdLine=\"c:\\x y\\p.exe\" %s", "ExecCmdLine=\"c:\\x y\\p.exe\" %s;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string buf = c.section;
        for (char& ch : buf)
            if (ch == '|') ch = '\0';
        // Taken before the two closing zeros are added, so the parser must stop at the count.
        std::size_t length = buf.size();
        buf.push_back('\0');
        buf.push_back('\0');
        std::string got;
        for (auto& p : parseIniSection(buf.data(), length)) got += p.first + "=" + p.second + ";";
        EXPECT_EQ(got, c.pairs) << c.section;
    }
    // A buffer whose count stops inside a line keeps only what was counted.
    const char cut[] = "a=1\0b=2";
    // Six characters cover "a=1", its zero and "b=".
    auto pairs = parseIniSection(cut, 6);
    ASSERT_EQ(pairs.size(), 1u);  // "b=" has no value left
    EXPECT_EQ(pairs[0].first, "a");
    // Ch is named because it cannot be deduced from nullptr.
    EXPECT_EQ(parseIniSection<char>(nullptr, 10).size(), 0u);
}

TEST(OptionFormats, ExportTable) {
    EXPECT_EQ(kIniExportNameCount, 62);
    EXPECT_STREQ(kIniExportNames[0], "NextAction");
    EXPECT_STREQ(kIniExportNames[16], "sd_enabled");
    EXPECT_STREQ(kIniExportNames[61], "EmbedFilesList");
    EXPECT_TRUE(isPasswordOption("SD_UP"));
    EXPECT_TRUE(isPasswordOption(u"sd_op"));
    EXPECT_TRUE(isPasswordOption("EmailSmtpPass"));
    EXPECT_FALSE(isPasswordOption("sd_enabled"));
}

TEST(OptionFormats, DriverConfigText) {
    DebugCapture debug;
    BasicStringMap<char16_t> m;
    m.set(u"imageDPI", u"300");
    m.set(u"NextAction", u"3");
    m.set(u"resolution", u"");
    m.set(u"watermark", u"Draft \u00e9");
    m.set(u"watermarkFontName", u"A&B=1");
    m.set(u"jpegImageQuality", u"75");
    std::u16string text = driverConfigText(m);
    // NextAction is not a driver name, resolution is empty and the font name holds "&", so three
    // of the six pairs remain, in the order they were set.
    EXPECT_EQ(text, u"imageDPI=300&watermark=Draft \u00e9&jpegImageQuality=75&");
    EXPECT_NE(DebugCapture::text().find("watermarkFontName holds '&'"), std::string::npos);
    std::string bytes = utf16leBytes(u"a=\u00e9&");
    // The length is given because the text contains zeros: four units make eight bytes.
    EXPECT_EQ(bytes, std::string("a\0=\0\xe9\0&\0", 8));
    EXPECT_EQ(driverConfigText(BasicStringMap<char16_t>()), u"");
    BasicStringMap<char16_t> otherCase;
    otherCase.set(u"IMAGEDPI", u"300");
    EXPECT_EQ(driverConfigText(otherCase), u"");
}

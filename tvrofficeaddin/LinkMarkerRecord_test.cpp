/*
 * Checks the record layout byte by byte for both kinds of link, then the limits of sizes and
 * lengths, the text form and the rewriting of targets. Expected bytes are spelled out or worked
 * out here and not taken from the builder, so a change of layout shows up as a failure.
 */
#include "LinkMarkerRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace addin {
namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// Fractions are dropped, not rounded: 57.9 gives 57, which is 39 in hex, and 11.5 gives 11.
TEST(LinkMarkerRecord, UrlRecordByteExact) {
    LinkTarget link;
    link.width = 57.9f;
    link.height = 11.5f;
    link.target = "http://a.b";  // 10 characters
    link.page = 7;               // ignored for a URL
    std::vector<uint8_t> r = buildLinkMarkerRecord(link);
    ASSERT_EQ(r.size(), 31u);
    EXPECT_EQ(hex(r),
              "1f00"          // size 31
              "0000"          // reserved
              "addeafde"      // magic 0xDEAFDEAD
              "3900"          // width 57
              "0b00"          // height 11
              "0000"          // page: 0 for a URL
              "0200"          // kind 2
              "687474703a2f2f612e62"  // the target
              "00" "00000000");
}

// -12.7 is cut to -12, whose low 16 bits are FFF4, stored as f4 ff. The 13 characters of text are
// padded to a 32-byte field, and four zero bytes complete the 52.
TEST(LinkMarkerRecord, PositionRecordByteExact) {
    LinkTarget link;
    link.width = 30;
    link.height = -12.7f;
    link.page = 2;
    link.x = 72.9f;
    link.y = 700.2f;
    std::vector<uint8_t> r = buildLinkMarkerRecord(link);
    ASSERT_EQ(r.size(), 52u);
    std::string text = "/XYZ 72 700 0";
    std::string field = hex(std::vector<uint8_t>(text.begin(), text.end())) + std::string((32 - text.size()) * 2, '0');
    EXPECT_EQ(hex(r), "3400" "0000" "addeafde" "1e00" "f4ff" "0200" "0100" + field + "00000000");
}

// 70000 does not fit 16 bits and keeps 70000 - 65536 = 4464. The text is read as a C string, so
// this also relies on the NUL after it.
TEST(LinkMarkerRecord, NegativePositionAndExtremeSizes) {
    LinkTarget link;
    link.x = -3.9f;
    link.y = 1e12f;  // pinned, not undefined
    link.width = 70000.0f;  // low 16 bits of 70000
    std::vector<uint8_t> r = buildLinkMarkerRecord(link);
    ASSERT_EQ(r.size(), 52u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[16])), "/XYZ -3 2147483647 0");
    EXPECT_EQ(r[8] | (r[9] << 8), 70000 & 0xFFFF);
    EXPECT_EQ(r[51], 0);
}

// Every target length the size field can hold gives size = length + 21 and
// the same layout; one more is refused rather than wrapping the size.
TEST(LinkMarkerRecord, EveryLengthTheSizeFieldHolds) {
    // The letter changes with the length. A failed ASSERT leaves only this lambda, so the
    // remaining lengths are still tried.
    auto check = [](std::size_t n) {
        LinkTarget link;
        link.target.assign(n, 'a' + static_cast<char>(n % 26));
        std::vector<uint8_t> r = buildLinkMarkerRecord(link);
        ASSERT_EQ(r.size(), n + 21) << n;
        EXPECT_EQ(std::size_t(r[0] | (r[1] << 8)), n + 21) << n;
        EXPECT_EQ(r[14], 2) << n;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[16]), n), link.target) << n;
        for (std::size_t i = 16 + n; i < r.size(); ++i) ASSERT_EQ(r[i], 0) << n << " at " << i;
    };
    // Starts at 1 because an empty target would give a position record. The range passes length
    // 235, where the size reaches 256 and first needs the high byte.
    for (std::size_t n = 1; n <= 600; ++n) check(n);
    for (std::size_t n = 65000; n <= kMaxLinkTargetLength; ++n) check(n);
    EXPECT_EQ(kMaxLinkTargetLength, 65514u);
    LinkTarget tooLong;
    tooLong.target.assign(kMaxLinkTargetLength + 1, 'x');
    EXPECT_TRUE(buildLinkMarkerRecord(tooLong).empty());
}

// The 31 bytes become 62 digits after the 11 characters of the prefix, 73 in all.
TEST(LinkMarkerRecord, TextModeIsPrefixAndUpperCaseHex) {
    LinkTarget link;
    link.target = "http://a.b";
    std::vector<uint8_t> r = buildLinkMarkerRecord(link);
    std::string text = linkMarkerText(r);
    EXPECT_EQ(text, "#_>ADF;;==@1F000000ADDEAFDE000000000000020068747470"
                    "3A2F2F612E620000000000");
    EXPECT_EQ(text.size(), 11 + 2 * r.size());
}

TEST(LinkMarkerRecord, TargetNormalisation) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:\\docs\\a b.pdf", "file://c:/docs/a b.pdf"},
        {"\\\\server\\share\\x.doc", "file:////server/share/x.doc"},
        {"http://x\\y", "http://x/y"},
        {"ab", "ab"},
        {"\\\\", "\\\\"},
        {"c:\\", "file://c:/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normaliseLinkTarget(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace addin

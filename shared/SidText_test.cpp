#include "SidText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> sid(const unsigned char authority[6], std::vector<unsigned long> subs) {
    std::vector<unsigned char> b = {1, static_cast<unsigned char>(subs.size())};
    b.insert(b.end(), authority, authority + 6);
    for (unsigned long s : subs)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(s >> (8 * k)));
    return b;
}

}  // namespace

TEST(SidText, Forms) {
    const unsigned char nt[6] = {0, 0, 0, 0, 0, 5};
    const unsigned char world[6] = {0, 0, 0, 0, 0, 1};
    const unsigned char big[6] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
    const unsigned char midHigh[6] = {0, 1, 0, 0, 0, 0};
    const unsigned char low32[6] = {0, 0, 0xff, 0xff, 0xff, 0xff};
    struct Case {
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {sid(nt, {21, 1, 2, 3, 1000}), "S-1-5-21-1-2-3-1000"},
        {sid(world, {0}), "S-1-1-0"},
        {sid(nt, {}), "S-1-5"},
        {sid(big, {7}), "S-1-0x123456789abc-7"},
        {sid(midHigh, {1}), "S-1-0x000100000000-1"},
        {sid(low32, {4294967295ul}), "S-1-4294967295-4294967295"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(sidBytesToText(c.bytes.data(), c.bytes.size(), out)) << c.text;
        EXPECT_EQ(out, c.text);
        EXPECT_LE(out.size() + 1, sidTextNeededLength(sidSubAuthorityCount(c.bytes.data())));
    }
    // The longest SID still fits the promised length.
    std::vector<unsigned long> fifteen(15, 4294967295ul);
    std::vector<unsigned char> longest = sid(big, fifteen);
    std::string out;
    ASSERT_TRUE(sidBytesToText(longest.data(), longest.size(), out));
    EXPECT_LE(out.size() + 1, sidTextNeededLength(15));
}

TEST(SidText, InvalidSids) {
    const unsigned char nt[6] = {0, 0, 0, 0, 0, 5};
    std::vector<unsigned char> good = sid(nt, {21, 1000});
    std::string out = "x";
    std::vector<unsigned char> badRevision = good;
    badRevision[0] = 2;
    EXPECT_FALSE(sidBytesToText(badRevision.data(), badRevision.size(), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(sidBytesToText(good.data(), good.size() - 1, out));  // cut short
    std::vector<unsigned char> tooMany = good;
    tooMany[1] = 16;
    tooMany.resize(8 + 4 * 16);
    EXPECT_FALSE(sidBytesToText(tooMany.data(), tooMany.size(), out));
    EXPECT_FALSE(sidBytesToText(nullptr, 0, out));
    EXPECT_FALSE(sidBytesToText(good.data(), 7, out));
}

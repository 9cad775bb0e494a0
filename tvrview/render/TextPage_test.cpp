/*
 * Checks how a page's placed strings are joined into one text: where a line breaks, where a blank
 * goes between two pieces, and which string an offset leads back to. The table and offset tests go
 * through TextPage, some with strings added out of reading order, and compare its text and offsets
 * with fixed results. The last test skips the page and calls readingOrder directly on random
 * places, so it checks rules instead of fixed results.
 */
#include "TextPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace qm::render;

namespace {

// Width counts along x from the piece's x: a piece at 10 with width 30 ends at 40, so one at 50
// leaves a gap of 10 and one at 42 a gap of 2.
struct Piece {
    double x, y, size, width;
    const char* text;
};

// Adds the pieces in the order given, which the offset test relies on when it picks strings by
// index; the page takes over each string.
void fill(TextPage& page, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) {
        std::unique_ptr<TextString> s(new TextString());
        s->x = p.x, s->y = p.y, s->size = p.size, s->width = p.width, s->text = p.text;
        page.add(std::move(s));
    }
}

std::string joined(const std::vector<Piece>& pieces) {
    TextPage page;
    fill(page, pieces);
    const char* t = page.getText();
    // A null text becomes a marker, since a std::string can't be built from a null pointer; the
    // copy is made while the page still exists.
    return t ? t : "<none>";
}

TEST(TextPageJoin, LinesBlanksAndReadingOrder) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        const char* expected;
    } cases[] = {
        {"20 units lower at size 12: a new line", {{10, 700, 12, 30, "one"}, {10, 680, 12, 30, "two"}}, "one\ntwo"},
        {"697 against 700 at size 12: one line, by x",
         {{100, 697, 12, 30, "right"}, {10, 700, 12, 30, "left"}},
         "left right"},
        {"a 10-unit gap: a blank", {{10, 700, 12, 30, "a"}, {50, 700, 12, 30, "b"}}, "a b"},
        {"a gap of 2 units: none", {{10, 700, 12, 30, "a"}, {42, 700, 12, 30, "b"}}, "ab"},
        {"just over 2 units: a blank", {{10, 700, 12, 30, "a"}, {42.01, 700, 12, 30, "b"}}, "a b"},
        {"overlapping pieces: none", {{10, 700, 12, 30, "a"}, {20, 700, 12, 30, "b"}}, "ab"},
        {"lines from the top down", {{10, 100, 10, 5, "c"}, {10, 700, 10, 5, "a"}, {10, 400, 10, 5, "b"}},
         "a\nb\nc"},
        {"half the smaller size decides: 6 lower at sizes 12 and 20 is one line",
         {{10, 706, 20, 5, "a"}, {30, 700, 12, 5, "b"}},
         "a b"},
        {"6.5 lower at sizes 12 and 20 is two", {{10, 706.5, 20, 5, "a"}, {30, 700, 12, 5, "b"}}, "a\nb"},
        {"equal places keep the order shown", {{10, 700, 12, 0, "x"}, {10, 700, 12, 0, "y"}, {10, 700, 12, 0, "z"}},
         "xyz"},
        {"strings without text take no room", {{10, 700, 12, 0, ""}, {10, 680, 12, 0, "b"}}, "\nb"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the label tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(joined(c.pieces), c.expected) << c.what;
}

TEST(TextPageJoin, APageWithoutStringsHasNoText) {
    TextPage page;
    EXPECT_EQ(page.getText(), nullptr);
    EXPECT_TRUE(page.offsets.empty());
}

TEST(TextPageJoin, EveryOffsetPointsAtTheStringWhoseTextStartsThere) {
    TextPage page;
    // Given out of reading order: hello fills 0 to 4, a blank 5, world 6 to 10 and line breaks 11
    // and 12, so x starts at 13.
    fill(page, {{100, 700, 12, 20, "world"}, {10, 700, 12, 20, "hello"}, {10, 680, 12, 20, ""}, {10, 660, 12, 20, "x"}});
    std::string text = page.getText();
    ASSERT_EQ(text, "hello world\n\nx");
    ASSERT_EQ(page.offsets.size(), 3u) << "the empty string has no entry";
    for (const auto& e : page.offsets) EXPECT_EQ(text.compare(e.first, e.second->text.size(), e.second->text), 0);
    EXPECT_EQ(page.offsets.at(0), page.strings[1].get());
    EXPECT_EQ(page.offsets.at(6), page.strings[0].get());
    EXPECT_EQ(page.offsets.at(13), page.strings[3].get());
    // A second join gives the same text and map, not twice as much.
    EXPECT_EQ(std::string(page.getText()), text);
    EXPECT_EQ(page.offsets.size(), 3u);

    page.clear();
    EXPECT_TRUE(page.strings.empty());
    EXPECT_TRUE(page.offsets.empty());
    EXPECT_EQ(page.getText(), nullptr);
}

// Strings at random places (also NaN, infinities and clashing sizes): the
// order is a permutation of them, equal places keep the order shown, and
// the lines it reports run from the top down.
TEST(TextPageReadingOrder, AnyPlacesGiveAPermutationInShownOrderWithinEqualPlaces) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coarse(0, 6);
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 0, 12, 700};
    for (int round = 0; round < 200; ++round) {
        std::vector<std::unique_ptr<TextString>> strings;
        // Grows from 1 to 60 strings, then starts over. The coarse grid has 7 x 7 = 49 places, so
        // the fullest rounds must hold strings at equal places.
        int n = 1 + round % 60;
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<TextString> s(new TextString());
            s->x = round % 5 == 0 ? odd[coarse(random) % 6] : coarse(random) * 10;
            s->y = round % 7 == 0 ? odd[coarse(random) % 6] : coarse(random) * 5;
            s->size = coarse(random) * 4;
            // The text is the string's shown index, which the checks read back to count and
            // compare strings.
            s->text = std::to_string(i);
            strings.push_back(std::move(s));
        }
        std::vector<PlacedString> order = readingOrder(strings);
        ASSERT_EQ(order.size(), strings.size());
        std::vector<int> seen(size_t(n), 0);
        for (size_t k = 0; k < order.size(); ++k) {
            ++seen[size_t(std::stoi(order[k].string->text))];
            if (k == 0) continue;
            ASSERT_LE(order[k - 1].line, order[k].line);
            const TextString* a = order[k - 1].string;
            const TextString* b = order[k].string;
            // NaN never equals itself, so two NaN coordinates need their own test to count as
            // equal.
            bool samePlace = (a->x == b->x || (std::isnan(a->x) && std::isnan(b->x))) &&
                             (a->y == b->y || (std::isnan(a->y) && std::isnan(b->y)));
            if (samePlace && order[k - 1].line == order[k].line)
                EXPECT_LT(std::stoi(a->text), std::stoi(b->text)) << "round " << round;
        }
        for (int c : seen) ASSERT_EQ(c, 1);
    }
}

}  // namespace

// The graphics and text state as the records change it, seen at the stroke
// ("S") that ends each content.
#include "GfxState.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qm::render;

namespace {

// One content stream and the checks on the parameter set and stack depth recorded at its S. A
// check that does not care about nesting leaves the depth unnamed.
struct StateCase {
    const char* content;
    std::function<void(const GfxStateParms&, int depth)> check;
};

// Compares as many elements as `want` holds, so `m` must have at least that many. The index has
// already moved on when a failure message is built, hence the i - 1.
void expectMatrix(const double* m, std::initializer_list<double> want, const char* what) {
    int i = 0;
    for (double w : want) EXPECT_DOUBLE_EQ(m[i++], w) << what << " element " << i - 1;
}

// Alpha is expected to be 1 throughout: the defaults have it and each colour operator writes it
// again.
void expectColour(const double* c, double r, double g, double b, const char* what) {
    EXPECT_DOUBLE_EQ(c[0], r) << what;
    EXPECT_DOUBLE_EQ(c[1], g) << what;
    EXPECT_DOUBLE_EQ(c[2], b) << what;
    EXPECT_DOUBLE_EQ(c[3], 1) << what;
}

TEST(GfxState, TheRecordsChangeTheStateAsTheOperatorsSay) {
    const StateCase cases[] = {
        {"S", [](const GfxStateParms& p, int depth) {
             // The default set counts as one, so a content without q is at depth 1, not 0.
             EXPECT_EQ(depth, 1);
             expectMatrix(p.ctm, {1, 0, 0, 1, 0, 0}, "ctm");
             expectColour(p.fill, 0, 0, 0, "fill");
             EXPECT_EQ(p.lineWidth, 1.0);
             EXPECT_EQ(p.miterLimit, 4.0);
             EXPECT_EQ(p.horizontalScaling, 1.0);
             EXPECT_TRUE(p.dash.empty());
         }},
        {"q q 1 0 0 rg q Q S", [](const GfxStateParms& p, int depth) {
             // Three q and one Q on top of the default set: 1 + 3 - 1 = 3. The red was set before
             // the third q, so it belongs to the set that the Q uncovers and must survive it.
             EXPECT_EQ(depth, 3);
             expectColour(p.fill, 1, 0, 0, "fill");
         }},
        {"q 1 0 0 rg Q S", [](const GfxStateParms& p, int) { expectColour(p.fill, 0, 0, 0, "fill after Q"); }},
        // A Q with one set on the stack leaves it in place.
        {"0.5 g Q Q S", [](const GfxStateParms& p, int depth) {
             EXPECT_EQ(depth, 1);
             // Neither Q may swap the remaining set for a fresh one, so the gray set before them
             // is still there.
             expectColour(p.fill, 0.5, 0.5, 0.5, "fill");
         }},
        // cm: the new transform applies first.
        {"2 0 0 2 0 0 cm 1 0 0 1 10 20 cm S",
         [](const GfxStateParms& p, int) { expectMatrix(p.ctm, {2, 0, 0, 2, 20, 40}, "ctm"); }},
        {"0 1 -1 0 0 0 cm 1 0 0 1 5 0 cm S",
         [](const GfxStateParms& p, int) { expectMatrix(p.ctm, {0, 1, -1, 0, 0, 5}, "ctm"); }},
        {"0.2 g 0.7 G S", [](const GfxStateParms& p, int) {
             // The lower-case operator touches only the fill and the upper-case one only the
             // stroke; different values show up a mix-up.
             expectColour(p.fill, 0.2, 0.2, 0.2, "fill");
             expectColour(p.stroke, 0.7, 0.7, 0.7, "stroke");
         }},
        {"0.1 0.2 0.3 rg 0.4 0.5 0.6 RG S", [](const GfxStateParms& p, int) {
             expectColour(p.fill, 0.1, 0.2, 0.3, "fill");
             expectColour(p.stroke, 0.4, 0.5, 0.6, "stroke");
         }},
        // Each channel 1 - (k + (1 - k) x component).
        {"0 1 0 0 k 0.5 0 0 0.5 K S", [](const GfxStateParms& p, int) {
             expectColour(p.fill, 1, 0, 1, "fill");
             // Red is 1 - (0.5 + 0.5 x 0.5) = 0.25; green and blue have no ink of their own and
             // get 1 - 0.5 = 0.5.
             expectColour(p.stroke, 0.25, 0.5, 0.5, "stroke");
         }},
        {"0 0 0 1 k S", [](const GfxStateParms& p, int) { expectColour(p.fill, 0, 0, 0, "fill"); }},
        {"5 w 1 J 1 j 10 M [3 2] 1 d S", [](const GfxStateParms& p, int) {
             EXPECT_EQ(p.lineWidth, 5);
             EXPECT_EQ(p.lineCap, 2);   // round
             EXPECT_EQ(p.lineJoin, 2);  // round
             EXPECT_EQ(p.miterLimit, 10);
             EXPECT_EQ(p.dash, (std::vector<double>{3, 2}));
             EXPECT_EQ(p.dashPhase, 1);
         }},
        {"2 J 2 j S", [](const GfxStateParms& p, int) {
             EXPECT_EQ(p.lineCap, 1);   // square
             EXPECT_EQ(p.lineJoin, 3);  // bevel
         }},
        {"0.6 J 1.4 j S", [](const GfxStateParms& p, int) {
             // 0.6 + 0.5 = 1.1 and 1.4 + 0.5 = 1.9 both truncate to 1, the PDF number for round,
             // which is stored as 2.
             EXPECT_EQ(p.lineCap, 2);
             EXPECT_EQ(p.lineJoin, 2);
         }},
        {"7 J 0 j S", [](const GfxStateParms& p, int) {
             // 7 is no known cap and is stored as butt, not kept or clamped to the nearest style.
             EXPECT_EQ(p.lineCap, 0);
             EXPECT_EQ(p.lineJoin, 0);
         }},
        {"[3 2] 1 d q [] 0 d Q S", [](const GfxStateParms& p, int) { EXPECT_EQ(p.dash.size(), 2u); }},
        {"BT 2 0 0 2 100 100 Tm 10 20 Td S", [](const GfxStateParms& p, int) {
             // The offset passes through the matrix: 10 x 2 + 100 = 120 and 20 x 2 + 100 = 140,
             // while lineX and lineY keep the unscaled operands.
             EXPECT_EQ(p.textOriginX, 120);
             EXPECT_EQ(p.textOriginY, 140);
             EXPECT_EQ(p.lineX, 10);
             EXPECT_EQ(p.lineY, 20);
         }},
        {"BT 1 0 0 1 50 700 Tm 10 20 Td 5 0 0 5 0 0 Tm S", [](const GfxStateParms& p, int) {
             // The second Tm must drop the offset of the earlier Td; if it stayed, the origin
             // would be at 10 x 5 = 50.
             EXPECT_EQ(p.lineX, 0);
             EXPECT_EQ(p.textOriginX, 0);
             expectMatrix(p.tm, {5, 0, 0, 5, 0, 0}, "tm");
         }},
        {"BT 1 0 0 1 0 700 Tm 5 -12 TD T* S", [](const GfxStateParms& p, int) {
             // TD stores the negated -12 as leading and moves down 12; T* moves down 12 more,
             // giving a lineY of -24 and an origin of 700 - 24 = 676. The x offset of 5 is kept.
             EXPECT_EQ(p.leading, 12);
             EXPECT_EQ(p.lineY, -24);
             EXPECT_EQ(p.textOriginX, 5);
             EXPECT_EQ(p.textOriginY, 676);
         }},
        // BT clears the leading: T* after the next BT moves by 0.
        {"BT 14 TL T* ET BT T* S", [](const GfxStateParms& p, int) {
             EXPECT_EQ(p.leading, 0);
             EXPECT_EQ(p.lineY, 0);
         }},
        {"BT 14 TL T* S", [](const GfxStateParms& p, int) { EXPECT_EQ(p.lineY, -14); }},
        {"BT 1 0 0 1 9 9 Tm 3 3 Td BT S", [](const GfxStateParms& p, int) {
             // A second BT starts over even without an ET between: matrix, offset and origin,
             // which stood at 9 + 3 = 12, all return to their defaults.
             expectMatrix(p.tm, {1, 0, 0, 1, 0, 0}, "tm");
             EXPECT_EQ(p.textOriginX, 0);
             EXPECT_EQ(p.lineX, 0);
         }},
        // Two TJ numbers: the second replaces the first.
        {"BT [(a) 100 -250] TJ S", [](const GfxStateParms& p, int) { EXPECT_DOUBLE_EQ(p.pendingAdjust, -0.25); }},
        {"1.5 Tc 2 Tw 3 Ts 50 Tz 2.6 Tr 7 TL /F1 9 Tf S", [](const GfxStateParms& p, int) {
             // These operators run outside a text object here, and their values must be stored all
             // the same.
             EXPECT_EQ(p.charSpacing, 1.5);
             EXPECT_EQ(p.wordSpacing, 2);
             EXPECT_EQ(p.rise, 3);
             EXPECT_DOUBLE_EQ(p.horizontalScaling, 0.5);
             // 2.6 + 0.5 = 3.1 truncates to 3.
             EXPECT_EQ(p.renderMode, 3);
             EXPECT_EQ(p.leading, 7);
             EXPECT_STREQ(p.fontName, "/F1");
             EXPECT_EQ(p.fontSize, 9);
         }},
        {"q /F2 8 Tf Q S", [](const GfxStateParms& p, int) { EXPECT_STREQ(p.fontName, ""); }},
    };
    for (const StateCase& c : cases) {
        Replayer<> r(contentDoc({c.content}));
        r.run();
        // Stops the whole test on a mismatch, since the checks below index snapshot 0. The trace
        // is not set yet, so the content is added to the message by hand.
        ASSERT_EQ(r.target.snapshots.size(), 1u) << c.content;
        SCOPED_TRACE(c.content);
        c.check(r.target.snapshots[0].parms, r.target.snapshots[0].depth);
    }
}

// The first page ends with two q unclosed and its text object open, after changing matrix, colour,
// line width, leading and font; the second only strokes, so it shows what it started with.
TEST(GfxState, NothingCarriesFromOnePageToTheNext) {
    Replayer<> r(pagesDoc({"/Contents 5 0 R", "/Contents 6 0 R"},
                          {streamObject("", "q q 2 0 0 2 0 0 cm 1 0 0 rg 5 w BT 9 TL /F1 3 Tf S"),
                           streamObject("", "S")}));
    r.run(0);
    // Looked at before the second page runs, which shows that the clean-up comes at the end of a
    // page and not just at the start of the next.
    EXPECT_EQ(r.target.state.depth(), 1);
    EXPECT_EQ(r.target.state.resources, nullptr);
    r.run(1);
    // Snapshots pile up across runs: index 0 is the first page's S, index 1 the second's.
    const GfxStateParms& p = r.target.snapshots[1].parms;
    EXPECT_EQ(r.target.snapshots[1].depth, 1);
    expectMatrix(p.ctm, {1, 0, 0, 1, 0, 0}, "ctm");
    expectColour(p.fill, 0, 0, 0, "fill");
    EXPECT_EQ(p.lineWidth, 1);
    EXPECT_STREQ(p.fontName, "");
}

TEST(GfxState, AnEmptyStackIsAnError) {
    GfxState s;
    // The stack is public, so the test can force a state that restore() itself never produces, as
    // it keeps the last set.
    s.stack.clear();
    expectEx([&] { s.save(); }, "no parms on stack!!", 53);
    expectEx([&] { s.restore(); }, "no parms on stack!!", 53);
    // reset() does not go through top(), so it works on an empty stack and makes the state usable
    // again.
    s.reset();
    EXPECT_EQ(s.depth(), 1);
    s.setFillRgb(0.1, 0.2, 0.3);
    expectColour(s.top().fill, 0.1, 0.2, 0.3, "the view's own colour");
}

}  // namespace

#include "RecordReplay.h"

#include "testing/DibBytes.h"
#include "testing/EmitterDoc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

using testing_dib::Bytes;
using testing_dib::record;

// A reference context that notes what it was asked; its position and path
// are set by the test.
class NotingReference : public RecordReference {
public:
    void play(const unsigned char* r) override {
        played.push_back(emrType(r));
        if (emrType(r) == kEmrLineTo) positionNow = {emrI32(r, 8), emrI32(r, 12)};
    }
    EmfPoint position() override { return positionNow; }
    Mapping mapping() override { return Mapping(); }
    ClipReadback clip() override { return ClipReadback(); }
    void path(std::vector<EmfPoint>* points, std::vector<unsigned char>* types) override {
        *points = pathPoints;
        *types = pathTypes;
    }
    bool figurePath(const unsigned char*, bool, EmfPoint, std::vector<EmfPoint>*, std::vector<unsigned char>*) override {
        return false;
    }
    void startObjects(size_t n) override { slots = n; }
    int screenDpiY() override { return 96; }
    void restoreLevel(int) override {}
    std::u16string ansiText(const char* bytes, size_t n) override { return std::u16string(bytes, bytes + n); }
    std::unique_ptr<GfxFont> recordFont(const unsigned char*) override { return nullptr; }
    std::unique_ptr<GfxFont> faceFont(const char*, long) override { return nullptr; }

    std::vector<uint32_t> played;
    EmfPoint positionNow = {0, 0};
    std::vector<EmfPoint> pathPoints;
    std::vector<unsigned char> pathTypes;
    size_t slots = 0;
};

Bytes header(uint32_t slots) {
    Bytes r(kEmrHeaderMinSize, 0);
    r[0] = kEmrHeader;
    r[4] = kEmrHeaderMinSize;
    // nBytes 65536 (its low word 0), then nHandles: the table's size is the
    // handle count, whatever the metafile's length.
    r[50] = 1;
    r[56] = static_cast<unsigned char>(slots);
    return r;
}

// The records one after the other, and a walk over them.
struct Walk {
    EmitterDoc doc;
    NotingReference reference;
    RecordReplay replay;
    Bytes metafile;
    std::vector<bool> results;

    explicit Walk(const std::vector<Bytes>& records, const std::function<void(NotingReference&)>& setUp = nullptr) {
        if (setUp) setUp(reference);
        for (const Bytes& r : records) metafile.insert(metafile.end(), r.begin(), r.end());
        replay.gfx = &doc.g;
        replay.reference = &reference;
        replay.beginWalk(metafile.size());
        for (size_t at = 0; at < metafile.size();) {
            const unsigned char* r = metafile.data() + at;
            results.push_back(playRecord(&replay, r));
            if (!results.back()) break;
            at += emrSize(r);
        }
    }
};

TEST(RecordReplay, TheWalkBeginsAtAHeaderSkipsWhatItCannotPlayAndEndsAtTheEnd) {
    // No header first: the walk ends at once, nothing played.
    Walk noHeader({record(kEmrRectangle, {0, 0, 10, 10})});
    EXPECT_EQ(noHeader.results, std::vector<bool>{false});
    EXPECT_TRUE(noHeader.reference.played.empty());

    Bytes overlong = record(kEmrRectangle, {0, 0, 10, 10});
    overlong[4] = 200;  // its size runs past the metafile
    Walk w({header(5),
            record(200, {}),                     // a type the engine has no row for
            record(kEmrPolyline, {0, 0, 0, 0, 9, 1, 2}),  // nine points in a record of one
            record(kEmrRectangle, {0, 0, 10, 10}),
            overlong});
    EXPECT_EQ(w.results, (std::vector<bool>{true, true, true, true, false}));
    // Only the header and the rectangle reached the reference and the PDF side.
    EXPECT_EQ(w.reference.played, (std::vector<uint32_t>{kEmrHeader, kEmrRectangle}));
    EXPECT_EQ(w.reference.slots, 5u);
    EXPECT_EQ(w.replay.objectSlots, 5u);
    EXPECT_EQ(w.replay.recordCount, 4);
    std::vector<std::string> pages = w.doc.finish("vectrel-walk.pdf");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find(" re\n"), std::string::npos) << pages[0];
}

TEST(RecordReplay, TheReferencePlaysFirstAndALineStartsWhereItWasBefore) {
    Walk w({header(1), record(kEmrMoveToEx, {10, 20}), record(kEmrLineTo, {30, 40})});
    EXPECT_EQ(w.reference.played, (std::vector<uint32_t>{kEmrHeader, kEmrMoveToEx, kEmrLineTo}));
    std::vector<std::string> pages = w.doc.finish("vectrel-walk-line.pdf");
    ASSERT_EQ(pages.size(), 1u);
    // The line starts at the reference's position before the LineTo (this
    // reference does not move for MoveToEx), not at the record's own end.
    EXPECT_NE(pages[0].find("0 0 m\n30 40 l\n"), std::string::npos) << pages[0];
}

TEST(RecordReplay, APathBracketPaintsTheReferencesPathWhenItIsFilled) {
    Walk w({header(1), record(kEmrBeginPath, {}), record(kEmrRectangle, {0, 0, 10, 10}), record(kEmrEndPath, {}),
            record(kEmrFillPath, {0, 0, 0, 0})},
           [](NotingReference& reference) {
               reference.pathPoints = {{0, 0}, {50, 0}, {0, 50}};
               reference.pathTypes = {kPtMoveTo, kPtLineTo, kPtLineTo | kPtCloseFigure};
           });
    EXPECT_EQ(w.results, std::vector<bool>(5, true));
    EXPECT_EQ(w.reference.played.size(), 5u);
    std::vector<std::string> pages = w.doc.finish("vectrel-walk-path.pdf");
    ASSERT_EQ(pages.size(), 1u);
    // The rectangle inside the bracket drew nothing of its own; the filled
    // path is the reference's triangle.
    EXPECT_EQ(pages[0].find(" re\n"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("0 0 m\n50 0 l\n0 50 l\nh\n"), std::string::npos) << pages[0];
}

}  // namespace

}  // namespace qm::vectrel

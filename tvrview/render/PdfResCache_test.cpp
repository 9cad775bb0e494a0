// Page resources: what a set holds, the malformed dictionaries that stop a
// page, and the cache of eleven sets with the least recently used evicted.
#include "Image.h"
#include "PdfResCache.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace qm::render;

namespace {

// Twelve pages, 3..14, each with resources of its own and one stream.
std::string twelvePages() {
    std::vector<std::string> pages;
    for (int i = 0; i < 12; ++i) pages.push_back("/Resources << /Font << >> >> /Contents 15 0 R");
    return pagesDoc(pages, {streamObject("", "0 0 m")});
}

TEST(PageResources, ElevenSetsAreKeptAndTheLeastRecentlyUsedGoes) {
    Replayer<> r(twelvePages());
    PdfResCache& rc = r.cache.resources;
    for (int i = 0; i < 11; ++i) r.run(i);
    EXPECT_EQ(rc.size(), 11);
    PageRes* first = rc.sets.at(r.doc.page(0)).get();
    // Using page 0 again makes page 1 the least recently used.
    r.run(0);
    EXPECT_EQ(rc.sets.at(r.doc.page(0)).get(), first);
    r.run(11);
    EXPECT_EQ(rc.size(), 11);
    EXPECT_EQ(rc.sets.count(r.doc.page(1)), 0u);
    EXPECT_EQ(rc.sets.count(r.doc.page(0)), 1u);
    // Drawing page 1 again loads its set again, in place of page 2's.
    r.run(1);
    EXPECT_EQ(rc.sets.count(r.doc.page(1)), 1u);
    EXPECT_EQ(rc.sets.count(r.doc.page(2)), 0u);
    // The last-use stamp is a counter of fetches.
    uint64_t a = rc.sets.at(r.doc.page(1))->lastUse;
    r.run(3);
    EXPECT_EQ(rc.sets.at(r.doc.page(3))->lastUse, a + 1);
    EXPECT_EQ(rc.current, rc.sets.at(r.doc.page(3)).get());
}

TEST(PageResources, WhatASetHolds) {
    DebugCapture debug;
    // Page 3: /Resources through a reference (6), /Font through another (7);
    // /F2 names a missing object (read as null); a form, an image, a
    // PostScript XObject, an image of no size and one that does not decode.
    std::string image = "/Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceGray /Height 1";
    Replayer<> r(pagesDoc({"/Resources 6 0 R /Contents 4 0 R"},
                          {streamObject("", "/Fm Do"), streamObject("/Subtype /Form", "1 1 m"),
                           "<< /Font 7 0 R /XObject << /Fm 5 0 R /Im 8 0 R /PS 9 0 R /Zero 10 0 R /Bad 11 0 R >> >>",
                           "<< /F1 12 0 R /F2 99 0 R >>", streamObject(image + " /Width 2", "ab"),
                           streamObject("/Subtype /PS", "x"), streamObject(image + " /Width 0", ""),
                           streamObject(image + " /Width 1 /Filter /FlateDecode", "xyz"),
                           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    EXPECT_EQ(r.run(), "Do /Fm\nm 1 1\n");
    PageRes* res = r.cache.resources.getPageRes(r.doc.page(0));
    EXPECT_EQ(res->fontObjects.size(), 1u);
    EXPECT_EQ(res->findFontObject("/F1"), 12);
    EXPECT_EQ(res->findFontObject("/F2"), 0);
    EXPECT_EQ(res->findForm("/Fm"), r.doc->objects.objectAt(5));
    ASSERT_NE(res->findImage("/Im"), nullptr);
    EXPECT_TRUE(res->findImage("/Im")->hasPixels());
    EXPECT_EQ(res->images.size(), 1u);
    EXPECT_EQ(res->findForm("/PS"), nullptr);
    EXPECT_NE(DebugCapture::text().find("could not decode"), std::string::npos) << DebugCapture::text();
    // The image's decoded bytes went back to the document.
    EXPECT_TRUE(r.doc->streamCache.empty());
}

TEST(PageResources, MalformedDictionariesStopThePage) {
    struct Bad {
        const char* resources;
        const char* text;
        int line;
    } cases[] = {
        {"<< /Font << /F1 5 >> >>", "invalid Font dictionary", 41},
        {"<< /Font [5 0 R] >>", "invalid Font dictionary", 41},
        {"<< /Font << /F1 << /Type /Font >> >> >>", "invalid Font dictionary", 41},
        {"<< /XObject << /X 5 >> >>", "invalid xobject dictionary", 84},
        {"<< /XObject << /X [5 0 R] >> >>", "invalid xobject dictionary", 84},
        {"<< /XObject << /X 5 0 R >> >>", "expecting image stream", 102},
    };
    for (const Bad& b : cases) {
        Replayer<> r(contentDoc({"0 0 m"}, b.resources, {"<< /Subtype /Image /Width 1 /Height 1 >>"}));
        expectEx([&] { r.run(); }, b.text, b.line);
        EXPECT_EQ(r.target.take(), "") << b.resources;
        EXPECT_EQ(r.cache.resources.size(), 0) << b.resources;
        EXPECT_EQ(r.target.state.depth(), 1);
    }
    Replayer<> r(contentDoc({"0 0 m"}));
    expectEx([&] { r.target.processPage(77, false); }, "invalid obnum", 9);
    expectEx([&] {
        PageRes set(r.doc.get(), nullptr);
        set.load(77);
    }, "invalid obnum", 9);
}

}  // namespace

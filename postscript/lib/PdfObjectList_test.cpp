#include "PdfObjectList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

int g_released = 0;
void countRelease(PostscriptObject*) { ++g_released; }

template <class M>
std::size_t offset(M PdfObjectRecord::*member) {
    PdfObjectRecord r;
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(r.*member)) -
                                    reinterpret_cast<const char*>(&r));
}

}  // namespace

TEST(PdfObjectRecord, LayoutIsTheDriversLayout) {
    const bool wide = sizeof(void*) == 8;
    EXPECT_EQ(offset(&PdfObjectRecord::dictText), 0u);
    EXPECT_EQ(offset(&PdfObjectRecord::reservedText), wide ? 8u : 4u);
    EXPECT_EQ(offset(&PdfObjectRecord::reserved1), wide ? 16u : 8u);
    EXPECT_EQ(offset(&PdfObjectRecord::raw), wide ? 20u : 12u);
    EXPECT_EQ(offset(&PdfObjectRecord::data), wide ? 24u : 16u);
    EXPECT_EQ(offset(&PdfObjectRecord::dataLen), wide ? 32u : 20u);
    EXPECT_EQ(offset(&PdfObjectRecord::resourceName), wide ? 40u : 24u);
    EXPECT_EQ(offset(&PdfObjectRecord::kind), wide ? 48u : 28u);
    EXPECT_EQ(offset(&PdfObjectRecord::reserved2), wide ? 52u : 32u);
    EXPECT_EQ(offset(&PdfObjectRecord::patternDict), wide ? 56u : 36u);
    EXPECT_EQ(offset(&PdfObjectRecord::nameText), wide ? 64u : 40u);
    EXPECT_EQ(sizeof(PdfObjectRecord), wide ? 104u : 68u);

    PdfObjectRecord r;
    EXPECT_EQ(r.raw, 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.dictText, nullptr);
    EXPECT_EQ(r.dataLen, 0u);
}

TEST(PdfObjectList, StartsEmptyAndClearsEverything) {
    PdfObjectList& list = processPdfObjectList();
    pdfObjectListClear();
    std::size_t n = 99;
    PdfObjectRecord** arr = list.toArray(&n);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(arr, nullptr);

    PdfObjectRecord* img = list.newObject(PdfObjectList::kImage, "/PSI");
    PdfObjectRecord* pat = list.newObject(PdfObjectList::kPattern, "/PA");
    PdfObjectRecord* img2 = list.newObject(PdfObjectList::kImage, "/PSI");
    EXPECT_STREQ(img->resourceName, "/PSI1");
    EXPECT_STREQ(pat->resourceName, "/PA2");
    EXPECT_STREQ(img2->resourceName, "/PSI3");

    img->data = new unsigned char[3]{1, 2, 3};
    img->dataLen = 3;
    img->dictText = new char[8];
    std::strcpy(img->dictText, "/W 1");
    const unsigned char same[] = {1, 2, 3}, other[] = {1, 2, 4};
    EXPECT_EQ(list.findImage(same, 3), img);
    EXPECT_EQ(list.findImage(other, 3), nullptr);

    PostscriptObject* dict = reinterpret_cast<PostscriptObject*>(&g_released);
    pat->patternDict = dict;
    EXPECT_EQ(list.findPattern(dict), pat);

    arr = list.toArray(&n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(arr[0], img);
    EXPECT_EQ(arr[2], img2);

    PdfObjectList::setPatternReleaser(countRelease);
    g_released = 0;
    pdfObjectListClear();
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(list.size(), 0u);
    // Numbering starts again after a clear.
    EXPECT_STREQ(list.newObject(PdfObjectList::kImage, "/PSI")->resourceName, "/PSI1");
    pdfObjectListClear();
    PdfObjectList::setPatternReleaser(nullptr);
}

/*
 * Checks the record's memory layout and the list's rules on naming, lookup and lifetime. Apart
 * from the last test, which uses the process-wide list, each list test builds its own, so no owner
 * or number carries over between them. Owners are plain addresses and pattern dictionaries are
 * fake pointers, which works because the list only compares them or passes them to the release
 * callback.
 */
#include "PdfObjectList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

namespace {

// Shared by the tests, so it is set to zero just before a close whose releases are counted.
int g_released = 0;
void countRelease(PostscriptObject*) { ++g_released; }

// Measures the distance inside a real record through a member pointer, separately from the
// offsetof checks in the header.
template <class M>
std::size_t offset(M PdfObjectRecord::*member) {
    PdfObjectRecord r;
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(r.*member)) -
                                    reinterpret_cast<const char*>(&r));
}

// Two stand-in converters.
const int kOwnerA = 0, kOwnerB = 0;
// Both constants hold 0, but they are distinct objects with distinct addresses, and the address is
// all that identifies an owner.
const void* const A = &kOwnerA;
const void* const B = &kOwnerB;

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
    // On 64-bit the string starts at 64 and takes 32 bytes, and the last pointer adds 8: 104. On
    // 32-bit it is 40 + 24 + 4 = 68.
    EXPECT_EQ(sizeof(PdfObjectRecord), wide ? 104u : 68u);

    PdfObjectRecord r;
    EXPECT_EQ(r.raw, 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.dictText, nullptr);
    EXPECT_EQ(r.dataLen, 0u);
}

TEST(PdfObjectList, NamesFindsAndClears) {
    PdfObjectList list;
    // Starts at a wrong value, so that the test sees toArray really write the zero.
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

    // Allocated with new[] because the list frees these buffers with delete[].
    img->data = new unsigned char[3]{1, 2, 3};
    img->dataLen = 3;
    img->dictText = new char[8];
    std::strcpy(img->dictText, "/W 1");
    const unsigned char same[] = {1, 2, 3}, other[] = {1, 2, 4};
    EXPECT_EQ(list.findImage(same, 3), img);
    EXPECT_EQ(list.findImage(other, 3), nullptr);
    // The first two bytes agree with the record, but its length is 3, and the whole length must
    // match.
    EXPECT_EQ(list.findImage(same, 2), nullptr);

    // Any distinct address will do: findPattern compares the pointer and never follows it.
    PostscriptObject* dict = reinterpret_cast<PostscriptObject*>(&g_released);
    pat->patternDict = dict;
    EXPECT_EQ(list.findPattern(dict), pat);

    // This second call for the same null owner frees the array from the first one, so the old
    // pointer must not be used again.
    arr = list.toArray(&n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(arr[0], img);
    EXPECT_EQ(arr[2], img2);

    pat->patternDict = nullptr;
    // The null owner is not live, so its array is dropped first, the three counts fall to zero and
    // all three records are freed. The pointers img, pat, img2 and arr are dangling from here on.
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    // Numbering starts again once the list is empty.
    EXPECT_STREQ(list.newObject(PdfObjectList::kImage, "/PSI")->resourceName, "/PSI1");
    list.clear();
}

// A job's start clears the list while another job's converter is still
// open: its records, and those its array points to, must survive.
TEST(PdfObjectList, ClearFreesOnlyWhatNoLiveConverterMayRead) {
    PdfObjectList list;
    list.openOwner(A);
    list.openOwner(B);
    PdfObjectRecord* a1 = list.newObject(PdfObjectList::kImage, "/PSI", A);
    PdfObjectRecord* b1 = list.newObject(PdfObjectList::kImage, "/PSI", B);
    std::size_t n = 0;
    // Both records now have a count of 1 from this array, whoever owns them.
    PdfObjectRecord** arrayOfA = list.toArray(&n, A);
    ASSERT_EQ(n, 2u);

    b1->patternDict = reinterpret_cast<PostscriptObject*>(&g_released);
    g_released = 0;
    list.closeOwner(B, countRelease);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(b1->patternDict, nullptr);

    // a1 stays because A is live, b1 only because its count is still 1.
    list.clear();
    // b1 is B's, B is closed, but A's array still points to it.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(arrayOfA[1], b1);
    EXPECT_STREQ(arrayOfA[1]->resourceName, "/PSI2");

    // A's next array holds every record again, b1 included; they go only
    // once A has closed.
    PdfObjectRecord* a2 = list.newObject(PdfObjectList::kImage, "/PSI", A);
    // Frees arrayOfA and builds a new array: the count of b1 drops to 0 and rises to 1 again under
    // the same lock, so no clear can come in between.
    list.toArray(&n, A);
    list.clear();
    EXPECT_EQ(list.size(), 3u);  // A's new array holds all three
    list.toArray(&n, nullptr);   // someone else's array: A's stays
    list.closeOwner(A, countRelease);
    // Neither the null owner nor A is live now, so both arrays go, each count falls from 2 to 0,
    // and the records follow.
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    (void)a1;
    (void)a2;
}

// Records left by a clear keep their numbers, and new ones never take a
// number still in use.
TEST(PdfObjectList, NumbersStayUniqueWhileRecordsRemain) {
    PdfObjectList list;
    list.openOwner(A);
    list.newObject(PdfObjectList::kImage, "/PSI", A);          // 1, A's
    list.newObject(PdfObjectList::kImage, "/PSI", nullptr);    // 2, nobody's
    list.newObject(PdfObjectList::kImage, "/PSI", A);          // 3, A's
    // Frees only record 2. The counter stays at 3, so the next name ends in 4; numbering by list
    // size would have given 3 again.
    list.clear();
    ASSERT_EQ(list.size(), 2u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) names.insert(list.at(i)->resourceName);
    names.insert(list.newObject(PdfObjectList::kPattern, "/PA", A)->resourceName);
    EXPECT_EQ(names, (std::set<std::string>{"/PSI1", "/PSI3", "/PA4"}));
    // No record here has a pattern dictionary, so a null callback leaves nothing unreleased.
    list.closeOwner(A, nullptr);
    list.clear();
}

// An image is shared only within one converter's records.
TEST(PdfObjectList, ImagesAreReusedWithinTheirConverter) {
    PdfObjectList list;
    list.openOwner(A);
    list.openOwner(B);
    PdfObjectRecord* a = list.newObject(PdfObjectList::kImage, "/PSI", A);
    a->data = new unsigned char[2]{7, 8};
    a->dataLen = 2;
    const unsigned char bytes[] = {7, 8};
    EXPECT_EQ(list.findImage(bytes, 2, A), a);
    // The bytes are the same, but the record is A's, so B gets nothing and would have to make its
    // own.
    EXPECT_EQ(list.findImage(bytes, 2, B), nullptr);
    // No clear follows: closing keeps the record, and the list's destructor frees it with its
    // data.
    list.closeOwner(A, nullptr);
    list.closeOwner(B, nullptr);
}

// The record has no owner and no array points to it, so one clear empties the list. The check on
// size relies on no live owner having records in the process-wide list.
TEST(PdfObjectList, TheProcessListIsOneList) {
    EXPECT_EQ(&processPdfObjectList(), &processPdfObjectList());
    processPdfObjectList().newObject(PdfObjectList::kImage, "/PSI");
    pdfObjectListClear();
    EXPECT_EQ(processPdfObjectList().size(), 0u);
}

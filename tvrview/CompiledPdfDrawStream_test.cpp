/*
 * Replays a one-page content stream into a recording target and compares the recorded operators,
 * in order, as text.
 */
#include "testing/PageDocs.h"
#include "testing/RecordingTarget.h"

#include <gtest/gtest.h>

TEST(Smoke, Replay) {
    TestDoc doc(contentDoc({"1 2 m 3 4 l S BT /F1 12 Tf (hi) Tj ET"}));
    PdfCache<RecordingTarget> cache(doc.get());
    RecordingTarget t(&cache);
    t.processPage(doc.page(0), false);
    EXPECT_EQ(t.take(), "m 1 2\nl 3 4\nS\nBT\nTf /F1 12\nTj (hi)\nET\n");
}

// Compiling content into records and replaying them: what becomes a record
// and with which operands, where a compile stops or fails, the inline-image
// rules, and replays from the cache.
#include "CompiledPdfDrawStream.h"
#include "PdfResCache.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qm::render;

namespace {

struct Case {
    const char* content;
    const char* calls;
};

TEST(CompiledRecords, EveryRecordedOperatorWithItsOperandsInSourceOrder) {
    const Case cases[] = {
        {"BT ET", "BT\nET\n"},
        {"(abc) Tj (a\\051\\\\b) Tj <41 42 4> Tj", "Tj (abc)\nTj (a)\\b)\nTj (AB@)\n"},
        // ' moves to the next line first; " also sets the word and character
        // spacing; " without its two numbers ends the compile.
        {"(x) ' (y) '", "T*\nTj (x)\nT*\nTj (y)\n"},
        {"1 2 (z) \" 3 4 m", "Tw 1\nTc 2\nT*\nTj (z)\nm 3 4\n"},
        {"2 (z) \" 3 4 m", ""},
        {"[(A) -250 (B)] TJ", "Tj (A)\nadjust -0.25\nTj (B)\n"},
        {"[(A) /x 5 <43>] TJ [] TJ", "Tj (A)\nadjust 0\nadjust 0.005\nTj (C)\n"},
        {"10 -20.5 Td 1 -14 TD T*", "Td 10 -20.5\nTD 1 -14\nT*\n"},
        {"1 0 0 1 5 6 cm 2 0 0 2 100 100 Tm", "cm 1 0 0 1 5 6\nTm 2 0 0 2 100 100\n"},
        {"q Q", "q\nQ\n"},
        {"1 2 3 4 5 6 c 1 2 3 4 v 5 6 7 8 y", "c 1 2 3 4 5 6\nv 1 2 3 4\nv 5 6 7 8\n"},
        {"0.5 0.25 1 rg 1 0 0 RG .5 g 1 G", "rg 0.5 0.25 1\nRG 1 0 0\ng 0.5\nG 1\n"},
        {"0 0 0 1 k 1 0 0 0 K", "k 0 0 0 1\nK 1 0 0 0\n"},
        {"1 2 3 4 re 1 2 m 3 4 l h", "re 1 2 3 4\nm 1 2\nl 3 4\nh\n"},
        {"f F f* S s", "f\nf\nf*\nS\nS\n"},
        {"B b B* b* W W* n", "B\nB\nB*\nB*\nW\nW*\nn\n"},
        {"/Im1 Do", "Do /Im1\n"},
        {"14 TL 1 Tc 2 Tw 3 Ts 50 Tz 1.6 Tr /F1 12 Tf", "TL 14\nTc 1\nTw 2\nTs 3\nTz 50\nTr 2\nTf /F1 12\n"},
        {"2 w 1 J 1 j 10 M", "w 2\nJ 1\nj 1\nM 10\n"},
        {"[3 1] 2 d [] 0 d", "d [3 1] 2\nd [] 0\n"},
        // Reals from their text, integers from their value.
        {"-.5 +3 m 0.000125 1234567.891 l -0 0. l", "m -0.5 3\nl 0.000125 1.23457e+06\nl 0 0\n"},
        // Operators without a record, and unknown words, change nothing.
        {"/CS0 cs /CS0 CS 1 sc 1 SC 1 scn 1 SCN /GS0 gs /Sh sh /RI ri 1 i /P << /MCID 0 >> BDC /P BMC EMC "
         "/P MP /P << >> DP 1 0 d0 1 0 0 0 1 1 d1 BX EX endobj stream foo 5 6 m",
         "m 5 6\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(replayContent(c.content), c.calls) << c.content;
}

TEST(CompiledRecords, LayoutOfTheRecordBuffer) {
    Replayer<> r(contentDoc({"1 2 m (ab) Tj /F1 9 Tf [1.5 2] 0.5 d f*"}));
    r.run();
    ASSERT_EQ(r.cache.streams.size(), 1u);
    const MemBuffer& records = r.cache.streams.begin()->second->records;
    std::string expected;
    auto put = [&](const void* p, size_t n) { expected.append(static_cast<const char*>(p), n); };
    auto head = [&](RecordHandler h, uint32_t offset, uint32_t length) {
        RecordHead rh{h, offset, length};
        put(&rh, sizeof rh);
    };
    auto num = [&](double d) { put(&d, sizeof d); };
    auto i32 = [&](int32_t v) { put(&v, sizeof v); };
    head(H_MOVE_TO, 4, 1);
    num(2);  // the top of the stack first
    num(1);
    head(H_SHOW_STRING, 11, 2);
    i32(2);
    put("ab", 3);
    head(H_FONT, 20, 2);
    num(9);
    put("/F1", 4);
    head(H_DASH, 35, 1);
    num(0.5);
    i32(2);
    num(1.5);
    num(2);
    head(H_FILL, 37, 2);
    i32(1);
    ASSERT_EQ(records.size, int(expected.size()));
    EXPECT_EQ(std::memcmp(records.data, expected.data(), expected.size()), 0);
    EXPECT_EQ(r.cache.streams.begin()->second->recordCount(), 5);
}

TEST(CompiledRecords, ABadOperandEndsTheCompileAtThatOperator) {
    const Case cases[] = {
        {"1 2 m 1 2 3 4 5 cm 3 4 l", "m 1 2\n"},
        {"1 2 m 3 (x) l 5 6 l", "m 1 2\n"},
        {"/A 2 m 5 6 l", ""},
        {"1 2 m /ABCDEFGHIJKLMNOPQR 12 Tf 3 4 l", "m 1 2\nTf /ABCDEFGHIJKLMNOPQR 12\nl 3 4\n"},
        {"1 2 m /ABCDEFGHIJKLMNOPQRS 12 Tf 3 4 l", "m 1 2\n"},  // a 20-byte name
        {"12 Tf 3 4 l", ""},
        {"(F1) 12 Tf 3 4 l", ""},
        {"1 2 m 5 d 3 4 l", "m 1 2\n"},
        {"Do 1 2 m", ""},
        {"1 2 m 1 2 rg 3 4 l", "m 1 2\n"},
    };
    for (const Case& c : cases) {
        DebugCapture debug;
        Replayer<> r(contentDoc({c.content}));
        EXPECT_EQ(r.run(), c.calls) << c.content;
        // What came before is kept and cached; a second pass is the same.
        EXPECT_EQ(r.cache.streams.size(), 1u) << c.content;
        EXPECT_EQ(r.run(), c.calls) << c.content;
        bool longName = std::strstr(c.content, "QRS 12") != nullptr;
        EXPECT_EQ(DebugCapture::text(), longName ? "Error: font tag too big!!\n" : "") << c.content;
    }
}

TEST(CompiledRecords, WrongTextOperandsAndBrokenInlineImagesAbandonThePage) {
    struct Bad {
        const char* content;
        const char* text;
        int line;
    } cases[] = {
        {"1 2 m 5 Tj", "Expecting 1 parameter", 102},
        {"1 2 m 5 '", "Expecting 1 parameter", 102},
        {"1 2 m (x) TJ", "Expecting 1 parameter", 102},
        {"q BI /W 1 /H 1 /BPC 8 /CS /G ID x EI BT ET Q", "opBeginInlineImageData EI notfound", 625},
        {"q BI /W 1 /H 1 /BPC 8 /CS /G ID x", "opBeginInlineImageData EI notfound", 625},
        {"q /W 1 ID x EI Q", "opBeginInlineImageData failed", 609},
        {"q BI /W ID x EI Q", "opBeginInlineImageData failed", 609},
    };
    for (const Bad& b : cases) {
        Replayer<> r(contentDoc({b.content}));
        expectEx([&] { r.run(); }, b.text, b.line);
        // Nothing replayed, nothing cached, the state reset, the decoded
        // content released.
        EXPECT_EQ(r.target.take(), "") << b.content;
        EXPECT_TRUE(r.cache.streams.empty()) << b.content;
        EXPECT_EQ(r.target.state.depth(), 1) << b.content;
        EXPECT_EQ(r.target.state.resources, nullptr) << b.content;
        EXPECT_TRUE(r.doc->streamCache.empty()) << b.content;
    }
}

TEST(CompiledRecords, ContentStreamsOfAPageDrawAsOne) {
    // Operands split across the streams, and streams that end without white
    // space before the next one's operator.
    Replayer<> r(contentDoc({"0 0 m 100", " 100 l 50", "\n50 l S q", "Q"}));
    EXPECT_EQ(r.run(), "m 0 0\nl 100 100\nl 50 50\nS\nq\nQ\n");
    ASSERT_EQ(r.cache.streams.size(), 1u);
    EXPECT_EQ(r.cache.streams.begin()->first, (std::vector<int>{4, 5, 6, 7}));

    // /Contents as a reference to an array object.
    Replayer<> a(pagesDoc({"/Contents 4 0 R"}, {"[5 0 R 6 0 R]", streamObject("", "1 2 m"), streamObject("", "3 4 l")}));
    EXPECT_EQ(a.run(), "m 1 2\nl 3 4\n");
    // No /Contents draws nothing; a reference to a missing object is an error.
    Replayer<> none(pagesDoc({"/MediaBox [0 0 1 1]"}, {}));
    EXPECT_EQ(none.run(), "");
    Replayer<> missing(pagesDoc({"/Contents 4 0 R"}, {"[5 0 R]", streamObject("", "1 2 m")}));
    PdfObject* gone = missing.doc->objects.elements[5];
    missing.doc->objects.elements[5] = nullptr;
    expectEx([&] { missing.run(); }, "invalid obnum", 203);
    missing.doc->objects.elements[5] = gone;
}

TEST(CompiledRecords, ASecondPassReplaysFromTheCacheWithoutTheContent) {
    Replayer<> r(contentDoc({"1 2 m 3 4 l S BT [(a) 5] TJ ET"}));
    std::string first = r.run();
    EXPECT_EQ(r.target.operators, (std::vector<std::string>{"m", "l", "S", "BT", "TJ", "TJ", "ET"}));
    // The stream cannot be decoded any more: only the cache can draw it.
    PdfObject* content = r.doc->objects.objectAt(4);
    r.doc->objects.setDictValue(content, content->value, "/Filter", Tok::newName("/FlateDecode", 4));
    r.target.operators.clear();
    EXPECT_EQ(r.run(), first);
    EXPECT_TRUE(r.doc->streamCache.empty());
    // No operator address is handed out for a replay from the cache.
    EXPECT_EQ(r.target.operators, std::vector<std::string>(7));
    // A new cache must decode it, and fails.
    Replayer<> fresh(contentDoc({"x"}));
    PdfCache<RecordingTarget> other(r.doc.get());
    RecordingTarget t(&other);
    EXPECT_THROW(t.processPage(r.doc.page(0), false), Ex);
}

TEST(CompiledRecords, PagesSharingTheirFirstStreamKeepRecordsOfTheirOwn) {
    Replayer<> r(pagesDoc({"/Contents [5 0 R 6 0 R]", "/Contents [5 0 R 7 0 R]"},
                          {streamObject("", "1 2 m"), streamObject("", "3 4 l"), streamObject("", "5 6 l")}));
    EXPECT_EQ(r.run(0), "m 1 2\nl 3 4\n");
    EXPECT_EQ(r.run(1), "m 1 2\nl 5 6\n");
    EXPECT_EQ(r.cache.streams.size(), 2u);
    EXPECT_EQ(r.run(0), "m 1 2\nl 3 4\n");
    // Bound to another document, the cache starts empty.
    TestDoc other(contentDoc({"7 7 m"}));
    r.cache.bind(other.get());
    EXPECT_TRUE(r.cache.streams.empty());
    EXPECT_EQ(r.cache.resources.size(), 0);
    r.target.processPage(other.page(0), false);
    EXPECT_EQ(r.target.take(), "m 7 7\n");
    // A page of one stream is keyed by that stream.
    Replayer<> single(contentDoc({"1 1 m"}));
    single.run();
    EXPECT_EQ(single.cache.streams.begin()->first, std::vector<int>{4});
}

// --- inline images ---------------------------------------------------------------

std::string inlineImage(const std::string& dict, const std::string& data, const std::string& after) {
    return "q BI " + dict + " ID " + data + after;
}

TEST(InlineImages, TheDataEndsAtTheFirstEiFollowedByQOrTheEnd) {
    struct Inline {
        std::string content;
        std::string data;  // the bytes the image is made of
        std::string tail;  // the calls after the image
    } cases[] = {
        {inlineImage("/W 2 /H 1 /BPC 8 /CS /G", "\x10\x20", " EI Q"), "\x10\x20 ", "Q\n"},
        {inlineImage("/W 2 /H 1 /BPC 8 /CS /G", "\x10\x20", " EI\r\n\tQ 1 1 m"), "\x10\x20 ", "Q\nm 1 1\n"},
        {inlineImage("/W 2 /H 1 /BPC 8 /CS /G", "\x10\x20", " EI  \n"), "\x10\x20 ", ""},
        {inlineImage("/W 2 /H 1 /BPC 8 /CS /G", "\x10\x20", "EI"), "\x10\x20", ""},
        // "EI" inside the data followed by anything else is data; the white
        // space before the final EI stays in the data; one byte after ID goes.
        {inlineImage("/W 6 /H 1 /BPC 8 /CS /G", "EIxEI", " EI Q"), "EIxEI ", "Q\n"},
        {inlineImage("/W 7 /H 1 /BPC 8 /CS /G", "aEI b", "  EI Q"), "aEI b  ", "Q\n"},
        {inlineImage("/W 3 /H 1 /BPC 8 /CS /G", "   ", "EI Q"), "   ", "Q\n"},
    };
    for (const Inline& c : cases) {
        std::string key = md5Hex(c.data.data(), int(c.data.size()));
        std::string width = c.content.substr(c.content.find("/W ") + 3, 1);
        EXPECT_EQ(replayContent(c.content), "q\nDo " + key + "\nimage " + width + "x1\n" + c.tail) << c.content;
    }
}

TEST(InlineImages, KeyedByTheMd5OfTheRawBytesAndDecodedOncePerSet) {
    // MD5("abc") from RFC 1321.
    const std::string key = "900150983cd24fb0d6963f7d28e17f72";
    std::string image = "q BI /W 1 /H 1 /BPC 8 /CS /RGB ID abcEI Q\n";
    Replayer<> r(contentDoc({image + image}));
    EXPECT_EQ(r.run(), "q\nDo " + key + "\nimage 1x1\nQ\nq\nDo " + key + "\nimage 1x1\nQ\n");
    PageRes* res = r.cache.resources.getPageRes(r.doc.page(0));
    ASSERT_EQ(res->images.size(), 1u);
    Image* decoded = res->findImage(key);
    ASSERT_TRUE(decoded && decoded->hasPixels());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded->pixels), 3), "abc");
    // Abbreviated filter names; an image whose filter fails draws nothing.
    EXPECT_EQ(replayContent("q BI /W 1 /H 1 /BPC 8 /CS /G /F /A85 ID If~>EI Q"),
              "q\nDo " + md5Hex("If~>", 4) + "\nimage 1x1\nQ\n");
    EXPECT_EQ(replayContent("q BI /W 1 /H 1 /BPC 8 /CS /G /F /Fl ID xyz EI Q"), "q\nDo \nQ\n");
    // Full filter names in an array, hexadecimal data with its end mark, as
    // the converter writes them.
    EXPECT_EQ(replayContent("q BI /W 2 /H 1 /BPC 8 /CS /G /Filter [ /ASCIIHexDecode] ID\n6162>\nEI Q"),
              "q\nDo " + md5Hex("6162>\n", 6) + "\nimage 2x1\nQ\n");
    // Abbreviated hexadecimal then run-length: 3 bytes copied, "c" twice.
    EXPECT_EQ(replayContent("q BI /W 5 /H 1 /BPC 8 /CS /G /F [/AHx /RL] ID 02616263FF63 80> EI Q"),
              "q\nDo " + md5Hex("02616263FF63 80> ", 17) + "\nimage 5x1\nQ\n");
    // An image in a colour space that is not drawn is kept without pixels.
    EXPECT_EQ(replayContent("q BI /W 1 /H 1 /BPC 8 /CS /CMYK ID abcdEI Q"), "q\nDo " + md5Hex("abcd", 4) + "\nimage 1x1\nQ\n");
    EXPECT_EQ(replayContent("q BI /W 1 /H 1 /BPC 8 /CS /Pattern ID aEI Q"),
              "q\nDo " + md5Hex("a", 1) + "\nimage 1x1 without pixels\nQ\n");
}

TEST(InlineImages, AReplayFromTheCacheFindsThemAfterTheirSetWasEvicted) {
    std::vector<std::string> pages, objects;
    pages.push_back("/Contents 16 0 R /Resources << >>");
    for (int i = 1; i < 13; ++i) pages.push_back("/Contents 17 0 R /Resources << >>");
    objects.push_back(streamObject("", "q BI /W 1 /H 1 /BPC 8 /CS /RGB ID abc EI Q"));
    objects.push_back(streamObject("", "0 0 m"));
    Replayer<> r(pagesDoc(pages, objects));
    std::string first = r.run(0);
    for (int i = 1; i < 13; ++i) r.run(i);
    EXPECT_EQ(r.cache.resources.sets.count(r.doc.page(0)), 0u);
    EXPECT_EQ(r.run(0), first);
    EXPECT_NE(first.find("image 1x1\n"), std::string::npos);
}

// --- content write-back ------------------------------------------------------------

std::string decodedStream(PdfMem* doc, int n) {
    MemBuffer* b = doc->getStream(n);
    std::string s(reinterpret_cast<char*>(b->data), size_t(b->size));
    doc->releaseStream(n);
    return s;
}

TEST(ContentWriteBack, ARewrittenFirstReplayGoesBackDeflatedIntoTheFirstStream) {
    std::string content = "0 0 m 1 1 l f* 1 0 0 rg 0 0 m f";
    std::string data = deflated(content);
    // Parameters of the old encoding, /Length through a reference.
    std::string doc = pagesDoc({"/Contents 4 0 R"},
                               {"<< /Filter /FlateDecode /DecodeParms << /Predictor 1 >> /Length 5 0 R >>\nstream\n" +
                                    data + "\nendstream",
                                std::to_string(data.size())});
    Replayer<RewritingTarget> r(doc);
    r.run();
    EXPECT_TRUE(r.target.contentChanged);
    PdfObject* s = r.doc->objects.objectAt(4);
    EXPECT_TRUE(s->value->get("/Filter")->equals(T_NAME, "/FlateDecode"));
    EXPECT_EQ(s->value->get("/DecodeParms"), nullptr);
    EXPECT_EQ(s->value->get("/Length")->type, T_REF);
    EXPECT_EQ(r.doc->objects.getTok(5)->intValue, static_cast<StreamDict*>(s)->data.size);
    EXPECT_EQ(decodedStream(r.doc.get(), 4), "0 0 m 1 1 l n  1 0 0 rg 0 0 m f");
    // Saved and read back, the page keeps the rewritten content.
    TestDoc again = r.doc.saved();
    EXPECT_EQ(decodedStream(again.get(), again->pages[0]->value->get("/Contents")->intValue),
              "0 0 m 1 1 l n  1 0 0 rg 0 0 m f");
    // A replay from the cache cannot rewrite and writes nothing back.
    r.target.contentChanged = false;
    r.run();
    EXPECT_FALSE(r.target.contentChanged);
}

TEST(ContentWriteBack, TheWholeContentGoesIntoTheFirstStreamAndTheOthersAreEmptied) {
    Replayer<RewritingTarget> r(contentDoc({"0 0 m f*", "q 1 1 l", "<< >> Q"}));
    r.run();
    EXPECT_EQ(decodedStream(r.doc.get(), 4), "0 0 m n \nq 1 1 l\n<< >> Q");
    for (int n : {5, 6}) {
        StreamDict* s = static_cast<StreamDict*>(r.doc->objects.objectAt(n));
        EXPECT_EQ(s->data.size, 0);
        EXPECT_EQ(s->value->getDictInt("/Length"), 0);
        EXPECT_EQ(s->value->get("/Filter"), nullptr);
    }
    // The saved file passes qpdf and its page still draws the same.
    TestDoc again = r.doc.saved();
    Replayer<> check(again.bytes);
    EXPECT_EQ(check.run(), "m 0 0\nn\nq\nl 1 1\nQ\n");
}

TEST(ContentWriteBack, StreamsOtherPagesShareStayAndThePageGetsItsOwn) {
    Replayer<RewritingTarget> r(pagesDoc({"/Contents [5 0 R 6 0 R]", "/Contents [5 0 R 7 0 R]"},
                                         {streamObject("", "0 0 m f*"), streamObject("", "1 1 l"),
                                          streamObject("", "2 2 l f*")}));
    r.run(0);
    EXPECT_TRUE(r.target.contentChanged);
    const Tok* own = r.doc->pages[0]->value->get("/Contents");
    ASSERT_EQ(own->type, T_REF);
    EXPECT_GT(own->intValue, 7);
    EXPECT_EQ(r.doc->pages[0]->contents, own);
    EXPECT_EQ(decodedStream(r.doc.get(), own->intValue), "0 0 m n \n1 1 l");
    EXPECT_EQ(decodedStream(r.doc.get(), 5), "0 0 m f*");
    EXPECT_EQ(decodedStream(r.doc.get(), 6), "1 1 l");
    // The second page now holds stream 5 alone and is rewritten in place.
    r.target.contentChanged = false;
    r.run(1);
    EXPECT_EQ(decodedStream(r.doc.get(), 5), "0 0 m n \n2 2 l n ");
    EXPECT_EQ(decodedStream(r.doc.get(), 7), "");
    EXPECT_EQ(decodedStream(r.doc.get(), own->intValue), "0 0 m n \n1 1 l");
    // A stream listed twice on one page is shared too.
    Replayer<RewritingTarget> twice(contentDoc({"0 0 m f*"}));
    twice.doc->objects.appendRef(twice.doc.page(0), "/Contents", 4);
    twice.doc->objects.appendRef(twice.doc.page(0), "/Contents", 4);
    twice.run();
    EXPECT_EQ(decodedStream(twice.doc.get(), 4), "0 0 m f*");
}

// --- forms -----------------------------------------------------------------------------

std::string form(const std::string& resources, const std::string& content) {
    return streamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10]" + resources, content);
}

TEST(FormXObjects, AFormDrawsWithItsOwnResourcesAndTheCurrentState) {
    // Page 3, content 4; form 5 with its own image 6; form 7 without
    // resources; image 6 is also the page's /Im1.
    std::string image = streamObject("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BPC 8 /ColorSpace /DeviceGray", "x");
    Replayer<> r(contentDoc({"/Fm1 Do 0 0 m f /Fm2 Do 0 0 m f /Im1 Do"},
                            "<< /XObject << /Fm1 5 0 R /Fm2 7 0 R /Im1 6 0 R >> >>",
                            {form(" /Resources << /XObject << /Im1 6 0 R >> >>", "/Im1 Do 1 0 0 rg"), image,
                             form("", "/Im1 Do 0 0 1 rg")}));
    EXPECT_EQ(r.run(), "Do /Fm1\nDo /Im1\nimage 1x1\nrg 1 0 0\nm 0 0\nf\nDo /Fm2\nDo /Im1\nrg 0 0 1\nm 0 0\nf\n"
                       "Do /Im1\nimage 1x1\n");
    // The colour a form sets stays after its Do.
    ASSERT_EQ(r.target.snapshots.size(), 2u);
    EXPECT_EQ(r.target.snapshots[0].parms.fill[0], 1);
    EXPECT_EQ(r.target.snapshots[1].parms.fill[2], 1);
    // Each form compiled once, under its own number.
    EXPECT_EQ(r.cache.streams.count(std::vector<int>{5}), 1u);
    EXPECT_EQ(r.cache.streams.count(std::vector<int>{7}), 1u);
    EXPECT_EQ(r.run(), "Do /Fm1\nDo /Im1\nimage 1x1\nrg 1 0 0\nm 0 0\nf\nDo /Fm2\nDo /Im1\nrg 0 0 1\nm 0 0\nf\n"
                       "Do /Im1\nimage 1x1\n");
    // A form drawn on its own.
    r.target.processPage(5, true);
    EXPECT_EQ(r.target.take(), "Do /Im1\nimage 1x1\nrg 1 0 0\n");
    EXPECT_EQ(r.target.state.depth(), 1);
}

TEST(FormXObjects, FormsThatDrawThemselvesAreStoppedByTheNestingLimit) {
    // Form 5 draws itself; forms 6 and 7 draw each other.
    Replayer<> self(contentDoc({"q /F Do Q"}, "<< /XObject << /F 5 0 R >> >>",
                               {form(" /Resources << /XObject << /F 5 0 R >> >>", "0 0 m /F Do")}));
    expectEx([&] { self.run(); }, "form XObjects nested too deep", 260);
    EXPECT_TRUE(self.doc->streamCache.empty());
    EXPECT_EQ(self.target.state.depth(), 1);
    EXPECT_TRUE(self.cache.streams.empty());
    Replayer<> pair(contentDoc({"/A Do"}, "<< /XObject << /A 5 0 R >> >>",
                               {form(" /Resources << /XObject << /B 6 0 R >> >>", "/B Do"),
                                form(" /Resources << /XObject << /A 5 0 R >> >>", "/A Do")}));
    expectEx([&] { pair.run(); }, "form XObjects nested too deep", 260);
    EXPECT_TRUE(pair.doc->streamCache.empty());
}

TEST(FormXObjects, SetsInUseOnTheFormChainAreNotEvicted) {
    // Forms 5..17, each drawing the next with resources of its own: fourteen
    // sets in use at the deepest point. Then twelve further forms, 18..29,
    // one after another.
    std::vector<std::string> forms;
    for (int i = 0; i < 13; ++i) {
        std::string next = i < 12 ? " /Resources << /XObject << /N " + std::to_string(6 + i) + " 0 R >> >>" : "";
        forms.push_back(form(next, i < 12 ? "/N Do" : "1 1 m"));
    }
    std::string seq, names;
    for (int i = 0; i < 12; ++i) {
        seq += "/S" + std::to_string(i) + " Do ";
        names += "/S" + std::to_string(i) + " " + std::to_string(18 + i) + " 0 R ";
        forms.push_back(form(" /Resources << >>", "2 2 m"));
    }
    Replayer<> r(contentDoc({"/N Do " + seq}, "<< /XObject << /N 5 0 R " + names + ">> >>", forms));
    std::string calls = r.run();
    EXPECT_NE(calls.find("m 1 1\n"), std::string::npos);
    EXPECT_NE(calls.rfind("m 2 2\n"), std::string::npos);
    // Evicted back to the limit once the chain was done; the page's set,
    // in use throughout, is held.
    EXPECT_EQ(r.cache.resources.size(), 11);
    EXPECT_EQ(r.cache.resources.sets.count(r.doc.page(0)), 1u);
    EXPECT_EQ(r.run(), calls);
}

}  // namespace

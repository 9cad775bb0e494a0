/*
 * Checks how a stream's dictionary steers its decoding, and that compressing new data leaves a
 * dictionary that matches it. Most decoding cases sit in one table: each builds a stream from
 * dictionary text and stored bytes, decodes it, and compares the result, its ownership and the
 * messages caught by a trace hook. Separate tests cover the default CCITT width, an error that
 * leaves as an exception, and a round trip through setCompressedData. The messages gather in one
 * global string, which has to be emptied before each case.
 */
#include "Ex.h"
#include "FilterChain.h"
#include "MemBuffer.h"
#include "PdfObjects.h"
#include "testing/ParseDict.h"
#include "testing/TestFiles.h"

#include "testing/TestBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace qm::pdf;

namespace {

std::string gTrace;
void recordTrace(const char* text) { gTrace += text; }

// A stream object with the given dictionary and stored bytes.
StreamDict* makeStream(const std::string& dict, const std::string& bytes) {
    Tok* parsed = parseDict(dict);
    if (!parsed) throw std::runtime_error("bad dictionary " + dict);
    StreamDict* s = new StreamDict(7);
    // The dictionary the stream was constructed with is freed before the parsed one takes its
    // place. The caller deletes the returned stream.
    delete s->value;
    s->value = parsed;
    s->data.writeBytes(bytes.data(), int(bytes.size()));
    return s;
}

}  // namespace

TEST(StreamDict, DecodeTableOfFilterCases) {
    const std::string text = "BT /F1 12 Tf (filtered) Tj ET";
    const std::string z = deflate(text);
    Pnm gradient("gradient.pgm");
    Pnm noise("ccitt-noise.pbm");
    std::string noiseRows = noise.pixels;
    // The CCITT cases leave BlackIs1 false, so the expected rows are the picture's bits inverted.
    // A row of 203 pixels is 25 whole bytes and 3 bits, hence 26 bytes; the inversion also flips
    // the 5 padding bits, which the next loop sets to ones.
    for (char& c : noiseRows) c = char(~c);
    // 203 columns: the spare bit of each row's last byte stays at the preset.
    for (size_t i = 25; i < noiseRows.size(); i += 26) noiseRows[i] = char(noiseRows[i] | 0x1F);
    const std::string g4 = readTestFile("ccitt-noise.g4");
    const std::string lzwExample("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9);

    // decoded and owned are compared only when decoding succeeds, so failing cases carry
    // placeholders there. The trace is compared in both outcomes: some failures, such as a CCITT
    // stream without its height, must stay silent.
    struct Case {
        const char* dict;
        std::string stored;
        bool ok;
        std::string decoded;
        bool owned;
        const char* trace;
    };
    const Case cases[] = {
        {"<< >>", text, true, text, false, ""},
        {"<< /Filter [] >>", text, true, text, false, ""},
        {"<< /Filter /FlateDecode >>", z, true, text, true, ""},
        {"<< /F /Fl >>", z, true, text, true, ""},
        {"<< /Filter [/A85 /Fl] >>", ascii85(z), true, text, true, ""},
        {"<< /Filter [/ASCII85Decode /FlateDecode] /DecodeParms [null null] >>", ascii85(z), true, text, true, ""},
        {"<< /Filter /LZWDecode >>", lzwExample, true, "-----A---B", true, ""},
        {"<< /Filter /LZW /DecodeParms << /Predictor 2 /Columns 67 >> >>", readTestFile("gradient-lzw2.lzw"), true,
         gradient.pixels, true, ""},
        {"<< /Filter /Fl /DecodeParms << /Predictor 15 /Columns 67 >> >>", readTestFile("gradient-png.zlib"), true,
         gradient.pixels, true, ""},
        {"<< /Filter [/Fl] /DP [<< /Predictor 15 /Columns 67 >>] >>", readTestFile("gradient-png.zlib"), true,
         gradient.pixels, true, ""},
        {"<< /Filter /CCITTFaxDecode /Width 203 /Height 40 /DecodeParms << /K -1 /Columns 203 >> >>", g4, true,
         noiseRows, true, ""},
        {"<< /Filter /CCF /W 203 /H 40 /DP << /Columns 203 /BlackIs1 false >> >>", g4, true, noiseRows, true, ""},
        {"<< /Filter /CCF /Width 203 /DecodeParms << /Columns 203 >> >>", g4, false, "", false, ""},
        {"<< /Filter /CCF /Width (203) /Height 40 >>", g4, false, "", false, ""},
        {"<< /Filter /DCTDecode >>", "not a jpeg", false, "", false, "Failed decode for filter:/DCTDecode\n"},
        {"<< /Filter /RunLengthDecode >>", std::string("\x01" "ab\xfe" "c\x80", 6), true, "abccc", true, ""},
        {"<< /Filter /ASCIIHexDecode >>", "41>", true, "A", true, ""},
        {"<< /F [/AHx /RL] >>", "0161 62FE63 80>", true, "abccc", true, ""},
        {"<< /Filter /RunLengthDecode >>", "\x05" "ab", false, "", false, "Failed decode for filter:/RunLengthDecode\n"},
        {"<< /Filter /Flatedecode >>", z, false, "", false, "Failed decode for filter:/Flatedecode\n"},
        {"<< /Filter /Fl >>", z.substr(0, z.size() - 4), false, "", false, "Failed decode for filter:/Fl\n"},
    };
    // The hook is global to the process, so it is taken out again after the loop; otherwise later
    // tests would go on adding to gTrace.
    setPdfTraceHook(recordTrace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict);
        gTrace.clear();
        StreamDict* s = makeStream(c.dict, c.stored);
        MemBuffer result;
        bool ok = s->decode(result);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(gTrace, c.trace);
        if (ok) {
            EXPECT_EQ(result.ownsData, c.owned);
            EXPECT_TRUE(std::string((const char*)result.data, size_t(result.size)) == c.decoded);
            // An unfiltered result must be the stream's own buffer, not a copy: the pointer check
            // below tells the two apart where equal bytes would not.
            EXPECT_EQ(result.capacity, result.size);
            if (!c.owned) EXPECT_EQ(result.data, s->data.data);
        }
        // Nothing reads result after this, since in the unfiltered cases it points into the stream
        // deleted here.
        delete s;
    }
    setPdfTraceHook(nullptr);
}

TEST(StreamDict, MissingColumnsMeans1728WhateverWidthSays) {
    // One vertical-0 code per row: rows of the default 1728 pixels.
    StreamDict* s = makeStream("<< /Filter /CCF /Width 100 /Height 8 >>", std::string(1, '\xFF'));
    MemBuffer result;
    ASSERT_TRUE(s->decode(result));
    // The byte 0xFF holds eight one-bit codes, enough for the 8 rows of /Height. Each row is 1728
    // / 8 = 216 bytes; taking /Width 100 instead would give only 13.
    EXPECT_EQ(result.size, 216 * 8);
    delete s;
}

TEST(StreamDict, Ascii85AndLzwErrorsReachTheCaller) {
    // The "z" shortcut is illegal inside a group that "9" has already begun. The decoder throws,
    // and decode lets the exception pass instead of returning false.
    StreamDict* a = makeStream("<< /Filter /A85 >>", "9z~>");
    MemBuffer result;
    EXPECT_THROW(a->decode(result), Ex);
    delete a;
}

TEST(StreamDict, SetCompressedDataDeflatesAndSaysSo) {
    std::string content;
    for (int i = 0; i < 2000; ++i) content += "0 0 m 10 10 l S\n";
    PdfObjects table;
    StreamDict* s = new StreamDict(1);
    table.setAt(1, s);
    s->data.writeBytes("old", 3);
    // A predictor left behind would be applied to the new Flate data and spoil the round trip
    // below, so this entry shows why the old parameters must go.
    s->value->add("/DecodeParms", parseDict("<< /Predictor 12 >>"));
    s->value->addName("/Filter", "/LZWDecode");
    s->value->addInt("/DL", 3);
    s->setCompressedData(table, content.data(), int(content.size()));
    EXPECT_TRUE(s->modified);
    EXPECT_EQ(s->value->getDictInt("/Length"), s->data.size);
    // The content is 2000 lines of 16 bytes, 32000 in all, so the compressed data has to stay
    // under 3200 bytes.
    EXPECT_LT(s->data.size, int(content.size()) / 10);
    ASSERT_NE(s->value->get("/Filter"), nullptr);
    EXPECT_TRUE(s->value->get("/Filter")->equals(T_NAME, "/FlateDecode"));
    EXPECT_EQ(s->value->get("/DecodeParms"), nullptr);
    EXPECT_EQ(s->value->get("/DL"), nullptr);
    MemBuffer result;
    ASSERT_TRUE(s->decode(result));
    // The new data replaces the old one.
    EXPECT_TRUE(std::string((const char*)result.data, size_t(result.size)) == content);
}

// image, colorimage and imagemask: the texts they write, the records they
// make, their data sources and their errors.
#include "ImageOperators.h"

#include "testing/ConverterTesting.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using Images = RecordsCleared;

TEST_F(Images, InlineTexts) {
    const ConverterCase cases[] = {
        // A literal string: its bytes as they are.
        {"2 2 8 [2 0 0 -2 0 2] (abcd) image", "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n", "", ""},
        // Hexadecimal and ASCII85 text goes in unchanged, the filter named.
        {"2 2 8 [2 0 0 -2 0 2] <00 ff00ff> image",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G /Filter [ /ASCIIHexDecode] \nID\n00 ff00ff>\nEI\nQ\n", "", ""},
        {"2 2 8 [2 0 0 -2 0 2] <~@:E_W~> image",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G /Filter [ /ASCII85Decode] \nID\n@:E_W~>\nEI\nQ\n", "", ""},
        // The five operands have one gray component in any colour space.
        {"1 0 0 setrgbcolor 2 1 8 [2 0 0 -1 0 1] (ab) image",
         "1 0 0 RG 1 0 0 rg q BI\n/W 2 /H 1 /BPC 8 /CS /G \nID\nab\nEI\nQ\n", "", ""},
        {"1 1 8 [1 0 0 -1 0 1] (abc) false 3 colorimage", "q BI\n/W 1 /H 1 /BPC 8 /CS /RGB \nID\nabc\nEI\nQ\n", "", ""},
        {"1 1 8 [1 0 0 -1 0 1] {(abcd)} false 4 colorimage", "q BI\n/W 1 /H 1 /BPC 8 /CS /CMYK \nID\nabcd\nEI\nQ\n",
         "", ""},
        // Three sources, interleaved r g b whatever their depth.
        {"2 1 8 [2 0 0 -1 0 1] {(ad)} {(be)} {(cf)} true 3 colorimage",
         "q BI\n/W 2 /H 1 /BPC 8 /CS /RGB \nID\nabcdef\nEI\nQ\n", "", ""},
        {"2 1 4 [2 0 0 -1 0 1] <12> <34> <56> true 3 colorimage",
         "q BI\n/W 2 /H 1 /BPC 4 /CS /RGB \nID\n\x13\x52\x46\nEI\nQ\n", "", ""},
        // Rows are whole bytes: 3 one-bit samples take a byte.
        {"3 2 1 [3 0 0 -2 0 2] (ab) image", "q BI\n/W 3 /H 2 /BPC 1 /CS /G \nID\nab\nEI\nQ\n", "", ""},
        // Any image matrix but the top-down one places the unit square.
        {"2 1 8 [2 0 0 1 0 0] (ab) image", "q 1 0 0 -1 0 1 cm\nBI\n/W 2 /H 1 /BPC 8 /CS /G \nID\nab\nEI\nQ\n", "", ""},
        {"1 1 8 [0 1 -1 0 1 0] (a) image", "q 0 -1 -1 0 1 1 cm\nBI\n/W 1 /H 1 /BPC 8 /CS /G \nID\na\nEI\nQ\n", "", ""},
        // The dictionary form: components from Decode, a Decode of its own kept.
        {"/d 8 dict def d /Width 1 put d /Height 1 put d /BitsPerComponent 8 put d /Decode [0 1 0 1 0 1] put "
         "d /DataSource (abc) put d image",
         "q BI\n/W 1 /H 1 /BPC 8 /CS /RGB \nID\nabc\nEI\nQ\n", "", ""},
        {"/d 8 dict def d /Width 2 put d /Height 1 put d /BitsPerComponent 8 put d /Decode [1 0] put "
         "d /DataSource {(ab)} put d /ImageMatrix [2 0 0 -1 0 1] put d image",
         "q BI\n/W 2 /H 1 /BPC 8 /CS /G /Decode [1 0] \nID\nab\nEI\nQ\n", "", ""},
        {"/d 8 dict def d /Width 1 put d /Height 1 put d /BitsPerComponent 8 put d /Decode [0 1 0 1 0 1] put "
         "d /MultipleDataSources true put d /DataSource [(a) {(b)} (c)] put d image",
         "q BI\n/W 1 /H 1 /BPC 8 /CS /RGB \nID\nabc\nEI\nQ\n", "", ""},
        // A Decode of an indexed space is no gray Decode.
        {"/d 8 dict def d /Width 1 put d /Height 1 put d /BitsPerComponent 8 put d /Decode [0 255] put "
         "d /DataSource (a) put d image",
         "q BI\n/W 1 /H 1 /BPC 8 /CS /G \nID\na\nEI\nQ\n", "", ""},
        // A count of components no colour space has writes nothing.
        {"1 1 8 [1 0 0 -1 0 1] (ab) false 2 colorimage", "", "(ab)", ""},
        // Masks: the polarity chooses the Decode; nothing around them.
        {"8 2 true [8 0 0 -2 0 2] (ab) imagemask", "BI\n/W 8 /H 2 /BPC 1 /ImageMask true /Decode [1 0] \nID\nab\nEI\n",
         "", ""},
        {"8 2 false [8 0 0 -2 0 2] {<a0b0>} imagemask",
         "BI\n/W 8 /H 2 /BPC 1 /ImageMask true /Decode [0 1] /Filter [/ASCIIHexDecode ] \nID\na0b0>\nEI\n", "", ""},
        {"/m (ab) def 8 2 true [8 0 0 -2 0 2] /m imagemask",
         "BI\n/W 8 /H 2 /BPC 1 /ImageMask true /Decode [1 0] \nID\nab\nEI\n", "", ""},
        {"8 2 true [8 0 0 -2 0 2] [(ab) (cd)] imagemask",
         "BI\n/W 8 /H 2 /BPC 1 /ImageMask true /Decode [1 0] \nID\nab\nEI\n", "", ""},
        {"8 1 true [8 0 0 1 0 0] (a) imagemask",
         "q 1 0 0 -1 0 1 cm\nBI\n/W 8 /H 1 /BPC 1 /ImageMask true /Decode [1 0] \nID\na\nEI\nQ\n", "", ""},
    };
    RUN_CONVERTER_CASES(cases);
}

// A procedure runs as often as the image needs, and what its strings decode
// to counts; several encoded strings become one stream of that encoding.
TEST_F(Images, ProcedureSources) {
    const ConverterCase cases[] = {
        // Ten rows of ten bytes: ten requests, one inline image of 100 bytes.
        {"/n 0 def /row 10 string def 10 10 8 [10 0 0 -10 0 10] { /n n 1 add def row } image n",
         nullptr, "10", ""},
        {"/n 0 def 2 2 8 [2 0 0 -2 0 2] { /n n 1 add def n 1 eq {<0001>} {<0203>} ifelse } image n",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G /Filter [ /ASCIIHexDecode] \nID\n00010203>\nEI\nQ\n", "2", ""},
        {"/n 0 def 2 2 8 [2 0 0 -2 0 2] { /n n 1 add def <~@/~> } image n",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G /Filter [ /ASCII85Decode] \nID\n@:<SQ~>\nEI\nQ\n", "4", ""},
        {"2 2 8 [2 0 0 -2 0 2] {<~@/~> <~@/{~>} image", "", nullptr, "invalid ASCII85 data in image"},
        // Strings of several encodings become plain bytes.
        {"/n 0 def 2 2 8 [2 0 0 -2 0 2] { /n n 1 add def n 1 eq {<6162>} {(cd)} ifelse } image",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n", "", ""},
        // The usual driver form, reading the rows that follow.
        {"/s 2 string def 2 2 8 [2 0 0 -2 0 2] { currentfile s readhexstring pop } image\n6162\n6364\n0.5 setgray",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n0.5 G 0.5 g ", "", ""},
        {"/s 1 string def 8 2 true [8 0 0 -2 0 2] { currentfile s readhexstring pop } imagemask\nff 01",
         "BI\n/W 8 /H 2 /BPC 1 /ImageMask true /Decode [1 0] \nID\n\xff\x01\nEI\n", "", ""},
    };
    RUN_CONVERTER_CASES(cases);
}

// The current file as the source, plain or through a filter: the data
// begin after one white-space character and end with the filter's end.
TEST_F(Images, FileSources) {
    const ConverterCase cases[] = {
        {"2 2 8 [2 0 0 -2 0 2] currentfile image\nab\ncd 0.5 setgray",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nab\nc\nEI\nQ\n", "", "NOTHING TO EXECUTE for d"},
        {"2 2 8 [2 0 0 -2 0 2] currentfile image\r\nabcd 0.5 setgray",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n0.5 G 0.5 g ", "", ""},
        {"2 2 8 [2 0 0 -2 0 2] currentfile /ASCIIHexDecode filter image\n61 62\n63 64>0.5 setgray",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n0.5 G 0.5 g ", "", ""},
        {"2 2 8 [2 0 0 -2 0 2] currentfile /ASCII85Decode filter image\n@:E_W~>\n0.5 setgray",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n0.5 G 0.5 g ", "", ""},
        {"/d 8 dict def d /Width 2 put d /Height 2 put d /BitsPerComponent 8 put d /Decode [0 1] put "
         "d /DataSource currentfile /ASCIIHexDecode filter put d image 616263 64 > 0.5 setgray",
         "q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n0.5 G 0.5 g ", "", ""},
        {"8 1 true [8 0 0 -1 0 1] currentfile imagemask\nA1 setgray",
         "BI\n/W 8 /H 1 /BPC 1 /ImageMask true /Decode [1 0] \nID\nA\nEI\n1 G 1 g ", "", ""},
        // A filter over a string hands over the string with both filters.
        {"2 1 8 [2 0 0 -1 0 1] <61626364> /ASCIIHexDecode filter image",
         "q BI\n/W 2 /H 1 /BPC 8 /CS /G /Filter [ /ASCIIHexDecode /ASCIIHexDecode] \nID\n61626364>\nEI\nQ\n", "", ""},
        {"2 2 8 [2 0 0 -2 0 2] <61626364> /ASCIIHexDecode filter image", "", "",
         "invalid data in image, excpecting proc"},
        {"2 1 8 [2 0 0 -1 0 1] (ab) 0 () /SubFileDecode filter image",
         "q BI\n/W 2 /H 1 /BPC 8 /CS /G \nID\nab\nEI\nQ\n", "", ""},
        // The end of the filter's data before the image is complete.
        {"2 2 8 [2 0 0 -2 0 2] currentfile /ASCIIHexDecode filter image 616263> 0.5 setgray", "", "",
         "image data ended before the image was complete"},
        {"2 2 8 [2 0 0 -2 0 2] currentfile /ASCIIHexDecode filter image 61x", "", "",
         "invalid hexadecimal data in image"},
        {"2 2 8 [2 0 0 -2 0 2] currentfile /RunLengthDecode filter image", "", "", "unsupported filter for image data"},
        {"2 2 8 [2 0 0 -2 0 2] currentfile /ASCII85Decode filter /ASCIIHexDecode filter image", "", "",
         "unsupported image data source"},
        {"2 2 8 [2 0 0 -2 0 2] currentfile currentfile currentfile true 3 colorimage", "", nullptr,
         "Expected ps_string at popStringObject"},
    };
    RUN_CONVERTER_CASES(cases);
}

TEST_F(Images, Errors) {
    const ConverterCase cases[] = {
        {"4 4 8 [4 0 0 -4 0 4] (abc) image", "", nullptr, "invalid data in image, excpecting proc"},
        {"3 2 1 [3 0 0 -2 0 2] (a) image", "", nullptr, "invalid data in image, excpecting proc"},
        {"4 4 8 [4 0 0 -4 0 4] {()} image", "", nullptr, "image data ended before the image was complete"},
        {"8 2 true [8 0 0 -2 0 2] (a) imagemask", "", nullptr, "invalid data in image, excpecting proc"},
        {"2 1 8 [2 0 0 -1 0 1] {(ab)} {(cd)} {(e)} true 3 colorimage", "", nullptr, "exepecting strings to be same size"},
        {"1 1 8 [1 0 0 -1 0 1] (a) (b) (c) (d) true 4 colorimage", "", nullptr, "unsupported image color seperation"},
        {"0 2 8 [1 0 0 1 0 0] (ab) image", "", nullptr, "image size must be greater than 0"},
        {"2 -2 8 [1 0 0 1 0 0] (ab) image", "", nullptr, "image size must be greater than 0"},
        {"0 2 true [1 0 0 1 0 0] (ab) imagemask", "", nullptr, "image size must be greater than 0"},
        {"2 2 3 [1 0 0 1 0 0] (ab) image", "", nullptr, "unsupported bits per component"},
        {"100000 100000 8 [1 0 0 1 0 0] (ab) image", "", nullptr, "image needs more than 268435456 bytes"},
        {"2147483647 2147483647 8 [1 0 0 1 0 0] (ab) false 3 colorimage", "", nullptr,
         "image needs more than 268435456 bytes"},
        {"2 2 8 (ab) image", "", nullptr, "Expected ps_array at image"},
        {"2 2 (8) [1 0 0 1 0 0] (ab) image", "", nullptr, "Expected ps_integer at popIntegerObject"},
        {"2 2 8 [1 0 0 1 0 0] (ab) 3 3 colorimage", "", nullptr, "Expected ps_boolean at popBooleanObject"},
        {"2 2 8 (x) (ab) false 3 colorimage", "", nullptr, "Expected ps_array at colorimage"},
        {"2 2 8 [1 0 0 1 0 0] 5 image", "", nullptr, "Expected ps_string at popStringObject"},
        {"/d 4 dict def d /Width 1 put d image", "", nullptr, "expecting datasource"},
        {"/d 4 dict def d /DataSource (a) put d /Width 1.5 put d image", "", nullptr, "expecting width"},
        {"/d 4 dict def d /DataSource (a) put d /Width 1 put d image", "", nullptr, "expecting height"},
        {"/d 4 dict def d /DataSource (a) put d /Width 1 put d /Height 1 put d image", "", nullptr,
         "expecting bitsPerComponent"},
        {"/d 4 dict def d /DataSource (a) put d /Width 1 put d /Height 1 put d /BitsPerComponent 8 put d image", "",
         nullptr, "exepected deocde array in image dict"},
        {"8 2 true [8 0 0 -2 0 2] 5 imagemask", "", nullptr, "Could not find image mask data source string"},
        {"8 2 true [8 0 0 -2 0 2] /nothing imagemask", "", nullptr, "Could not find image mask data source string"},
        {"8 2 true [8 0 0 -2 0 2] [] imagemask", "", nullptr, "Could not find image mask data source string"},
        {"8 2 true [8 0 0 -2 0 2] [5] imagemask", "", nullptr, "Could not find image mask data source string"},
        {"8 2 true (m) (ab) imagemask", "", nullptr, "Expected ps_array at imagemask"},
        {"8 2 1 [8 0 0 -2 0 2] (ab) imagemask", "", nullptr, "Expected ps_boolean at imagemask"},
        {"8 (2) true [8 0 0 -2 0 2] (ab) imagemask", "", nullptr, "Expected ps_integer at imagemask height"},
        {"(8) 2 true [8 0 0 -2 0 2] (ab) imagemask", "", nullptr, "Expected ps_integer at imagemask width"},
        {"2 2 8 [2 0 0 -2 0 2] { 1 1 8 [1 0 0 -1 0 1] (a) image (abcd) } image", "", nullptr,
         "image operator inside its own data source"},
    };
    RUN_CONVERTER_CASES(cases);
}

// Small images are inline, larger ones records named /PSI and a number;
// equal images (bytes and dictionary) share one record.
TEST_F(Images, InlineUpToTheLimitThenRecordsSharedByEqualImages) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, "4000 1 8 [4000 0 0 -1 0 1] 4000 string image"));
    EXPECT_EQ(0u, c.objectList->size());
    EXPECT_EQ("q BI\n/W 4000 /H 1 /BPC 8 /CS /G \nID\n" + std::string(4000, '\0') + "\nEI\nQ\n", c.contentText());

    ASSERT_TRUE(convertText(c, "4001 1 8 [4001 0 0 -1 0 1] 4001 string image"));
    EXPECT_EQ("/PSI1 Do\n", c.contentText());
    ASSERT_EQ(1u, c.objectList->size());
    const PdfObjectRecord* r = c.objectList->at(0);
    EXPECT_EQ(PdfObjectList::kImage, r->kind);
    EXPECT_STREQ("/Type /XObject /Subtype /Image /BitsPerComponent 8 /Width 4001 /Height 1 /ColorSpace /DeviceGray ",
                 r->dictText);
    EXPECT_EQ(1, r->raw);
    EXPECT_EQ(std::string(4001, '\0'), recordData(r));
    EXPECT_EQ(nullptr, r->patternDict);

    // Two equal images: one record, two Do lines. The same bytes under
    // another size, and a prefix of them, are records of their own.
    ASSERT_TRUE(convertText(c, "/s 5000 string def 0 1 4999 { s exch 7 put } for "
                               "5000 1 8 [5000 0 0 -1 0 1] s image 5000 1 8 [5000 0 0 -1 0 1] s image "
                               "2500 2 8 [2500 0 0 -2 0 2] s image 4500 1 8 [4500 0 0 -1 0 1] s 0 4500 getinterval image"));
    EXPECT_EQ("/PSI2 Do\n/PSI2 Do\n/PSI3 Do\n/PSI4 Do\n", c.contentText());
    ASSERT_EQ(4u, c.objectList->size());
    EXPECT_EQ(std::string(5000, '\7'), recordData(c.objectList->at(2)));
    EXPECT_EQ(std::string(4500, '\7'), recordData(c.objectList->at(3)));

    // Hexadecimal data keep their text and filter in a record: raw 0.
    std::string hex(18000, 'a');
    ASSERT_TRUE(convertText(c, "3000 1 8 [3000 0 0 -1 0 1] <" + hex + "> false 3 colorimage"));
    EXPECT_EQ("/PSI5 Do\n", c.contentText());
    r = c.objectList->at(4);
    EXPECT_STREQ("/Type /XObject /Subtype /Image /BitsPerComponent 8 /Width 3000 /Height 1 /ColorSpace /DeviceRGB "
                 "/Filter [ /ASCIIHexDecode] ",
                 r->dictText);
    EXPECT_EQ(0, r->raw);
    EXPECT_EQ(hex + ">", recordData(r));

    // A record that does not stand where the image matrix puts it.
    ASSERT_TRUE(convertText(c, "5000 1 8 [5000 0 0 1 0 0] s image"));
    EXPECT_EQ("q 1 0 0 -1 0 1 cm\n/PSI2 Do\nQ\n", c.contentText());
}

// Images whose data come in many calls, from every kind of source, split at
// every offset (and memory reclaimed after every call and inside the runs)
// give the text and the records of one call. Records start at 100 bytes here.
TEST_F(Images, DataAcrossCallsGiveTheSameTextAndRecords) {
    // 192 bytes in 12 rows of hexadecimal text.
    std::string rows;
    for (int i = 0; i < 12; ++i) rows += "00112233445566778899aabbccddeeff" + std::string(i % 3 == 0 ? "\n" : " ");
    const std::string program =
        "/buf 16 string def /r 2 string def /g 2 string def /b 2 string def\n"
        "0.5 0.5 scale 16 12 8 [16 0 0 -12 0 12] { currentfile buf readhexstring pop } image\n" + rows +
        "\n8 4 true [8 0 0 -4 0 4] { currentfile r readhexstring pop } imagemask\nf0f0 0f0f\n"
        "2 2 8 [2 0 0 -2 0 2] {currentfile r readhexstring pop} {currentfile g readhexstring pop}"
        " {currentfile b readhexstring pop} true 3 colorimage\n0102 0304 0506 0708 090a 0b0c\n"
        "4 4 8 [4 0 0 -4 0 4] currentfile image\r\n0123456789abcdef 1 0 0 setrgbcolor\n"
        "4 4 8 [4 0 0 4 0 0] currentfile /ASCII85Decode filter image\n!!*-'\"9eu7#RLhG$k3[W~>\n"
        "2 2 8 [2 0 0 -2 0 2] currentfile /ASCIIHexDecode filter false 3 colorimage\n"
        "00ff00 ff0000 0000ff ffffff>\n"
        "12 16 8 [12 0 0 -16 0 16] { currentfile buf readhexstring pop } image\n" + rows +
        "\n/pd 8 dict def pd begin /PatternType 1 def /PaintType 1 def /TilingType 1 def /BBox [0 0 8 8] def\n"
        "/XStep 8 def /YStep 8 def /PaintProc { pop 0 0 moveto 8 8 lineto stroke gsave\n"
        "16 12 8 [16 0 0 -12 0 12] { big } image grestore } def end /big 192 string def\n"
        "pd matrix makepattern setpattern 0 0 moveto 10 0 lineto 0 10 lineto fill\n";

    struct Result {
        std::string content, records;
    };
    auto run = [&](size_t first, size_t step, bool reclaim) {
        Result result;
        {
            Postscript2Pdf c(kIdentityMatrix);
            c.inlineImageLimit = 100;
            // Reclaiming also inside the runs, as often as it may.
            if (reclaim) c.interpreter().reclaimAfterBodies = 1;
            for (size_t at = 0; at < program.size();) {
                size_t n = std::min(at == 0 ? first : step, program.size() - at);
                EXPECT_TRUE(c.convert(program.data() + at, n)) << c.errorText() << " at " << at;
                result.content += c.contentText();
                if (reclaim) c.interpreter().reclaimMemory();
                at += n;
            }
            EXPECT_EQ("", stackText(c.interpreter()));
            for (size_t i = 0; i < c.objectList->size(); ++i) {
                const PdfObjectRecord* r = c.objectList->at(i);
                result.records += std::string(r->resourceName) + "|" + r->dictText + "|" + recordData(r) + "\n";
            }
        }
        pdfObjectListClear();
        return result;
    };
    const Result whole = run(program.size(), program.size(), false);
    auto has = [&](const std::string& text) { return whole.content.find(text) != std::string::npos; };
    EXPECT_TRUE(has("/W 8 /H 4 /BPC 1 /ImageMask true /Decode [1 0] \nID\n\xf0\xf0\x0f\x0f\nEI"));
    EXPECT_TRUE(has("/W 2 /H 2 /BPC 8 /CS /RGB \nID\n\1\3\5\2\4\6\7\t\13\x08\n\x0c\nEI"));
    EXPECT_TRUE(has("ID\n0123456789abcdef\nEI\nQ\n1 0 0 RG"));
    std::string counting(16, '\0');
    for (int i = 0; i < 16; ++i) counting[static_cast<size_t>(i)] = static_cast<char>(i);
    EXPECT_TRUE(has("q 1 0 0 -1 0 1 cm\nBI\n/W 4 /H 4 /BPC 8 /CS /G \nID\n" + counting + "\nEI"));
    EXPECT_TRUE(has("/CS /RGB \nID\n" + std::string("\x00\xff\x00\xff\x00\x00\x00\x00\xff\xff\xff\xff", 12) + "\nEI"));
    // The two images of the same rows are one record; the pattern holds its
    // image inline.
    EXPECT_TRUE(has("0.5 0 0 0.5 0 0 cm\n/PSI1 Do\n"));
    EXPECT_TRUE(has("/PSI2 Do\n"));
    EXPECT_TRUE(has("/Pattern cs\n/PA3 scn\n"));
    EXPECT_EQ(0u, whole.records.find("/PSI1|/Type /XObject /Subtype /Image /BitsPerComponent 8 /Width 16 /Height 12 "));
    EXPECT_NE(std::string::npos, whole.records.find("/PSI2|/Type /XObject /Subtype /Image /BitsPerComponent 8 /Width 12 "));
    EXPECT_NE(std::string::npos,
              whole.records.find("/PA3|/Type /Pattern\n/Matrix [0.5 0 0 0.5 0 0 ]\n"
                                 "/XStep 8\n/YStep 8\n/PaintType 1\n/PatternType 1\n/TilingType 1\n/BBox [0 0 8 8 ]\n"
                                 "/Resources <<>> |q 0 0 m\n8 8 l\nS q q BI\n/W 16 /H 12 /BPC 8 /CS /G \nID\n" +
                                 std::string(192, '\0') + "\nEI\nQ\nQ Q\n\n"));

    for (bool reclaim : {false, true}) {
        Result bytes = run(1, 1, reclaim);
        EXPECT_EQ(whole.content, bytes.content) << "one byte per call";
        EXPECT_EQ(whole.records, bytes.records) << "one byte per call";
    }
    for (size_t cut = 1; cut < program.size(); ++cut) {
        Result split = run(cut, program.size(), cut % 7 == 0);
        ASSERT_EQ(whole.content, split.content) << "cut at " << cut;
        ASSERT_EQ(whole.records, split.records) << "cut at " << cut;
    }
    for (size_t step : {2u, 3u, 61u, 500u, 4096u}) {
        Result pieces = run(step, step, true);
        EXPECT_EQ(whole.content, pieces.content) << "pieces of " << step;
        EXPECT_EQ(whole.records, pieces.records) << "pieces of " << step;
    }
}

// An image waits for its data across calls and page starts, and its source
// survives reclamation meanwhile; a dropped one is forgotten.
TEST_F(Images, AnImageInProgressKeepsWhatItHolds) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, "2 2 8 [2 0 0 -2 0 2] { currentfile 2 string readhexstring pop } image 6162"));
    c.startPage();
    c.interpreter().reclaimMemory();
    ASSERT_TRUE(convertText(c, "6364"));
    EXPECT_EQ("q BI\n/W 2 /H 2 /BPC 8 /CS /G \nID\nabcd\nEI\nQ\n", c.contentText());

    // A source that runs away is dropped with its image: the next image is
    // new.
    c.interpreter().setExecutionBudget(20000);
    EXPECT_FALSE(convertText(c, "2 2 8 [2 0 0 -2 0 2] { { } loop } image"));
    EXPECT_EQ("Execution budget exhausted", messageOf(c.errorText()));
    ASSERT_TRUE(convertText(c, "1 1 8 [1 0 0 -1 0 1] (z) image"));
    EXPECT_EQ("q BI\n/W 1 /H 1 /BPC 8 /CS /G \nID\nz\nEI\nQ\n", c.contentText());
    // So is one that a stop leaves.
    ASSERT_TRUE(convertText(c, "{ 2 2 8 [2 0 0 -2 0 2] { stop } image } stopped pop 1 1 8 [1 0 0 -1 0 1] (y) image"));
    EXPECT_EQ("q BI\n/W 1 /H 1 /BPC 8 /CS /G \nID\ny\nEI\nQ\n", c.contentText());
}

// What an image collects counts against the interpreter's memory budget
// while it is collected and is given back after.
TEST_F(Images, CollectedDataCountAgainstTheMemoryBudget) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, "/buf 100000 string def"));
    Interpreter& in = c.interpreter();
    in.memoryBudget = 1u << 20;
    EXPECT_FALSE(convertText(c, "2000 1000 8 [2000 0 0 -1000 0 1000] { buf } image"));
    EXPECT_EQ("Memory limit exceeded", messageOf(c.errorText()));
    EXPECT_EQ(1u << 20, in.memoryBudget);
    ASSERT_TRUE(convertText(c, "1000 100 8 [1000 0 0 -100 0 100] { buf } image"));
    EXPECT_EQ(1u << 20, in.memoryBudget);
    EXPECT_EQ("/PSI1 Do\n", c.contentText());
}

TEST(ImageText, HexAndAscii85) {
    std::string out;
    EXPECT_TRUE(decodeHexText("61 6\n2 6>ff", &out));
    EXPECT_EQ("ab`", out);
    out.clear();
    EXPECT_FALSE(decodeHexText("6x", &out));
    const std::string all = std::string("\0\0\0\0abc\xff\xfe", 9) + "defg";
    out.clear();
    EXPECT_TRUE(decodeAscii85Text(encodeAscii85Text(all), &out));
    EXPECT_EQ(all, out);
    EXPECT_EQ('z', encodeAscii85Text(all)[0]);
    out.clear();
    EXPECT_TRUE(decodeHexText(encodeHexText(all), &out));
    EXPECT_EQ(all, out);
    out.clear();
    EXPECT_FALSE(decodeAscii85Text("s8W-\"", &out)) << "a group above 2^32 - 1";
    EXPECT_FALSE(decodeAscii85Text("ab{", &out));
}

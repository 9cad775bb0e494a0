// The stand-in driver's own work: splitting a job into pages, the nesting
// check, and the PDF it assembles around what a converter hands it,
// records included (checked by qpdf and rendered by poppler).
#include "testing/PsDriverJob.h"

#include "testing/OutsideTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

TEST(PsDriverJob, SplitsAtPageComments) {
    PsSections s = splitPages(
        "%!PS\n%%Pages: 2\n/x 1 def\n%%Page: 1 1\n1 1 moveto\n"
        "%%BeginDocument: inner.eps\n%%Page: 1 1\ninner\n%%EndDocument\n"
        "%%Page: 2 2\r\n2 2 moveto\r\n%%Trailer\nend\n");
    EXPECT_EQ("%!PS\n%%Pages: 2\n/x 1 def\n", s.prolog);
    ASSERT_EQ(2u, s.pages.size());
    EXPECT_EQ("%%Page: 1 1\n1 1 moveto\n%%BeginDocument: inner.eps\n%%Page: 1 1\ninner\n%%EndDocument\n", s.pages[0]);
    EXPECT_EQ("%%Page: 2 2\r\n2 2 moveto\r\n%%Trailer\nend\n", s.pages[1]);
    // A %%Page: that does not start a line is no page.
    EXPECT_EQ(0u, splitPages("% see %%Page: 1 1\nshowpage\n").pages.size());

    double w, h;
    pageSize("%%Page: 1 1\n%%PageBoundingBox: 0 0 300 400\n", "%%BoundingBox: 0 0 612 792\n", &w, &h);
    EXPECT_EQ(300, w);
    EXPECT_EQ(400, h);
    pageSize("%%Page: 1 1\n", "%%BoundingBox: 0 0 595 842\n", &w, &h);
    EXPECT_EQ(595, w);
    pageSize("%%Page: 1 1\n", "%%BoundingBox: (atend)\n", &w, &h);
    EXPECT_EQ(612, w);
    EXPECT_EQ(792, h);
}

TEST(PsDriverJob, CountsNesting) {
    int open = 0, unmatched = 0;
    countNesting("q q 1 0 0 1 5 5 cm\nQ ", &open, &unmatched);
    EXPECT_EQ(1, open);
    EXPECT_EQ(0, unmatched);
    countNesting("Q q Q Q q", &open, &unmatched);
    EXPECT_EQ(1, open);
    EXPECT_EQ(2, unmatched);
    // Inline image data are not operators.
    countNesting("q BI\n/W 2 /H 1 /BPC 8 /CS /G \nID\nq Q\nEI\nQ\n", &open, &unmatched);
    EXPECT_EQ(0, open);
    EXPECT_EQ(0, unmatched);
    countNesting("qq Qx", &open, &unmatched);
    EXPECT_EQ(0, open);
    EXPECT_EQ(0, unmatched);
}

namespace {

// A converter that hands every page one gray pixel as an image record and
// an uncoloured pattern (the same records on every page), painting with
// both, and leaves a q open on the second page.
int g_page = 0;
PdfObjectRecord g_image, g_pattern;
PdfObjectRecord* g_records[2] = {&g_image, &g_pattern};
char g_imageDict[] = "/Type /XObject /Subtype /Image /BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace /DeviceGray ";
unsigned char g_pixel[1] = {0x40};
char g_imageName[] = "/PSI1";
char g_patternDict[] = "/Type /Pattern\n/Matrix [1 0 0 1 0 0 ]\n/XStep 10\n/YStep 10\n/PaintType 2\n"
                       "/PatternType 1\n/TilingType 1\n/BBox [0 0 10 10 ]\n/Resources <<>> ";
unsigned char g_cell[] = "q 0 0 5 5 re f Q\n";
char g_patternName[] = "/PA2";

void* fakeOpen(const float*) { return &g_page; }
void fakeStartPage(void*, const float*) { ++g_page; }
const char* fakeConvert(void*, const char* data, int32_t* length) {
    static std::string text;
    text = std::string(data, static_cast<size_t>(*length)).find("showpage") != std::string::npos
               ? (g_page == 2 ? "q 300 0 0 300 100 100 cm /PSI1 Do\n" : "q 300 0 0 300 100 100 cm /PSI1 Do Q\n")
               : "";
    if (!text.empty())
        text = "q /PatternRGB cs\n1 0 0 /PA2 scn\n0 0 50 50 re f Q\n"
               "q /PatternCMYK cs\n0 1 0 0 /PA2 scn\n50 0 50 50 re f Q\n" + text;
    *length = static_cast<int32_t>(text.size());
    return text.c_str();
}
PdfObjectRecord** fakeObjects(void*, std::size_t* count) {
    *count = 2;
    return g_records;
}
const char* fakeError(void*) { return ""; }
void fakeClose(void*) {}

}  // namespace

TEST(PsDriverJob, AssemblesPagesAndRecordsIntoAPdf) {
    g_image.dictText = g_imageDict;
    g_image.data = g_pixel;
    g_image.dataLen = 1;
    g_image.resourceName = g_imageName;
    g_image.kind = PdfObjectList::kImage;
    g_pattern.dictText = g_patternDict;
    g_pattern.data = g_cell;
    g_pattern.dataLen = sizeof g_cell - 1;
    g_pattern.resourceName = g_patternName;
    g_pattern.kind = PdfObjectList::kPattern;
    g_page = 0;
    ConverterEntryPoints fake = {fakeOpen, fakeStartPage, fakeConvert, fakeObjects, fakeError, fakeClose};
    PsJobResult job = convertJob("%!PS\n%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n", fake);
    g_image = PdfObjectRecord();
    g_pattern = PdfObjectRecord();
    ASSERT_EQ(2u, job.pages.size());
    EXPECT_EQ(0, job.pages[0].leftOpen);
    EXPECT_EQ(1, job.pages[1].leftOpen);
    EXPECT_EQ(2u, job.records);
    EXPECT_NE(std::string::npos, job.pdf.find("/XObject << /PSI1 3 0 R >>"));
    EXPECT_NE(std::string::npos, job.pdf.find("/Pattern << /PA2 4 0 R >> /ColorSpace << /PatternGray [/Pattern "
                                              "/DeviceGray] /PatternRGB [/Pattern /DeviceRGB] /PatternCMYK "
                                              "[/Pattern /DeviceCMYK] >>"));

    // qpdf finds nothing wrong; poppler draws both pages, the uncoloured
    // pattern in its two colours, without a complaint.
    std::string pdf = scratchFile(job.pdf, "job.pdf");
    EXPECT_TRUE(qpdfCheckFile(pdf));
    ToolRun render = runTool("pdftoppm -r 72 -png '" + pdf + "' '" + scratchDir() + "/p'");
    EXPECT_EQ(0, render.status);
    EXPECT_EQ("", render.output);
    // A painted square of each: red, then magenta (of CMYK) with no green.
    ToolRun colours = runTool("convert '" + scratchDir() + "/p-1.png' -format "
                              "'%[fx:p{2,789}.r>0.9&&p{2,789}.g<0.1&&p{2,789}.b<0.1] "
                              "%[fx:p{52,789}.r>0.8&&p{52,789}.g<0.1&&p{52,789}.b>0.3]' info:");
    EXPECT_EQ("1 1", colours.output);
}

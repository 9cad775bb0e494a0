// The stand-in driver's own work: splitting a job into pages, the nesting
// check, and the PDF it assembles around what a converter hands it,
// records included (checked by qpdf and rendered by poppler).
#include "testing/PsDriverJob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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

// A converter that hands every page one gray pixel as an image record (the
// same record on every page) and leaves a q open on the second page.
int g_page = 0;
PdfObjectRecord g_image;
PdfObjectRecord* g_records[1] = {&g_image};
char g_dict[] = "/Type /XObject /Subtype /Image /BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace /DeviceGray ";
unsigned char g_pixel[1] = {0x40};
char g_name[] = "/PSI1";

void* fakeOpen(const float*) { return &g_page; }
void fakeStartPage(void*, const float*) { ++g_page; }
const char* fakeConvert(void*, const char* data, int32_t* length) {
    static std::string text;
    text = std::string(data, static_cast<size_t>(*length)).find("showpage") != std::string::npos
               ? (g_page == 2 ? "q 300 0 0 300 100 100 cm /PSI1 Do\n" : "q 300 0 0 300 100 100 cm /PSI1 Do Q\n")
               : "";
    *length = static_cast<int32_t>(text.size());
    return text.c_str();
}
PdfObjectRecord** fakeObjects(void*, std::size_t* count) {
    *count = 1;
    return g_records;
}
const char* fakeError(void*) { return ""; }
void fakeClose(void*) {}

}  // namespace

TEST(PsDriverJob, AssemblesPagesAndRecordsIntoAPdf) {
    g_image.dictText = g_dict;
    g_image.data = g_pixel;
    g_image.dataLen = 1;
    g_image.resourceName = g_name;
    g_image.kind = PdfObjectList::kImage;
    g_page = 0;
    ConverterEntryPoints fake = {fakeOpen, fakeStartPage, fakeConvert, fakeObjects, fakeError, fakeClose};
    PsJobResult job = convertJob("%!PS\n%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n", fake);
    g_image = PdfObjectRecord();
    ASSERT_EQ(2u, job.pages.size());
    EXPECT_EQ(0, job.pages[0].leftOpen);
    EXPECT_EQ(1, job.pages[1].leftOpen);
    EXPECT_EQ(1u, job.records);
    EXPECT_NE(std::string::npos, job.pdf.find("/XObject << /PSI1 3 0 R >>"));

    char dir[] = "/tmp/qmpsjobXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string pdf = std::string(dir) + "/job.pdf";
    std::ofstream(pdf, std::ios::binary) << job.pdf;
    EXPECT_EQ(0, std::system(("qpdf --check '" + pdf + "' >/dev/null").c_str()));
    // poppler draws both pages without a complaint (it reports errors on
    // standard error, which must stay empty).
    std::string err = std::string(dir) + "/err.txt";
    EXPECT_EQ(0, std::system(("pdftoppm -r 10 -png '" + pdf + "' '" + dir + "/p' 2>'" + err + "'").c_str()));
    std::ifstream in(err);
    std::string complaints((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("", complaints);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

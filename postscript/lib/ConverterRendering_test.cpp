// The converter judged by other programs: the project's test pages (and the
// main job's sample document) go through the stand-in driver's conversion;
// qpdf checks the PDF, poppler renders it, and every page must match
// Ghostscript's rendering of the same PostScript (testdata/rendering/reference,
// made by make-references.sh). Host kinds only: it runs Linux programs.
#include "ConverterExports.h"
#include "DebugOutput.h"
#include "testing/PsDriverJob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Pixels that differ by more than 15% after a blur of one pixel, counted
// only where the difference is wider than a pixel: both renderers place
// anti-aliased edges a little differently, a missing stroke, a wrong cap or
// a shifted dash is wider.
const int kTolerance = 50;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

class ConverterRendering : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { old_ = setDebugSink([](const char*) {}); }
    void TearDown() override { setDebugSink(old_); }
    DebugSink old_ = nullptr;
};

}  // namespace

TEST_P(ConverterRendering, MatchesGhostscript) {
    const std::string file = GetParam();
    const std::string name = file.substr(file.find_last_of('/') + 1, file.size() - file.find_last_of('/') - 4);
    std::string postscript = readAll(file);
    ASSERT_FALSE(postscript.empty()) << file;

    ConverterEntryPoints entry = {psOpen, psStartPage, psConvertToPdf, psGetPdfObjects, psGetErrorStr, psClose};
    PsJobResult job = convertJob(postscript, entry);
    ASSERT_TRUE(job.opened);
    EXPECT_EQ("", job.prologError);
    for (size_t p = 0; p < job.pages.size(); ++p) {
        EXPECT_TRUE(job.pages[p].ok) << name << " page " << p + 1 << ": " << job.pages[p].error;
        EXPECT_EQ(0, job.pages[p].leftOpen) << name << " page " << p + 1;
        EXPECT_EQ(0, job.pages[p].unmatched) << name << " page " << p + 1;
    }

    char dirTemplate[] = "/tmp/qmrenderXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    const std::string pdf = dir + "/" + name + ".pdf";
    std::ofstream(pdf, std::ios::binary) << job.pdf;

    int status = 0;
    std::string out = run("qpdf --check '" + pdf + "'", &status);
    EXPECT_EQ(0, status) << out;
    out = run("pdftoppm -r 72 -png '" + pdf + "' '" + dir + "/page'", &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_EQ(std::string::npos, out.find("Error")) << out;

    size_t pages = job.pages.size();
    for (size_t p = 1; p <= pages; ++p) {
        std::string reference = std::string(QM_RENDERING_REFERENCE) + "/" + name + "-" + std::to_string(p) + ".png";
        ASSERT_TRUE(exists(reference)) << reference;
        // pdftoppm numbers its pages with as many digits as the count needs.
        std::string page = dir + "/page-" + std::to_string(p) + ".png";
        if (!exists(page)) page = dir + "/page-0" + std::to_string(p) + ".png";
        ASSERT_TRUE(exists(page)) << page;
        out = run("convert \\( '" + page + "' -blur 0x1 \\) \\( '" + reference +
                      "' -blur 0x1 \\) -compose difference -composite -colorspace gray -threshold 15% "
                      "-morphology Erode Disk:1 -format '%[fx:int(mean*w*h+0.5)]' info:",
                  &status);
        ASSERT_EQ(0, status) << out;
        int differing = std::atoi(out.c_str());
        std::printf("rendering %s page %zu: %d differing pixels (tolerance %d)\n", name.c_str(), p, differing,
                    kTolerance);
        EXPECT_LE(differing, kTolerance) << name << " page " << p;
    }
    // No page more and none less than Ghostscript drew.
    std::string extra = std::string(QM_RENDERING_REFERENCE) + "/" + name + "-" + std::to_string(pages + 1) + ".png";
    EXPECT_FALSE(exists(extra)) << extra;
    run("rm -rf '" + dir + "'", &status);
}

INSTANTIATE_TEST_SUITE_P(TestPages, ConverterRendering,
                         ::testing::Values(QM_RENDERING_DIR "/paths.ps", QM_RENDERING_DIR "/state.ps",
                                           QM_RENDERING_DIR "/nesting.ps", QM_SAMPLE_DOCUMENT));

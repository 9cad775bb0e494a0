// The converter judged by other programs: the project's test pages (and the
// main job's sample document, and two real producers' files of
// testdata/real) go through the stand-in driver's conversion;
// qpdf checks the PDF, poppler renders it, and every page must match
// Ghostscript's rendering of the same PostScript (testdata/rendering/reference,
// made by make-references.sh). Host kinds only: it runs Linux programs.
#include "ConverterExports.h"
#include "DebugOutput.h"
#include "testing/OutsideTools.h"
#include "testing/PsDriverJob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Pixels that differ by more than 15% after a blur of one pixel, counted
// only where the difference is wider than a pixel: both renderers place
// anti-aliased edges a little differently, a missing stroke, a wrong cap or
// a shifted dash is wider. Pages of images and patterns count differences
// wider than two pixels: pdftoppm paints an image one pixel further right
// and down than Ghostscript, and each places pattern cells to a pixel of its
// own; a wrong, missing, turned or misplaced image or cell is wider.
const int kTolerance = 50;

struct TestPage {
    const char* file;
    size_t imagesFrom;  // the first page of images or patterns, 0 for none
};

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

class ConverterRendering : public ::testing::TestWithParam<TestPage> {
protected:
    // Each document is a job of its own: the records of the last one go.
    void SetUp() override {
        old_ = setDebugSink([](const char*) {});
        pdfObjectListClear();
    }
    void TearDown() override {
        pdfObjectListClear();
        setDebugSink(old_);
    }
    DebugSink old_ = nullptr;
};

}  // namespace

TEST_P(ConverterRendering, MatchesGhostscript) {
    const std::string file = GetParam().file;
    const std::string name = file.substr(file.find_last_of('/') + 1, file.size() - file.find_last_of('/') - 4);
    std::string postscript = readBytesFrom(file);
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

    const std::string dir = scratchDir() + "/" + name;
    ASSERT_EQ(0, runTool("mkdir -p '" + dir + "'").status);
    const std::string pdf = dir + "/" + name + ".pdf";
    writeBytesTo(pdf, job.pdf);

    EXPECT_TRUE(qpdfCheckFile(pdf));
    ToolRun render = runTool("pdftoppm -r 72 -png '" + pdf + "' '" + dir + "/page'");
    ASSERT_EQ(0, render.status) << render.output;
    EXPECT_EQ(std::string::npos, render.output.find("Error")) << render.output;

    size_t pages = job.pages.size();
    for (size_t p = 1; p <= pages; ++p) {
        std::string reference = std::string(QM_RENDERING_REFERENCE) + "/" + name + "-" + std::to_string(p) + ".png";
        ASSERT_TRUE(exists(reference)) << reference;
        // pdftoppm numbers its pages with as many digits as the count needs.
        std::string page = dir + "/page-" + std::to_string(p) + ".png";
        if (!exists(page)) page = dir + "/page-0" + std::to_string(p) + ".png";
        ASSERT_TRUE(exists(page)) << page;
        ToolRun compare = runTool("convert \\( '" + page + "' -blur 0x1 \\) \\( '" + reference +
                                  "' -blur 0x1 \\) -compose difference -composite -colorspace gray -threshold 15% "
                                  "-morphology Erode Disk:" +
                                  std::string(GetParam().imagesFrom && p >= GetParam().imagesFrom ? "2" : "1") +
                                  " -format '%[fx:int(mean*w*h+0.5)]' info:");
        ASSERT_EQ(0, compare.status) << compare.output;
        int differing = std::atoi(compare.output.c_str());
        std::printf("rendering %s page %zu: %d differing pixels (tolerance %d)\n", name.c_str(), p, differing,
                    kTolerance);
        EXPECT_LE(differing, kTolerance) << name << " page " << p;
    }
    // No page more and none less than Ghostscript drew.
    std::string extra = std::string(QM_RENDERING_REFERENCE) + "/" + name + "-" + std::to_string(pages + 1) + ".png";
    EXPECT_FALSE(exists(extra)) << extra;
    runTool("rm -rf '" + dir + "'");
}

INSTANTIATE_TEST_SUITE_P(TestPages, ConverterRendering,
                         ::testing::Values(TestPage{QM_RENDERING_DIR "/paths.ps", 0},
                                           TestPage{QM_RENDERING_DIR "/state.ps", 0},
                                           TestPage{QM_RENDERING_DIR "/nesting.ps", 0},
                                           TestPage{QM_RENDERING_DIR "/images.ps", 1},
                                           TestPage{QM_RENDERING_DIR "/patterns.ps", 1},
                                           TestPage{QM_RENDERING_DIR "/rects.ps", 2},
                                           TestPage{QM_SAMPLE_DOCUMENT, 5},
                                           // Real producers' pages: a2ps's header boxes
                                           // (gsave ... grestore inside a path),
                                           // pnmtops -rle's image (reads into intervals).
                                           TestPage{QM_REAL_FILES "/a2ps-text.ps", 0},
                                           TestPage{QM_REAL_FILES "/pnmtops-rle-scan.ps", 1}));

// Jobs through the stand-in driver's conversion page by page: bad pages of
// the project's own, and PostScript that programs Debian ships write
// (testdata/real, made by make-real-files.sh). No crash, leak or hang (the
// sanitizer build runs them too), every page accounted for.
#include "ConverterExports.h"
#include "Format.h"
#include "testing/PsDriverJob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct RealFile {
    const char* name;
    size_t pages;
    size_t converted;  // at least
};

const RealFile kFiles[] = {
    {"a2ps-text.ps", 2, 2},
    {"enscript-text.ps", 4, 0},
    {"groff-man.ps", 10, 0},
    {"pdftops-manual.ps", 3, 0},
    {"ps2write-manual.ps", 3, 0},
};

}  // namespace

// A page cut off inside a string, operands of the wrong type, more
// grestores than gsaves and a gsave never closed: each bad page ends in an
// error text or is balanced by the driver, and the next page converts.
TEST(BadPages, EndInAnErrorAndTheNextPageConverts) {
    long size = 0;
    char* bytes = loadFile((std::string(QM_TESTDATA) + "/bad-pages.ps").c_str(), &size);
    ASSERT_NE(nullptr, bytes);
    std::string postscript(bytes, static_cast<size_t>(size));
    delete[] bytes;
    ConverterEntryPoints entry = {psOpen, psStartPage, psConvertToPdf, psGetPdfObjects, psGetErrorStr, psClose};
    for (size_t chunk : {16u, 4096u}) {
        PsJobOptions options;
        options.chunk = chunk;
        PsJobResult job = convertJob(postscript, entry, options);
        ASSERT_EQ(5u, job.pages.size());
        EXPECT_FALSE(job.pages[0].ok);
        EXPECT_NE(std::string::npos, job.pages[0].error.find("the page ended inside a string or token"));
        EXPECT_TRUE(job.pages[1].ok) << job.pages[1].error;
        EXPECT_FALSE(job.pages[2].ok);
        EXPECT_NE(std::string::npos, job.pages[2].error.find("Unsupported number type"));
        EXPECT_TRUE(job.pages[3].ok);
        EXPECT_EQ(0, job.pages[3].unmatched);
        EXPECT_EQ(0, job.pages[3].leftOpen);
        EXPECT_TRUE(job.pages[4].ok);
        EXPECT_EQ(1, job.pages[4].leftOpen);
        // The second page is drawn whole after the cut-off first one.
        EXPECT_NE(std::string::npos, job.pdf.find("stream\n0 0 m\n100 100 l\nS \nendstream"));
    }
}

TEST(RealFiles, EveryPageConvertsOrEndsInAnError) {
    ConverterEntryPoints entry = {psOpen, psStartPage, psConvertToPdf, psGetPdfObjects, psGetErrorStr, psClose};
    for (const RealFile& file : kFiles) {
        std::string path = std::string(QM_REAL_FILES) + "/" + file.name;
        long size = 0;
        char* bytes = loadFile(path.c_str(), &size);
        ASSERT_NE(nullptr, bytes) << path;
        std::string postscript(bytes, static_cast<size_t>(size));
        delete[] bytes;
        PsJobResult job = convertJob(postscript, entry);
        ASSERT_TRUE(job.opened) << file.name;
        EXPECT_EQ(file.pages, job.pages.size()) << file.name;
        size_t converted = 0;
        std::string firstError = job.prologError;
        for (const PsPageResult& page : job.pages) {
            if (page.ok) ++converted;
            if (firstError.empty()) firstError = page.error;
        }
        std::printf("%s: %zu of %zu pages converted without error%s%s", file.name, converted, job.pages.size(),
                    firstError.empty() ? "\n" : "; first error: ", firstError.c_str());
        EXPECT_GE(converted, file.converted) << file.name;
        EXPECT_EQ("%PDF-1.3\n", job.pdf.substr(0, 9)) << file.name;
    }
}

// PostScript that programs Debian ships write (testdata/real, made by
// make-real-files.sh), through the stand-in driver's conversion page by
// page: no crash, leak or hang (the sanitizer build runs it too), every page
// accounted for, and no fewer pages converted without error than today.
#include "ConverterExports.h"
#include "DebugOutput.h"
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

TEST(RealFiles, EveryPageConvertsOrEndsInAnError) {
    DebugSink old = setDebugSink([](const char*) {});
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
    setDebugSink(old);
}

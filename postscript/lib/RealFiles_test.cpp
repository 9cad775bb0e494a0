// Jobs through the stand-in driver's conversion page by page: bad pages of
// the project's own, and PostScript that programs Debian ships write
// (testdata/real, made by make-real-files.sh). No crash, leak or hang (the
// sanitizer build runs them too), every page accounted for.
#include "ConverterExports.h"
#include "Format.h"
#include "Interpreter.h"
#include "Postscript2Pdf.h"
#include "testing/ConverterTesting.h"
#include "testing/PsDriverJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
    {"tiff2ps-logo.ps", 1, 1},
    {"pnmtops-scan.ps", 1, 1},
    {"pnmtops-rle-scan.ps", 1, 1},
};

// What one call of the converter added to the interpreter's memory charge
// at most, and whether it ended in an exhausted budget.
struct CallCheck {
    uint64_t worstCharge = 0;
    std::string worstPiece;
    size_t calls = 0;
    size_t exhausted = 0;
};

bool isExhaustion(const std::string& error) {
    return error.find("Execution budget exhausted") != std::string::npos ||
           error.find("Memory limit exceeded") != std::string::npos ||
           error.find("dictstackoverflow") != std::string::npos;
}

// One call, checked: within the run's allowance, and an exhausted budget
// leaves the stacks cleared.
void convertChecked(Postscript2Pdf& c, const char* piece, size_t length, CallCheck* check) {
    std::string before = c.errorText();
    bool ok = c.convert(piece, length);
    ++check->calls;
    Interpreter& in = c.interpreter();
    if (in.runPeakCharge() > check->worstCharge) {
        check->worstCharge = in.runPeakCharge();
        check->worstPiece.assign(piece, length);
    }
    if (!ok && isExhaustion(c.errorText())) {
        ++check->exhausted;
        EXPECT_EQ(0, in.operandStack.length()) << std::string(piece, length);
        EXPECT_TRUE(in.executionStack.empty()) << std::string(piece, length);
        EXPECT_EQ(3, in.dictionaries->dictionaryStack.length()) << std::string(piece, length);
    }
}

// The records of each job go with it, as the hand-off clears them.
using BadPages = RecordsCleared;
using RealFiles = RecordsCleared;

}  // namespace

// A page cut off inside a string, operands of the wrong type, more
// grestores than gsaves, a gsave never closed, image data shorter than
// declared and an image of no size: each bad page ends in an error text or
// is balanced by the driver, and the next page converts.
TEST_F(BadPages, EndInAnErrorAndTheNextPageConverts) {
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
        ASSERT_EQ(8u, job.pages.size());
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
        EXPECT_FALSE(job.pages[5].ok);
        EXPECT_NE(std::string::npos, job.pages[5].error.find("image data ended before the image was complete"));
        EXPECT_FALSE(job.pages[6].ok);
        EXPECT_NE(std::string::npos, job.pages[6].error.find("image size must be greater than 0"));
        EXPECT_TRUE(job.pages[7].ok) << job.pages[7].error;
        EXPECT_NE(std::string::npos, job.pdf.find("ID\n00ff00ff>\nEI"));
        // The second page is drawn whole after the cut-off first one.
        EXPECT_NE(std::string::npos, job.pdf.find("stream\n0 0 m\n100 100 l\nS \nendstream"));
    }
}

TEST_F(RealFiles, EveryPageConvertsOrEndsInAnError) {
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
        pdfObjectListClear();
    }
}

// The real files in pieces of 16 bytes (where a page cut in the middle of a
// procedure once let a loop run away: 6 GB for one manual): no call adds
// more to the memory charge than a run's allowance, by the interpreter's
// own account, which counts the stacks too.
TEST_F(RealFiles, SixteenBytePiecesStayWithinTheRunAllowance) {
    for (const RealFile& file : kFiles) {
        std::string path = std::string(QM_REAL_FILES) + "/" + file.name;
        long size = 0;
        char* bytes = loadFile(path.c_str(), &size);
        ASSERT_NE(nullptr, bytes) << path;
        std::string postscript(bytes, static_cast<size_t>(size));
        delete[] bytes;
        PsSections sections = splitPages(postscript);
        Postscript2Pdf c(kIdentityMatrix);
        CallCheck check;
        auto convertSection = [&](const std::string& text) {
            for (size_t at = 0; at < text.size(); at += 16)
                convertChecked(c, text.data() + at, std::min<size_t>(16, text.size() - at), &check);
        };
        convertSection(sections.prolog);
        for (const std::string& page : sections.pages) {
            c.startPage();
            convertSection(page);
        }
        std::printf("%s: %zu calls of 16 bytes, at most %llu bytes charged by one, %zu exhausted\n", file.name,
                    check.calls, static_cast<unsigned long long>(check.worstCharge), check.exhausted);
        EXPECT_GE(Interpreter::kDefaultRunMemoryAllowance, check.worstCharge) << file.name << ": " << check.worstPiece;
        pdfObjectListClear();
    }
}

// Small programs of the shapes real producers write (loops left by exit,
// procedures that call themselves, reads into intervals, definitions in
// dictionaries of their own), cut in two at every offset and run as two
// calls: each call ends within the run's allowance, and where a cut leaves
// a loop without its way out the budget that ends it clears the stacks.
TEST_F(RealFiles, FixturesCutAtEveryOffsetStayWithinTheRunAllowance) {
    const char* const fixtures[] = {
        "/n 0 def { /n n 1 add def n 100 ge { exit } if 1 } loop n\n",
        "/cnt { 0 exch { pop 1 add } forall } def [1 2 3] cnt (abc) cnt 4 dict begin /x 1 def end\n",
        "/r { dup 0 gt { 1 sub r } if } def 50 r pop 0 1 20 { pop } for\n",
        "/row (......) def /rd { currentfile row 0 3 getinterval readhexstring pop pop row } def rd 414243\n",
        "/box { 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath } def "
        "10 10 moveto gsave 0 0 5 5 box stroke grestore 20 20 lineto stroke [0 0 5 5] rectfill\n",
        "userdict /a2 30 dict put a2 begin /s 20 string def { s 0 (x) putinterval exit } loop end\n",
    };
    for (const char* fixture : fixtures) {
        const std::string program = fixture;
        CallCheck check;
        for (size_t at = 0; at <= program.size(); ++at) {
            Postscript2Pdf c(kIdentityMatrix);
            convertChecked(c, program.data(), at, &check);
            convertChecked(c, program.data() + at, program.size() - at, &check);
            pdfObjectListClear();
        }
        EXPECT_GE(Interpreter::kDefaultRunMemoryAllowance, check.worstCharge) << program << check.worstPiece;
    }
}

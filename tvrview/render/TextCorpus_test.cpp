// The joined text of every page of the PDF library's real-producer corpus
// judged by poppler's pdftotext -layout of the same page: the word recall of
// a file is the share of pdftotext's words that our page texts hold (a word
// counts as often as it stands in our text, at most as often as pdftotext
// has it). Files whose fonts all use one-byte codes (pdffonts lists no CID
// font) must keep at least kFloor; files without words are not judged.
//
// The recall counts a word held wherever it stands in the page's text (a
// blank is put in only where the gap between two strings is wider than 2
// units, so words that a producer spaces apart narrowly run together). How
// many stand as words of their own is printed beside it.
#include "testing/Files.h"
#include "testing/PageText.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const double kFloor = 0.90;

bool usesOneByteCodes(const std::string& path, const std::string& password) {
    std::string fonts = commandOutput("pdffonts" + (password.empty() ? "" : " -upw " + password) + " '" + path + "'");
    return fonts.find("CID") == std::string::npos;
}

TEST(TextCorpus, EveryFileKeepsPdftotextsWords) {
    std::vector<std::string> paths = filesIn(sourcePath("pdflib/testdata/corpus"), "", ".pdf");
    ASSERT_GE(paths.size(), 20u);
    int judged = 0;
    for (const std::string& path : paths) {
        std::string name = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(name);
        std::string password = corpusPassword(path);
        std::string bytes = readBytes(path);
        std::unique_ptr<PdfMem> doc = openPdf(bytes, password);
        std::vector<std::string> ours = scanPageTexts(doc.get());
        std::vector<std::string> theirs = pdftotextPages(path, password);
        ASSERT_EQ(theirs.size(), ours.size());
        size_t words = 0, held = 0, standing = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            std::vector<std::string> reference = wordsOf(utf8ToAnsi(theirs[i]));
            words += reference.size();
            held += wordsHeld(reference, ours[i], false);
            standing += wordsHeld(reference, ours[i], true);
        }
        if (words == 0) {
            std::printf("%-24s no words\n", name.c_str());
            continue;
        }
        double recall = double(held) / double(words);
        bool oneByte = usesOneByteCodes(path, password);
        std::printf("%-24s %5zu words, recall %5.1f%%, as words %5.1f%%%s\n", name.c_str(), words, 100 * recall,
                    100.0 * double(standing) / double(words), oneByte ? "" : " (two-byte codes)");
        if (oneByte) {
            ++judged;
            EXPECT_GE(recall, kFloor) << held << " of " << words << " words";
        }
    }
    EXPECT_GE(judged, 15);
}

}  // namespace

// Merges and updates judged by qpdf and poppler.
#include "Pdf.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "testing/FacadeFiles.h"
#include "testing/OutsideTools.h"
#include "testing/Passwords.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The viewer's save of a document in its own state: encrypted with its own
// handler when it is encrypted.
bool saveInOwnState(Pdf& pdf, const std::string& path) {
    return pdf.save(wide(path).c_str(), pdf.isEncrypted() ? pdf.securityHandler() : nullptr, false);
}

std::string lineWith(const std::string& text, const std::string& start) {
    size_t at = text.find(start);
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST(MergeIntoEncrypted, SavedMergeIsEncryptedAsTheDocumentWas) {
    // edits/make-references.sh made the locked copies of edit-base.pdf with
    // qpdf --encrypt (user "user", owner "owner"); ref-insert-* is
    // edit-other.pdf after page 1 of edit-base.pdf, so it gives both orders.
    std::vector<std::string> ref = referenceRenderings("edits/ref-insert");
    ASSERT_EQ(ref.size(), 7u);
    const std::vector<std::string> base = {ref[0], ref[3], ref[4], ref[5], ref[6]};
    std::vector<std::string> appended = base, twice = base;
    appended.insert(appended.end(), {ref[1], ref[2]});
    twice.insert(twice.end(), base.begin(), base.end());
    struct Case {
        const char* file;
        const char* other;  // appended or inserted after page 1
        bool insert;
        const std::vector<std::string>& pages;
    } cases[] = {{"edit-base-locked128.pdf", "edit-other.pdf", false, appended},
                 {"edit-base-locked128.pdf", "edit-other.pdf", true, ref},
                 {"edit-base-locked40.pdf", "edit-other.pdf", false, appended},
                 {"edit-base-locked40.pdf", "edit-other.pdf", true, ref},
                 // Another key's strings and streams, enciphered again with this one's.
                 {"edit-base-locked128.pdf", "edit-base-locked40.pdf", false, twice}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.insert ? " insert " : " append ") + c.other);
        std::u16string other = wide(testFile(std::string("edits/") + c.other));
        std::string input = testFile(std::string("edits/") + c.file);
        ToolRun before = runTool("qpdf --show-encryption --password=user '" + input + "'");
        ASSERT_EQ(before.status, 0) << before.output;
        ScriptedGetter getter(u"user");
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wide(input).c_str(), &getter));
        ASSERT_TRUE(c.insert ? pdf.insertFile(other.c_str(), 1, u"") : pdf.appendFile(other.c_str(), &getter, u""))
            << errorOf(pdf);
        EXPECT_TRUE(pdf.isEncrypted());
        std::string out = scratchDir() + "/merged-" + (c.insert ? "insert-" : "append-") + c.other + "-" + c.file;
        ASSERT_TRUE(saveInOwnState(pdf, out)) << errorOf(pdf);

        ToolRun shown = runTool("qpdf --show-encryption --password=user '" + out + "'");
        EXPECT_EQ(shown.status, 0) << shown.output;
        for (const char* key : {"R = ", "P = "}) EXPECT_EQ(lineWith(shown.output, key), lineWith(before.output, key));
        EXPECT_NE(shown.output.find("Supplied password is user password"), std::string::npos) << shown.output;
        EXPECT_TRUE(qpdfCheckFile(out, "user"));
        EXPECT_NE(runTool("qpdf --check '" + out + "'").status, 0) << "opens without the password";
        std::vector<std::string> pages = renderPages(out, "user", 36, true);
        const std::vector<std::string>& expected = c.pages;
        ASSERT_EQ(pages.size(), expected.size());
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(pages[i] == expected[i]) << "page " << i + 1;

        // Decrypted with the password, the same document in the clear.
        std::string clear = out + ".clear.pdf";
        ToolRun decrypted = runTool("qpdf --decrypt --password=user '" + out + "' '" + clear + "'");
        ASSERT_EQ(decrypted.status, 0) << decrypted.output;
        EXPECT_NE(runTool("qpdf --show-encryption '" + clear + "'").output.find("File is not encrypted"),
                  std::string::npos);
        EXPECT_TRUE(qpdfCheckFile(clear));
        EXPECT_EQ(renderPages(clear, "", 36, true), pages);
    }
}

}  // namespace

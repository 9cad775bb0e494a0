/*
 * Exercises the Pdf facade end to end: files are opened, edited, saved and opened again. Results
 * are judged on the document in memory, on the reopened file, and from outside the library by qpdf
 * or by rendered pages. Inputs are either built in memory and written to a file, or taken from the
 * test data. Many error checks compare the whole text, including the bracketed source position in
 * front, so changing that prefix breaks them. The file access installed with setPdfFileAccess is
 * not tied to one Pdf, so the test that swaps it must put it back before doing anything else.
 */
#include "Pdf.h"

#include "PdfFiles.h"
#include "PdfSecurityHandler.h"
#include "PdfWriter.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/PageContent.h"
#include "testing/Passwords.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// simpleDoc's pages draw "page 1", "page 2", ...: the order of a document's pages.
std::string pageOrder(PdfMem& doc) {
    std::string order;
    for (int i = 0; i < doc.pageCount(); ++i) {
        std::string c = contentOf(doc, i);
        size_t at = c.find("(page ");
        // A page without the marker gives "?", so the result still has one entry for each page.
        // Otherwise the label starts 6 characters past the match and ends before the closing
        // bracket: with "(page 12)" found at 0 the bracket is at 8, and 8 - 0 - 6 = 2 characters
        // give "12".
        order += (order.empty() ? "" : " ") + (at == std::string::npos ? "?" : c.substr(at + 6, c.find(')', at) - at - 6));
    }
    return order;
}

// simpleDoc(pages) saved encrypted: user password `user`, owner "owner".
std::u16string encryptedFile(int pages, int permissions, int keyLength, const char16_t* user = u"") {
    // Gives the path of the written file, not its bytes. The /Title is there so that the file also
    // holds a string to encrypt, and keyLength counts bytes: 5 is 40-bit, 16 is 128-bit.
    return fileWith(encryptedCopy(simpleDoc(pages, "<< /Title (Locked) >>"), user, u"owner", permissions, keyLength));
}

TEST(Pdf, OpensSavesAndReadsBack) {
    Pdf pdf;
    // A facade with nothing open answers 0 pages instead of failing, and the end of this test
    // expects the same state again after close().
    EXPECT_EQ(pdf.getPageCount(), 0);
    std::u16string in = fileWith(simpleDoc(3, "<< /Title (Three) >>"));
    ASSERT_TRUE(pdf.open(in.c_str(), nullptr));
    EXPECT_EQ(pdf.getPageCount(), 3);
    EXPECT_EQ(pdf.getDocInfo("/Title"), u"Three");
    std::u16string out = wide(scratchDir() + "/saved.pdf");
    ASSERT_TRUE(pdf.save(out.c_str(), nullptr, false)) << errorOf(pdf);
    // After a successful save path() names the file just written, no longer the one that was
    // opened.
    EXPECT_EQ(pdf.path(), out);
    EXPECT_TRUE(qpdfCheckFile(narrow(out)));
    // A second facade reads the file from disk, so these checks cannot pass on state that only the
    // first one holds in memory.
    Pdf again;
    ASSERT_TRUE(again.open(out.c_str(), nullptr));
    EXPECT_EQ(pageOrder(*again.document()), "1 2 3");
    EXPECT_EQ(again.getDocInfo("/Title"), u"Three");
    pdf.close();
    EXPECT_EQ(pdf.document(), nullptr);
    EXPECT_EQ(pdf.getPageCount(), 0);
}

TEST(Pdf, FailuresAreResultsAndEachFacadeKeepsItsOwnError) {
    Pdf missing, broken, good;
    // A file that cannot be read: the text names it and the system's reason.
    const std::string folder = scratchDir() + "/a-folder.pdf";
    // EEXIST is accepted because the folder may be left from an earlier run in the same scratch
    // directory. A folder is used since its path exists and yet its contents cannot be read as a
    // file.
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
    struct Unreadable { std::u16string path; std::string error; } unreadable[] = {
        {u"/nonexistent/file.pdf", "[Pdf.cpp:300] unable to load file: /nonexistent/file.pdf (No such file or directory)\n"},
        {fileWith(""), "(the file is empty)\n"},
        {wide(folder), "[Pdf.cpp:300] unable to load file: " + folder + " (not a file that can be read whole)\n"},
        {u"", "[Pdf.cpp:300] unable to load file (no file name given)\n"},
    };
    for (const Unreadable& u : unreadable) {
        EXPECT_FALSE(missing.open(u.path.c_str(), nullptr));
        std::string error = errorOf(missing);
        // Only the end of the message is compared, because the entry for the empty file leaves out
        // the path in front. The min() keeps the start position from going below zero when the
        // message is shorter than expected: the whole message is then compared, and the test fails
        // normally instead of throwing from substr.
        EXPECT_EQ(error.substr(error.size() - std::min(error.size(), u.error.size())), u.error);
        EXPECT_EQ(missing.document(), nullptr);
    }
    std::u16string garbage = fileWith("not a pdf at all");
    EXPECT_FALSE(broken.open(garbage.c_str(), nullptr));
    EXPECT_EQ(errorOf(broken), "[PdfMem.cpp:50] loadXrefTable failed\n");
    EXPECT_EQ(broken.document(), nullptr);
    std::u16string in = fileWith(simpleDoc(1));
    ASSERT_TRUE(good.open(in.c_str(), nullptr));
    // Page numbers are 0-based, so 5 is far outside this one-page document. The call reports that
    // as a false result with a text, and the document stays open.
    EXPECT_FALSE(good.rotatePage(5, 90));
    EXPECT_EQ(errorOf(good), "[Pdf.cpp:410] invalid pagenum\n");
    // Asked a second time, after another facade has failed with a different text: the first
    // message must still be there, which a shared error string would not allow.
    EXPECT_EQ(errorOf(broken), "[PdfMem.cpp:50] loadXrefTable failed\n");
    // Nothing open: the operations say so instead of throwing.
    Pdf empty;
    EXPECT_FALSE(empty.deletePage(0));
    EXPECT_EQ(errorOf(empty), "[Pdf.cpp:120] no PDF file loaded\n");
    // Reading information has no result flag to fail with, so without a document it gives an empty
    // string, the same answer as for an entry that is not set.
    EXPECT_EQ(empty.getDocInfo("/Title"), u"");
    EXPECT_FALSE(empty.setStandardDocInfo(u"x.pdf"));
    EXPECT_FALSE(empty.insertFile(in.c_str(), 0, u"t"));
    EXPECT_FALSE(empty.save(u"/tmp/never.pdf", nullptr, true));
}

TEST(Pdf, PasswordComesFromTheGetter) {
    std::u16string locked = wide(testFile("enc-r3-user.pdf"));
    Pdf none;
    // With no getter there is nobody to ask, and the failed open counts as a refused password.
    // Callers can use passwordRefused() to tell this from a damaged or unreadable file.
    EXPECT_FALSE(none.open(locked.c_str(), nullptr));
    EXPECT_TRUE(none.passwordRefused());
    ScriptedGetter wrong;
    wrong.open = u"guess";
    Pdf refused;
    EXPECT_FALSE(refused.open(locked.c_str(), &wrong));
    EXPECT_TRUE(refused.passwordRefused());
    // Open asks once and gives up on a wrong answer. Asking the user again is therefore up to the
    // getter or the caller.
    EXPECT_EQ(wrong.openAsked, 1);
    ScriptedGetter right;
    right.open = u"user";
    Pdf pdf;
    ASSERT_TRUE(pdf.open(locked.c_str(), &right));
    EXPECT_FALSE(pdf.passwordRefused());
    EXPECT_EQ(pdf.getPageCount(), 1);
    EXPECT_EQ(pdf.getDocInfo("/Title"), u"Secret title text");
}

TEST(Pdf, PermissionMatrix) {
    // Worked out in bits, -3904 ends in 0xF0C0, so bits 4, 8, 16, 32 and 256 to 2048 are clear.
    // Setting 1024 gives -2880 and setting 8 gives -3896. The two variants differ only in which of
    // the two editing bits they grant.
    const int none = -3904;               // lacks 4 to 32 and 256 to 2048
    const int assembly = -3904 | 1024;    // has 1024, lacks 8
    const int modifyOnly = -3904 | 8;     // has 8, lacks 1024
    struct Case {
        const char* what;
        int keyLength;
        int permissions;
        // A plain function pointer is enough because the lambdas below capture nothing. Adding a
        // capture to one of them would stop it from converting.
        bool (*operation)(Pdf&);
        bool allowed;  // without the owner password
    };
    auto remove = [](Pdf& p) { return p.deletePage(0); };
    // The flags pick the second page and -1 puts it in front of the first, so the order really
    // changes.
    auto move = [](Pdf& p) { return p.movePages({0, 1}, -1); };
    auto turn = [](Pdf& p) { return p.rotatePage(0, 90); };
    auto info = [](Pdf& p) { return p.setDocInfo(u"Title", u"t", false); };
    // The temporary path string lives until the end of the full expression, so the pointer from
    // c_str() is valid for the whole call. Storing that pointer first and calling later would
    // leave it dangling.
    auto insert = [](Pdf& p) { return p.insertFile(fileWith(simpleDoc(1)).c_str(), 1, u""); };
    auto append = [](Pdf& p) { return p.appendFile(fileWith(simpleDoc(1)).c_str(), nullptr, u""); };
    // The table pins down which bit counts for which operation. With a 40-bit key, bit 8 alone
    // decides. With a 128-bit key, 1024 governs delete, move, rotate and insert, while 8 governs
    // document information and append, and neither bit stands in for the other: 8 without 1024
    // still refuses a delete.
    const Case cases[] = {
        {"40-bit without 8: delete", 5, none, remove, false},
        {"40-bit without 8: info", 5, assembly, info, false},
        {"40-bit with 8: delete", 5, modifyOnly, remove, true},
        {"40-bit with 8: append", 5, modifyOnly, append, true},
        {"128-bit with 1024: delete", 16, assembly, remove, true},
        {"128-bit with 1024: move", 16, assembly, move, true},
        {"128-bit with 1024: rotate", 16, assembly, turn, true},
        {"128-bit with 1024: insert", 16, assembly, insert, true},
        {"128-bit with 1024: info", 16, assembly, info, false},
        {"128-bit with 1024: append", 16, assembly, append, false},
        {"128-bit without either: rotate", 16, none, turn, false},
        {"128-bit with 8: info", 16, modifyOnly, info, true},
        {"128-bit with 8: delete", 16, modifyOnly, remove, false},
        {"128-bit with 8: move", 16, modifyOnly, move, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string file = encryptedFile(3, c.permissions, c.keyLength);
        // Both getters are made anew for each case, so the count checked after the inner loop
        // starts from zero and belongs to this operation alone.
        ScriptedGetter owner;
        owner.owner = u"owner";
        ScriptedGetter refusing;
        refusing.owner = u"not the owner";
        struct Getter {
            PasswordGetter* getter;
            const char* error;
        } getters[] = {{nullptr, "[Pdf.cpp:131] Cannot enter password\n"},
                       {&refusing, "[Pdf.cpp:134] Cannot perform operation, as you do not have sufficient permissions\n"},
                       {&owner, nullptr}};
        // Each getter gets a freshly opened Pdf. Reusing one would let an owner password accepted
        // earlier, or pages already deleted, influence the next attempt.
        for (const Getter& g : getters) {
            Pdf pdf;
            ASSERT_TRUE(pdf.open(file.c_str(), g.getter)) << errorOf(pdf);
            bool ok = c.operation(pdf);
            // A null error marks the getter that knows the owner password; with it even an
            // operation the permissions forbid must succeed. So "128-bit with 8: delete" fails for
            // the first two getters and passes for the third.
            if (c.allowed || !g.error) {
                EXPECT_TRUE(ok) << errorOf(pdf);
            } else {
                EXPECT_FALSE(ok);
                EXPECT_EQ(errorOf(pdf), g.error);
            }
        }
        // Allowed operations never ask; refused ones ask once.
        EXPECT_EQ(owner.ownerAsked, c.allowed ? 0 : 1);
    }
}

TEST(Pdf, MovePagesOrders) {
    struct Case {
        std::vector<unsigned char> flags;
        int position;
        const char* order;
    };
    // A flag of 1 selects the page at that index, and the selected pages keep their relative
    // order. The position is the 0-based index, in the old order, of the page they go behind, with
    // -1 for the very front. In the first case pages 3 and 4 go behind index 0, which is page 1,
    // and give 1 3 4 2 5.
    const Case cases[] = {
        {{0, 0, 1, 1, 0}, 0, "1 3 4 2 5"},
        {{0, 0, 1, 1, 0}, -1, "3 4 1 2 5"},
        {{1, 0, 0, 1, 0}, -1, "1 4 2 3 5"},
        {{1, 0, 0, 0, 0}, 2, "2 3 1 4 5"},
        {{0, 1, 1, 0, 0}, 1, "1 2 3 4 5"},  // the position's own page is flagged
        {{1, 1, 0, 0, 0}, 4, "3 4 5 1 2"},
        {{1, 1, 0, 0, 0}, 9, "3 4 5 1 2"},   // past the end: last, not lost
        {{0, 0, 0, 0, 1}, 5, "1 2 3 4 5"},
        {{0, 1}, 3, "1 3 4 2 5"},            // missing flags count as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(simpleDoc(5)).c_str(), nullptr));
        ASSERT_TRUE(pdf.movePages(c.flags, c.position));
        EXPECT_EQ(pageOrder(*pdf.document()), c.order);
        // The tree says so too, and a save keeps it.
        PdfMem* doc = pdf.document();
        // The page list and the /Kids array of the page tree hold the order separately, so a move
        // has to change both. For a reference intValue is the object number, which is compared
        // with the number of the page at the same index.
        Tok* kids = doc->objects.getTok(doc->pagesNumber)->get("/Kids");
        ASSERT_EQ(kids->count(), 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(kids->at(i)->intValue, doc->pages[i]->number);
        std::u16string out = wide(scratchDir() + "/moved.pdf");
        ASSERT_TRUE(pdf.save(out.c_str(), nullptr, false));
        Pdf again;
        ASSERT_TRUE(again.open(out.c_str(), nullptr));
        EXPECT_EQ(pageOrder(*again.document()), c.order);
    }
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(simpleDoc(2)).c_str(), nullptr));
    // Empty flags select no page, and that is reported as a failure, not as a successful edit that
    // changed nothing.
    EXPECT_FALSE(pdf.movePages({}, 0));
    EXPECT_FALSE(pdf.deletePages({}));
    EXPECT_FALSE(pdf.rotatePages({}, 90));
}

TEST(Pdf, RotationAddsAndWrapsAround) {
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(simpleDoc(3)).c_str(), nullptr));
    // A page number of -1 means every page.
    ASSERT_TRUE(pdf.rotatePage(-1, 90));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pdf.document()->pages[i]->value->getDictInt("/Rotate"), 90);
    struct Case {
        int before, degrees, after;
    } cases[] = {{270, 180, 90}, {0, -90, -90}, {90, 360, 90}, {180, -270, -90}};
    for (const Case& c : cases) {
        // Written straight into the page object, so that each case starts from its own angle
        // whatever the case before it left behind.
        pdf.document()->objects.setInt(pdf.document()->pages[0]->number, "/Rotate", c.before);
        ASSERT_TRUE(pdf.rotatePage(0, c.degrees));
        EXPECT_EQ(pdf.document()->pages[0]->value->getDictInt("/Rotate"), c.after) << c.before << " " << c.degrees;
    }
    // Pages 2 and 3 still have the 90 from the first call, since the cases touched only page 1, so
    // 90 + 180 gives 270.
    ASSERT_TRUE(pdf.rotatePages({0, 1, 1}, 180));
    EXPECT_EQ(pdf.document()->pages[1]->value->getDictInt("/Rotate"), 270);
    EXPECT_EQ(pdf.document()->pages[2]->value->getDictInt("/Rotate"), 270);
    EXPECT_FALSE(pdf.rotatePage(3, 90));
}

TEST(Pdf, DocumentInformation) {
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(simpleDoc(1)).c_str(), nullptr));
    // An object number of 0 means that the document has no information dictionary. Merely reading
    // an entry creates one, so getDocInfo changes the document.
    EXPECT_EQ(pdf.document()->infoNumber, 0);
    EXPECT_EQ(pdf.getDocInfo("/Title"), u"");
    EXPECT_NE(pdf.document()->infoNumber, 0);  // made on demand
    // With false as the last argument a Creator entry is refused, though Title and the two dates
    // are accepted further down. The refusal gives a false result but no error text, so callers
    // cannot rely on lastError() to detect it. Passing true lets the entry through.
    EXPECT_FALSE(pdf.setDocInfo(u"Creator", u"me", false));
    EXPECT_EQ(pdf.lastError(), u"");
    EXPECT_EQ(pdf.getDocInfo("/Creator"), u"");
    EXPECT_TRUE(pdf.setDocInfo(u"Creator", u"me", true));
    EXPECT_EQ(pdf.getDocInfo("/Creator"), u"me");
    // The key is accepted with or without its leading slash. The value mixes a Latin accent with a
    // Cyrillic letter, so it survives only if the text is stored in a form wider than a
    // single-byte code page.
    EXPECT_TRUE(pdf.setDocInfo(u"/Title", u"R\u00e9sum\u00e9 \u0416", false));
    EXPECT_EQ(pdf.getDocInfo("/Title"), u"R\u00e9sum\u00e9 \u0416");
    // An empty value removes the entry from the dictionary instead of storing an empty string,
    // which is why the next check looks for a null token.
    EXPECT_TRUE(pdf.setDocInfo(u"Title", u"", false));
    EXPECT_EQ(pdf.document()->getInfoDict()->value->get("/Title"), nullptr);

    // Standard information keeps a title and creation date, renews the rest.
    ASSERT_TRUE(pdf.setDocInfo(u"Title", u"Kept", false));
    // A date long past makes the outcome clear: if it is still there after the call it was kept,
    // and if it differs it was renewed.
    ASSERT_TRUE(pdf.setDocInfo(u"CreationDate", u"D:20010101000000+00'00'", false));
    ASSERT_TRUE(pdf.setDocInfo(u"ModDate", u"D:20010101000000+00'00'", false));
    ASSERT_TRUE(pdf.setStandardDocInfo(u"C:\\out\\report.pdf"));
    EXPECT_EQ(pdf.getDocInfo("/Title"), u"Kept");
    EXPECT_EQ(pdf.getDocInfo("/CreationDate"), u"D:20010101000000+00'00'");
    EXPECT_NE(pdf.getDocInfo("/ModDate"), u"D:20010101000000+00'00'");
    EXPECT_EQ(pdf.getDocInfo("/Creator"), pdfCreditText);
    EXPECT_EQ(pdf.getDocInfo("/Producer"), pdfCreditText);
    // Without a title the path's last part gives one; a save with the flag sets them.
    Pdf fresh;
    ASSERT_TRUE(fresh.open(fileWith(simpleDoc(1)).c_str(), nullptr));
    std::u16string out = wide(scratchDir() + "/with-info.pdf");
    ASSERT_TRUE(fresh.save(out.c_str(), nullptr, true));
    Pdf again;
    ASSERT_TRUE(again.open(out.c_str(), nullptr));
    // The extension stays part of a title taken from the path. The two dates are equal because
    // this one save set both of them.
    EXPECT_EQ(again.getDocInfo("/Title"), u"with-info.pdf");
    EXPECT_EQ(again.getDocInfo("/ModDate").substr(0, 2), u"D:");
    EXPECT_EQ(again.getDocInfo("/CreationDate"), again.getDocInfo("/ModDate"));
}

TEST(Pdf, AddPage) {
    Pdf pdf;
    const std::string first = "BT /F1 12 Tf 20 50 Td (first) Tj ET";
    // No file was opened before, so the first addPage has to start a document of its own. The
    // content comes as pointer and length, and the length must match exactly: the string in the
    // next call is 17 characters long.
    ASSERT_TRUE(pdf.addPage(200, 100, first.data(), int(first.size())));
    ASSERT_TRUE(pdf.addPage(300, 150, "0 0 m 300 150 l S", 17));
    EXPECT_EQ(pdf.getPageCount(), 2);
    EXPECT_EQ(contentOf(*pdf.document(), 0), first);
    std::u16string out = wide(scratchDir() + "/added.pdf");
    ASSERT_TRUE(pdf.save(out.c_str(), nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(narrow(out)));
    Pdf again;
    ASSERT_TRUE(again.open(out.c_str(), nullptr));
    ASSERT_EQ(again.getPageCount(), 2);
    EXPECT_EQ(again.document()->pages[1]->value->get("/MediaBox")->at(2)->intValue, 300);
    EXPECT_EQ(contentOf(*again.document(), 1), "0 0 m 300 150 l S");

    // A page the tree refuses leaves the open document as it was.
    std::string odd = simpleDoc(2);
    // A name in place of the page count is harmless to opening, since the file still opens with 2
    // pages, but it cannot be increased when a page is added. Both strings are 8 characters or
    // more at the same place, so only this entry changes.
    odd.replace(odd.find("/Count 2"), 8, "/Count /x");
    Pdf open;
    ASSERT_TRUE(open.open(fileWith(odd).c_str(), nullptr));
    int objects = open.document()->objects.count;
    EXPECT_FALSE(open.addPage(100, 100, "", 0));
    EXPECT_EQ(errorOf(open), "[Pdf.cpp:1010] expecting number\n");
    ASSERT_NE(open.document(), nullptr);
    EXPECT_EQ(open.getPageCount(), 2);
    // Whatever objects the failed call had created must be gone again. An equal page count alone
    // would not show leftovers that a later save could write out.
    EXPECT_EQ(open.document()->objects.count, objects);
}

TEST(Pdf, AppendAndInsertFiles) {
    struct Case {
        const char* what;
        int position;  // -2: append
        const char* order;
    };
    // For insertFile the position is the index the first new page gets, so 1 gives 1, then 1 2 3,
    // then 2. This differs from movePages, where the position names the page to go behind. A
    // position past the end works like an append.
    const Case cases[] = {
        {"append", -2, "1 2 1 2 3"}, {"insert at 0", 0, "1 2 3 1 2"}, {"insert at 1", 1, "1 1 2 3 2"},
        {"insert at the end", 2, "1 2 1 2 3"}, {"insert past the end", 7, "1 2 1 2 3"},
    };
    std::u16string base = fileWith(simpleDoc(2));
    std::u16string other = fileWith(simpleDoc(3), "other part.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(base.c_str(), nullptr));
        bool ok = c.position == -2 ? pdf.appendFile(other.c_str(), nullptr, u"")
                                   : pdf.insertFile(other.c_str(), c.position, u"Inserted");
        ASSERT_TRUE(ok) << errorOf(pdf);
        EXPECT_EQ(pageOrder(*pdf.document()), c.order);
        std::u16string out = wide(scratchDir() + "/merged.pdf");
        ASSERT_TRUE(pdf.save(out.c_str(), nullptr, false)) << errorOf(pdf);
        EXPECT_TRUE(qpdfCheckFile(narrow(out)));
        Pdf again;
        ASSERT_TRUE(again.open(out.c_str(), nullptr));
        EXPECT_EQ(pageOrder(*again.document()), c.order);
    }
    // The outline item of an appended file with outlines is named after it.
    std::string outlined = makePdf({"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                    "<< /Length 7 >>\nstream\n0 0 m S\nendstream",
                                    "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>",
                                    "<< /Title (Only) /Parent 5 0 R /Dest [3 0 R /Fit] >>"},
                                   "/Root 1 0 R");
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(outlined).c_str(), nullptr));
    ASSERT_TRUE(pdf.appendFile(fileWith(outlined, "chapter two.pdf").c_str(), nullptr, u""));
    PdfMem* doc = pdf.document();
    ASSERT_NE(doc->outlinesNumber, 0);
    // The item for the appended file is the last one at the top level. Its title is the file name
    // without the extension, here "chapter two".
    EXPECT_EQ(doc->objects.getText(doc->objects.getTok(doc->outlinesNumber)->get("/Last")->intValue, "/Title"),
              u"chapter two");
    // Without a document, appending opens the file.
    Pdf empty;
    ASSERT_TRUE(empty.appendFile(other.c_str(), nullptr, u""));
    EXPECT_EQ(empty.getPageCount(), 3);
    // A file that cannot be read changes nothing and says which it was.
    int pages = pdf.getPageCount();
    EXPECT_FALSE(pdf.appendFile(u"/nonexistent.pdf", nullptr, u""));
    EXPECT_EQ(errorOf(pdf), "[Pdf.cpp:300] unable to load file: /nonexistent.pdf (No such file or directory)\n");
    EXPECT_FALSE(pdf.insertFile(u"/nonexistent.pdf", 0, u""));
    EXPECT_EQ(errorOf(pdf), "[Pdf.cpp:300] unable to load file: /nonexistent.pdf (No such file or directory)\n");
    EXPECT_EQ(pdf.getPageCount(), pages);
}

TEST(Pdf, EncryptedAppendAndInsertAskForTheFilesPassword) {
    std::u16string locked = wide(testFile("enc-r3-user.pdf"));
    ScriptedGetter getter;
    getter.open = u"user";
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(simpleDoc(1)).c_str(), &getter));
    // appendFile uses the getter it is given: none, no password.
    EXPECT_FALSE(pdf.appendFile(locked.c_str(), nullptr, u""));
    // The facade does have a getter that knows the password, yet appendFile does not fall back on
    // it when it is given none.
    EXPECT_TRUE(pdf.passwordRefused());
    ASSERT_TRUE(pdf.appendFile(locked.c_str(), &getter, u""));
    // insertFile asks through the facade's own getter.
    ASSERT_TRUE(pdf.insertFile(locked.c_str(), 0, u"first"));
    EXPECT_EQ(pdf.getPageCount(), 3);
    // One question came from the successful append and one from the insert. Opening the plain
    // document did not ask, and the append without a getter could not. The page count of 3
    // likewise is one original page and two copies of the locked one.
    EXPECT_EQ(getter.openAsked, 2);
}

// An access whose writes fail after a number of bytes.
struct FailingWrites : PdfFileAccess {
    // Copied into each writer when it is created, so the budget applies per file. Changing it has
    // no effect on a writer that is already open.
    long allowed = 0;
    struct Writer : FileWriter {
        std::unique_ptr<FileWriter> inner;
        long left;
        bool writeBytes(const void* d, int n) override {
            // The whole block is charged before the check. With 100 allowed, a block of 60 leaves
            // 40, and a following block of 50 leaves -10: it fails and none of its bytes are
            // written. The balance stays negative afterwards, so later writes fail too.
            left -= n;
            return left >= 0 && inner->writeBytes(d, n);
        }
        int lastByteWritten() const override { return inner->lastByteWritten(); }
        long bytesWritten() const override { return inner->bytesWritten(); }
        bool close() override { return inner->close(); }
    };
    std::unique_ptr<FileWriter> createFile(const char16_t* path, std::string* error) override {
        std::unique_ptr<Writer> w(new Writer);
        // The qualified call reaches the real implementation, which opens the file and reports its
        // own error. If it gives no writer, null is passed on and the caller sees an ordinary
        // failure to create the file.
        w->inner = PdfFileAccess::createFile(path, error);
        w->left = allowed;
        if (!w->inner) return nullptr;
        return std::unique_ptr<FileWriter>(w.release());
    }
};

int filesIn(const std::string& dir) {
    int n = 0;
    // A directory that cannot be opened counts as 0 files. Names that start with a dot are left
    // out, which also drops the entries for the directory itself and its parent.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(Pdf, FailedSaveLeavesThePreviousFile) {
    std::string dir = scratchDir() + "/safe";
    runTool("mkdir -p '" + dir + "'");
    std::string previous = simpleDoc(1);
    std::u16string target = wide(dir + "/target.pdf");
    writeBytesTo(narrow(target), previous);
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(simpleDoc(4)).c_str(), nullptr));
    FailingWrites failing;
    // The budgets make the save fail on its very first byte and then at two later points, when
    // part of the output has already been written. In each case the old target must remain byte
    // for byte, which requires writing to another file first and replacing the target only at the
    // end.
    for (long allowed : {0L, 100L, 500L}) {
        failing.allowed = allowed;
        setPdfFileAccess(&failing);
        EXPECT_FALSE(pdf.save(target.c_str(), nullptr, false));
        // Restored before the checks, so that a failing expectation cannot leave an access
        // installed that points to a local object of this test.
        setPdfFileAccess(nullptr);
        EXPECT_EQ(readBytesFrom(narrow(target)), previous) << allowed;
        EXPECT_EQ(filesIn(dir), 1) << "the temporary file stays behind";
        EXPECT_NE(pdf.lastError(), u"");
    }
    EXPECT_FALSE(pdf.save(u"/nonexistent-folder/x.pdf", nullptr, false));
    // The same facade saves correctly after four failures, so a failed save must not damage the
    // open document or leave it in a state that blocks the next attempt.
    ASSERT_TRUE(pdf.save(target.c_str(), nullptr, false));
    Pdf again;
    ASSERT_TRUE(again.open(target.c_str(), nullptr));
    EXPECT_EQ(again.getPageCount(), 4);
    EXPECT_EQ(filesIn(dir), 1);
}

TEST(Pdf, SignedDocumentSavesAsUpdatesOfTheOpenedFile) {
    // The form has no fields at all, but /SigFlags 3 is enough for the document to count as
    // signed. That switches save from rewriting the file to appending an update.
    std::string original = makePdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
                                    "<< /Length 7 >>\nstream\n0 0 m S\nendstream", "<< /Fields [] /SigFlags 3 >>"},
                                   "/Root 1 0 R");
    std::u16string opened = fileWith(original);
    Pdf pdf;
    ASSERT_TRUE(pdf.open(opened.c_str(), nullptr));
    ASSERT_TRUE(pdf.document()->signed_);
    EXPECT_TRUE(pdf.isSigned());
    ASSERT_TRUE(pdf.rotatePage(0, 90));
    std::u16string out = wide(scratchDir() + "/signed.pdf");
    ASSERT_TRUE(pdf.save(out.c_str(), nullptr, false)) << errorOf(pdf);
    std::string first = readBytesFrom(narrow(out));
    // A signature covers the exact bytes of the file, so these must come first and unchanged in
    // everything that is saved. The rotation may appear only after them.
    ASSERT_EQ(first.compare(0, original.size(), original), 0);
    EXPECT_TRUE(qpdfCheck(first));
    ASSERT_TRUE(pdf.setDocInfo(u"Title", u"second", false));
    ASSERT_TRUE(pdf.save(out.c_str(), nullptr, false)) << errorOf(pdf);
    std::string second = readBytesFrom(narrow(out));
    ASSERT_EQ(second.compare(0, original.size(), original), 0);
    // One update after the opened bytes, carrying both changes.
    std::string update = second.substr(original.size());
    // The first and the last end marker in the added part are the same one. The second save
    // therefore starts again from the opened bytes and replaces the first update, instead of
    // adding another behind it.
    EXPECT_EQ(update.find("%%EOF"), update.rfind("%%EOF"));
    EXPECT_TRUE(qpdfCheck(second));
    Pdf again;
    ASSERT_TRUE(again.open(out.c_str(), nullptr));
    EXPECT_EQ(again.document()->pages[0]->value->getDictInt("/Rotate"), 90);
    EXPECT_EQ(again.getDocInfo("/Title"), u"second");
}

// The words are compared with what qpdf prints, so this test also depends on its wording. A key of
// 5 bytes must give revision 2 and one of 16 bytes revision 3, where modifying and assembling are
// reported separately.
TEST(Pdf, EncryptedSavesHaveThePermissionsGiven) {
    struct Case {
        int keyLength, permissions;
        const char* revision;
        const char* modify;
        const char* assemble;
    } cases[] = {{5, -4, "R = 2", "modify other: allowed", "modify document assembly: allowed"},
                 {5, -3904 | 4, "R = 2", "modify other: not allowed", "modify document assembly: not allowed"},
                 {16, -3904 | 1024, "R = 3", "modify other: not allowed", "modify document assembly: allowed"},
                 {16, -3904 | 8, "R = 3", "modify other: allowed", "modify document assembly: not allowed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permissions);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(simpleDoc(2)).c_str(), nullptr));
        PdfSecurityHandler h;
        h.setup(u"user", u"owner", c.permissions, c.keyLength);
        std::u16string out = wide(scratchDir() + "/encrypted.pdf");
        ASSERT_TRUE(pdf.save(out.c_str(), &h, false)) << errorOf(pdf);
        EXPECT_TRUE(qpdfCheckFile(narrow(out), "user"));
        ToolRun shown = runTool("qpdf --show-encryption --password=user '" + narrow(out) + "'");
        EXPECT_EQ(shown.status, 0) << shown.output;
        EXPECT_NE(shown.output.find(c.revision), std::string::npos) << shown.output;
        // The permissions are printed as a signed decimal number, so -3904 | 1024 has to appear as
        // "P = -2880".
        EXPECT_NE(shown.output.find("P = " + std::to_string(c.permissions)), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find(c.modify), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find(c.assemble), std::string::npos) << shown.output;
        ScriptedGetter getter;
        getter.open = u"user";
        Pdf again;
        ASSERT_TRUE(again.open(out.c_str(), &getter));
        EXPECT_EQ(again.getPageCount(), 2);
    }
}

TEST(Pdf, EncryptionKnownToTheViewerAndRemovedInMemory) {
    Pdf plain;
    ASSERT_TRUE(plain.open(fileWith(simpleDoc(1)).c_str(), nullptr));
    EXPECT_FALSE(plain.isEncrypted());
    EXPECT_FALSE(plain.isSigned());
    EXPECT_EQ(plain.securityHandler(), nullptr);

    ScriptedGetter getter;
    getter.open = u"user";
    Pdf pdf;
    ASSERT_TRUE(pdf.open(encryptedFile(2, -3904, 16, u"user").c_str(), &getter));
    ASSERT_TRUE(pdf.isEncrypted());
    ASSERT_NE(pdf.securityHandler(), nullptr);
    EXPECT_EQ(pdf.securityHandler()->keyLength, 16);
    EXPECT_EQ(pdf.securityHandler()->getUserPassword(), u"user");
    // This changes only the document in memory. The file that was opened stays encrypted, and the
    // save below, made without a handler, writes the plain copy.
    pdf.removeEncryption();
    EXPECT_FALSE(pdf.isEncrypted());
    // The handler stays for what the viewer still needs of it.
    ASSERT_NE(pdf.securityHandler(), nullptr);
    EXPECT_TRUE(pdf.securityHandler()->hasOwnerPassword());
    std::u16string out = wide(scratchDir() + "/decrypted.pdf");
    ASSERT_TRUE(pdf.save(out.c_str(), nullptr, false)) << errorOf(pdf);
    ToolRun shown = runTool("qpdf --show-encryption '" + narrow(out) + "'");
    EXPECT_NE(shown.output.find("File is not encrypted"), std::string::npos) << shown.output;
    EXPECT_TRUE(qpdfCheckFile(narrow(out)));
}

// The reference renderings of an edit (testdata/edits/make-references.sh).
std::vector<std::string> references(const std::string& edit) {
    std::vector<std::string> pages;
    for (int i = 1;; ++i) {
        std::string name = testFile("edits/ref-" + edit + "-" + std::to_string(i) + ".pgm");
        if (access(name.c_str(), R_OK) != 0) break;
        pages.push_back(readBytesFrom(name));
    }
    return pages;
}

TEST(Pdf, EditsRenderAsTheReferences) {
    std::u16string other = wide(testFile("edits/edit-other.pdf"));
    // The edits start from the same base file, and each one's name also selects its reference
    // images. Flags shorter than the page list leave the remaining pages alone, so "delete"
    // removes pages 2 and 4 only.
    struct Case {
        const char* edit;
        bool (*apply)(Pdf&, const std::u16string& other);
    } cases[] = {
        {"rotate", [](Pdf& p, const std::u16string&) { return p.rotatePage(1, 90); }},
        {"delete", [](Pdf& p, const std::u16string&) { return p.deletePages({0, 1, 0, 1}); }},
        {"move", [](Pdf& p, const std::u16string&) { return p.movePages({0, 0, 0, 1, 1}, -1); }},
        {"added", [](Pdf& p, const std::u16string&) {
             const std::string square = "0 0 1 rg 60 60 40 30 re f";
             // This goes to the document directly and not through the facade, so there is no
             // result to return. The content paints a blue rectangle, 40 wide and 30 high, with
             // its lower left corner at 60 60.
             p.document()->addPageContent(p.document()->pages[0], true, MemBuffer(square.data(), int(square.size())));
             return true;
         }},
        {"insert", [](Pdf& p, const std::u16string& o) { return p.insertFile(o.c_str(), 1, u""); }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected = referenceRenderings(std::string("edits/ref-") + c.edit);
        // Without this check a missing set of references would show up only as a puzzling page
        // count mismatch further down.
        ASSERT_FALSE(expected.empty()) << c.edit;
        // A full save, and an update (the path a signed document takes).
        for (bool update : {false, true}) {
            SCOPED_TRACE(std::string(c.edit) + (update ? " update" : " full"));
            Pdf pdf;
            ASSERT_TRUE(pdf.open(wide(testFile("edits/edit-base.pdf")).c_str(), nullptr));
            // Setting the flag by hand makes save append an update even though the file has no
            // signature. It must happen after open and before save. Both ways of saving have to
            // render the same.
            pdf.document()->signed_ = update;
            ASSERT_TRUE(c.apply(pdf, other)) << errorOf(pdf);
            std::string out = scratchDir() + "/edit-" + c.edit + (update ? "-update.pdf" : "-full.pdf");
            ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
            EXPECT_TRUE(qpdfCheckFile(out));
            Pdf again;
            ASSERT_TRUE(again.open(wide(out).c_str(), nullptr));
            EXPECT_EQ(again.getPageCount(), int(expected.size()));
            std::vector<std::string> pages = renderPages(out, "", 36, true);
            ASSERT_EQ(pages.size(), expected.size());
            // The images are compared byte for byte. EXPECT_TRUE is used with == because EXPECT_EQ
            // would print both images into the log on a mismatch.
            for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(pages[i] == expected[i]) << "page " << i + 1;
        }
    }
}

TEST(Pdf, CompareFiles) {
    std::u16string a = fileWith(simpleDoc(2, "<< /Title (x) >>"));
    std::u16string b = fileWith(simpleDoc(2, "<< /Title (x) >>"));
    std::u16string c = fileWith(simpleDoc(3));
    EXPECT_TRUE(comparePdfFiles(a.c_str(), b.c_str()));
    EXPECT_FALSE(comparePdfFiles(a.c_str(), c.c_str()));
    // A file that cannot be read makes the comparison false, so the result does not tell different
    // contents from a missing file.
    EXPECT_FALSE(comparePdfFiles(a.c_str(), u"/nonexistent.pdf"));
}

}  // namespace

// Merges and updates judged by qpdf and poppler: a merge into an encrypted
// document, outlines whatever their /Count, an update after N-up.
#include "MemBuffer.h"
#include "NUpLayout.h"
#include "PaperSizes.h"
#include "Pdf.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "PdfSecurityHandler.h"
#include "testing/Corpus.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/Passwords.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace qm::pdf;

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

// Outline items of a test document: title, /Count (empty: none) and kids.
struct Item {
    std::string title, count;
    std::vector<Item> kids;
};

// Two pages and an outline whose root has the given /Count entry (empty:
// none, as Apache FOP writes it) over the items.
std::string outlinedDoc(const std::string& name, const std::string& rootCount, const std::vector<Item>& items) {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"};
    for (int page = 0; page < 2; ++page) {
        std::string content = "BT /F1 12 Tf 20 100 Td (" + name + std::to_string(page + 1) + ") Tj ET";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                       std::to_string(4 + 2 * page) + " 0 R >>");
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objs.push_back("");  // 7: the root, once its items are numbered
    auto ref = [](size_t n) { return std::to_string(n) + " 0 R"; };
    // Items numbered from 8 in order; a parent before its kids.
    auto place = [&](auto& self, const std::vector<Item>& level, size_t parent) -> std::vector<size_t> {
        std::vector<size_t> numbers;
        for (const Item& item : level) {
            numbers.push_back(objs.size() + 1);
            objs.push_back("");
            std::vector<size_t> kids = self(self, item.kids, numbers.back());
            std::string d = "<< /Title (" + item.title + ") /Parent " + ref(parent) + " /Dest [" +
                            ref(name == "A" ? 3 : 5) + " /Fit]";
            if (!item.count.empty()) d += " /Count " + item.count;
            if (!kids.empty()) d += " /First " + ref(kids.front()) + " /Last " + ref(kids.back());
            objs[numbers.back() - 1] = d;
        }
        for (size_t i = 0; i < numbers.size(); ++i) {
            std::string& d = objs[numbers[i] - 1];
            if (i > 0) d += " /Prev " + ref(numbers[i - 1]);
            if (i + 1 < numbers.size()) d += " /Next " + ref(numbers[i + 1]);
            d += " >>";
        }
        return numbers;
    };
    std::vector<size_t> top = place(place, items, 7);
    std::string root = "<< /Type /Outlines";
    if (!top.empty()) root += " /First " + ref(top.front()) + " /Last " + ref(top.back());
    if (!rootCount.empty()) root += " /Count " + rootCount;
    objs[6] = root + " >>";
    return makePdf(objs, "/Root 1 0 R");
}

// A's items: A1 closed over A1a, then A2 (two shown). B's: B1 open over B1a
// and B1b, then B2 (four shown).
const std::vector<Item> itemsA = {{"A1", "-1", {{"A1a", "", {}}}}, {"A2", "", {}}};
const std::vector<Item> itemsB = {{"B1", "2", {{"B1a", "", {}}, {"B1b", "", {}}}}, {"B2", "", {}}};

TEST(MergeOutlines, BothKeptWhateverTheirCount) {
    // qpdf lists an item after its kids. Append puts B's pages at 3 and 4,
    // inserting at 0 puts them at 1 and 2.
    const std::vector<std::pair<std::string, int>> appendedAll = {
        {"\"A1a\"", 1}, {"\"A1\"", 1}, {"\"A2\"", 1}, {"\"B1a\"", 4}, {"\"B1b\"", 4},
        {"\"B1\"", 4},  {"\"B2\"", 4}, {"\"Part B\"", 3}};
    struct Case {
        const char* what;
        std::string countA, countB;
        std::vector<Item> a, b;
    } cases[] = {
        {"neither root has /Count", "", "", itemsA, itemsB},
        {"B's root has none", "2", "", itemsA, itemsB},
        {"A's root has none", "", "4", itemsA, itemsB},
        {"both /Count 0", "0", "0", itemsA, itemsB},
        {"both negative", "-2", "-4", itemsA, itemsB},
        {"both counted", "2", "4", itemsA, itemsB},
    };
    for (const Case& c : cases) {
        for (bool insert : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (insert ? ", inserted at 0" : ", appended"));
            Pdf pdf;
            ASSERT_TRUE(pdf.open(fileWith(outlinedDoc("A", c.countA, c.a)).c_str(), nullptr));
            std::u16string b = fileWith(outlinedDoc("B", c.countB, c.b));
            ASSERT_TRUE(insert ? pdf.insertFile(b.c_str(), 0, u"Part B") : pdf.appendFile(b.c_str(), nullptr, u"Part B"))
                << errorOf(pdf);
            std::string out = scratchDir() + "/outlines.pdf";
            ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
            EXPECT_TRUE(qpdfCheckFile(out));
            std::vector<std::pair<std::string, int>> expected = appendedAll;
            for (auto& item : expected) item.second = insert ? (item.second > 2 ? item.second - 2 : item.second + 2)
                                                             : item.second;
            EXPECT_EQ(outlines(out, ""), expected);
            // The counts say what a viewer shows: A1, A2, the new item open
            // over B1, B1a, B1b and B2.
            Pdf again;
            ASSERT_TRUE(again.open(wide(out).c_str(), nullptr));
            PdfMem* doc = again.document();
            Tok* root = doc->objects.getTok(doc->outlinesNumber);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->getDictInt("/Count"), 7);
            Tok* added = doc->objects.getTok(root->get("/Last")->intValue);
            ASSERT_NE(added, nullptr);
            EXPECT_EQ(added->getDictInt("/Count"), 4);
        }
    }
}

TEST(MergeOutlines, AnEmptyOutlineGivesWayToTheOther) {
    struct Case {
        const char* what;
        std::vector<Item> a, b;
        std::vector<std::string> titles;
    } cases[] = {
        {"A's root has no items", {}, itemsB, {"\"B1a\"", "\"B1b\"", "\"B1\"", "\"B2\""}},
        {"B's root has no items", itemsA, {}, {"\"A1a\"", "\"A1\"", "\"A2\""}},
        {"neither has items", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(outlinedDoc("A", "", c.a)).c_str(), nullptr));
        ASSERT_TRUE(pdf.appendFile(fileWith(outlinedDoc("B", "", c.b)).c_str(), nullptr, u"Part B")) << errorOf(pdf);
        std::string out = scratchDir() + "/empty-outline.pdf";
        ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
        EXPECT_TRUE(qpdfCheckFile(out));
        std::vector<std::string> titles;
        for (auto& item : outlines(out, "")) titles.push_back(item.first);
        EXPECT_EQ(titles, c.titles);
    }
}

TEST(UpdateAfterNUp, WritesEverySheet) {
    // An update after the bytes the document was read from: the facade's
    // save of a signed document, and the writer's own incremental write.
    // The sheets must be in it and draw as the references of a full save.
    struct Case {
        const char* reference;
        int perSheet, margin, border;
    } cases[] = {{"nup2", 2, 10, -1}, {"nup4", 4, 3, 2}};
    std::string input = testFile("edits/edit-base.pdf");
    std::string original = readBytesFrom(input);
    for (const Case& c : cases) {
        std::vector<std::string> expected = referenceRenderings(std::string("pages/ref-") + c.reference);
        ASSERT_FALSE(expected.empty());
        for (bool facade : {true, false}) {
            SCOPED_TRACE(std::string(c.reference) + (facade ? " through the facade" : " through the writer"));
            std::string out = scratchDir() + "/update-" + c.reference + (facade ? "-facade.pdf" : "-writer.pdf");
            if (facade) {
                Pdf pdf;
                ASSERT_TRUE(pdf.open(wide(input).c_str(), nullptr));
                pdf.document()->signed_ = true;
                ASSERT_TRUE(pdf.nUp(u"A4", c.perSheet, c.margin, c.border)) << errorOf(pdf);
                ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
            } else {
                PdfMem doc(original.data(), int(original.size()));
                int width = 0, height = 0;
                ASSERT_TRUE(getPaperSize(u"A4", c.perSheet, &width, &height));
                NUpLayout().apply(&doc, width, height, c.perSheet, c.margin, c.border);
                MemBuffer update;
                update.writeBytes(original.data(), int(original.size()));
                PdfWriter w(&doc, &update);
                ASSERT_TRUE(w.write(&update, nullptr, true));
                writeBytesTo(out, std::string(reinterpret_cast<char*>(update.data), size_t(update.size)));
            }
            std::string bytes = readBytesFrom(out);
            ASSERT_EQ(bytes.compare(0, original.size(), original), 0) << "not an update";
            EXPECT_TRUE(qpdfCheckFile(out));
            std::vector<std::string> sheets = renderPages(out, "", 18, true);
            ASSERT_EQ(sheets.size(), expected.size());
            for (size_t i = 0; i < sheets.size(); ++i) EXPECT_TRUE(sheets[i] == expected[i]) << "sheet " << i + 1;
        }
    }
}

}  // namespace

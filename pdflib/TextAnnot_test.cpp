/*
 * Exercises text notes through real documents: built in memory, opened, annotated, then inspected
 * in the object table and often saved and checked with outside tools. The tests follow a note from
 * creation through recolouring to removal, including object reuse, permissions in locked files and
 * the rendered look. Each runs in a fixture that fixes the author's name, so nothing depends on
 * who is logged in. Several tests change the note's /Name directly and then call setColor, since
 * that call is what picks the icon and redraws it.
 */
#include "TextAnnot.h"

#include "Ex.h"
#include "NoteIcons.h"
#include "Pdf.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/Passwords.h"
#include "testing/Raster.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// The accented letter makes the check of /T cover more than plain ASCII, both in memory and after
// a save.
std::u16string testAuthor() { return u"Jos\u00e9 Tester"; }

// The author source is shared by the whole process, so it is set before each test and given up
// after it.
struct AuthorFixture : ::testing::Test {
    void SetUp() override { setNoteAuthorSource(testAuthor); }
    void TearDown() override { setNoteAuthorSource(nullptr); }
};

// There is a single page, so index 1 is already invalid; the default height of 792 is behind the
// rectangle numbers in the tests.
std::string onePage(int width = 612, int height = 792) {
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                        std::to_string(height) + "] >>"},
                   "/Root 1 0 R");
}

// Every element is read as a real, so the integer array 1 1 0 and its real counterpart compare
// equal. Tests that care about the stored kind look at isReal.
std::vector<double> numbers(const Tok* array) {
    std::vector<double> out;
    for (int i = 0; i < array->count(); ++i) out.push_back(array->valueAt(i)->getReal());
    return out;
}

// The decoded drawing of an appearance of the note.
std::string appearance(PdfMem& doc, int note, const char* key) {
    // The note must have an /AP whose entry under key is a reference to a stream; neither step is
    // checked here.
    Tok* ref = doc.objects.getTok(note)->get("/AP")->get(key);
    MemBuffer decoded;
    EXPECT_TRUE(static_cast<StreamDict*>(doc.objects.objectAt(ref->intValue))->decode(decoded));
    return std::string(reinterpret_cast<char*>(decoded.data), size_t(decoded.size));
}

using TextNote = AuthorFixture;

TEST_F(TextNote, NewNoteSitsAboveItsPointWithPopupAuthorAndDates) {
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(onePage()).c_str(), nullptr));
    TextAnnot note(pdf, 0);
    PdfMem& doc = *pdf.document();
    Tok* n = doc.objects.getTok(note.number);
    EXPECT_TRUE(n->get("/Subtype")->equals(T_NAME, "/Text"));
    EXPECT_EQ(n->getDictInt("/F"), 28);
    EXPECT_EQ(numbers(n->get("/C")), (std::vector<double>{1, 1, 0}));
    EXPECT_TRUE(n->get("/Name")->equals(T_NAME, "/Note"));
    // With a height of 792 the vertical edges are 792 - 40 = 752 and 792 + 60 = 852.
    EXPECT_EQ(numbers(n->get("/Rect")), (std::vector<double>{40, 752, 140, 852}));
    EXPECT_EQ(doc.objects.getText(note.number, "/Contents"), u"");
    EXPECT_EQ(doc.objects.getText(note.number, "/T"), testAuthor());
    // Fourteen digits from year to second, then a signed offset such as +01'00'. The short form Z
    // for UTC would not match.
    std::regex date("D:\\d{14}[+-]\\d\\d'\\d\\d'");
    for (const char* key : {"/M", "/CreationDate"}) {
        std::u16string text = doc.objects.getText(note.number, key);
        EXPECT_TRUE(std::regex_match(std::string(text.begin(), text.end()), date)) << key;
    }
    Tok* popup = doc.objects.getTok(note.popupNumber);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->get("/Subtype")->equals(T_NAME, "/Popup"));
    EXPECT_EQ(popup->getDictInt("/F"), 28);
    EXPECT_EQ(popup->get("/Open")->type, T_BOOL);
    EXPECT_EQ(popup->getDictInt("/Open"), 1);
    EXPECT_EQ(popup->get("/Parent")->intValue, note.number);
    // The popup shares the note's lower left corner but is larger: 150 wide, and up to 792 + 110 =
    // 902.
    EXPECT_EQ(numbers(popup->get("/Rect")), (std::vector<double>{40, 752, 190, 902}));
    // Note first, then its popup.
    Tok* annots = doc.pages[0]->value->get("/Annots");
    ASSERT_EQ(annots->count(), 2);
    EXPECT_EQ(annots->valueAt(0)->intValue, note.number);
    EXPECT_EQ(annots->valueAt(1)->intValue, note.popupNumber);
    // Yellow fills the normal appearance; the down one is grey outlined in yellow.
    EXPECT_EQ(appearance(doc, note.number, "/N").substr(0, 20), "1 1 0 rg .5 .5 .5 RG");
    // Twenty characters cover both colour operators: here 12 for the grey fill with its space and
    // 8 for the yellow outline.
    EXPECT_EQ(appearance(doc, note.number, "/D").substr(0, 20), ".5 .5 .5 rg 1 1 0 RG");
    Tok* form = doc.objects.getTok(n->get("/AP")->get("/N")->intValue);
    // The form's box is the icon's own size, 80 by 70, not the 100 by 100 of the note's rectangle.
    EXPECT_EQ(numbers(form->get("/BBox")), (std::vector<double>{0, 0, 80, 70}));
    EXPECT_EQ(numbers(form->get("/Matrix")), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    std::string out = scratchDir() + "/note.pdf";
    ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(out));
    // The author survives the save and poppler reads it back.
    Pdf again;
    ASSERT_TRUE(again.open(wide(out).c_str(), nullptr));
    // The saved file may number its objects differently, so the note is found through the page's
    // /Annots, where it comes first.
    TextAnnot read(again, again.document()->pages[0]->value->get("/Annots")->valueAt(0)->intValue, TextAnnot::Existing());
    EXPECT_EQ(again.document()->objects.getText(read.number, "/T"), testAuthor());

    // The document has one page, so index 1 is the first beyond its end.
    EXPECT_EQ(errorOf([&] { TextAnnot(pdf, 1); }), "invalid pagenum");
    Pdf empty;
    EXPECT_EQ(errorOf([&] { TextAnnot(empty, 0); }), "no PDF file loaded");
}

// Puts each built-in icon on a note of its own and checks that its two placeholders receive colour
// and grey in the order the icon table gives.
TEST_F(TextNote, EveryIconTakesItsColoursInItsOrder) {
    int count = 0;
    const NoteIcon* table = getNoteIconTable(&count);
    ASSERT_EQ(count, 14);
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(onePage()).c_str(), nullptr));
    PdfMem& doc = *pdf.document();
    for (int i = 0; i < count; ++i) {
        const NoteIcon& icon = table[i];
        SCOPED_TRACE(icon.name);
        TextAnnot note(pdf, 0);
        // Writing /Name alone changes no drawing; the setColor call below looks the icon up by
        // this name and redraws the note.
        doc.objects.setDictValue(doc.objects.objectAt(note.number), doc.objects.getTok(note.number), "/Name",
                                 Tok::newName(icon.name, note.number));
        // These values fit in three significant digits, so the expected text is exactly "0.25 0.5
        // 1".
        note.setColor(0.25, 0.5, 1);
        std::string normal = appearance(doc, note.number, "/N");
        std::string down = appearance(doc, note.number, "/D");
        // The drawing has two placeholders, one before "rg" and one before "RG".
        const char* drawing = noteAppearance(icon.resourceId);
        ASSERT_NE(drawing, nullptr);
        EXPECT_EQ(std::regex_search(drawing, std::regex("%s (rg|RG) %s (rg|RG)")), true);
        const std::string colour = "0.25 0.5 1", grey = ".5 .5 .5";
        std::string first = icon.colourOrder == 1 ? colour : grey, second = icon.colourOrder == 1 ? grey : colour;
        EXPECT_EQ(normal.find(first), 0u) << normal;
        // The four characters between the two colours are an operator with a space on each side,
        // such as " rg ". With the 10 characters of "0.25 0.5 1" first, the second colour starts
        // at 14.
        EXPECT_EQ(normal.find(second, first.size()), first.size() + 4) << normal;
        // The down appearance must show the same two colours with their places swapped.
        EXPECT_EQ(down.find(second), 0u) << down;
        EXPECT_EQ(down.find(first, second.size()), second.size() + 4) << down;
        // Either way the normal appearance is filled with the note's colour.
        EXPECT_NE(normal.find(colour + " rg"), std::string::npos);
        Tok* form = doc.objects.getTok(doc.objects.getTok(note.number)->get("/AP")->get("/N")->intValue);
        EXPECT_EQ(numbers(form->get("/BBox")), (std::vector<double>{0, 0, double(icon.width), double(icon.height)}));
        // The rectangle is written back as four reals, lower left first.
        Tok* rect = doc.objects.getTok(note.number)->get("/Rect");
        // The note was created with integers here; setColor has rewritten them as reals with the
        // same values.
        EXPECT_TRUE(rect->valueAt(0)->isReal);
        EXPECT_EQ(numbers(rect), (std::vector<double>{40, 752, 140, 852}));
    }
    // Names are found without regard to case.
    EXPECT_EQ(findNoteIcon("/star"), findNoteIcon("/Star"));
    // One letter too many finds nothing: a name has to match as a whole.
    EXPECT_EQ(findNoteIcon("/Stars"), nullptr);
    // An unknown resource number gives null, which storeAppearance turns into an "invalid
    // resource" exception.
    EXPECT_EQ(noteAppearance(9999), nullptr);
    EXPECT_TRUE(qpdfCheck(savedBytes(doc)));
}

// Covers three limits of recolouring: it reuses its own two objects, it leaves the drawing alone
// for an unknown icon name, and it does not take an object that another note still refers to.
TEST_F(TextNote, UnknownIconKeepsItsAppearanceAndRecolouringDoesNotGrow) {
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(onePage()).c_str(), nullptr));
    PdfMem& doc = *pdf.document();
    TextAnnot note(pdf, 0);
    Tok* ap = doc.objects.getTok(note.number)->get("/AP");
    int normal = ap->get("/N")->intValue, down = ap->get("/D")->intValue;
    // Counted after the note has its first appearances, so any growth later comes from
    // recolouring.
    int objects = doc.objects.count;
    for (int i = 0; i < 10; ++i) {
        note.setColor(i / 10.0, 0, 1);
        // The same two objects hold the new drawings.
        ap = doc.objects.getTok(note.number)->get("/AP");
        EXPECT_EQ(ap->get("/N")->intValue, normal);
        EXPECT_EQ(ap->get("/D")->intValue, down);
    }
    EXPECT_EQ(doc.objects.count, objects);
    // The last round had i = 9, so the fill colour is 9 / 10.0 = 0.9, then 0 and 1.
    EXPECT_NE(appearance(doc, note.number, "/N").find("0.9 0 1 rg"), std::string::npos);
    // A name the table does not know: the colour changes, the drawing stays.
    doc.objects.setDictValue(doc.objects.objectAt(note.number), doc.objects.getTok(note.number), "/Name",
                             Tok::newName("/Custom", note.number));
    note.setColor(1, 0, 0);
    EXPECT_EQ(numbers(doc.objects.getTok(note.number)->get("/C")), (std::vector<double>{1, 0, 0}));
    // /C is red by now, yet the drawing still has the colour of the last round.
    EXPECT_NE(appearance(doc, note.number, "/N").find("0.9 0 1 rg"), std::string::npos);
    // Appearances of other notes are never taken over.
    TextAnnot other(pdf, 0);
    // The first note's /D is pointed at the second note's normal appearance. Recolouring the first
    // removes that reference, but the second note's own remains, so the stream must not be queued
    // for reuse.
    Tok* otherAp = doc.objects.getTok(other.number)->get("/AP");
    doc.objects.setDictRef(doc.objects.objectAt(note.number), doc.objects.getTok(note.number)->get("/AP"), "/D",
                           otherAp->get("/N")->intValue);
    doc.objects.setDictValue(doc.objects.objectAt(note.number), doc.objects.getTok(note.number), "/Name",
                             Tok::newName("/Key", note.number));
    note.setColor(0, 1, 0);
    // The second note is still yellow; had its stream been taken over, it would now hold one of
    // the first note's green drawings.
    EXPECT_NE(appearance(doc, other.number, "/N").find("1 1 0 rg"), std::string::npos);
    EXPECT_NE(appearance(doc, note.number, "/N").find("0 1 0 rg"), std::string::npos);
    EXPECT_TRUE(qpdfCheck(savedBytes(doc)));
}

// The last of the ten colours equals the single one, 0.9 0 1, so any difference in size would come
// from objects or data left by the earlier rounds.
TEST_F(TextNote, RecolouredTenTimesSavesAsColouredOnce) {
    Pdf once, often;
    ASSERT_TRUE(once.open(fileWith(onePage()).c_str(), nullptr));
    ASSERT_TRUE(often.open(fileWith(onePage()).c_str(), nullptr));
    TextAnnot(once, 0).setColor(0.9, 0, 1);
    TextAnnot note(often, 0);
    for (int i = 0; i <= 9; ++i) note.setColor(i / 10.0, 0, 1);
    // Only sizes are compared, since the two notes may carry different seconds in their dates.
    EXPECT_EQ(savedBytes(*often.document()).size(), savedBytes(*once.document()).size());
}

TEST_F(TextNote, RemovalTakesThePopupAlong) {
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(onePage()).c_str(), nullptr));
    PdfMem& doc = *pdf.document();
    TextAnnot first(pdf, 0);
    TextAnnot second(pdf, 0);
    int popup = first.popupNumber;
    first.remove();
    // The number stays readable in the TextAnnot after remove, while the table no longer has an
    // object under it.
    EXPECT_EQ(doc.objects.objectAt(first.number), nullptr);
    EXPECT_EQ(doc.objects.objectAt(popup), nullptr);
    Tok* annots = doc.pages[0]->value->get("/Annots");
    // Two notes made four entries; removing the first took its own and its popup's, so the second
    // note moves to index 0.
    ASSERT_EQ(annots->count(), 2);
    EXPECT_EQ(annots->valueAt(0)->intValue, second.number);
    // A popup that is already gone: the note goes alone.
    doc.objects.deleteObject(doc.objects.objectAt(second.popupNumber));
    TextAnnot again(pdf, second.number, TextAnnot::Existing());
    again.remove();
    EXPECT_EQ(doc.objects.objectAt(second.number), nullptr);
    EXPECT_EQ(doc.pages[0]->value->get("/Annots")->count(), 0);
    // Attaching to a number whose object has been deleted fails in the constructor, before there
    // is a note to work on.
    EXPECT_EQ(errorOf([&] { TextAnnot(pdf, first.number, TextAnnot::Existing()); }), "invalid obId");
    EXPECT_TRUE(qpdfCheck(savedBytes(doc)));
}

TEST_F(TextNote, LockedDocumentsAskForTheRightToAnnotate) {
    // A page with a note on it, locked with the permissions given.
    std::string withNote = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
         "<< /Type /Annot /Subtype /Text /Name /Key /Rect [0 0 20 20] /C [1 0 0] >>"},
        "/Root 1 0 R");
    // keyLength is in bytes: 5 is a 40-bit key and 16 a 128-bit one. The three texts are the
    // errors expected from creating, recolouring and removing, in the order the loop tries them.
    struct Case {
        int keyLength, permissions;
        const char *create, *recolour, *remove;
    } cases[] = {
        {5, -4, "no error", "no error", "no error"},
        // Neither annotate (32) nor modify (8).
        {5, -64, "Cannot enter password", "Cannot enter password", "Cannot enter password"},
        {16, -3904 | 32, "no error", "no error", "no error"},
        // Modify alone removes notes but neither makes nor colours them.
        {16, -3904 | 8, "Cannot enter password", "Cannot enter password", "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permissions);
        // The user password is empty, so the file opens without one but only with the permissions
        // given. -4 has both 8 and 32 set; -64 and -3904 have neither, and the | adds back a
        // single one.
        std::u16string file = fileWith(encryptedCopy(withNote, u"", u"owner", c.permissions, c.keyLength));
        Pdf pdf;
        ASSERT_TRUE(pdf.open(file.c_str(), nullptr));
        // Read before the creation attempt, which appends to /Annots when it is allowed.
        int existing = pdf.document()->pages[0]->value->get("/Annots")->valueAt(0)->intValue;
        EXPECT_EQ(errorOf([&] { TextAnnot(pdf, 0); }), c.create);
        // Attaching to a note needs no permission, so it stands outside errorOf even for the files
        // that refuse every change.
        TextAnnot note(pdf, existing, TextAnnot::Existing());
        EXPECT_EQ(errorOf([&] { note.setColor(0, 0, 1); }), c.recolour);
        EXPECT_EQ(errorOf([&] { note.remove(); }), c.remove);
    }
}

// Draws every icon in a grid with varying colours and compares the rendered page with a stored
// picture.
TEST_F(TextNote, IconsRenderAsTheReference) {
    // testdata/notes/make-notes.py draws the same notes as page content.
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(onePage(700, 300)).c_str(), nullptr));
    PdfMem& doc = *pdf.document();
    int count = 0;
    const NoteIcon* table = getNoteIconTable(&count);
    for (int k = 0; k < count; ++k) {
        TextAnnot note(pdf, 0);
        PdfObject* object = doc.objects.objectAt(note.number);
        doc.objects.setDictValue(object, object->value, "/Name", Tok::newName(table[k].name, note.number));
        // Seven notes to a row, 98 apart, the second row 150 lower. The last of 14, k = 13, starts
        // at 598, 10 and ends at 688, 100, still inside the 700 by 300 page.
        double x0 = 10 + (k % 7) * 98, y0 = 160 - (k / 7) * 150;
        const double rect[4] = {x0, y0, x0 + 90, y0 + 90};
        // Set before setColor, which reads the rectangle back and stores it again; the icon is
        // then scaled into these 90 by 90 squares.
        setRealArray(&doc.objects, note.number, "/Rect", rect, 4);
        // The three components change at different paces to mix the colours: k = 5 gives 1, 0.5
        // and 0.25.
        note.setColor((k % 3) / 2.0, (k / 3 % 3) / 2.0, k % 2 == 0 ? 1 : 0.25);
    }
    // One note keeps its default place and yellow. At a height of 300 its rectangle is 40, 260,
    // 140, 360, so it reaches past the top of the page.
    TextAnnot placedAsNew(pdf, 0);
    std::string out = scratchDir() + "/icons.pdf";
    ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(out));
    std::vector<std::string> pages = renderPages(out, "", 36);
    ASSERT_EQ(pages.size(), 1u);
    Raster ours = Raster::parse(pages[0]);
    Raster expected = Raster::parse(readTestFile("notes/ref-notes-1.ppm"));
    // Equal sizes are a precondition for the block comparison, so a mismatch ends the test here.
    ASSERT_EQ(ours.width, expected.width);
    ASSERT_EQ(ours.height, expected.height);
    // Poppler scales an appearance into its rectangle with its own rounding.
    EXPECT_LT(blockDifference(ours, expected, 60), 0.4);
}

}  // namespace

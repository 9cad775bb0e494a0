/*
 * Creates, recolours and removes text notes as pairs of linked objects, the note and its popup, in
 * the document's object table. A new note is first written as dictionaries and then given two form
 * XObjects, one for its normal and one for its down appearance. Redrawing follows a fixed order:
 * the old appearances are unlinked, objects without other references are queued in released, the
 * new drawings take over those numbers, and leftovers are deleted. The colour is read back from
 * the note's /C, so it must be stored before the drawings are made.
 */
#include "TextAnnot.h"

#include "EditRights.h"
#include "Ex.h"
#include "Format.h"
#include "NoteIcons.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "ProcessHook.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace qm::pdf {

namespace {

const char* const kSource = "TextAnnot.cpp";

// Takes the first of the three variables that is set and not empty; an empty USER therefore falls
// through to LOGNAME. With none of them the author is an empty string.
std::u16string environmentUser() {
    for (const char* name : {"USER", "LOGNAME", "USERNAME"})
        if (const char* v = std::getenv(name))
            if (*v) return std::u16string(v, v + std::strlen(v));
    return u"";
}

ProcessHook<std::u16string (*)()> authorSource(environmentUser);

PdfMem& documentOf(EditRights& pdf) {
    if (!pdf.document()) throw Ex("Pdf.cpp", 120, "no PDF file loaded");
    return *pdf.document();
}

Tok* textString(const std::u16string& text, int owner) { return Tok::newTextString(text.c_str(), owner); }

// The note and its popup, made on the page; the note's number.
int createNote(EditRights& pdf, int pageIndex) {
    // Checked before the permission, so that a missing document is reported as such. The document
    // is fetched again after the permission check rather than held across it.
    documentOf(pdf);
    pdf.checkPermission(PERMIT_ANNOTATE, PERMIT_ANNOTATE);
    PdfMem& doc = documentOf(pdf);
    if (pageIndex < 0 || pageIndex >= doc.pageCount()) throw Ex(kSource, 60, "invalid pagenum");
    PageDict* page = doc.pages[pageIndex];
    page->table = &doc.objects;
    // Has to come before the height is read, since both rectangles are placed from the top of the
    // page.
    page->readMediaBox();
    int h = page->height;
    std::u16string author = noteAuthor();
    if (author.size() > 256) author.resize(256);
    char date[40];
    std::u16string now;
    // If no date can be made, now stays empty and /M and /CreationDate are written as empty
    // strings.
    if (makePdfDate((long long)std::time(nullptr), date, sizeof date)) now.assign(date, date + std::strlen(date));

    PdfObject* note = doc.newObject(Tok::newDict(0));
    PdfObject* popup = doc.newObject(Tok::newDict(0));
    // The note goes into /Annots before its popup; code that reads the page's list finds them in
    // that order.
    doc.objects.appendRef(page, page->value, "/Annots", note->number);
    doc.objects.appendRef(page, page->value, "/Annots", popup->number);
    Tok* n = note->value;
    n->addName("/Type", "/Annot");
    n->addName("/Subtype", "/Text");
    n->addInt("/F", 28);
    n->add("/C", Tok::newIntArray3(1, 1, 0, note->number));
    n->addName("/Name", "/Note");
    // On a page 792 high this is 40, 752, 140, 852: the lower edge lies 40 below the top of the
    // page and the upper edge 60 above it.
    n->add("/Rect", Tok::newIntArray4(40, h - 40, 140, h + 60, note->number));
    n->add("/Contents", textString(u"", note->number));
    n->add("/T", textString(author, note->number));
    n->add("/M", textString(now, note->number));
    n->add("/CreationDate", textString(now, note->number));
    n->setObNum(note->number);
    doc.objects.setDictRef(note, n, "/Popup", popup->number);
    Tok* p = popup->value;
    p->addName("/Type", "/Annot");
    p->addName("/Subtype", "/Popup");
    p->addInt("/F", 28);
    p->add("/Open", Tok::newBool(true, popup->number));
    p->add("/Rect", Tok::newIntArray4(40, h - 40, 190, h + 110, popup->number));
    p->setObNum(popup->number);
    doc.objects.setDictRef(popup, p, "/Parent", note->number);
    return note->number;
}

}  // namespace

void setNoteAuthorSource(std::u16string (*source)()) { authorSource.set(source); }
std::u16string noteAuthor() { return authorSource.get()(); }

// C++ does not fix which base argument is evaluated first. createNote makes its own check for a
// document, so either order ends in the same exception with nothing created.
TextAnnot::TextAnnot(EditRights& pdf, int page) : Annot(&documentOf(pdf).objects, createNote(pdf, page)) {
    rights = &pdf;
    doc = pdf.document();
    const NoteIcon* note = findNoteIcon("/Note");
    setAppearances(*note);
}

// The tag type tells this constructor from the one taking a page index, whose other arguments have
// the same types. The note's appearances are left as they are.
TextAnnot::TextAnnot(EditRights& pdf, int n, Existing) : Annot(&documentOf(pdf).objects, n) {
    rights = &pdf;
    doc = pdf.document();
}

void TextAnnot::clearAppearance() {
    PdfObject* note = document->objectAt(number);
    if (!note || !note->value) throw Ex(kSource, 120, "No icon object");
    Tok* ap = note->value->get("/AP");
    if (ap && ap->type == T_DICT) {
        // Runs backwards because removing an entry moves the later ones down.
        for (int i = ap->count() - 1; i >= 0; --i) {
            Tok* v = ap->valueAt(i);
            if (!v || v->type != T_REF) continue;
            // The number is copied first, since v belongs to the entry about to be removed.
            int target = v->intValue;
            document->removeEntry(note, ap, i);
            // Nothing else draws it: it can hold the next appearance.
            PdfObject* old = document->objectAt(target);
            // Only a stream with no references left is queued. If /N and /D share one stream,
            // removing the first entry still leaves a reference, so it is queued once, with the
            // second.
            if (old && old->kind == PdfObject::STREAM && (!old->incomingRefs || old->incomingRefs->count == 0))
                released.push_back(target);
        }
    }
    doc->namesChanged = true;
    doc->numberingClean = false;
}

// Returns the number of the object that now holds the drawing: a released one if there is any,
// else a new one.
int TextAnnot::storeAppearance(const NoteIcon& icon, const char* first, const char* second) {
    const char* drawing = noteAppearance(icon.resourceId);
    if (!drawing) throw Ex(kSource, 150, "invalid resource");
    // The drawing's two placeholders take the colours in turn.
    std::string content = drawing;
    size_t at = content.find("%s");
    if (at != std::string::npos) content.replace(at, 2, first);
    // The search resumes behind the inserted text, so the first colour is never scanned for a
    // placeholder.
    at = content.find("%s", at == std::string::npos ? 0 : at + std::strlen(first));
    if (at != std::string::npos) content.replace(at, 2, second);
    int n = doc->objects.count;
    if (!released.empty()) {
        // Taken from the end: clearAppearance queues /D before /N when /AP lists /N first, so the
        // normal appearance, stored first, gets its old number back.
        n = released.back();
        released.pop_back();
        document->deleteObject(document->objectAt(n));
    }
    std::unique_ptr<XObjectDict> form(new XObjectDict(n, nullptr, icon.width, icon.height, content.data(),
                                                      int(content.size())));
    if (n == doc->objects.count) return doc->storeNew(form.release())->number;
    // The form stays with the unique_ptr until the table has accepted it, so the exception frees
    // it.
    if (!document->setAt(n, form.get())) throw Ex(kSource, 1090, "out of memory");
    PdfObject* stored = form.release();
    document->addRefs(stored, stored->value);
    return n;
}

void TextAnnot::setAppearances(const NoteIcon& icon) {
    clearAppearance();
    double c[3];
    getColor(c);
    // Three significant digits: 1/3 is written as 0.333 and yellow as "1 1 0".
    std::string colour = formatString("%.3g %.3g %.3g", c[0], c[1], c[2]);
    const char* grey = ".5 .5 .5";
    // The colour goes to the first placeholder for order 1 and to the second otherwise; the down
    // appearance swaps colour and grey.
    bool colourFirst = icon.colourOrder == 1;
    int normal = storeAppearance(icon, colourFirst ? colour.c_str() : grey, colourFirst ? grey : colour.c_str());
    int down = storeAppearance(icon, colourFirst ? grey : colour.c_str(), colourFirst ? colour.c_str() : grey);
    // What was not used again goes.
    for (int n : released) document->deleteObject(document->objectAt(n));
    // The numbers left here have just been deleted; keeping them would make the next redraw reuse
    // objects that are gone.
    released.clear();
    PdfObject* note = document->objectAt(number);
    Tok* ap = note->value->get("/AP");
    if (!ap || ap->type != T_DICT) {
        document->setDictValue(note, note->value, "/AP", Tok::newDict(number));
        ap = note->value->get("/AP");
    }
    document->setDictRef(note, ap, "/N", normal);
    document->setDictRef(note, ap, "/D", down);
    value = note->value;
}

void TextAnnot::setColor(double red, double green, double blue) {
    checkEditPermission();
    PdfObject* note = document->objectAt(number);
    if (!note || !note->value) throw Ex(kSource, 120, "No icon object");
    const double c[3] = {red, green, blue};
    // A fresh array replaces the old /C before any drawing, because setAppearances takes its
    // colour from there.
    document->setDictValue(note, note->value, "/C", Tok::newArray(number));
    Tok* array = note->value->get("/C");
    for (double v : c) array->push(Tok::newReal(v, number));
    note->modified = true;
    Tok* name = note->value->get("/Name");
    const NoteIcon* icon = name && name->type == T_NAME ? findNoteIcon(name->toString().c_str()) : nullptr;
    // Without an icon of its name the note keeps the appearance it has.
    if (!icon) return;
    setAppearances(*icon);
    checkEditPermission();
    double r[4] = {0, 0, 0, 0};
    // Reads the rectangle and writes it back as reals, so the integers of a new note turn into
    // reals at its first recolouring.
    getRect(r);
    setRealArray(document, number, "/Rect", r, 4);
}

void TextAnnot::remove() {
    if (rights && rights->document())
        rights->checkPermission(PERMIT_MODIFY | PERMIT_ANNOTATE, PERMIT_MODIFY | PERMIT_ANNOTATE);
    // A popup number of 0 means there is none, and a popup already deleted comes back as null; in
    // both cases the note is removed alone.
    if (PdfObject* popup = popupNumber ? document->objectAt(popupNumber) : nullptr) document->deleteObject(popup);
    PdfObject* note = document->objectAt(number);
    if (note) document->deleteObject(note);
    doc->numberingClean = false;
    // The dictionaries went with their objects, so the cached pointers are dropped.
    value = nullptr;
    popupValue = nullptr;
}

}  // namespace qm::pdf

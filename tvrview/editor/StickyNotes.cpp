/*
 * Draws a PDF page's annotations, runs the floating edit windows of its text notes and writes
 * changes back into the document. For each page beginPage stores the page's placement, then
 * drawAnnotation paints or hit-tests one annotation and opens or destroys a note's window to match
 * its popup's /Open flag. Destroying a window leads through WM_DESTROY to noteWindowClosed, which
 * stores text and position while the controls still exist; the window object then deletes itself.
 * The functions in noteedit check the edit permission before they write and mark the changed
 * object as modified. The map windows_, keyed by annotation number, ties notes to their open
 * windows.
 */
#include "StickyNotes.h"

#include "App.h"
#include "DebugOutput.h"
#include "EditorResources.h"
#include "PageView.h"
#include "PdfBridge.h"

#include "Annot.h"
#include "NoteIcons.h"
#include "PdfObjects.h"
#include "PdfWriter.h"
#include "TextAnnot.h"

#include <commdlg.h>
#include <richedit.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace qm::pdf;

// Null while no note's edit control has the focus; set and cleared by CNoteEdit.
HWND currentNoteEditor = nullptr;

namespace {

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2. A bare cast would cut
// towards zero and so round coordinates left of or above the origin differently from the others.
int roundHalfUp(double v) { return int(std::floor(v + 0.5)); }

// Throws when the note's number leads to no object or to one without a value, so callers can use
// the result unchecked inside their try blocks.
PdfObject* objectOf(Annot& note) {
    PdfObject* o = note.document->objectAt(note.number);
    if (!o || !o->value) throw Ex("StickyNotes.cpp", 40, "invalid obId");
    return o;
}

// Throws when no document is loaded. The constructor gets just the object table and the number, so
// the rights pointer is filled in here before a caller edits the note.
Annot openAnnot(int number) {
    PdfMem* doc = app().document().document();
    if (!doc) throw Ex("StickyNotes.cpp", 47, "no PDF file loaded");
    Annot a(&doc->objects, number);
    a.rights = &app().document();
    return a;
}

// The DLL registers the rich edit window class, so it has to be loaded before a dialog with such a
// control is created; the CNoteDlg constructor sees to that. The static handle loads it once and
// keeps it for the life of the process.
void ensureRichEdit() {
    static HMODULE module = LoadLibrary(TEXT("riched20.dll"));
    (void)module;
}

COLORREF colourOf(const Annot& a) {
    Tok* c = a.value ? a.value->get("/C") : nullptr;
    if (!c || c->type != T_ARRAY || c->count() != 3) return COLORREF(-1);
    double v[3];
    a.getColor(v);
    return RGB(roundHalfUp(v[0] * 255), roundHalfUp(v[1] * 255), roundHalfUp(v[2] * 255));
}

// Keeps just the low byte of each UTF-16 unit, so it suits ASCII values; it is used for the /M
// date.
std::string textValue(const Annot& a, const char* key) {
    std::u16string t = a.document->getText(a.number, key);
    return std::string(t.begin(), t.end());
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d) {
    // Counts years from March, so the leap day falls at the end of a year. For 1970-01-01 the year
    // becomes 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097 +
    // 135080 - 719468 gives 0.
    y -= m <= 2;
    // The -399 makes the division round down for negative years, so yoe stays within 0 to 399.
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A copy of the bitmap as a 32-bit DIB section with every pixel of colour
// `from` made `to`.
HBITMAP recolour(HBITMAP source, COLORREF from, COLORREF to) {
    // Returns null for a missing or unreadable source. The source is left as it is, and the caller
    // owns the new bitmap.
    BITMAP info = {};
    if (!source || !GetObject(source, sizeof info, &info)) return nullptr;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = info.bmWidth;
    bi.bmiHeader.biHeight = -info.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    ScopedWindowDC screen(nullptr);
    HBITMAP copy = CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!copy || !bits) return copy;
    GetDIBits(screen.get(), source, 0, UINT(info.bmHeight), bits, &bi, DIB_RGB_COLORS);
    // A COLORREF holds red in its lowest byte, a 32-bit DIB pixel holds blue there, so the
    // channels are swapped: RGB(255, 0, 0) is 0x0000FF as a COLORREF and 0xFF0000 as a pixel.
    DWORD f = (GetRValue(from) << 16) | (GetGValue(from) << 8) | GetBValue(from);
    DWORD t = (GetRValue(to) << 16) | (GetGValue(to) << 8) | GetBValue(to);
    DWORD* p = static_cast<DWORD*>(bits);
    // Rows of 32-bit pixels need no padding, so one index runs over the whole picture. The mask
    // leaves the unused top byte out of the comparison.
    for (long i = 0; i < long(info.bmWidth) * info.bmHeight; ++i)
        if ((p[i] & 0xFFFFFF) == f) p[i] = t;
    return copy;
}

}  // namespace

// --- edits ------------------------------------------------------------------

namespace noteedit {

// The flag lives in the popup annotation and not in the note, so it is the popup's object that
// gets marked. A note without a popup is silently left alone.
void setOpen(Annot& note, bool open) {
    if (!note.popupNumber || !note.popupValue) return;
    note.checkEditPermission();
    note.document->setBool(note.popupNumber, "/Open", open);
    if (PdfObject* p = note.document->objectAt(note.popupNumber)) p->modified = true;
}

// The offsets are in page units, with dy counted downwards as on the screen; PDF y grows upwards,
// hence the subtraction. With dx 10 and dy 5, {100, 700, 160, 760} becomes {110, 695, 170, 755}.
// The popup's own rectangle stays where it is.
void moveBy(Annot& note, double dx, double dy) {
    note.checkEditPermission();
    double r[4] = {0, 0, 0, 0};
    note.value->getRect("/Rect", r);
    // When /Rect is an array of four, its elements replace what getRect returned, in their stored
    // order. Otherwise getRect's result stands.
    Tok* rect = note.value->get("/Rect");
    if (rect && rect->type == T_ARRAY && rect->count() == 4)
        for (int i = 0; i < 4; ++i)
            if (Tok* e = rect->valueAt(i)) r[i] = e->getReal();
    const double moved[4] = {r[0] + dx, r[1] - dy, r[2] + dx, r[3] - dy};
    setRealArray(note.document, note.number, "/Rect", moved, 4);
    objectOf(note)->modified = true;
}

// /RC is the rich text form of the same contents. It has to go, or a viewer that prefers it would
// still show the old text.
void setContents(Annot& note, const std::u16string& text) {
    note.checkEditPermission();
    note.document->setText(note.number, "/Contents", text.c_str());
    note.document->removeKey(note.number, "/RC");
    objectOf(note)->modified = true;
}

// Stamps the current time as modification date. Callers run it after their real edits; if no date
// can be made, the old one stays.
void touch(Annot& note) {
    note.checkEditPermission();
    char date[40];
    if (!makePdfDate((long long)time(nullptr), date, sizeof date)) return;
    std::u16string now(date, date + std::strlen(date));
    note.document->setText(note.number, "/M", now.c_str());
    objectOf(note)->modified = true;
}

void setAuthor(Annot& note, const std::u16string& text) {
    note.checkEditPermission();
    note.document->setText(note.number, "/T", text.c_str());
    objectOf(note)->modified = true;
}

void setSubject(Annot& note, const std::u16string& text) {
    note.checkEditPermission();
    note.document->setText(note.number, "/Subj", text.c_str());
    objectOf(note)->modified = true;
}

// The write goes through the object's value, so note.value is taken from the object again
// afterwards. The name includes its slash, as in "/Note".
void setName(Annot& note, const char* name) {
    note.checkEditPermission();
    PdfObject* o = objectOf(note);
    note.document->setDictValue(o, o->value, "/Name", Tok::newName(name, note.number));
    note.value = o->value;
    o->modified = true;
}

}  // namespace noteedit

// A null document, a missing object and a /Subtype that isn't a name all give false, so callers
// can use this as their one check before they open a note. The subtype is compared with its slash.
bool isAnnotationSubtype(PdfMem* document, int number, const char* subtype) {
    Tok* v = document ? document->objects.getTok(number) : nullptr;
    Tok* s = v ? v->get("/Subtype") : nullptr;
    return s && s->type == T_NAME && s->toString() == subtype;
}

// --- dates ------------------------------------------------------------------

bool pdfDateToTime(const char* text, time_t* out) {
    // Expects D:YYYYMMDD with optional HHmmSS and a zone such as +02'00'. Eight digits after "D:"
    // are required, so fewer than 10 characters are refused; no more than 29 are looked at. On
    // false *out stays untouched.
    if (!text) return false;
    size_t n = strnlen(text, 29);
    if (n <= 9 || (text[0] != 'D' && text[0] != 'd') || text[1] != ':') return false;
    for (int i = 2; i < 10; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // Reads a fixed-width number, or gives the default when the text ends too early or holds a
    // non-digit. That is how a date without a time comes out as midnight.
    auto field = [&](size_t at, size_t len, int def) {
        if (n < at + len) return def;
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return def;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    int year = field(2, 4, 1971), month = field(6, 2, 1), day = field(8, 2, 1);
    int hour = field(10, 2, 0), minute = field(12, 2, 0), second = field(14, 2, 0);
    int zoneHours = 0, zoneMinutes = 0;
    // The sign is at index 16, the zone hours at 17 and 18, an apostrophe at 19 and the minutes at
    // 20 and 21, which explains the length checks. Any sign but '-' or Z counts as plus. The sign
    // applies to both parts, so -05'30' is minus five and a half hours.
    char sign = n > 16 ? text[16] : 'Z';
    if (n > 18 && sign != 'z' && sign != 'Z') {
        int s = sign == '-' ? -1 : 1;
        zoneHours = s * field(17, 2, 0);
        if (n > 21) zoneMinutes = s * field(20, 2, 0);
    }
    long long t = daysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second;
    // The text holds local time, which is UTC plus the offset, so the offset is taken off: 12:00
    // with +02'00' is 10:00 UTC.
    t -= zoneHours * 3600LL + zoneMinutes * 60LL;
    *out = time_t(t);
    return true;
}

// Shows the moment in the user's own time zone, whatever zone the text was written in. An
// unreadable date gives an empty string, which the windows show as an empty field.
TString formatNoteDate(const char* text) {
    time_t t;
    if (!pdfDateToTime(text, &t)) return TString();
    struct tm* local = localtime(&t);
    if (!local) return TString();
    char out[100];
    if (!strftime(out, sizeof out, "%a %d %b %Y, %I:%M:%S %p", local)) return TString();
    return toTString(out, CP_ACP);
}

// --- the mouse handler -----------------------------------------------------

void AnnotationMouseHandler::placeNote(int x, int y) {
    // Placing ends before anything can fail, so one click uses it up even when it hits no page.
    placing = false;
    if (view && view->owner) view->owner->documentChanged();
    if (!view) return;
    // The hit test has to come first: hitPageX and hitPageY are read as its result, in page units.
    // A negative page means the point is on no page.
    int page = view->hitTestPage(x, y);
    if (page < 0) return;
    double px = view->hitPageX(), py = view->hitPageY();
    try {
        TextAnnot note(app().document(), page);
        // The click becomes the lower right corner of a 60 by 60 square, written with its top edge
        // first. A click at (200, 500) gives {140, 560, 200, 500}, and the popup below gets {140,
        // 560, 350, 350}. Readers therefore have to sort the coordinates, as drawAnnotation does.
        const double rect[4] = {px - 60, py + 60, px, py};
        note.checkEditPermission();
        setRealArray(note.document, note.number, "/Rect", rect, 4);
        const double popup[4] = {px - 60, py + 60, px + 150, py - 150};
        note.checkEditPermission();
        if (note.popupNumber) setRealArray(note.document, note.popupNumber, "/Rect", popup, 4);
        selectedNote = note.number;
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: placing a note - ") + e.what() + "\n").c_str());
    }
    view->repaint();
}

// Moves the pressed note by the distance from the last handled point and returns true only if it
// moved. Pixels are divided by the zoom to get page units: 30 pixels at zoom 1.5 are 20 units.
bool AnnotationMouseHandler::dragNote(int x, int y) {
    if (!pressedNote || busy || !view) return false;
    // Keeps a nested call from moving the note twice; the destructor of done clears the flag on
    // each way out.
    busy = true;
    struct Done {
        bool& b;
        ~Done() { b = false; }
    } done{busy};
    double zoom = view->zoom();
    if (zoom <= 0) return false;
    // The page under the point (hit-testing moves no note).
    int keep = pressedNote;
    // The note counts as not pressed during the hit test. The number has to be back before
    // openAnnot needs it.
    pressedNote = 0;
    int page = view->hitTestPage(x, y);
    pressedNote = keep;
    if (page < 0) return false;
    try {
        Annot note = openAnnot(pressedNote);
        noteedit::moveBy(note, (x - last.x) / zoom, (y - last.y) / zoom);
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: moving a note - ") + e.what() + "\n").c_str());
        return false;
    }
    // Advanced only after a successful move, so the distance of a failed step is still included in
    // the next one.
    last = {x, y};
    if (view->owner) view->owner->documentChanged();
    view->repaint();
    return true;
}

// --- the drawer -------------------------------------------------------------

AnnotationDrawer::~AnnotationDrawer() { closeAllWindows(); }

// Has to run before the annotations of a page are drawn. Besides the painting, popupToClient uses
// these values, and a new note window takes copies of them.
void AnnotationDrawer::beginPage(qm::render::DrawPdf* target, int page, double scale, double height, double left,
                                 double top, double boxX, double boxY) {
    target_ = target;
    page_ = page;
    scale_ = scale;
    height_ = height;
    left_ = left;
    top_ = top;
    boxX_ = boxX;
    boxY_ = boxY;
}

// Picks the appearance, then either hit-tests or paints, and after painting a note brings its
// window in line with /Open.
void AnnotationDrawer::drawAnnotation(int n) {
    PdfMem* doc = target_ ? target_->document : nullptr;
    Tok* value = doc ? doc->objects.getTok(n) : nullptr;
    if (!value) return;
    bool isNote = isAnnotationSubtype(doc, n, "/Text");
    Tok* ap = value->get("/AP");
    // /AP may be given by reference; it is followed one step to reach the dictionary.
    if (ap && ap->type == T_REF) ap = doc->objects.getTok(ap->intValue);
    int appearance = 0;
    if (ap && ap->type == T_DICT) {
        Tok* d = ap->get("/D");
        Tok* normal = ap->get("/N");
        // The pressed annotation shows its "down" appearance if it has one and otherwise falls
        // back to the normal one.
        if (n == pressedNote && d && d->type == T_REF && d->intValue != 0)
            appearance = d->intValue;
        else if (normal && normal->type == T_REF)
            appearance = normal->intValue;
    }
    // A note is always shown, if need be as a plain square. Other annotations without a usable
    // appearance are skipped.
    if (!isNote && !appearance) return;
    double r[4] = {0, 0, 0, 0};
    value->getRect("/Rect", r);
    double x1 = std::min(r[0], r[2]), x2 = std::max(r[0], r[2]), y1 = std::min(r[1], r[3]), y2 = std::max(r[1], r[3]);
    // hitX and hitY are compared in page units with the edges included. The first annotation hit
    // is kept, so hitAnnotation must be 0 when a test starts. The return keeps a hit test from
    // painting or from opening windows.
    if (hitTestMode) {
        if (hitX >= x1 && hitX <= x2 && hitY >= y1 && hitY <= y2 && !hitAnnotation) hitAnnotation = n;
        return;
    }
    qm::render::Gfx* gfx = target_->gfx;
    if (appearance) {
        PdfObject* form = doc->objects.objectAt(appearance);
        if (!form || !form->value) throw Ex("StickyNotes.cpp", 250, "expected xob");
        double b[4] = {0, 0, 1, 1};
        form->value->getRect("/BBox", b);
        double bw = std::fabs(b[2] - b[0]), bh = std::fabs(b[3] - b[1]);
        double sx = bw > 0 ? (x2 - x1) / bw : 1, sy = bh > 0 ? (y2 - y1) / bh : 1;
        double bx = std::min(b[0], b[2]), by = std::min(b[1], b[3]);
        gfx->reset();
        // Maps page units to pixels and turns the y axis over: y becomes top + scale * (boxY +
        // height - y). With scale 2, left 10, top 20, height 800 and the box at 0, the point (100,
        // 700) lands at (210, 220).
        gfx->push(agg::trans_affine(scale_, 0, 0, -scale_, left_ - scale_ * boxX_, top_ + scale_ * (boxY_ + height_)));
        agg::trans_affine& m = gfx->top();
        // Fits the form's /BBox onto the annotation's rectangle; as the left factor it acts before
        // the page matrix. A box from 0 to 20 on a rectangle from 100 to 160 gives sx 3 and offset
        // 100, so x 10 lands at 130. A box without width or height is scaled by 1, which avoids a
        // division by zero.
        m = agg::trans_affine(sx, 0, 0, sy, x1 - bx * sx, y1 - by * sy) * m;
        target_->state.reset();
        target_->processPage(appearance, true);
        gfx->pop();
    } else {
        // A note without appearance: a plain square in its colour,
        // reversed while pressed.
        Annot a(&doc->objects, n);
        double c[3];
        a.getColor(c);
        double colour[4] = {c[0], c[1], c[2], 1};
        if (n == pressedNote)
            for (int i = 0; i < 3; ++i) colour[i] = 1 - colour[i];
        agg::path_storage path;
        path.move_to(x1, y1);
        path.line_to(x2, y1);
        path.line_to(x2, y2);
        path.line_to(x1, y2);
        path.close_polygon();
        gfx->reset();
        gfx->push(agg::trans_affine(scale_, 0, 0, -scale_, left_ - scale_ * boxX_, top_ + scale_ * (boxY_ + height_)));
        gfx->fill(path, colour, false);
        gfx->pop();
    }
    if (!isNote || !app().document().document() || !view) return;
    Annot a(&doc->objects, n);
    a.rights = &app().document();
    if (!a.popupValue) return;
    Tok* open = a.popupValue->get("/Open");
    bool isOpen = open && open->type == T_BOOL && open->intValue;
    auto it = windows_.find(n);
    if (isOpen && it == windows_.end()) {
        RECT client = popupToClient(a);
        CNoteDlg* w = new CNoteDlg(this, n, a.getContents(), client);
        // The window keeps its own copy of the placement, because the drawer's fields change with
        // the next beginPage, while noteWindowClosed needs the values that were valid at opening.
        w->left = left_;
        w->top = top_;
        w->scale = scale_;
        w->pageHeight = height_;
        w->boxX = boxX_;
        w->boxY = boxY_;
        // Entered before the window is created, so a draw that reaches this note again meanwhile
        // finds the entry and makes no second window.
        windows_[n] = Open{w, page_};
        if (!w->create(view->hwnd())) {
            windows_.erase(n);
            delete w;
            return;
        }
        noteedit::setOpen(a, true);
    } else if (!isOpen && it != windows_.end()) {
        // This runs noteWindowClosed, which erases the entry, so the iterator must not be used
        // afterwards.
        DestroyWindow(it->second.window->hwnd());
    }
}

// Turns the popup's rectangle into pixels of the view. With scale 1.5, page height 800 and no
// offsets, {140, 560, 350, 350} gives left 210, right 525, top 675 and bottom 360; the swap then
// puts top at 360 and bottom at 675.
RECT AnnotationDrawer::popupToClient(const Annot& note) const {
    double r[4] = {0, 0, 0, 0};
    if (note.popupValue) note.popupValue->getRect("/Rect", r);
    Tok* rect = note.popupValue ? note.popupValue->get("/Rect") : nullptr;
    if (rect && rect->type == T_ARRAY && rect->count() == 4)
        for (int i = 0; i < 4; ++i)
            if (Tok* e = rect->valueAt(i)) r[i] = e->getReal();
    double s = scale_, H = height_;
    double x1 = r[0] - boxX_, y1 = r[1] - boxY_, x2 = r[2] - boxX_, y2 = r[3] - boxY_;
    // The width is rounded by itself and added to the left edge, so it doesn't vary with the
    // position.
    int left = roundHalfUp(x1 * s), right = left + roundHalfUp(std::fabs(x1 - x2) * s);
    int top = roundHalfUp((H - y2) * s), bottom = roundHalfUp((H - y1) * s);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // The page's place in the view.
    int dx = roundHalfUp(left_), dy = roundHalfUp(top_);
    RECT out = {left + dx, top + dy, right + dx, bottom + dy};
    RECT client = {0, 0, 0, 0};
    if (view && view->hwnd()) GetClientRect(view->hwnd(), &client);
    int w = out.right - out.left, h = out.bottom - out.top;
    // Pushes the window back into the view. Left and top are corrected last, so for a window
    // larger than the view the upper left corner with the title strip stays visible.
    if (out.right > client.right) OffsetRect(&out, client.right - out.right, 0);
    if (out.left < 0) OffsetRect(&out, -out.left, 0);
    if (out.bottom > client.bottom) OffsetRect(&out, 0, client.bottom - out.bottom);
    if (out.top < 0) OffsetRect(&out, 0, -out.top);
    (void)w;
    (void)h;
    return out;
}

// Runs during WM_DESTROY, when the edit control can still be read. The map entry goes first, so a
// failure further down leaves no pointer to a dying window behind.
void AnnotationDrawer::noteWindowClosed(CNoteDlg* w) {
    int n = w->note();
    windows_.erase(n);
    bool changed = false;
    try {
        Annot a = openAnnot(n);
        // Only a close by the user clears /Open. A window closed because its page left the view
        // keeps the flag and comes back when the page is next drawn.
        if (w->closedByUser()) {
            noteedit::setOpen(a, false);
            changed = true;
        }
        std::u16string text = w->text();
        // Compared with the text at opening, so merely looking at a note changes neither its
        // contents nor its date.
        if (text != w->openedText()) {
            noteedit::setContents(a, text);
            noteedit::touch(a);
            changed = true;
        }
        RECT now = {0, 0, 0, 0}, placed = w->placedRect();
        GetWindowRect(w->hwnd(), &now);
        // placed is the screen rectangle recorded when the window opened; an equal one means there
        // is no position to store.
        if (!EqualRect(&now, &placed) && view && view->hwnd() && a.popupNumber) {
            RECT v = {0, 0, 0, 0};
            GetWindowRect(view->hwnd(), &v);
            POINT origin = {0, 0};
            ClientToScreen(view->hwnd(), &origin);
            double s = w->scale, H = w->pageHeight;
            // VL and VT are the page's upper left corner on the screen.
            double VL = origin.x + w->left, VT = origin.y + w->top;
            // The reverse of popupToClient, rounded to whole units. With scale 1.5, VL 100, VT 50
            // and page height 800, a window at (310, 410) gives x 210 / 1.5 = 140 and y 800 - 360
            // / 1.5 = 560.
            const double rect[4] = {double(roundHalfUp((now.left - VL) / s)) + w->boxX,
                                    double(roundHalfUp(H - (now.top - VT) / s)) + w->boxY,
                                    double(roundHalfUp((now.right - VL) / s)) + w->boxX,
                                    double(roundHalfUp(H - (now.bottom - VT) / s)) + w->boxY};
            a.checkEditPermission();
            setRealArray(a.document, a.popupNumber, "/Rect", rect, 4);
            if (PdfObject* p = a.document->objectAt(a.popupNumber)) p->modified = true;
            noteedit::touch(a);
            changed = true;
        }
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: storing a note - ") + e.what() + "\n").c_str());
    }
    // Outside the try block, since an earlier step may have been stored before a later one threw.
    if (changed && view && view->owner) view->owner->documentChanged();
}

// The handles are collected first, because each DestroyWindow erases an entry from windows_ and
// would upset a loop over the map. IsWindow skips those that went away in the meantime.
void AnnotationDrawer::closeAllWindows() {
    std::vector<HWND> open;
    for (auto& e : windows_) open.push_back(e.second.window->hwnd());
    for (HWND w : open)
        if (IsWindow(w)) DestroyWindow(w);
}

// Collects first for the same reason as closeAllWindows. These closes don't count as the user's,
// so the notes stay marked open.
void AnnotationDrawer::closeWindowsNotOn(const std::vector<int>& visiblePages) {
    std::vector<HWND> gone;
    for (auto& e : windows_)
        if (std::find(visiblePages.begin(), visiblePages.end(), e.second.page) == visiblePages.end())
            gone.push_back(e.second.window->hwnd());
    for (HWND w : gone)
        if (IsWindow(w)) DestroyWindow(w);
}

CNoteDlg* AnnotationDrawer::windowOf(int note) const {
    auto it = windows_.find(note);
    return it == windows_.end() ? nullptr : it->second.window;
}

// The window goes first: its closing may still store text into the note, which must exist for
// that. The selected and pressed numbers are cleared only once the removal has succeeded.
bool AnnotationDrawer::deleteNote(int note) {
    if (CNoteDlg* w = windowOf(note)) DestroyWindow(w->hwnd());
    try {
        TextAnnot a(app().document(), note, TextAnnot::Existing{});
        a.remove();
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: deleting a note - ") + e.what() + "\n").c_str());
        return false;
    }
    if (selectedNote == note) selectedNote = 0;
    if (pressedNote == note) pressedNote = 0;
    return true;
}

// --- the title strip ----------------------------------------------------------

namespace {

// Paints the note's title over a fade from the active caption colour to the button face colour.
// GradientFill is looked up at run time; without it, or if it fails, strips are painted instead.
class CGradientStatic : public Window {
public:
    CGradientStatic() {
        msimg_ = LoadLibrary(TEXT("msimg32.dll"));
        if (msimg_) gradientFill_ = reinterpret_cast<GradientFillProc>(
                        reinterpret_cast<void*>(GetProcAddress(msimg_, "GradientFill")));
    }
    ~CGradientStatic() override {
        // The window must stop calling this object before the object is gone.
        if (hwnd()) unsubclass();
        if (msimg_) FreeLibrary(msimg_);
    }
    void setText(const TString& text) {
        SetWindowText(hwnd(), text.c_str());
        InvalidateRect(hwnd(), nullptr, TRUE);
    }

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override {
        // Reports the background as erased, since WM_PAINT covers the whole area; a separate erase
        // would flicker.
        if (message == WM_ERASEBKGND) {
            result = 1;
            return true;
        }
        if (message != WM_PAINT) return false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd(), &ps);
        RECT r;
        GetClientRect(hwnd(), &r);
        COLORREF a = GetSysColor(COLOR_ACTIVECAPTION), b = GetSysColor(COLOR_BTNFACE);
        bool done = false;
        if (gradientFill_) {
            // TRIVERTEX channels have 16 bits, so the 8-bit values go into the high byte: 0xC0
            // becomes 0xC000.
            TRIVERTEX v[2] = {{r.left, r.top, COLOR16(GetRValue(a) << 8), COLOR16(GetGValue(a) << 8),
                               COLOR16(GetBValue(a) << 8), 0},
                              {r.right, r.bottom, COLOR16(GetRValue(b) << 8), COLOR16(GetGValue(b) << 8),
                               COLOR16(GetBValue(b) << 8), 0}};
            GRADIENT_RECT g = {0, 1};
            done = gradientFill_(dc, v, 2, &g, 1, GRADIENT_FILL_RECT_H) != FALSE;
        }
        if (!done) {
            for (int i = 0; i < 255; ++i) {
                // Each strip ends where the next one starts, so rounding leaves no gaps. In a
                // width of 300, strip 100 covers 117 to 118 and strip 101 starts at 118.
                RECT s = {r.left + (r.right - r.left) * i / 255, r.top, r.left + (r.right - r.left) * (i + 1) / 255,
                          r.bottom};
                COLORREF c = RGB(GetRValue(a) + (GetRValue(b) - GetRValue(a)) * i / 255,
                                 GetGValue(a) + (GetGValue(b) - GetGValue(a)) * i / 255,
                                 GetBValue(a) + (GetBValue(b) - GetBValue(a)) * i / 255);
                ScopedGdiObj<HBRUSH> brush(CreateSolidBrush(c));
                FillRect(dc, &s, brush.get());
            }
        }
        TCHAR text[256] = {};
        GetWindowText(hwnd(), text, 256);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        HFONT font = reinterpret_cast<HFONT>(SendMessage(GetParent(hwnd()), WM_GETFONT, 0, 0));
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        RECT t = r;
        t.left += 10;
        DrawText(dc, text, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        if (old) SelectObject(dc, old);
        EndPaint(hwnd(), &ps);
        result = 0;
        (void)wp;
        (void)lp;
        return true;
    }

private:
    typedef BOOL(WINAPI* GradientFillProc)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);
    HMODULE msimg_ = nullptr;
    GradientFillProc gradientFill_ = nullptr;
};

// The note editor: puts itself in the current-note-editor slot while it has
// the focus; no built-in context menu.
class CNoteEdit : public Window {
public:
    ~CNoteEdit() override {
        if (hwnd()) unsubclass();
    }

protected:
    bool processMessage(UINT message, WPARAM, LPARAM, LRESULT& result) override {
        switch (message) {
        // Returns false so that the rich edit control still handles the focus change itself.
        case WM_SETFOCUS: currentNoteEditor = hwnd(); return false;
        case WM_KILLFOCUS:
            // Clears the slot only if it is still this editor's, so another note's entry survives.
            if (currentNoteEditor == hwnd()) currentNoteEditor = nullptr;
            return false;
        case WM_INITMENUPOPUP:
        // Swallowed to keep the control's own menu away. The note's menu is opened by CNoteDlg on
        // the button-down notification.
        case WM_RBUTTONUP: result = 0; return true;
        }
        return false;
    }
};

}  // namespace

struct NoteChildren {
    CGradientStatic title;
    CNoteEdit edit;
};

// --- the note window --------------------------------------------------------

CNoteDlg::CNoteDlg(NoteDlgHandler* handler, int note, const std::u16string& text, const RECT& clientRect)
    : Dialog(IDD_NOTE), handler_(handler), note_(note), opened_(text), clientRect_(clientRect) {
    ensureRichEdit();
}

// Defaulted here, where NoteChildren is a complete type, because destroying children_ deletes one.
CNoteDlg::~CNoteDlg() = default;

// Without an edit control this returns the text the window was opened with, which the caller then
// sees as unchanged.
std::u16string CNoteDlg::text() const {
    HWND edit = item(IDC_NOTE_EDIT);
    if (!edit) return opened_;
    // Code page 1200 is UTF-16. The length comes in characters, but GETTEXTEX wants bytes: 10
    // characters give a buffer of 12 units, or 24 bytes, and the spare zeroed units keep it
    // terminated.
    GETTEXTLENGTHEX len = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    LRESULT n = SendMessage(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&len), 0);
    if (n < 0) n = 0;
    std::vector<WCHAR> buffer(size_t(n) + 2, 0);
    GETTEXTEX get = {DWORD(buffer.size() * sizeof(WCHAR)), GT_DEFAULT, 1200, nullptr, nullptr};
    SendMessage(edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get), reinterpret_cast<LPARAM>(buffer.data()));
    std::u16string out;
    for (const WCHAR* p = buffer.data(); *p; ++p) out.push_back(char16_t(*p));
    // The rich edit control ends its lines with CR alone.
    std::u16string fixed;
    for (size_t i = 0; i < out.size(); ++i) {
        fixed.push_back(out[i]);
    }
    return fixed;
}

// Recolours everything that shows the note's colour: dialog brush, edit background and both small
// pictures. White picture pixels take the note's colour; the close picture gets a second pass that
// turns black into the caption colour. icon_ and close_ go on owning the bitmaps that the static
// controls show.
void CNoteDlg::setColor(COLORREF colour) {
    COLORREF previous = colour_;
    colour_ = colour;
    brush_.reset(CreateSolidBrush(colour));
    if (HWND edit = item(IDC_NOTE_EDIT)) SendMessage(edit, EM_SETBKGNDCOLOR, 0, colour);
    HINSTANCE module = GetModuleHandle(nullptr);
    ScopedGdiObj<HBITMAP> iconSource(LoadBitmap(module, MAKEINTRESOURCE(IDB_NOTE_ICON)));
    ScopedGdiObj<HBITMAP> closeSource(LoadBitmap(module, MAKEINTRESOURCE(IDB_NOTE_CLOSE)));
    (void)previous;
    icon_.reset(recolour(iconSource.get(), RGB(255, 255, 255), colour));
    ScopedGdiObj<HBITMAP> closeColoured(recolour(closeSource.get(), RGB(255, 255, 255), colour));
    close_.reset(recolour(closeColoured.get(), RGB(0, 0, 0), GetSysColor(COLOR_ACTIVECAPTION)));
    if (iconWindow_) SendMessage(iconWindow_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(icon_.get()));
    if (closeWindow_) SendMessage(closeWindow_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(close_.get()));
    InvalidateRect(hwnd(), nullptr, TRUE);
}

// Reads colour, date and title from the document again, at opening and after the properties
// dialog. A note without an RGB colour leaves the window's colour as it is. The title is "subject
// : author", or the author alone when the subject is empty.
void CNoteDlg::refresh() {
    try {
        Annot a = openAnnot(note_);
        if (!isAnnotationSubtype(app().document().document(), note_, "/Text")) return;
        COLORREF c = colourOf(a);
        if (c != COLORREF(-1)) setColor(c);
        std::string date = textValue(a, "/M");
        SetDlgItemText(hwnd(), IDC_NOTE_DATE, formatNoteDate(date.c_str()).c_str());
        TString subject = fromU16(a.document->getText(note_, "/Subj"));
        TString author = fromU16(a.document->getText(note_, "/T"));
        TString title = subject.empty() ? author : subject + TEXT(" : ") + author;
        SetDlgItemText(hwnd(), IDC_NOTE_TITLE, title.c_str());
        if (HWND t = item(IDC_NOTE_TITLE)) InvalidateRect(t, nullptr, TRUE);
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: note window - ") + e.what() + "\n").c_str());
    }
}

// For a 210 by 210 window with date height 14 and title height 16, the editor starts at 19 and is
// 176 high, the separator painted in WM_PAINT lies at 195 and the date starts at 196. The max
// calls keep sizes from going negative in a tiny window.
void CNoteDlg::layoutChildren(int w, int h) {
    if (closeWindow_) MoveWindow(closeWindow_, w - 17, 1, 16, 16, TRUE);
    if (HWND d = item(IDC_NOTE_DATE)) MoveWindow(d, 5, h - dateHeight_, std::max(0, w - 20), dateHeight_, TRUE);
    if (HWND t = item(IDC_NOTE_TITLE)) MoveWindow(t, 20, 2, std::max(0, w - 41), titleHeight_, TRUE);
    int offset = titleHeight_ + dateHeight_ + 4;
    if (HWND e = item(IDC_NOTE_EDIT))
        MoveWindow(e, 5, titleHeight_ + 3, std::max(0, w - 10), std::max(0, h - offset), TRUE);
}

BOOL CNoteDlg::onInitDialog() {
    closedByUser_ = false;
    children_.reset(new NoteChildren);
    NoteChildren* children = children_.get();
    brush_.reset(CreateSolidBrush(colour_));
    frame_ = GetSystemMetrics(SM_CXFRAME);
    {
        ScopedWindowDC dc(hwnd());
        HFONT font = reinterpret_cast<HFONT>(SendMessage(hwnd(), WM_GETFONT, 0, 0));
        HGDIOBJ old = font ? SelectObject(dc.get(), font) : nullptr;
        TEXTMETRIC tm = {};
        GetTextMetrics(dc.get(), &tm);
        if (old) SelectObject(dc.get(), old);
        // Both heights must be known before layoutChildren runs. 14 is used if the font can't be
        // measured, and the title is at least as high as the 16-pixel pictures.
        dateHeight_ = tm.tmHeight > 0 ? int(tm.tmHeight) : 14;
        titleHeight_ = std::max(16, dateHeight_ + 2);
    }
    if (HWND t = item(IDC_NOTE_TITLE)) children->title.subclass(t);
    if (HWND e = item(IDC_NOTE_EDIT)) {
        children->edit.subclass(e);
        // Without this mask the control sends no EN_MSGFILTER for the mouse, and a right click in
        // the text wouldn't open the note's menu.
        SendMessage(e, EM_SETEVENTMASK, 0, ENM_MOUSEEVENTS);
        std::vector<WCHAR> text(opened_.begin(), opened_.end());
        text.push_back(0);
        SETTEXTEX set = {ST_DEFAULT, 1200};
        SendMessage(e, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&set), reinterpret_cast<LPARAM>(text.data()));
        SendMessage(e, EM_SETBKGNDCOLOR, 0, colour_);
    }
    RECT r = clientRect_;
    int w = r.right - r.left, h = r.bottom - r.top;
    iconWindow_ = CreateWindowEx(0, TEXT("STATIC"), nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE | SS_NOTIFY,
                                 1, 1, 16, 16, hwnd(), nullptr, GetModuleHandle(nullptr), nullptr);
    closeWindow_ = CreateWindowEx(0, TEXT("STATIC"), nullptr,
                                  WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE | SS_NOTIFY, w - 17, 1, 16, 16,
                                  hwnd(), nullptr, GetModuleHandle(nullptr), nullptr);
    // Comes after both static windows exist, since it sends them their pictures.
    setColor(colour_);
    SetWindowPos(hwnd(), nullptr, r.left, r.top, w, h, SWP_NOACTIVATE | SWP_NOZORDER);
    layoutChildren(w, h);
    // Recorded after the final placement, as noteWindowClosed takes any difference from it for a
    // move by the user.
    GetWindowRect(hwnd(), &placed_);
    refresh();
    // Shown without activation, and FALSE tells the dialog manager to leave the focus alone, so a
    // note that opens during drawing doesn't take it.
    ShowWindow(hwnd(), SW_SHOWNA);
    return FALSE;
}

// Gives 1 to 8 for the borders and corners, numbered like the WMSZ_ constants, 9 for the title
// strip and 0 for the inside. WM_LBUTTONDOWN adds the value to SC_SIZE (0xF000) and WM_MOUSEMOVE
// uses it as an index into its cursor table, so the numbering has to fit both. With a frame of 4
// in a 210 by 210 window, (2, 100) gives 1 and (208, 208) gives 8.
int CNoteDlg::zoneAt(int x, int y) const {
    RECT c;
    GetClientRect(hwnd(), &c);
    int f = frame_, W = c.right, H = c.bottom;
    if (x <= f) return y <= f ? 4 : (y < H - f ? 1 : 7);
    if (x >= W - f) return y <= f ? 5 : (y > H - f ? 8 : 2);
    if (y <= f) return 3;
    if (y >= H - f) return 6;
    if (x >= 20 && x <= W - 20 && y >= 0 && y <= 20) return 9;
    return 0;
}

// Refreshes the note window even after a cancel. The document is told and the view repainted only
// when the dialog changed something and the handler is a drawer with a view.
void CNoteDlg::openProperties() {
    NoteProperties dialog(&app().document(), note_);
    dialog.doModal(GetActiveWindow() ? GetActiveWindow() : hwnd());
    refresh();
    if (dialog.changed) {
        if (handler_) {
            if (auto* drawer = dynamic_cast<AnnotationDrawer*>(handler_))
                if (drawer->view) {
                    if (drawer->view->target()) drawer->view->target()->pdfCache.bind(drawer->view->target()->document);
                    if (drawer->view->owner) drawer->view->owner->documentChanged();
                    drawer->view->repaint();
                }
        }
    }
}

bool CNoteDlg::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (message) {
    case WM_SIZE:
        layoutChildren(LOWORD(lp), HIWORD(lp));
        InvalidateRect(hwnd(), nullptr, TRUE);
        return true;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd(), &ps);
        RECT c;
        GetClientRect(hwnd(), &c);
        int w = c.right, h = c.bottom;
        ScopedGdiObj<HPEN> pen(CreatePen(PS_SOLID, 1, RGB(0x7D, 0x7D, 0x7D)));
        {
            ScopedSelect select(dc, pen.get());
            // Draws the resize grip: diagonals that start 15, 11 and 7 pixels from the corner,
            // with the one at 3 pixels added below.
            for (int i = 0; i < 3; ++i) {
                MoveToEx(dc, w - 15 + 4 * i, h, nullptr);
                LineTo(dc, w, h - 15 + 4 * i);
            }
            MoveToEx(dc, w - 3, h, nullptr);
            LineTo(dc, w, h - 3);
            MoveToEx(dc, 5, h - dateHeight_ - 1, nullptr);
            LineTo(dc, w - 5, h - dateHeight_ - 1);
        }
        EndPaint(hwnd(), &ps);
        result = 0;
        return true;
    }
    // The brush is only lent to the system; brush_ goes on owning it and has to outlive the
    // painting.
    case WM_CTLCOLORDLG: result = reinterpret_cast<LRESULT>(brush_.get()); return true;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wp), colour_);
        result = reinterpret_cast<LRESULT>(brush_.get());
        return true;
    case WM_MOUSEMOVE: {
        static const LPCTSTR cursors[] = {IDC_ARROW,    IDC_SIZEWE,   IDC_SIZEWE,   IDC_SIZENS,  IDC_SIZENWSE,
                                          IDC_SIZENESW, IDC_SIZENS,   IDC_SIZENESW, IDC_SIZENWSE, IDC_ARROW};
        int z = zoneAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        SetCursor(LoadCursor(nullptr, cursors[z]));
        return true;
    }
    case WM_LBUTTONDOWN: {
        int z = zoneAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        if (z) SendMessage(hwnd(), WM_SYSCOMMAND, 0xF000 + z, lp);
        return true;
    }
    case WM_SIZING: {
        RECT* r = reinterpret_cast<RECT*>(lp);
        int minimum = 2 * 16;
        // A rectangle that is too small grows to the right and downwards, from its left and top
        // edges.
        if (r->right - r->left < minimum) r->right = r->left + minimum;
        if (r->bottom - r->top < minimum) r->bottom = r->top + minimum;
        result = TRUE;
        return true;
    }
    case WM_GETMINMAXINFO: {
        MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize.x = 32;
        info->ptMinTrackSize.y = 32;
        return true;
    }
    case WM_CONTEXTMENU:
    case WM_NOTIFY:
        // Of the notifications, only a right button press inside the editor goes on to the menu.
        // The cast to MSGFILTER comes last, because lp points to one only for EN_MSGFILTER.
        if (message == WM_NOTIFY) {
            NMHDR* nm = reinterpret_cast<NMHDR*>(lp);
            if (!nm || nm->idFrom != IDC_NOTE_EDIT || nm->code != EN_MSGFILTER ||
                reinterpret_cast<MSGFILTER*>(lp)->msg != WM_RBUTTONDOWN)
                return false;
        }
        if (HMENU menu = LoadMenu(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDR_NOTE_MENU))) {
            POINT p;
            GetCursorPos(&p);
            TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd(), nullptr);
            DestroyMenu(menu);
        }
        return true;
    case WM_COMMAND:
        if (LOWORD(wp) == ID_NOTE_PROPERTIES) {
            openProperties();
            return true;
        }
        if (LOWORD(wp) == ID_NOTE_MENU_DELETE) {
            // DestroyWindow ends with this object deleting itself, so the number and the drawer
            // are copied to locals and no member is used afterwards. The drawer removes the note
            // after the window has stored its state.
            int n = note_;
            AnnotationDrawer* drawer = dynamic_cast<AnnotationDrawer*>(handler_);
            DestroyWindow(hwnd());
            if (drawer && drawer->deleteNote(n) && drawer->view) {
                if (drawer->view->owner) drawer->view->owner->documentChanged();
                drawer->view->repaint();
            }
            return true;
        }
        if (reinterpret_cast<HWND>(lp) == closeWindow_ && HIWORD(wp) == STN_CLICKED) {
            // Posted, not sent, so the static control finishes handling its click before it is
            // destroyed.
            PostMessage(hwnd(), WM_CLOSE, 0, 0);
            return true;
        }
        if (reinterpret_cast<HWND>(lp) == iconWindow_ && HIWORD(wp) == STN_DBLCLK) {
            PostMessage(hwnd(), WM_CLOSE, 0, 0);
            return true;
        }
        if (reinterpret_cast<HWND>(lp) == iconWindow_ && HIWORD(wp) == STN_CLICKED) {
            openProperties();
            return true;
        }
        return false;
    case WM_CLOSE:
        // Has to be set before DestroyWindow, because noteWindowClosed reads it from inside that
        // call.
        closedByUser_ = true;
        DestroyWindow(hwnd());
        return true;
    case WM_DESTROY:
        if (handler_) handler_->noteWindowClosed(this);
        return false;
    }
    return Dialog::processMessage(message, wp, lp, result);
}

// The window owns its object, which drawAnnotation makes with new; such a dialog must never live
// on the stack.
void CNoteDlg::onFinalMessage() { delete this; }

// --- the properties dialog -----------------------------------------------------

NoteProperties::NoteProperties(Pdf* document, int note) : Dialog(IDD_NOTE_PROPERTIES), document_(document), note_(note) {}

// Centres the dialog on the mouse pointer, then fills it from the note. The values read are kept,
// so that onOk can tell what the user changed.
BOOL NoteProperties::onInitDialog() {
    POINT p;
    GetCursorPos(&p);
    RECT r;
    GetWindowRect(hwnd(), &r);
    SetWindowPos(hwnd(), nullptr, p.x - (r.right - r.left) / 2, p.y - (r.bottom - r.top) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
    PdfMem* doc = document_ ? document_->document() : nullptr;
    if (!note_ || !isAnnotationSubtype(doc, note_, "/Text")) return TRUE;
    try {
        Annot a(&doc->objects, note_);
        opened_ = colourOf(a);
        chosen_ = opened_;
        author_ = fromU16(doc->objects.getText(note_, "/T"));
        subject_ = fromU16(doc->objects.getText(note_, "/Subj"));
        setItemText(IDC_NOTE_AUTHOR, author_.c_str());
        setItemText(IDC_NOTE_SUBJECT, subject_.c_str());
        Tok* name = a.value->get("/Name");
        // A note without an icon name is treated as having the "/Note" icon.
        iconName_ = name && name->type == T_NAME ? name->toString() : "/Note";
        int count = 0;
        const NoteIcon* rows = getNoteIconTable(&count);
        HWND list = item(IDC_NOTE_ICON_LIST);
        int selected = -1, textNote = 0;
        // The entries go in by table order, because onOk uses the selected position as an index
        // into the same table. A name the table doesn't hold shows the "/Note" row.
        for (int i = 0; i < count; ++i) {
            SendMessage(list, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(loadResourceString(UINT(rows[i].displayNameId)).c_str()));
            if (iconName_ == rows[i].name) selected = i;
            if (std::strcmp(rows[i].name, "/Note") == 0) textNote = i;
        }
        SendMessage(list, CB_SETCURSEL, selected >= 0 ? selected : textNote, 0);
        setItemText(IDC_NOTE_MODIFIED, formatNoteDate(textValue(a, "/M").c_str()).c_str());
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: note properties - ") + e.what() + "\n").c_str());
    }
    return TRUE;
}

bool NoteProperties::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && LOWORD(wp) == IDC_NOTE_COLOR && HIWORD(wp) == BN_CLICKED) {
        // Static, so the user's custom colours last from one opening to the next while the program
        // runs.
        static COLORREF custom[16] = {};
        CHOOSECOLOR cc = {};
        cc.lStructSize = sizeof cc;
        cc.hwndOwner = hwnd();
        // A note without a colour shows light yellow (red and green 0xFF, blue 0xCC) as a
        // suggestion. chosen_ stays at -1 until the user confirms a colour, so the suggestion
        // alone is not stored.
        cc.rgbResult = chosen_ == COLORREF(-1) ? 0xCCFFFF : chosen_;
        cc.lpCustColors = custom;
        cc.Flags = CC_RGBINIT | CC_FULLOPEN;
        if (ChooseColor(&cc)) chosen_ = cc.rgbResult;
        InvalidateRect(item(IDC_NOTE_COLOR), nullptr, TRUE);
        result = 0;
        return true;
    }
    if (message == WM_DRAWITEM && wp == IDC_NOTE_COLOR) {
        DRAWITEMSTRUCT* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        DrawFrameControl(d->hDC, &d->rcItem, DFC_BUTTON, DFCS_BUTTONPUSH | (d->itemState & ODS_SELECTED ? DFCS_PUSHED : 0));
        RECT in = d->rcItem;
        InflateRect(&in, -4, -4);
        ScopedGdiObj<HBRUSH> brush(CreateSolidBrush(chosen_ == COLORREF(-1) ? 0xCCFFFF : chosen_));
        FillRect(d->hDC, &in, brush.get());
        result = TRUE;
        return true;
    }
    return Dialog::processMessage(message, wp, lp, result);
}

// Tests and the colour picker set the colour through this message.
void NoteProperties::onOk() {
    PdfMem* doc = document_ ? document_->document() : nullptr;
    if (note_ && isAnnotationSubtype(doc, note_, "/Text")) {
        try {
            TextAnnot a(*document_, note_, TextAnnot::Existing{});
            // Each value is written only if it differs from what was read at opening, so OK
            // without edits leaves the document alone.
            if (chosen_ != COLORREF(-1) && chosen_ != opened_) {
                a.setColor(GetRValue(chosen_) / 255.0, GetGValue(chosen_) / 255.0, GetBValue(chosen_) / 255.0);
                changed = true;
            }
            TString author = itemText(IDC_NOTE_AUTHOR), subject = itemText(IDC_NOTE_SUBJECT);
            if (author != author_) {
                noteedit::setAuthor(a, toU16(author));
                changed = true;
            }
            if (subject != subject_) {
                noteedit::setSubject(a, toU16(subject));
                changed = true;
            }
            int count = 0;
            const NoteIcon* rows = getNoteIconTable(&count);
            int index = int(SendMessage(item(IDC_NOTE_ICON_LIST), CB_GETCURSEL, 0, 0));
            // CB_GETCURSEL gives -1 when nothing is selected; the "/Note" icon is used then.
            const NoteIcon* row = index >= 0 && index < count ? &rows[index] : findNoteIcon("/Note");
            if (row && iconName_ != row->name) {
                noteedit::setName(a, row->name);
                // The value is fetched from the object table again after the name was set, so that
                // setAppearances works on the current one.
                a.value = doc->objects.getTok(note_);
                a.setAppearances(*row);
                changed = true;
            }
            // One date stamp after all the edits, and none if nothing was changed.
            if (changed) noteedit::touch(a);
        } catch (const std::exception& e) {
            debugOut((std::string("tvrview: note properties - ") + e.what() + "\n").c_str());
        }
    }
    // The dialog closes even after an error. changed then still tells openProperties about the
    // edits made before it.
    endDialog(IDOK);
}

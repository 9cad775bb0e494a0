/*
 * Replaces a document's pages with sheets that each show several of them. apply() first runs
 * plan() for the grid, then builds a form and a matrix per page, and rewrites the page tree only
 * after that, so that unusable input throws early. The six numbers of pageTransform() carry the
 * whole geometry: the form's matrix, the annotations and the destinations go through them. Old
 * pages must stay in the object table until destinations and /P entries point at the sheets; then
 * they are deleted and the page list is loaded again.
 */
#include "NUpLayout.h"

#include "Ex.h"
#include "PdfMem.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace qm::pdf {

namespace {

const char* const kSource = "NUpLayout.cpp";

// Where an old page went: its sheet's object number and the matrix from page space to sheet space,
// kept for the destinations, which move after the sheets are built.
struct Placement {
    int sheet = 0;
    double m[6] = {1, 0, 0, 1, 0, 0};
};

void apply(const double m[6], double x, double y, double* ox, double* oy) {
    *ox = m[0] * x + m[2] * y + m[4];
    *oy = m[1] * x + m[3] * y + m[5];
}

// The bounding box of the rectangle's four corners through the matrix.
void transformRect(const double m[6], double r[4]) {
    // All four corners are needed because a quarter turn swaps the axes. Through [0 -0.5 0.5 0 0
    // 297.5] the rectangle 0 0 100 200 becomes 0 247.5 100 297.5, its lower-left corner landing at
    // the upper left.
    double xs[4], ys[4];
    apply(m, r[0], r[1], &xs[0], &ys[0]);
    apply(m, r[2], r[1], &xs[1], &ys[1]);
    apply(m, r[0], r[3], &xs[2], &ys[2]);
    apply(m, r[2], r[3], &xs[3], &ys[3]);
    r[0] = r[2] = xs[0];
    r[1] = r[3] = ys[0];
    for (int i = 1; i < 4; ++i) {
        r[0] = std::fmin(r[0], xs[i]);
        r[2] = std::fmax(r[2], xs[i]);
        r[1] = std::fmin(r[1], ys[i]);
        r[3] = std::fmax(r[3], ys[i]);
    }
}

bool isNumber(const Tok* t) { return t && t->type == T_NUMBER; }

// A number replaced in place with three decimals, as the layout writes its matrices.
void setNumber(Tok* t, double v) {
    // A temporary token supplies the written form, so that the value and the text of `t` agree.
    std::unique_ptr<Tok> real(Tok::newReal(v, 0));
    t->setReal(v);
    t->setText(real->text, real->length);
}

// An array of numbers, each replaced through the matrix pairwise (x, y).
void transformPoints(const double m[6], Tok* array) {
    // All or nothing: an odd count or one element that is no number leaves the array as it was.
    if (!array || array->type != T_ARRAY || array->count() % 2 != 0) return;
    for (int i = 0; i < array->count(); ++i)
        if (!isNumber(array->valueAt(i))) return;
    for (int i = 0; i + 1 < array->count(); i += 2) {
        double x, y;
        // Both results are computed before either is stored, since on a turned page x depends on
        // the old y and the reverse.
        apply(m, array->valueAt(i)->getReal(), array->valueAt(i + 1)->getReal(), &x, &y);
        setNumber(array->valueAt(i), x);
        setNumber(array->valueAt(i + 1), y);
    }
}

void transformRectKey(const double m[6], Tok* dict) {
    Tok* rect = dict->get("/Rect");
    if (!rect || rect->type != T_ARRAY || rect->count() != 4) return;
    double r[4];
    for (int i = 0; i < 4; ++i) {
        if (!isNumber(rect->valueAt(i))) return;
        r[i] = rect->valueAt(i)->getReal();
    }
    // The corners may come in any order; the result has the lower left first. At scale 595/842,
    // [200 150 100 100] becomes [70.665 70.665 141.330 105.998].
    if (r[0] > r[2]) std::swap(r[0], r[2]);
    if (r[1] > r[3]) std::swap(r[1], r[3]);
    transformRect(m, r);
    for (int i = 0; i < 4; ++i) setNumber(rect->valueAt(i), r[i]);
}

// A destination [page /XYZ left top zoom], [page /FitH top], ... moved to
// the sheet: its coordinates go through the page's matrix.
void transformDestination(const double m[6], const PageDict& page, Tok* d) {
    Tok* kind = d->valueAt(1);
    auto number = [&](int i) { return isNumber(d->valueAt(i)) ? d->valueAt(i) : nullptr; };
    double x, y;
    if (kind->equals(T_NAME, "/XYZ")) {
        Tok* left = number(2);
        Tok* top = number(3);
        // A null coordinate is replaced by the box's left or top edge just to feed the matrix, and
        // stays null in the array. The zoom is left alone.
        apply(m, left ? left->getReal() : page.mediaBox[0], top ? top->getReal() : page.mediaBox[3], &x, &y);
        if (left) setNumber(left, x);
        if (top) setNumber(top, y);
    } else if (kind->equals(T_NAME, "/FitH") || kind->equals(T_NAME, "/FitBH")) {
        if (Tok* top = number(2)) {
            apply(m, page.mediaBox[0], top->getReal(), &x, &y);
            setNumber(top, y);
        }
    } else if (kind->equals(T_NAME, "/FitV") || kind->equals(T_NAME, "/FitBV")) {
        if (Tok* left = number(2)) {
            apply(m, left->getReal(), page.mediaBox[1], &x, &y);
            setNumber(left, x);
        }
    } else if (kind->equals(T_NAME, "/FitR") && d->count() >= 6) {
        double r[4];
        for (int i = 0; i < 4; ++i) {
            if (!number(2 + i)) return;
            r[i] = d->valueAt(2 + i)->getReal();
        }
        transformRect(m, r);
        for (int i = 0; i < 4; ++i) setNumber(d->valueAt(2 + i), r[i]);
    }
}

// Tells a destination from another array that starts with a page reference. It also assures
// transformDestination() of a name at index 1.
bool isDestinationKind(const Tok* t) {
    static const char* const kinds[] = {"/XYZ", "/Fit", "/FitH", "/FitV", "/FitR", "/FitB", "/FitBH", "/FitBV"};
    if (!t || t->type != T_NAME) return false;
    for (const char* k : kinds)
        if (t->equals(T_NAME, k)) return true;
    return false;
}

}  // namespace

void NUpLayout::plan(int w, int h, int n, int m) {
    if (w < 1 || h < 1) throw Ex(kSource, 40, "invalid page size");
    if (m < 0) throw Ex(kSource, 42, "invalid margin");
    switch (n) {
    case 2: columns = 2, rows = 1; break;
    case 4: columns = 2, rows = 2; break;
    case 6: columns = 3, rows = 2; break;
    case 8: columns = 4, rows = 2; break;
    case 9: columns = 3, rows = 3; break;
    case 16: columns = 4, rows = 4; break;
    default: n = 1, columns = 1, rows = 1; break;
    }
    // The long side of the grid runs along the long side of the sheet.
    if (h > w && columns != rows) std::swap(columns, rows);
    pagesPerSheet = n;
    margin = m;
    sheetWidth = w;
    sheetHeight = h;
    // Divided as doubles: 595 / 4 with margin 74 leaves 0.75 and passes, where whole numbers would
    // leave 0. The fields are already set when this throws.
    if (double(w) / columns - 2.0 * m <= 0 || double(h) / rows - 2.0 * m <= 0)
        throw Ex(kSource, 58, "the margin leaves no room for the pages on the sheet");
}

void NUpLayout::pageTransform(int index, PageDict& page, double out[6]) const {
    typedef long double Real;
    int n = columns * rows;
    // The index counts through the whole document, so the remainder is the cell, filled left to
    // right from the top row. Index 5 on a 4 x 2 grid is column 1, row 1.
    int a = index % n;
    int column = a % columns, row = a / columns;
    Real W = sheetWidth, H = sheetHeight, m = margin, f = columns, e = rows;
    int rotation = page.readRotation();
    bool turned = rotation == 90 || rotation == 270;
    Real w = page.mediaBox[2] - page.mediaBox[0];
    Real h = page.mediaBox[3] - page.mediaBox[1];
    Real shownW = turned ? h : w, shownH = turned ? w : h;
    Real x = m + W * column / f;
    Real y = m + (H - H * (row + 1) / e);
    // By width as the layout has always done, and by height too, so that
    // tall pages stay inside their cell.
    Real s = shownW > 0 && shownH > 0 ? W / (W + m * f * 2) * (W / shownW / f) : 0;
    // With c the cell's height, the page gets at most c * c / (c + 2m), slightly more than c - 2m.
    // Starting at m it still ends inside the cell, because plan() demands c > 2m.
    Real byHeight = shownW > 0 && shownH > 0 ? H / (H + m * e * 2) * (H / shownH / e) : 0;
    if (byHeight < s) s = byHeight;
    // Page space: the media box's corner to the origin, the page turned
    // clockwise as viewers show it, then scaled and moved into the cell.
    Real r[6];
    switch (rotation) {
    case 90: r[0] = 0, r[1] = -1, r[2] = 1, r[3] = 0, r[4] = 0, r[5] = w; break;
    case 180: r[0] = -1, r[1] = 0, r[2] = 0, r[3] = -1, r[4] = w, r[5] = h; break;
    case 270: r[0] = 0, r[1] = 1, r[2] = -1, r[3] = 0, r[4] = h, r[5] = 0; break;
    default: r[0] = 1, r[1] = 0, r[2] = 0, r[3] = 1, r[4] = 0, r[5] = 0; break;
    }
    Real ox = page.mediaBox[0], oy = page.mediaBox[1];
    out[0] = double(s * r[0]);
    out[1] = double(s * r[1]);
    out[2] = double(s * r[2]);
    out[3] = double(s * r[3]);
    // The box's corner is subtracted before scaling. A box starting at 100 50, at scale 0.5 in the
    // cell at 0 421, gives the offsets -50 and 396.
    out[4] = double(s * (r[4] - r[0] * ox - r[2] * oy) + x);
    out[5] = double(s * (r[5] - r[1] * ox - r[3] * oy) + y);
}

Tok* NUpLayout::pageMatrix(int index, PageDict& page, int owner) const {
    double m[6];
    pageTransform(index, page, m);
    Tok* array = Tok::newArray(owner);
    for (double v : m) array->push(v == 0 ? Tok::newInt(0, owner) : Tok::newReal(v, owner));
    return array;
}

void NUpLayout::apply(PdfMem* doc, int w, int h, int n, int m, int border) {
    plan(w, h, n, m);
    if (border < 0) border = -1;
    PdfObjects& objects = doc->objects;
    PdfObject* root = objects.objectAt(doc->pagesNumber);
    if (!root || !root->value || root->value->type != T_DICT) throw Ex(kSource, 80, "invalid ob num");
    int perSheet = columns * rows;

    // Everything that can fail on the input first: boxes, content, matrices.
    struct Cell {
        PageDict* page;
        std::unique_ptr<XObjectDict> form;  // none: an empty cell
        double m[6];
    };
    std::vector<Cell> cells;
    cells.reserve(size_t(doc->pages.count));
    for (int i = 0; i < doc->pages.count; ++i) {
        PageDict* page = doc->pages[i];
        page->table = &objects;
        page->readMediaBox();
        Cell cell{page, nullptr, {}};
        pageTransform(i, *page, cell.m);
        // An upright page has its scale in m[0], a quarter-turned one in m[1]; both are zero only
        // when the scale is, for a page of no width or height.
        if (cell.m[0] != 0 || cell.m[1] != 0) {
            cell.form.reset(new XObjectDict(doc, page, 0, border));
            cell.form->value->add("/Matrix", pageMatrix(i, *page, 0));
        }
        cells.push_back(std::move(cell));
    }

    // The sheets. What pages inherited from the root was copied into each at
    // load; the sheets must not inherit it.
    for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"})
        objects.removeDictKey(root, root->value, key);
    // The new tree is flat: every sheet hangs directly from the root, so /Count below equals the
    // number of sheets.
    objects.setDictValue(root, root->value, "/Kids", Tok::newArray(root->number));
    std::map<int, Placement> moved;  // old page -> its sheet and matrix
    int sheet = 0, sheets = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        Cell& cell = cells[i];
        // Five pages at four to a sheet open sheets at i = 0 and i = 4.
        if (i % size_t(perSheet) == 0) {
            sheet = doc->storeNew(new PageDict(objects.count, root->number, w, h))->number;
            objects.appendRef(root, root->value, "/Kids", sheet);
            ++sheets;
        }
        PdfObject* sheetObject = objects.objectAt(sheet);
        // If the list names a page twice, its last placement is the one destinations follow.
        Placement& place = moved[cell.page->number];
        place.sheet = sheet;
        std::copy(cell.m, cell.m + 6, place.m);
        if (cell.form) {
            int form = doc->storeNew(cell.form.release())->number;
            doc->drawXObjectOnPage(form, sheetObject, true, "XS");
        }
        // The page's annotations, placed as the page is.
        Tok* annots = cell.page->value->get("/Annots");
        if (annots && annots->type == T_REF) annots = objects.getTok(annots->intValue);
        for (int k = 0; annots && annots->type == T_ARRAY && k < annots->count(); ++k) {
            Tok* ref = annots->valueAt(k);
            // Entries that are not references to a dictionary are passed over and do not reach the
            // sheet.
            PdfObject* a = ref && ref->type == T_REF ? objects.objectAt(ref->intValue) : nullptr;
            if (!a || !a->value || a->value->type != T_DICT) continue;
            transformRectKey(cell.m, a->value);
            transformPoints(cell.m, a->value->get("/QuadPoints"));
            a->modified = true;
            objects.appendRef(sheetObject, sheetObject->value, "/Annots", a->number);
        }
    }
    objects.setInt(root->number, "/Count", sheets);

    // What named an old page names its sheet: destinations with their
    // coordinates, and the /P of annotations.
    std::set<int> holders;
    // Holders are gathered before any change, because redirect() removes tokens from the very
    // lists read here. Old pages are left out, as they are about to go.
    for (Cell& cell : cells)
        if (TokVector* in = cell.page->incomingRefs)
            for (int k = 0; k < in->count; ++k) {
                PdfObject* holder = objects.objectAt(in->elements[k]->owner);
                if (holder && holder->value && !moved.count(holder->number) && !holder->value->hasType("/Pages"))
                    holders.insert(holder->number);
            }
    // Changes the reference together with the back-reference lists of both ends, so that the later
    // nulling of references to the old page leaves this one alone.
    auto redirect = [&](PdfObject* holder, Tok* ref) {
        auto found = moved.find(ref->intValue);
        PdfObject* old = objects.objectAt(ref->intValue);
        PdfObject* target = objects.objectAt(found->second.sheet);
        if (old && old->incomingRefs) old->incomingRefs->removeToken(ref);
        ref->intValue = found->second.sheet;
        target->addIncoming(ref);
        holder->modified = true;
    };
    for (int number : holders) {
        PdfObject* holder = objects.objectAt(number);
        // The walk looks up no references and so stays within this holder; other objects that name
        // an old page are holders themselves.
        std::vector<Tok*> todo{holder->value};
        while (!todo.empty()) {
            Tok* t = todo.back();
            todo.pop_back();
            if (t->type == T_ARRAY && t->count() >= 2) {
                Tok* first = t->valueAt(0);
                if (first && first->type == T_REF && moved.count(first->intValue) && isDestinationKind(t->valueAt(1))) {
                    const Placement& place = moved[first->intValue];
                    transformDestination(place.m, *static_cast<PageDict*>(objects.objectAt(first->intValue)), t);
                    // Only after the coordinates have moved: the old page was looked up by the
                    // number that this overwrites.
                    redirect(holder, first);
                    continue;
                }
            }
            if (t->type == T_DICT) {
                Tok* p = t->get("/P");
                if (p && p->type == T_REF && moved.count(p->intValue)) redirect(holder, p);
            }
            for (int i = 0; i < t->count(); ++i)
                if (Tok* v = t->valueAt(i)) todo.push_back(v);
        }
    }

    // The old pages go (each once, should the list name one twice); any
    // other reference to one becomes null.
    std::set<PageDict*> gone;
    for (Cell& cell : cells) {
        // The set compares pointers only, so a repeated cell does not touch a page already
        // deleted.
        if (!gone.insert(cell.page).second) continue;
        doc->nullReferencesTo(cell.page);
        objects.deleteObject(cell.page);
    }
    // The list still points at the deleted pages, so it is emptied before the catalog is read
    // again from the new tree.
    doc->pages.count = 0;
    doc->numberingClean = false;
    doc->loadCatalog();
    objects.rebuildRefs();
}

}  // namespace qm::pdf

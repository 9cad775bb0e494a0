/*
 * Reads, edits and repairs the linked outline items of a PDF held in memory. Link lookups go
 * through refAt, which turns a missing, mistyped or dangling reference into 0, and children turns
 * a /First, /Next chain into a plain list for the recursive walks. Those recursions share a `seen`
 * array indexed by object number, so a looping file cannot keep them running. getOutlinesRoot
 * repairs an existing tree and records its number in the document; appendChild and deleteItemTree
 * recount from that number, so editing starts with it.
 */
#include "PdfOutlineTree.h"

#include "Ex.h"
#include "PdfMem.h"
#include "PdfObjects.h"
#include "PdfString.h"

namespace qm::pdf {

namespace {
const char* const kSource = "PdfOutlineTree.cpp";

// Whole numbers as integers, as the positions of the hand-over are.
Tok* coordinate(double v, int owner) {
    // 36.0 becomes the integer 36, while 7.5 differs from its truncated value 7 and stays real.
    if (v == double(int(v)) && v > -1e9 && v < 1e9) return Tok::newInt(int(v), owner);
    return Tok::newReal(v, owner);
}
}  // namespace

PdfOutlineTree::PdfOutlineTree(PdfMem* document) : doc_(document), objects_(document->objects) {}

int PdfOutlineTree::refAt(int item, const char* key) const {
    Tok* t = objects_.getTok(item);
    Tok* v = t && t->type == T_DICT ? t->get(key) : nullptr;
    if (!v || v->type != T_REF) return 0;
    // A nonzero result has both an object and a value, so callers use getTok on it without a null
    // test. Its type is not checked here.
    return objects_.objectAt(v->intValue) && objects_.getTok(v->intValue) ? v->intValue : 0;
}

std::vector<int> PdfOutlineTree::children(int item) const {
    std::vector<int> out;
    std::vector<char> seen(size_t(objects_.count), 0);
    // Marking the item itself ends a chain that leads back to its own parent.
    if (item > 0 && item < objects_.count) seen[size_t(item)] = 1;
    // Stops at the first repeat: a chain 6, 7, 8, 7 gives 6, 7, 8.
    for (int c = refAt(item, "/First"); c && !seen[size_t(c)]; c = refAt(c, "/Next")) {
        seen[size_t(c)] = 1;
        out.push_back(c);
    }
    return out;
}

int PdfOutlineTree::getOutlinesRoot(bool* made) {
    if (made) *made = false;
    PdfObject* cat = doc_->catalog();
    if (!cat || !cat->value || cat->value->type != T_DICT) throw Ex(kSource, 30, "no catalog");
    int root = refAt(cat->number, "/Outlines");
    // An /Outlines value that is not a dictionary counts as missing, and the entry in the catalog
    // is replaced below.
    if (root && objects_.getTok(root)->type == T_DICT) {
        doc_->outlinesNumber = root;
        // Repaired before the number is handed out, because appendChild relies on /Last to find
        // the item it links behind. The repair leaves /Count alone; that is the work of recount.
        repairTree(root);
        return root;
    }
    Tok* dict = Tok::newDict(0);
    dict->addName("/Type", "/Outlines");
    PdfObject* o = doc_->newObject(dict);
    objects_.setDictRef(cat, cat->value, "/Outlines", o->number);
    doc_->outlinesNumber = o->number;
    if (made) *made = true;
    return o->number;
}

std::u16string PdfOutlineTree::getTitle(int item) const {
    PdfObject* o = objects_.objectAt(item);
    if (!o || !o->value) throw Ex(kSource, 58, "invalid obnum");
    if (o->value->type != T_DICT) return std::u16string();
    Tok* v = o->value->get("/Title");
    if (!v || v->type != T_STRING) return std::u16string();
    return pdfStringToWide(v->text, v->length);
}

void PdfOutlineTree::setItem(int item, const char16_t* title, int page, const double* x, const double* y) {
    PdfObject* o = objects_.objectAt(item);
    if (!o || !o->value || o->value->type != T_DICT) throw Ex(kSource, 111, "invalid ob num");
    // The title is stored before the page is tested, so a call with a page outside the document
    // still renames the item. A null title keeps the old one.
    if (title) objects_.setText(item, "/Title", title);
    if (page < 0 || page >= doc_->pageCount() || !doc_->pages[page]) return;
    Tok* d = Tok::newArray(item);
    d->push(Tok::newRef(doc_->pages[page]->number, item));
    d->push(Tok::newName("/XYZ", item));
    // Missing coordinates are nulls, so that the array stays a valid /XYZ.
    d->push(x ? coordinate(*x, item) : new Tok(T_NULL, item));
    d->push(y ? coordinate(*y, item) : new Tok(T_NULL, item));
    d->push(x && y ? Tok::newInt(0, item) : new Tok(T_NULL, item));
    objects_.setDictValue(o, o->value, "/Dest", d);
}

int PdfOutlineTree::addItem(int parent, const char16_t* title, int page, double x, double y) {
    // Tested before newObject, so a refused call leaves no unattached object in the document.
    if (!title || page < 0 || page >= doc_->pageCount()) return 0;
    PdfObject* p = objects_.objectAt(parent);
    if (!p || !p->value || p->value->type != T_DICT) throw Ex(kSource, 140, "invalid ob num");
    PdfObject* o = doc_->newObject(Tok::newDict(0));
    setItem(o->number, title, page, &x, &y);
    appendChild(parent, o->number);
    return o->number;
}

// Links the item behind the parent's last child and recounts. The item's former neighbours and its
// own /Next are not touched, so an item that sits elsewhere in the tree has to go through
// unlinkItem first, as moveItem does.
void PdfOutlineTree::appendChild(int parent, int item) {
    PdfObject* p = objects_.objectAt(parent);
    PdfObject* o = objects_.objectAt(item);
    if (!p || !p->value || p->value->type != T_DICT || !o || !o->value || o->value->type != T_DICT)
        throw Ex(kSource, 160, "invalid obnum");
    int last = refAt(parent, "/Last");
    // An item that is already the last child must not become its own sibling.
    if (last && last != item) {
        objects_.setDictRef(last, "/Next", item);
        objects_.setDictRef(item, "/Prev", last);
    }
    if (!refAt(parent, "/First")) objects_.setDictRef(parent, "/First", item);
    objects_.setDictRef(parent, "/Last", item);
    objects_.setDictRef(item, "/Parent", parent);
    // A new child changes the number of descendants of every ancestor, so the count starts at the
    // root. Without a recorded root only the part below the parent is recounted.
    int root = doc_->outlinesNumber ? doc_->outlinesNumber : parent;
    recount(root);
}

// Joins the neighbours around the item. Its children stay attached to it, its /Parent stays as it
// was, and no /Count changes; a following appendChild sets the parent and recounts.
void PdfOutlineTree::unlinkItem(int item) {
    PdfObject* o = objects_.objectAt(item);
    if (!o || !o->value || o->value->type != T_DICT) throw Ex(kSource, 200, "invalid obnum");
    int parent = refAt(item, "/Parent");
    int prev = refAt(item, "/Prev");
    int next = refAt(item, "/Next");
    if (prev) {
        if (next)
            objects_.setDictRef(prev, "/Next", next);
        else {
            // The item was the last child: with A, B, C, taking out C removes B's /Next and makes
            // B the parent's /Last.
            objects_.removeKey(prev, "/Next");
            if (parent) objects_.setDictRef(parent, "/Last", prev);
        }
    }
    if (next) {
        if (prev)
            objects_.setDictRef(next, "/Prev", prev);
        else {
            objects_.removeKey(next, "/Prev");
            if (parent) objects_.setDictRef(parent, "/First", next);
        }
    }
    // An only child has no neighbour to take over either end, so the parent loses both.
    if (!prev && !next && parent) {
        objects_.removeKey(parent, "/First");
        objects_.removeKey(parent, "/Last");
    }
    // A leftover /Next would drag the old siblings along when the item is appended elsewhere.
    objects_.removeKey(item, "/Next");
    objects_.removeKey(item, "/Prev");
}

bool PdfOutlineTree::isBelow(int item, int ancestor) const {
    // Up the /Parent chain, each item once.
    std::vector<char> seen(size_t(objects_.count), 0);
    // Starts at the item itself, so an item counts as below itself.
    for (int p = item; p && !seen[size_t(p)]; p = refAt(p, "/Parent")) {
        if (p == ancestor) return true;
        seen[size_t(p)] = 1;
    }
    return false;
}

bool PdfOutlineTree::moveItem(int item, int newParent) {
    // Moving an item under its own descendant would cut the whole branch off from the root and
    // close it into a loop.
    if (item == newParent || isBelow(newParent, item)) return false;
    // Read now, since appendChild overwrites /Parent.
    int oldParent = refAt(item, "/Parent");
    unlinkItem(item);
    appendChild(newParent, item);
    if (oldParent && doc_->outlinesNumber == 0) recount(oldParent);
    return true;
}

void PdfOutlineTree::deleteFrom(int item, std::vector<char>& seen) {
    // The list is complete before the first deletion, because the /Next of a deleted item can no
    // longer be followed.
    for (int c : children(item)) {
        if (seen[size_t(c)]) continue;
        seen[size_t(c)] = 1;
        deleteFrom(c, seen);
    }
    objects_.deleteObject(objects_.objectAt(item));
}

void PdfOutlineTree::deleteItemTree(int item) {
    PdfObject* o = objects_.objectAt(item);
    if (!o || !o->value) throw Ex(kSource, 250, "invalid obnum");
    bool isRoot = item == doc_->outlinesNumber;
    // Done while the item's links can still be read, so that no sibling or parent keeps a
    // reference to a deleted object.
    if (!isRoot) unlinkItem(item);
    std::vector<char> seen(size_t(objects_.count), 0);
    seen[size_t(item)] = 1;
    for (int c : children(item)) {
        if (seen[size_t(c)]) continue;
        seen[size_t(c)] = 1;
        deleteFrom(c, seen);
    }
    if (isRoot) {
        // The root dictionary survives because the catalog refers to it; it only loses its links
        // and count.
        objects_.removeKey(item, "/First");
        objects_.removeKey(item, "/Last");
        objects_.removeKey(item, "/Count");
    } else {
        objects_.deleteObject(o);
        if (doc_->outlinesNumber) recount(doc_->outlinesNumber);
    }
}

// Returns the item plus its descendants: an item with two leaves stores 1 + 1 = 2 in /Count and
// returns 3 to its parent's sum.
int PdfOutlineTree::recountFrom(int item, std::vector<char>& seen) {
    int sum = 0;
    for (int c : children(item)) {
        if (seen[size_t(c)]) continue;
        seen[size_t(c)] = 1;
        sum += recountFrom(c, seen);
    }
    if (sum != 0) {
        Tok* t = objects_.getTok(item);
        Tok* v = t->get("/Count");
        // Written only on a difference, though a real number is replaced even when its value is
        // equal.
        if (!v || v->type != T_NUMBER || v->isReal || v->intValue != sum) objects_.setInt(item, "/Count", sum);
    }
    return sum + 1;
}

int PdfOutlineTree::recount(int item) {
    if (!objects_.getTok(item)) return 0;
    std::vector<char> seen(size_t(objects_.count), 0);
    seen[size_t(item)] = 1;
    return recountFrom(item, seen);
}

void PdfOutlineTree::repairFrom(int item, std::vector<char>& seen) {
    Tok* t = objects_.getTok(item);
    if (!t || t->type != T_DICT) return;
    for (const char* key : {"/First", "/Last", "/Next", "/Prev"}) {
        Tok* v = t->get(key);
        if (v && (v->type != T_REF || !objects_.objectAt(v->intValue) || !objects_.getTok(v->intValue)))
            objects_.removeKey(item, key);
    }
    // The chain as walked becomes the truth: each child once, its /Prev the
    // one before, the last one's /Next (into a loop) cut, /First and /Last
    // the ends.
    std::vector<int> kids;
    for (int c : children(item)) {
        // An item already reached by another path stays there, and the rest of this chain is left
        // out with it.
        if (seen[size_t(c)]) break;
        seen[size_t(c)] = 1;
        kids.push_back(c);
    }
    for (size_t k = 0; k < kids.size(); ++k) {
        int c = kids[k];
        // The child's dangling links are dropped in this call, before its /Parent, /Prev and /Next
        // are compared with the list.
        repairFrom(c, seen);
        if (refAt(c, "/Parent") != item) objects_.setDictRef(c, "/Parent", item);
        if (k == 0) {
            if (objects_.getTok(c)->get("/Prev")) objects_.removeKey(c, "/Prev");
        } else if (refAt(c, "/Prev") != kids[k - 1]) {
            objects_.setDictRef(c, "/Prev", kids[k - 1]);
        }
        if (k + 1 == kids.size() && objects_.getTok(c)->get("/Next")) objects_.removeKey(c, "/Next");
    }
    if (!kids.empty()) {
        if (refAt(item, "/First") != kids.front()) objects_.setDictRef(item, "/First", kids.front());
        if (refAt(item, "/Last") != kids.back()) objects_.setDictRef(item, "/Last", kids.back());
    } else if (t->get("/Last")) {
        // With a stale /Last, appendChild would link a new item behind one that the /First chain
        // does not reach.
        objects_.removeKey(item, "/Last");
    }
}

void PdfOutlineTree::repairTree(int item) {
    if (!objects_.getTok(item)) return;
    std::vector<char> seen(size_t(objects_.count), 0);
    seen[size_t(item)] = 1;
    repairFrom(item, seen);
}

// Accepts an explicit array, a reference to one, or a named destination, and returns the
// zero-based page index. An item without /Dest gives -1; a /Dest that cannot be resolved throws.
int PdfOutlineTree::destPage(int item) {
    Tok* t = objects_.getTok(item);
    if (item <= 0 || !t || t->type != T_DICT) return -1;
    Tok* dest = t->get("/Dest");
    if (!dest) return -1;
    Tok* array = nullptr;
    if (dest->type == T_ARRAY) {
        array = dest;
    } else if (dest->type == T_REF && objects_.getTok(dest->intValue) &&
               objects_.getTok(dest->intValue)->type == T_ARRAY) {
        array = objects_.getTok(dest->intValue);
    } else {
        // Names and strings end up here, and so does a reference to something other than an array.
        int n = doc_->findNamedDest(dest);
        if (n == 0) throw Ex(kSource, 92, "invalid value found in /Dest");
        Tok* named = objects_.getTok(n);
        if (!named) throw Ex(kSource, 96, "invalid object num");
        if (named->type == T_ARRAY) {
            array = named;
        } else {
            Tok* d = named->type == T_DICT ? named->get("/D") : nullptr;
            // /D may itself be a reference; one step is followed.
            if (d && d->type == T_REF) d = objects_.getTok(d->intValue);
            if (!d || d->type != T_ARRAY) throw Ex(kSource, 99, "no /D ");
            array = d;
        }
    }
    if (array->count() == 0) throw Ex(kSource, 314, "empty array");
    Tok* first = array->at(0);
    // The page has to be given as a reference. A plain page number, as in [1 /Fit], is refused.
    if (!first || first->type != T_REF) throw Ex(kSource, 317, "expected ob ref");
    for (int i = 0; i < doc_->pageCount(); ++i)
        if (doc_->pages[i] && doc_->pages[i]->number == first->intValue) return i;
    throw Ex(kSource, 336, "invalid ob ref");
}

}  // namespace qm::pdf

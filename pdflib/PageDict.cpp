/*
 * Gives a page dictionary the attributes it inherits from the page tree and reads size, rotation
 * and content streams from it. addInheritedPageAttributes climbs the /Parent chain and copies
 * missing keys into the page. readMediaBox and readRotation look only at the page's own
 * dictionary, so they see inherited values only after that walk. An InheritedValues passed along
 * for several pages lets them share large values and limits the total work.
 */
#include "Ex.h"
#include "PdfObjects.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>

namespace qm::pdf {

namespace {

// Values at most this big are copied into each page that inherits them.
const int kCopiedTokens = 32;

// Entries that belong to the tree node or to one particular page. A page that took over /Kids and
// /Count would look like a node itself.
bool skipped(const Tok* key) {
    static const char* const names[] = {"/Parent", "/Count", "/B", "/StructParents", "/PieceInfo", "/Kids"};
    for (const char* s : names)
        if (key->equals(T_NAME, s)) return true;
    return false;
}

// Tokens in the tree, counted up to `limit` + 1.
int treeSize(const Tok* t, int limit) {
    // The remaining limit is handed down, so counting stops soon after it is passed and a huge
    // tree costs little. An array of four numbers counts as 5, itself included.
    if (!t) return 0;
    int n = 1;
    for (int i = 0; i < t->count() && n <= limit; ++i) n += treeSize(t->values->elements[i], limit - n);
    for (int i = 0; i < t->keyCount() && n <= limit; ++i) n += treeSize(t->keys->elements[i], limit - n);
    return n;
}

// The budget is used up across the pages that share it. Spending exactly what is left is allowed,
// one more throws, and without an InheritedValues there is no limit.
void spend(InheritedValues* shared, long long amount) {
    if (!shared) return;
    shared->budget -= amount;
    if (shared->budget < 0) throw Ex("PageDict.cpp", 48, "addInheritedPageAttributes - too much to inherit");
}

}  // namespace

void PageDict::addInheritedPageAttributes(Tok* ancestor, InheritedValues* shared) {
    if (!table || !value || value->type != T_DICT) return;
    // The page's keys, looked up once per inherited key.
    std::unordered_set<std::string> own;
    for (int i = 0; i < value->keyCount(); ++i)
        if (Tok* k = value->keyAt(i)) own.insert(k->toString());
    // Every dictionary met, the page's own included: a /Parent that leads
    // back to any of them ends the walk.
    std::set<const Tok*> seen{value};
    // Without a given ancestor the walk starts at the page, where nothing is copied and only
    // /Parent is followed.
    Tok* node = ancestor ? ancestor : value;
    // Each ancestor in turn, nearest first.
    while (node) {
        if (node != value) {
            // Charged even when nothing gets copied, so a deep tree with many pages uses up the
            // budget too.
            spend(shared, 1 + node->keyCount());
            // Backwards, so that of a key repeated in one dictionary the last entry wins.
            for (int i = node->count() - 1; i >= 0; --i) {
                Tok* key = node->keyAt(i);
                if (!key || skipped(key)) continue;
                std::string name = key->toString();
                // One insert both skips keys the page already has and remembers those just taken:
                // with /Rotate -90 on the nearer node and 90 on the root, the page gets -90.
                if (!own.insert(name).second) continue;
                Tok* inherited = node->valueAt(i);
                Tok* copy = nullptr;
                if (inherited && shared) {
                    // Looked up by the address of the ancestor's token, so sibling pages find the
                    // same entry. Number 0 records that the value is small and is to be cloned for
                    // each page.
                    auto found = shared->shared.find(inherited);
                    if (found == shared->shared.end()) {
                        int size = treeSize(inherited, kCopiedTokens);
                        int number = 0;
                        if (size > kCopiedTokens) {
                            // One object for every page that inherits this value.
                            spend(shared, treeSize(inherited, 1 << 30));
                            number = table->addObject(inherited->clone())->number;
                        }
                        found = shared->shared.emplace(inherited, number).first;
                    }
                    copy = found->second ? Tok::newRef(found->second, number) : nullptr;
                }
                if (!copy && inherited) {
                    spend(shared, treeSize(inherited, kCopiedTokens));
                    copy = inherited->clone();
                }
                if (!copy) continue;
                // Taking over inherited values is no edit of the page, so the flag is put back to
                // what it was.
                bool wasModified = modified;
                table->addDictValue(this, value, name.c_str(), copy);
                modified = wasModified;
            }
        }
        Tok* parent = node->get("/Parent");
        if (!parent) break;
        if (parent->type != T_REF) throw Ex("PageDict.cpp", 40, "addInheritedPageAttributes - expecting obref");
        PdfObject* p = table->objectAt(parent->intValue);
        if (!p || !p->value) throw Ex("PageDict.cpp", 44, "addInheritedPageAttributes - expecting parentDict");
        node = p->value;
        // Ends the walk quietly and keeps what was copied so far, both for a loop and for a chain
        // of more than 256 dictionaries.
        if (!seen.insert(node).second || seen.size() > 256) break;
    }
}

void PageDict::readMediaBox() {
    Tok* box = value ? value->get("/MediaBox") : nullptr;
    if (box && box->type == T_REF && table) box = table->getTok(box->intValue);
    if (!box || box->type != T_ARRAY)
        throw Ex("PageDict.cpp", 120, "no MediaBox or invalid MediaBox defined for /Page object");
    if (box->count() < 4) throw Ex("PageDict.cpp", 124, "expected valid MediaBox");
    double v[4];
    for (int i = 0; i < 4; ++i) {
        Tok* t = box->valueAt(i);
        if (t && t->type == T_REF && table) t = table->getTok(t->intValue);
        // Beyond a million points no page is real, and the sums below stay exact.
        if (!t || t->type != T_NUMBER || !std::isfinite(t->getReal()) || std::fabs(t->getReal()) > 1e6)
            throw Ex("PageDict.cpp", 124, "expected valid MediaBox");
        v[i] = t->getReal();
    }
    // Corners are cut towards zero before subtracting: -10.5 and 100.2 become -10 and 100, a width
    // of 110.
    int x0 = int(v[0]), y0 = int(v[1]), x1 = int(v[2]), y1 = int(v[3]);
    width = x1 > x0 ? x1 - x0 : x0 - x1;
    height = y1 > y0 ? y1 - y0 : y0 - y1;
    // The first corner as written, not the smaller one: [100 200 0 0] gives mediaX 100 while
    // mediaBox[0] is 0. mediaBox also keeps the fractions.
    mediaX = x0;
    mediaY = y0;
    mediaBox[0] = std::fmin(v[0], v[2]);
    mediaBox[1] = std::fmin(v[1], v[3]);
    mediaBox[2] = std::fmax(v[0], v[2]);
    mediaBox[3] = std::fmax(v[1], v[3]);
}

int PageDict::readRotation() const {
    Tok* r = value ? value->get("/Rotate") : nullptr;
    if (r && r->type == T_REF && table) r = table->getTok(r->intValue);
    if (!r || r->type != T_NUMBER) return 0;
    // The remainder keeps its sign in C++, so -90 needs the 360 added to become 270; 450 becomes
    // 90. Angles that are no quarter turn, such as 45, count as 0.
    int degrees = r->intValue % 360;
    if (degrees < 0) degrees += 360;
    return degrees % 90 == 0 ? degrees : 0;
}

// Unlike pageContentStreams this never throws for a missing object; entries that do not lead to a
// stream are left out.
std::vector<int> PageDict::contentStreams() const {
    std::vector<int> numbers;
    Tok* c = value ? value->get("/Contents") : nullptr;
    if (c && c->type == T_REF && table) {
        // A referenced array replaces c, so the loop below serves both forms. For a single stream
        // c stays a reference and the loop is passed over.
        PdfObject* o = table->objectAt(c->intValue);
        if (o && o->kind != STREAM && o->value && o->value->type == T_ARRAY)
            c = o->value;
        else if (o && o->kind == STREAM)
            numbers.push_back(c->intValue);
    }
    if (c && c->type == T_ARRAY)
        for (int i = 0; i < c->count(); ++i) {
            Tok* ref = c->valueAt(i);
            if (ref && ref->type == T_REF && table && table->objectAt(ref->intValue) &&
                table->objectAt(ref->intValue)->kind == STREAM)
                numbers.push_back(ref->intValue);
        }
    return numbers;
}

}  // namespace qm::pdf

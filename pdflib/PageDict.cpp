#include "Ex.h"
#include "PdfObjects.h"

#include <cstring>
#include <set>
#include <string>
#include <unordered_set>

namespace {

// Values at most this big are copied into each page that inherits them.
const int kCopiedTokens = 32;

bool skipped(const Tok* key) {
    static const char* const names[] = {"/Parent", "/Count", "/B", "/StructParents", "/PieceInfo", "/Kids"};
    for (const char* s : names)
        if (key->equals(T_NAME, s)) return true;
    return false;
}

// Tokens in the tree, counted up to `limit` + 1.
int treeSize(const Tok* t, int limit) {
    if (!t) return 0;
    int n = 1;
    for (int i = 0; i < t->count() && n <= limit; ++i) n += treeSize(t->values->elements[i], limit - n);
    for (int i = 0; i < t->keyCount() && n <= limit; ++i) n += treeSize(t->keys->elements[i], limit - n);
    return n;
}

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
    Tok* node = ancestor ? ancestor : value;
    // Each ancestor in turn, nearest first.
    while (node) {
        if (node != value) {
            spend(shared, 1 + node->keyCount());
            for (int i = node->count() - 1; i >= 0; --i) {
                Tok* key = node->keyAt(i);
                if (!key || skipped(key)) continue;
                std::string name = key->toString();
                if (!own.insert(name).second) continue;
                Tok* inherited = node->valueAt(i);
                Tok* copy = nullptr;
                if (inherited && shared) {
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
        if (!seen.insert(node).second || seen.size() > 256) break;
    }
}

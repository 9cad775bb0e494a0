#include "Ex.h"
#include "PdfObjects.h"

#include <set>

void PageDict::addInheritedPageAttributes(Tok* ancestor) {
    static const char* const skipped[] = {"/Parent", "/Count", "/B", "/StructParents", "/PieceInfo", "/Kids"};
    if (!table || !value || value->type != T_DICT) return;
    std::set<const Tok*> seen;
    Tok* node = ancestor;
    if (!node) {
        node = value;
    }
    // Each ancestor in turn, nearest first; a loop in /Parent ends the walk.
    while (node) {
        if (node != value) {
            if (!seen.insert(node).second || seen.size() > 256) break;
            for (int i = node->count() - 1; i >= 0; --i) {
                Tok* key = node->keyAt(i);
                if (!key) continue;
                std::string name = key->toString();
                bool skip = false;
                for (const char* s : skipped) skip = skip || name == s;
                if (skip || value->get(name.c_str())) continue;
                Tok* inherited = node->valueAt(i);
                Tok* copy = inherited ? inherited->clone() : nullptr;
                bool wasModified = modified;
                table->setDictValue(this, value, name.c_str(), copy);
                modified = wasModified;
            }
        }
        Tok* parent = node->get("/Parent");
        if (!parent) break;
        if (parent->type != T_REF) throw Ex("PageDict.cpp", 40, "addInheritedPageAttributes - expecting obref");
        PdfObject* p = table->objectAt(parent->intValue);
        if (!p || !p->value) throw Ex("PageDict.cpp", 44, "addInheritedPageAttributes - expecting parentDict");
        node = p->value;
    }
}

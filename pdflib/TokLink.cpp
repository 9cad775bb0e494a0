/*
 * Follows references from object to object by key, throwing Ex for a missing object, a missing key
 * or a value that is no reference.
 */
#include "TokLink.h"

#include "Ex.h"
#include "PdfObjects.h"

namespace qm::pdf {

TokLink::TokLink(int n, PdfObjects* t) : number(n), table(t), value(t ? t->getTok(n) : nullptr) {
    if (!value) throw Ex("TokLink.cpp", 16, "invalid obNum");
}

TokLink TokLink::follow(const char* key) const {
    Tok* v = value->get(key);
    if (!v) throw Ex("TokLink.cpp", 23, "invalid ref");
    if (v->type != T_REF) throw Ex("TokLink.cpp", 25, "invalid ref type");
    return TokLink(v->intValue, table);
}

void TokLink::setRef(const char* key, const TokLink& other) {
    table->setDictRef(number, key, other.number);
    // Fetched again so that value matches the table.
    value = table->getTok(number);
}

}  // namespace qm::pdf

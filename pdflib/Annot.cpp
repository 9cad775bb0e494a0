/*
 * Reads one annotation through its document. The constructor looks up the object and any /Popup it
 * refers to, and the getters then work on the value kept or go back to the document by number. The
 * document must outlive the object, which holds plain pointers.
 */
#include "Annot.h"

#include "Ex.h"
#include "EditRights.h"
#include "PdfObjects.h"

namespace qm::pdf {

Annot::Annot(PdfObjects* doc, int n) : document(doc), number(n), value(doc ? doc->getTok(n) : nullptr) {
    if (!value) throw Ex("Annot.cpp", 90, "invalid obId");
    Tok* popup = value->get("/Popup");
    // A /Popup that is not a reference is ignored, leaving popupNumber at 0.
    if (popup && popup->type == T_REF) {
        popupNumber = popup->intValue;
        popupValue = document->getTok(popupNumber);
    }
}

Tok* Annot::getPopupValue() const {
    // Looked up afresh, not taken from popupValue.
    Tok* v = document->getTok(popupNumber);
    if (!v) throw Ex("Annot.cpp", 90, "invalid obId");
    return v;
}

void Annot::getRect(double rect[4]) const { value->getRect("/Rect", rect); }

void Annot::getColor(double color[3]) const {
    color[0] = color[1] = color[2] = 0;
    Tok* c = value->get("/C");
    if (!c || c->type != T_ARRAY || c->count() != 3) return;
    for (int i = 0; i < 3; ++i) color[i] = c->valueAt(i) ? c->valueAt(i)->getReal() : 0;
}

std::u16string Annot::getContents() const { return document->getText(number, "/Contents"); }
std::u16string Annot::getName() const { return document->getName(number, "/Name"); }

void Annot::checkEditPermission() {
    if (rights && rights->document()) rights->checkPermission(PERMIT_ANNOTATE, PERMIT_ANNOTATE);
}

}  // namespace qm::pdf

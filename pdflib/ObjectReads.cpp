/*
 * Forwards reads of objects, references and pages to the document, tolerating a null one, and
 * implements HeldStream, which gets a stream's buffer on construction and releases it on
 * destruction, so the document must outlive it.
 */
#include "ObjectReads.h"

#include "HeldStream.h"
#include "PdfMem.h"

namespace qm::pdf {

PdfObject* objectAt(PdfMem* document, int n) { return document ? document->objects.objectAt(n) : nullptr; }

Tok* objectValue(PdfMem* document, int n) { return document ? document->objects.getTok(n) : nullptr; }

StreamDict* streamAt(PdfMem* document, int n) {
    PdfObject* o = objectAt(document, n);
    // The kind check is what makes the downcast valid.
    return o && o->kind == PdfObject::STREAM ? static_cast<StreamDict*>(o) : nullptr;
}

const Tok* followRef(PdfMem* document, const Tok* t) {
    if (t && t->type == T_REF && document) return document->objects.getTok(t->intValue);
    return t;
}

int pageCount(PdfMem* document) { return document ? document->pages.count : 0; }

PageDict* pageAt(PdfMem* document, int index) {
    return document && index >= 0 && index < document->pages.count ? document->pages[index] : nullptr;
}

// --- HeldStream ----------------------------------------------------------------------

HeldStream::HeldStream(PdfMem* document, int n) : document_(document), n_(n), buffer(document->getStream(n)) {}

HeldStream::~HeldStream() { document_->releaseStream(n_); }

// True when this holder is the sole user and the cache entry still owns the very buffer it was
// given.
bool HeldStream::exclusive() const {
    PdfMem::CachedStream* c = document_->findCachedStream(n_);
    return c && c->useCount == 1 && &c->buffer == buffer;
}

}  // namespace qm::pdf

// The decoded bytes of one stream object from the document's stream cache,
// released when the holder goes.
#pragma once

#include "MemBuffer.h"
#include "PdfMem.h"

class HeldStream {
public:
    // Throws Ex when the object is no stream or does not decode.
    HeldStream(PdfMem* document, int n) : document_(document), n_(n), buffer(document->getStream(n)) {}
    ~HeldStream() { document_->releaseStream(n_); }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    // Whether nobody else holds the decoded bytes, so they may be taken over.
    bool exclusive() const {
        PdfMem::CachedStream* c = document_->findCachedStream(n_);
        return c && c->useCount == 1 && &c->buffer == buffer;
    }

private:
    PdfMem* document_;
    int n_;

public:
    MemBuffer* buffer;
};

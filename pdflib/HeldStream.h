// The decoded bytes of one stream object from the document's stream cache,
// released when the holder goes.
#pragma once

namespace qm::pdf {

class MemBuffer;
class PdfMem;

class HeldStream {
public:
    // Throws Ex when the object is no stream or does not decode.
    HeldStream(PdfMem* document, int n);
    ~HeldStream();
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    // Whether nobody else holds the decoded bytes, so they may be taken over.
    bool exclusive() const;

private:
    PdfMem* document_;
    int n_;

public:
    MemBuffer* buffer;
};

}  // namespace qm::pdf

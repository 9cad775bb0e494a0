// A page's content streams, the PDF library's side of drawing and scanning
// a page: which streams make up a page's content, their decoded bytes as one
// buffer, and rewritten content written back into the document.
#pragma once

#include "MemBuffer.h"

#include <vector>

namespace qm::pdf {

class PdfMem;

// The object numbers of a page's content streams in order: /Contents as a
// reference to a stream, an array of references, or a reference to such an
// array. A reference to a missing object throws Ex "invalid obnum".
std::vector<int> pageContentStreams(PdfMem* document, int pageNumber);

// The decoded bytes of a list of content streams as one buffer, streams
// separated by a line feed (a token may end at a stream's end). A single
// stream is used in place unless a private copy is asked for; the stream
// cache's references are released when this goes, or at once when the bytes
// were copied.
class ContentBytes {
public:
    ContentBytes(PdfMem* document, const std::vector<int>& streams, bool privateCopy);
    ~ContentBytes();
    ContentBytes(const ContentBytes&) = delete;
    ContentBytes& operator=(const ContentBytes&) = delete;

    char* data = nullptr;
    int size = 0;

private:
    void releaseAll();
    PdfMem* document_;
    std::vector<int> held_;
    MemBuffer joined_;
};

// Writes rewritten content back: deflated into the first stream (/Filter
// /FlateDecode, no /DecodeParms, /Length followed through a reference), the
// other streams emptied. A page whose streams something else refers to
// (another page, a form, a repeated entry) gets a stream of its own instead,
// and the shared streams stay as they are. pageNumber 0 is a form's stream.
void writeBackContent(PdfMem* document, int pageNumber, const std::vector<int>& streams, const char* content,
                      int length);

}  // namespace qm::pdf

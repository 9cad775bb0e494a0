// What the page library reads of a document, without the document's own
// header: an object and its value by number, references followed, stream
// objects and the pages. (Decoded stream data: HeldStream.h.)
#pragma once

namespace qm::pdf {

class PageDict;
class PdfMem;
class PdfObject;
class StreamDict;
class Tok;

// Object n; null when it is missing or there is no document.
PdfObject* objectAt(PdfMem* document, int n);
// The value of object n; null when it is missing or there is no document.
Tok* objectValue(PdfMem* document, int n);
// Object n when it is a stream object, else null.
StreamDict* streamAt(PdfMem* document, int n);
// A reference followed once (null when its object is missing); anything
// else, and any token without a document, is the value itself.
const Tok* followRef(PdfMem* document, const Tok* t);

// The document's pages in order (0 without a document).
int pageCount(PdfMem* document);
// Page `index` (from 0); null outside the pages.
PageDict* pageAt(PdfMem* document, int index);

}  // namespace qm::pdf

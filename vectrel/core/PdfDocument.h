// The document level of the writer: a page ends its text (and the word being
// read, which may become a link), writes its links, hands the page object to
// the writer and then the page's images; the document end writes the fonts
// before the writer's patterns, page tree and trailer; freeing drops an image
// in progress before the writer goes. The writer below knows none of these.
#pragma once

#include "PdfWriter.h"

namespace qm::vectrel {

// Finishes the open page (begins one first when none is open).
void pdfPageEnd(PdfWriter* w);
// Writes the rest of the file; false when an error was counted on the way.
bool pdfClose(PdfWriter* w);
void pdfFree(PdfWriter* w);

}  // namespace qm::vectrel

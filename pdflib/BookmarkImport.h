// The outline a bookmarks XML describes, added to a document. Every element
// named "bookmark" is an item; "bookmark" elements inside one are its
// children in document order; other elements are passed over with all they
// hold. Of an item: "title" (missing or empty: " "), "page" (1-based,
// missing or empty: 1, and then no position), "x" (default 0) and "y"
// (default the page's top). An item for a page outside the document is
// left out with its children.
#pragma once

#include "XmlTree.h"

namespace qm::pdf {

class PdfMem;
class PdfOutlineTree;

// True when items were added. Ex from the document's edits goes to the caller.
bool importBookmarks(PdfMem& document, const XmlTree& xml);

}  // namespace qm::pdf

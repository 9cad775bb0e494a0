/*
 * Adds the bookmarks of an XML tree to a document's outline. The import walks the elements from
 * the first one down, and each bookmark added becomes the parent of those nested in it.
 */
#include "BookmarkImport.h"

#include "Ex.h"
#include "PdfMem.h"
#include "PdfOutlineTree.h"

namespace qm::pdf {

namespace {

struct Importer {
    PdfMem& doc;
    const XmlTree& xml;
    PdfOutlineTree tree;
    bool added = false;

    std::string childText(const XmlElement& e, const char* name, bool* present) {
        const XmlElement* c = xml.child(e, name);
        std::string t = c ? xmlTrimmed(c->text) : std::string();
        *present = !t.empty();
        return t;
    }

    // Elements other than bookmarks add nothing but pass their parent on, so bookmarks inside them
    // hang from the nearest bookmark above.
    void importNode(int index, int parent) {
        const XmlElement& e = xml.elements()[size_t(index)];
        int childParent = parent;
        if (e.name == "bookmark") {
            bool hasPage = false, hasX = false, hasY = false, hasTitle = false;
            std::string pageText = childText(e, "page", &hasPage);
            int page = hasPage ? xmlLeadingInt(pageText) : 1;
            double x = 0, y = 0;
            // Without a page, x and y are ignored and the target is page 1.
            if (hasPage) {
                std::string xText = childText(e, "x", &hasX);
                std::string yText = childText(e, "y", &hasY);
                if (hasX) x = xmlLeadingInt(xText);
                if (hasY) y = xmlLeadingInt(yText);
            }
            std::string title = childText(e, "title", &hasTitle);
            std::u16string wide = hasTitle ? utf8ToUtf16(title) : std::u16string(u" ");
            if (!hasY && page >= 1 && page <= doc.pageCount() && doc.pages[page - 1]) {
                // The page's top; a page without a usable box gives 0.
                PageDict* p = doc.pages[page - 1];
                try {
                    p->readMediaBox();
                    y = p->mediaBox[3];
                } catch (const Ex&) {
                    y = 0;
                }
            }
            // Pages count from 1 in the XML and from 0 in the tree, so page 3 is passed as 2.
            int item = page >= 1 ? tree.addItem(parent, wide.c_str(), page - 1, x, y) : 0;
            // A bookmark that cannot be added takes everything nested in it along.
            if (item < 1) return;
            added = true;
            childParent = item;
        }
        for (int c : e.children) importNode(c, childParent);
    }
};

}  // namespace

bool importBookmarks(PdfMem& document, const XmlTree& xml) {
    // At least one bookmark also means that element 0, where the walk starts, exists.
    if (!xml.loaded() || xml.elementsNamed("bookmark").empty()) return false;
    Importer importer{document, xml, PdfOutlineTree(&document)};
    int root = importer.tree.getOutlinesRoot();
    importer.importNode(0, root);
    return importer.added;
}

}  // namespace qm::pdf

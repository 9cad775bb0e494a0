// Operations on a document's outline (bookmarks): items are indirect
// dictionaries linked by /Parent, /First, /Last, /Next and /Prev under the
// root that the catalog's /Outlines names. Shared by the bookmark import and
// the editor's bookmark tree. Item numbers are object numbers; 0 is none.
//
// Files may hold outlines whose links loop or point nowhere: every walk
// visits an item once, and repairTree drops links to missing objects.
#pragma once

#include <string>
#include <vector>

namespace qm::pdf {

class PdfMem;
class PdfObjects;

class PdfOutlineTree {
public:
    explicit PdfOutlineTree(PdfMem* document);

    // The catalog's /Outlines item, made (and referred to from the catalog)
    // when missing, repaired when present. `made` tells which.
    int getOutlinesRoot(bool* made = nullptr);

    // "/Title" as text, empty without one; a missing item throws Ex.
    std::u16string getTitle(int item) const;
    // Title and, for a page of the document, "/Dest" [page /XYZ x y 0];
    // an absent coordinate (and then the zoom) is null.
    void setItem(int item, const char16_t* title, int page, const double* x, const double* y);
    // A new last child of `parent`; 0 without a title or for a page index
    // outside the document.
    int addItem(int parent, const char16_t* title, int page, double x, double y);
    void appendChild(int parent, int item);
    void unlinkItem(int item);
    // False when the new parent is the item or lies below it.
    bool moveItem(int item, int newParent);
    // The item with every descendant, except the outlines root itself.
    void deleteItemTree(int item);
    // Sets /Count of every item with children to its number of descendants;
    // the result is 1 + that number.
    int recount(int item);
    void repairTree(int item);
    // The page index the item's destination leads to, -1 without one.
    int destPage(int item);

    // Children in /First, /Next order, each once.
    std::vector<int> children(int item) const;

private:
    int refAt(int item, const char* key) const;
    bool isBelow(int item, int ancestor) const;
    int recountFrom(int item, std::vector<char>& seen);
    void repairFrom(int item, std::vector<char>& seen);
    void deleteFrom(int item, std::vector<char>& seen);

    PdfMem* doc_;
    PdfObjects& objects_;
};

}  // namespace qm::pdf

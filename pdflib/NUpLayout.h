// N-up: a document's pages redrawn several to a sheet. Each page becomes a
// form XObject drawn in its cell of the sheet's grid, and the old pages go.
#pragma once

namespace qm::pdf {

class PageDict;
class PdfMem;
class Tok;

class NUpLayout {
public:
    // Lays the pages out on new sheets of width x height points,
    // `pagesPerSheet` to a sheet (2, 4, 6, 8, 9 or 16; any other value means
    // 1) with `margin` points around the pages and, with border >= 0, a frame
    // of that line width round each page. A page keeps its proportions and
    // its /Rotate, and fits its cell in both directions. Annotations move to
    // the page's sheet with their rectangles placed as the page is;
    // destinations (outlines, links, names, the open action) that named a
    // page name its sheet at the same spot. A page of no width or height
    // leaves its cell empty. Margins that leave no room and sizes below one
    // point throw Ex before anything changes.
    void apply(PdfMem* document, int sheetWidth, int sheetHeight, int pagesPerSheet, int margin, int border);
    // The grid of such a layout (what apply() does first): columns and rows,
    // the long side of the grid along the long side of the sheet. Throws Ex
    // for sizes and margins that leave no room.
    void plan(int sheetWidth, int sheetHeight, int pagesPerSheet, int margin);
    // The /Matrix of the form of the page at `index` (its media box read):
    // [s 0 0 s x y] for an unrotated page at the origin.
    Tok* pageMatrix(int index, PageDict& page, int owner) const;
    // The same as six numbers.
    void pageTransform(int index, PageDict& page, double m[6]) const;

    int pagesPerSheet = 1;
    int columns = 1;
    int rows = 1;
    int margin = 0;
    int sheetWidth = 0;
    int sheetHeight = 0;
};

}  // namespace qm::pdf

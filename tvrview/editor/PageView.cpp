/*
 * Lays out a document's pages in rows inside a scrolling window, paints them, and turns the mouse
 * into selection, page moves, note actions and scrolling. setDocument builds page records and row
 * tops in layout units; the scroll positions count in the same units, and zoom_ turns them into
 * pixels. onPaint has paintPass draw into a memory bitmap and copies the painted part to the
 * window. Hit tests run the same paintPass with hitTestMode_ set, so pages are tested instead of
 * drawn. Selection and band tests rely on setDocument having sized both flag lists, one entry per
 * page.
 */
#include "PageView.h"

#include "App.h"
#include "Annot.h"
#include "DebugOutput.h"
#include "EditorResources.h"
#include "StickyNotes.h"
#include "resource.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace qm::render;

namespace {

const TCHAR kViewClass[] = TEXT("QuiremillPageView");
// Posted to the view itself: the scroll bars catch up with the view.
const UINT kMoveBarsMessage = WM_APP + 0x51;
// Kept thumbnails beyond this are dropped except those in view (a
// thumbnail at the usual zoom takes about 35 KB).
const size_t kImageBytesLimit = size_t(64) << 20;

// Both boxes are given as corner and size and must share one unit. A box of zero size still meets
// a page it lies on, so a band that was never widened can select.
bool rectsMeet(double ax, double ay, double aw, double ah, double bx, double by, double bw, double bh) {
    // Rectangles that touch count as meeting.
    return ax <= bx + bw && bx <= ax + aw && ay <= by + bh && by <= ay + ah;
}

}  // namespace

CTvrviewView::CTvrviewView() = default;

// The notes go first, so the WM_DESTROY sent by DestroyWindow below finds notes_ empty. The DC
// gets its old bitmap back because GDI does not delete a bitmap that is still selected into a DC.
CTvrviewView::~CTvrviewView() {
    notes_.reset();
    if (memoryDc_.get() && oldBitmap_) SelectObject(memoryDc_.get(), oldBitmap_);
    if (hwnd()) DestroyWindow(hwnd());
}

HWND CTvrviewView::createView(HWND parent, bool notesView) {
    if (!registerWindowClass(kViewClass, CS_DBLCLKS, nullptr, LoadCursor(nullptr, IDC_ARROW))) return nullptr;
    // The mode is set before the window is created, since creation already sends messages to
    // processMessage, which looks at these members. A view either shows notes and draws its pages
    // afresh, or keeps page images and has no notes.
    notesView_ = notesView;
    keepImages_ = !notesView;
    if (notesView) {
        notes_.reset(new AnnotationDrawer);
        notes_->view = this;
    }
    return create(kViewClass, parent, TEXT(""), WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_CLIPCHILDREN,
                  WS_EX_CLIENTEDGE, 0, 0, 10, 10);
}

// Guards painting, hit tests and mouse input. A zoom of 0 counts as no document, because the
// conversions from pixels to layout units divide by it.
bool CTvrviewView::hasDocument() const { return target_ && target_->document && zoom_ > 0; }

// The target is forgotten, not deleted; from here on hasDocument is false.
void CTvrviewView::dropTarget() { target_ = nullptr; }

// Starts the view afresh: note windows closed, selection emptied, layout and buffer rebuilt. A
// null target keeps the present one and only applies the new zoom, row length and spacing. A
// negative spacing asks for the default.
void CTvrviewView::setDocument(DrawPdf* target, double zoom, int pagesPerRow, bool pageNumbers, const char* viewName,
                               double spacing) {
    (void)viewName;
    if (notes_) notes_->closeAllWindows();
    if (target) target_ = target;
    zoom_ = zoom;
    pageNumbers_ = pageNumbers;
    perRow_ = std::max(1, pagesPerRow);
    // At small zooms the default gap stays 20 pixels on screen: at zoom 0.1 it is 20 / 0.1 = 200
    // layout units. Above 0.2 it is 20 units and grows with the zoom.
    spacing_ = spacing >= 0 ? spacing : (zoom <= 0.2 ? 20 / zoom : 20);
    // Pending paints are cancelled while the state is half changed; layoutPages asks for a full
    // one when it is done.
    if (hwnd()) ValidateRect(hwnd(), nullptr);
    deviceScale_ = 1.0;
    int n = target_ && target_->document ? target_->getPageCount() : 0;
    // Both lists must have the document's page count, as onLButtonUp replaces the selection with
    // the band's result and other code indexes them by page.
    selection.assign(size_t(std::max(0, n)), 0);
    band_.assign(size_t(std::max(0, n)), 0);
    anySelected = false;
    if (notes_) notes_->selectedNote = 0;
    layoutPages();
    RECT r = {};
    if (hwnd()) GetClientRect(hwnd(), &r);
    onSize(r.right, r.bottom);
}

// Measures each page and fills pages_ and rowTops_, both in layout units. With no pages it leaves
// everything empty and still invalidates, so the old pages vanish from the window.
void CTvrviewView::layoutPages() {
    dropImages();
    pages_.clear();
    rowTops_.clear();
    largestW_ = largestH_ = 0;
    layoutWidth_ = layoutHeight_ = 0;
    int n = target_ && target_->document ? target_->getPageCount() : 0;
    if (n <= 0) {
        if (hwnd()) InvalidateRect(hwnd(), nullptr, FALSE);
        return;
    }
    double s = spacing_;
    double sum = 0, rowHeight = 0;
    for (int i = 0; i < n; ++i) {
        int w = 0, h = 0, x = 0, y = 0;
        PageRecord rec;
        if (target_->getPageSize(i, &w, &h, &x, &y)) {
            rec.width = std::max(1, w);
            rec.height = std::max(1, h);
            rec.offsetX = x;
            rec.offsetY = y;
            rec.rotation = target_->page ? target_->page->rotation : 0;
        } else {
            // A page whose size can't be read keeps a 1 by 1 record, so that pages_ still matches
            // the document's page indexes.
            rec.width = rec.height = 1;
        }
        pages_.push_back(rec);
        largestW_ = std::max(largestW_, rec.width);
        largestH_ = std::max(largestH_, rec.height);
        // A row is as tall as its tallest page, so every page lies inside
        // the layout and a row's top is where scrollToPage puts it.
        if (i % perRow_ == 0) {
            // When a new row starts, sum grows by the finished row and a gap. With spacing 20, two
            // pages a row and heights 100, 150, 120, the tops are 20 and 20 + 170 = 190, and the
            // layout height is 330.
            if (i > 0) sum += rowHeight + s;
            rowTops_.push_back(s + sum);
            rowHeight = 0;
        }
        rowHeight = std::max(rowHeight, rec.height);
    }
    sum += rowHeight + s;
    // Each column is reckoned as wide as the widest page, so a row of narrower pages ends before
    // the layout does.
    layoutWidth_ = s + (largestW_ + s) * perRow_;
    layoutHeight_ = sum + s;
    layoutChanged_ = true;
    if (hwnd()) {
        RECT r = {};
        GetClientRect(hwnd(), &r);
        clientW_ = r.right;
        clientH_ = r.bottom;
        setScrollRanges();
        InvalidateRect(hwnd(), nullptr, FALSE);
    }
}

// Brings both scroll bars in line with the layout and the client size. Ranges and positions are in
// layout units, so a larger zoom makes the visible part, and with it the thumb, smaller while the
// range stays the same.
void CTvrviewView::setScrollRanges() {
    if (!hwnd() || zoom_ <= 0) return;
    double viewW = clientW_ / deviceScale_ / zoom_, viewH = clientH_ / deviceScale_ / zoom_;
    auto one = [&](int bar, double layout, double view, int& pos, int& max, int& page) {
        int newMax = int(std::lround(std::max(0.0, layout)));
        // The position is kept as a share of the range: 100 of 400 becomes 200 when the new range
        // is 800. A range of 0 gives 0 and avoids the division.
        double relative = max > 0 ? double(pos) / max : 0;
        max = newMax;
        page = int(std::lround(view));
        pos = int(std::lround(relative * max));
        // The last position a bar with this page size can reach. When the view is larger than the
        // layout the limit is 0 and the view stays at the start.
        int limit = std::max(0, max - page + 1);
        pos = std::max(0, std::min(pos, limit));
        SCROLLINFO si = {sizeof si, SIF_ALL, 0, max, UINT(std::max(0, page)), pos, 0};
        SetScrollInfo(hwnd(), bar, &si, TRUE);
    };
    one(SB_HORZ, layoutWidth_, viewW, scrollX_, maxX_, pageX_);
    one(SB_VERT, layoutHeight_, viewH, scrollY_, maxY_, pageY_);
}

// Pages are not measured again, since the layout does not count in pixels. Only the kept images
// depend on the zoom, and they are dropped when it really changes.
void CTvrviewView::setZoom(double zoom) {
    if (zoom <= 0) return;
    if (zoom != zoom_) dropImages();
    zoom_ = zoom;
    setScrollRanges();
    InvalidateRect(hwnd(), nullptr, FALSE);
}

// Gives the top left corner of a page in layout units, or false for an index outside the document,
// in which case x and y are left untouched.
bool CTvrviewView::pageLayoutRect(int index, double* x, double* y) const {
    if (index < 0 || index >= int(pages_.size()) || perRow_ <= 0) return false;
    int row = index / perRow_, col = index % perRow_;
    double m = zoom_ <= 0.2 ? spacing_ / 2 : spacing_;
    double px = m;
    // Adds the widths of the pages before it in the same row: for index 5 with three a row, those
    // of pages 3 and 4.
    for (int k = row * perRow_; k < row * perRow_ + col; ++k) px += pages_[size_t(k)].width + spacing_;
    *x = px;
    *y = size_t(row) < rowTops_.size() ? rowTops_[size_t(row)] : 0;
    return true;
}

// The page's box in client pixels at the present scroll position. It may lie partly or wholly
// outside the window, and is empty for an index outside the document.
RECT CTvrviewView::pageClientRect(int index) const {
    double x = 0, y = 0;
    if (!pageLayoutRect(index, &x, &y)) return RECT{0, 0, 0, 0};
    const PageRecord& p = pages_[size_t(index)];
    double left = (x - scrollX_) * zoom_, top = (y - scrollY_) * zoom_;
    return RECT{int(std::lround(left)), int(std::lround(top)), int(std::lround(left + p.width * zoom_)),
                int(std::lround(top + p.height * zoom_))};
}

void CTvrviewView::scrollToPage(int index) {
    if (index < 0 || index >= int(pages_.size()) || layoutHeight_ <= 0) return;
    double x = 0, y = 0;
    pageLayoutRect(index, &x, &y);
    // The row's top, less the spacing above it, at the top of the view.
    y -= spacing_;
    // y is scaled from the exact layout height to the rounded scroll range; the horizontal
    // position stays as it is.
    scrollTo(scrollX_, int(std::lround(y / layoutHeight_ * maxY_)));
}

// Positions are in layout units and are cut to what the bars can reach, so callers may pass values
// that are negative or too large.
void CTvrviewView::scrollTo(int x, int y) {
    int limitX = std::max(0, maxX_ - pageX_ + 1), limitY = std::max(0, maxY_ - pageY_ + 1);
    int newX = std::max(0, std::min(x, limitX)), newY = std::max(0, std::min(y, limitY));
    bool moved = newX != scrollX_ || newY != scrollY_;
    scrollX_ = newX;
    scrollY_ = newY;
    if (moved) moveBarsLater();
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void CTvrviewView::moveBarsLater() {
    // Drawing a bar costs more than a screen of thumbnails (about 9 ms a bar
    // under Wine): scroll steps that come one after another move the bars
    // once, when the thread has nothing else queued.
    if (barsPending_ || !hwnd()) return;
    barsPending_ = PostMessage(hwnd(), kMoveBarsMessage, 0, 0) != FALSE;
    // If the message could not be posted, the bars are moved at once rather than left behind.
    if (!barsPending_) moveBars();
}

void CTvrviewView::moveBars() {
    // Cleared first, so that the next scroll step can post a new message.
    barsPending_ = false;
    if (!hwnd()) return;
    // A bar redrawn only when its position moved.
    if (GetScrollPos(hwnd(), SB_HORZ) != scrollX_) SetScrollPos(hwnd(), SB_HORZ, scrollX_, TRUE);
    if (GetScrollPos(hwnd(), SB_VERT) != scrollY_) SetScrollPos(hwnd(), SB_VERT, scrollY_, TRUE);
}

void CTvrviewView::repaint() {
    if (!hwnd()) return;
    InvalidateRect(hwnd(), nullptr, FALSE);
    UpdateWindow(hwnd());
}

// For changed page contents where sizes and order still hold: the images are drawn again but the
// layout is kept. Changed sizes or page counts need layoutPages or setDocument.
void CTvrviewView::pagesChanged() {
    dropImages();
    if (hwnd()) InvalidateRect(hwnd(), nullptr, FALSE);
}

void CTvrviewView::dropImages() {
    images_.clear();
    imageBytes_ = 0;
}

// anySelected follows the list and stays false for a document without pages. onMouseMove relies on
// it to choose between dragging pages and drawing a band.
void CTvrviewView::setAllSelected(bool value) {
    std::fill(selection.begin(), selection.end(), value ? 1 : 0);
    anySelected = value && !selection.empty();
}

void CTvrviewView::recomputeAnySelected() {
    anySelected = std::find(selection.begin(), selection.end(), 1) != selection.end();
}

void CTvrviewView::onSize(int width, int height) {
    // An empty size, as a minimised window reports, is ignored and the last real size kept.
    if (width <= 0 || height <= 0) return;
    clientW_ = width;
    clientH_ = height;
    // Setting the scroll ranges can show or hide a bar, which resizes the client area and sends
    // WM_SIZE again from inside this call. The nested call just records the new size; if the
    // buffer then has the old one, onPaint makes it again.
    if (!target_ || sizing_) return;
    sizing_ = true;
    setScrollRanges();
    InvalidateRect(hwnd(), nullptr, FALSE);
    makeBuffer(width, height);
    sizing_ = false;
}

// --- painting ---------------------------------------------------------------

bool CTvrviewView::makeBuffer(int width, int height) {
    // The old bitmap must be selected back before dib_ is reset, or the DIB could not be deleted.
    // The buffer sizes stay 0 until all has succeeded, so after a failure the next paint tries
    // again.
    if (memoryDc_.get() && oldBitmap_) SelectObject(memoryDc_.get(), oldBitmap_);
    oldBitmap_ = nullptr;
    dib_.reset();
    pixels_ = nullptr;
    bufferW_ = bufferH_ = 0;
    if (width <= 0 || height <= 0) return false;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top row first, as the device draws
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    ScopedWindowDC screen(hwnd());
    dib_.reset(CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dib_.get() || !bits) return false;
    if (!memoryDc_.get()) memoryDc_.reset(CreateCompatibleDC(screen.get()));
    if (!memoryDc_.get()) return false;
    oldBitmap_ = SelectObject(memoryDc_.get(), dib_.get());
    pixels_ = static_cast<unsigned char*>(bits);
    bufferW_ = width;
    bufferH_ = height;
    // DIB rows are padded to four bytes: a width of 10 takes 30 bytes and a stride of 32.
    stride_ = (width * 3 + 3) & ~3;
    gfx_.attach(pixels_, width, height, stride_);
    return true;
}

// Each way out passes EndPaint, which must match BeginPaint. The wait cursor is shown just for the
// first paint after a new layout, when no page image exists yet.
void CTvrviewView::onPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    if (zoom_ <= 0 || clientW_ <= 0 || clientH_ <= 0) {
        EndPaint(hwnd(), &ps);
        return;
    }
    HCURSOR before = nullptr;
    if (layoutChanged_) {
        before = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        layoutChanged_ = false;
    }
    if ((bufferW_ != clientW_ || bufferH_ != clientH_ || !pixels_) && !makeBuffer(clientW_, clientH_)) {
        EndPaint(hwnd(), &ps);
        return;
    }
    // Only the part asked for is drawn and copied: the buffer outside it is
    // never shown before it is drawn again.
    RECT paint = {std::max(0L, LONG(ps.rcPaint.left)), std::max(0L, LONG(ps.rcPaint.top)),
                  std::min(LONG(clientW_), LONG(ps.rcPaint.right)), std::min(LONG(clientH_), LONG(ps.rcPaint.bottom))};
    if (paint.right > paint.left && paint.bottom > paint.top) {
        for (LONG y = paint.top; y < paint.bottom; ++y)
            std::memset(pixels_ + size_t(y) * size_t(stride_) + size_t(paint.left) * 3, 0xFF,
                        size_t(paint.right - paint.left) * 3);
        if (hasDocument()) paintPass(&paint);
        GdiFlush();
        BitBlt(dc, paint.left, paint.top, paint.right - paint.left, paint.bottom - paint.top, memoryDc_.get(),
               paint.left, paint.top, SRCCOPY);
    }
    if (drawingBand_ && bandDrawn_) {
        // The band frame is drawn over the pages again after the copy.
        bandDrawn_ = false;
        drawBandFrame();
    }
    EndPaint(hwnd(), &ps);
    if (before) SetCursor(before);
    InterlockedIncrement(&paints);
    // The first paint asks for one more paint of the whole window.
    if (firstPaint_) {
        firstPaint_ = false;
        InvalidateRect(hwnd(), nullptr, FALSE);
    }
}

// Walks the pages in view, for painting or, in hitTestMode_, for testing. A null paint rectangle
// stands for the whole client area. Pages scrolled out of view are not tested, so hits and bands
// find visible pages only.
void CTvrviewView::paintPass(const RECT* paint) {
    if (!target_ || pages_.empty()) return;
    gfx_.reset();
    target_->gfx = &gfx_;
    double scale = deviceScale_ * zoom_;
    // Client pixels divided by the scale give layout units, the unit of the page boxes they are
    // compared with.
    double visX = scrollX_, visY = scrollY_, visW = clientW_ / scale, visH = clientH_ / scale;
    // What a page draws beyond its box: the frame's pixel or two, and the
    // number under a thumbnail.
    double edge = 3 / scale, below = edge + (pageNumbers_ ? 80 : 0);
    RECT all = {0, 0, clientW_, clientH_};
    const RECT& area = paint ? *paint : all;
    double areaX = scrollX_ + area.left / scale, areaY = scrollY_ + area.top / scale,
           areaW = (area.right - area.left) / scale, areaH = (area.bottom - area.top) / scale;
    std::vector<VisiblePage> visible;
    for (size_t i = 0; i < pages_.size(); ++i) {
        double x = 0, y = 0;
        pageLayoutRect(int(i), &x, &y);
        const PageRecord& p = pages_[i];
        // The page must first meet the view, then, for drawing, the painted part. The list of
        // visible pages goes by the whole view, because the image limit and the note windows below
        // depend on it.
        if (!rectsMeet(x - edge, y - edge, p.width + 2 * edge, p.height + edge + below, visX, visY, visW, visH))
            continue;
        VisiblePage v = {int(i), x, y, p.width, p.height, p.rotation};
        visible.push_back(v);
        if (hitTestMode_) {
            testPage(v);
        } else if (rectsMeet(x - edge, y - edge, p.width + 2 * edge, p.height + edge + below, areaX, areaY, areaW,
                             areaH)) {
            if (keepImages_) {
                double left = 0, top = 0;
                drawKeptPage(v, area, &left, &top);
                // Frame and number go on the view's buffer and not into the kept image, so a
                // changed selection needs no new drawing of the page.
                drawFrameAndNumber(v, left, top);
            } else {
                drawPage(v);
            }
        }
    }
    if (keepImages_ && imageBytes_ > kImageBytesLimit) {
        // A long document: only the thumbnails in view are kept.
        std::vector<PageImage> kept(images_.size());
        // The count starts again from the images carried over. The new list keeps one slot per
        // page, as drawKeptPage would throw away a list of another length.
        imageBytes_ = 0;
        for (const VisiblePage& v : visible) {
            kept[size_t(v.index)] = std::move(images_[size_t(v.index)]);
            imageBytes_ += kept[size_t(v.index)].pixels.size();
        }
        images_.swap(kept);
    }
    if (notesView_ && notes_) {
        std::vector<int> shown;
        for (const VisiblePage& v : visible) {
            shown.push_back(v.index);
            if (hitTestMode_ || !paint || rectsMeet(v.x, v.y, v.width, v.height, areaX, areaY, areaW, areaH))
                drawPageNotes(v);
        }
        // The list holds the pages in view, not just those in the painted part; otherwise a small
        // repaint would close the note windows of the other visible pages. A hit test closes none.
        if (!hitTestMode_) notes_->closeWindowsNotOn(shown);
    }
}

void CTvrviewView::drawPage(const VisiblePage& v) {
    double left = (v.x - scrollX_) * zoom_, top = (v.y - scrollY_) * zoom_;
    // An error on one page is logged and the pass goes on, so that page still gets its frame and
    // the others are drawn.
    try {
        target_->pdfCache.document = target_->document;
        target_->drawPage(v.index, zoom_, left, top);
        ++pagesDrawn_;
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: page drawing - ") + e.what() + "\n").c_str());
    }
    drawFrameAndNumber(v, left, top);
}

// Draws a page once into its own image and copies it from there on later paints. The fraction fx,
// fy comes from the layout alone, not from the scroll position, so the same image serves wherever
// the view is scrolled.
void CTvrviewView::drawKeptPage(const VisiblePage& v, const RECT& paint, double* leftOut, double* topOut) {
    // The image is made where the layout puts the page within its pixel; the
    // page then lies at a whole pixel from there in the view, less than half
    // a pixel from its exact place.
    double fx = v.x * zoom_ - std::floor(v.x * zoom_), fy = v.y * zoom_ - std::floor(v.y * zoom_);
    // With the page at 4.6 pixels and the scroll at 10.3, fx is 0.6 and ix is round(4 - 10.3) =
    // -6. The page is shown at -5.4 in place of the exact -5.7. The caller draws the frame at this
    // shifted place, so that it fits the image.
    long ix = std::lround(std::floor(v.x * zoom_) - scrollX_ * zoom_),
         iy = std::lround(std::floor(v.y * zoom_) - scrollY_ * zoom_);
    *leftOut = ix + fx;
    *topOut = iy + fy;
    if (images_.size() != pages_.size()) {
        images_.clear();
        images_.resize(pages_.size());
        imageBytes_ = 0;
    }
    PageImage& image = images_[size_t(v.index)];
    if (image.pixels.empty() || image.zoom != zoom_) {
        // The old image's bytes are taken off the count before it is replaced; the min keeps the
        // unsigned count from wrapping below 0.
        imageBytes_ -= std::min(imageBytes_, image.pixels.size());
        // Room for the fraction and one spare pixel: a page of 61.2 pixels at fraction 0.6 gets
        // ceil(61.8) + 1 = 63 columns and a stride of 192.
        image.width = int(std::ceil(fx + v.width * zoom_)) + 1;
        image.height = int(std::ceil(fy + v.height * zoom_)) + 1;
        image.stride = (image.width * 3 + 3) & ~3;
        image.zoom = zoom_;
        // The image starts white and counts as made even if drawing fails, so a broken page is not
        // tried again at each paint but only after its image is dropped.
        image.pixels.assign(size_t(image.stride) * size_t(image.height), 0xFF);
        imageGfx_.attach(image.pixels.data(), image.width, image.height, image.stride);
        // The target draws into the image for this one call and must be turned back to gfx_
        // afterwards, also after an error, as the rest of the pass uses the view's buffer.
        target_->gfx = &imageGfx_;
        try {
            target_->pdfCache.document = target_->document;
            target_->drawPage(v.index, zoom_, fx, fy);
            ++pagesDrawn_;
        } catch (const std::exception& e) {
            debugOut((std::string("tvrview: page drawing - ") + e.what() + "\n").c_str());
        }
        target_->gfx = &gfx_;
        imageBytes_ += image.pixels.size();
    }
    // Copied within the part being painted.
    long x0 = std::max(ix, long(paint.left)), x1 = std::min(ix + image.width, long(paint.right));
    long y0 = std::max(iy, long(paint.top)), y1 = std::min(iy + image.height, long(paint.bottom));
    // Nothing to copy when the image itself misses the painted part, for example when only the
    // frame or the number touches it.
    if (x0 >= x1 || y0 >= y1) return;
    for (long y = y0; y < y1; ++y)
        std::memcpy(pixels_ + size_t(y) * size_t(stride_) + size_t(x0) * 3,
                    image.pixels.data() + size_t(y - iy) * size_t(image.stride) + size_t(x0 - ix) * 3,
                    size_t(x1 - x0) * 3);
}

void CTvrviewView::drawFrameAndNumber(const VisiblePage& v, double left, double top) {
    // The frame, thicker round a selected page, and the number under it.
    gfx_.reset();
    // The matrix puts the origin at the page's bottom left corner with y upwards, so negative y
    // lies under the page. For a page 800 high at zoom 0.1 and top 10, y = 0 falls on pixel 90 and
    // the label's y = -75 on 97.5.
    gfx_.push(agg::trans_affine(zoom_, 0, 0, -zoom_, left, top + zoom_ * v.height));
    gfx_.setGamma(0.5);
    bool selected = size_t(v.index) < selection.size() && selection[size_t(v.index)];
    const double blue[4] = {0, 0, 1, 1}, black[4] = {0, 0, 0, 1};
    gfx_.strokeRect(0, 0, v.width, v.height, selected ? black : blue, selected ? 2 : 1);
    gfx_.setGamma(1);
    if (pageNumbers_) {
        char number[16];
        wsprintfA(number, "%d", v.index + 1);
        gfx_.drawLabel(number, v.width / 2 - 10, -75, 60);
    }
    gfx_.pop();
}

// Called by paintPass in place of drawing. A band test marks each page the band touches; a point
// test keeps the best page so far in hitPage_, with the point in that page's units.
void CTvrviewView::testPage(const VisiblePage& v) {
    if (bandTest_) {
        double bx = scrollX_ + bandTestRect_.left / zoom_, by = scrollY_ + bandTestRect_.top / zoom_;
        double bw = (bandTestRect_.right - bandTestRect_.left) / zoom_,
               bh = (bandTestRect_.bottom - bandTestRect_.top) / zoom_;
        if (rectsMeet(v.x, v.y, v.width, v.height, bx, by, bw, bh) && size_t(v.index) < band_.size())
            band_[size_t(v.index)] = 1;
        return;
    }
    double lx = scrollX_ + hitPoint_.x / deviceScale_ / zoom_, ly = scrollY_ + hitPoint_.y / deviceScale_ / zoom_;
    // X and Y are measured from the page's bottom left corner with Y upwards. A point up to 100
    // units outside still counts, so clicks in narrow gaps find a page.
    double X = lx - v.x, Y = v.y + v.height - ly;
    if (X < -100 || X > v.width + 100 || Y < -100 || Y > v.height + 100) return;
    // Where margins overlap, the nearer centre wins. With 600 wide pages at 20 and 640, a click at
    // 625 is 305 across from the first centre and 315 from the second, so the first is hit. On a
    // tie the earlier page stays.
    double dx = X - v.width / 2, dy = Y - v.height / 2, d = std::sqrt(dx * dx + dy * dy);
    if (hitPage_ < 0 || d < hitDistance_) {
        hitPage_ = v.index;
        hitDistance_ = d;
        const PageRecord& p = pages_[size_t(v.index)];
        // The offset of the page's box is added, giving the coordinates in which the notes are
        // tested. movePages takes it off again.
        hitPageX_ = X + p.offsetX;
        hitPageY_ = Y + p.offsetY;
    }
}

// Passes the page's annotations to the drawer, which draws them or, during a hit test, tests them.
// Pages without annotations are left after beginPage.
void CTvrviewView::drawPageNotes(const VisiblePage& v) {
    if (!target_ || !target_->document) return;
    qm::pdf::PdfMem* doc = target_->document;
    if (v.index >= doc->pageCount()) return;
    qm::pdf::PageDict* page = doc->pages[v.index];
    if (!page || !page->value) return;
    const PageRecord& p = pages_[size_t(v.index)];
    double left = (v.x - scrollX_) * zoom_, top = (v.y - scrollY_) * zoom_;
    try {
        notes_->beginPage(target_, v.index, zoom_, v.height, left, top, p.offsetX, p.offsetY);
        qm::pdf::Tok* annots = page->value->get("/Annots");
        // /Annots may be the array itself or a reference to it. Within the array only references
        // are taken, since notes are known by their object number.
        if (annots && annots->type == qm::pdf::T_REF) annots = doc->objects.getTok(annots->intValue);
        if (!annots || annots->type != qm::pdf::T_ARRAY) return;
        std::vector<int> numbers;
        for (int i = 0; i < annots->count(); ++i) {
            qm::pdf::Tok* e = annots->valueAt(i);
            if (e && e->type == qm::pdf::T_REF) numbers.push_back(e->intValue);
        }
        for (int n : numbers) {
            notes_->drawAnnotation(n);
            // The first annotation hit, in array order, ends the search.
            if (hitTestMode_ && notes_->hitAnnotation && !hitAnnotation_) {
                hitAnnotation_ = notes_->hitAnnotation;
                break;
            }
        }
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: note drawing - ") + e.what() + "\n").c_str());
    }
}

// Finds the page and, in the notes view, the note at a client point without drawing a page.
// Returns -1 for no page and sets annotation to 0 for no note. It also leaves currentPage_,
// hitPageX_ and hitPageY_ for later use, so each call replaces the former result.
int CTvrviewView::hitTestPage(int x, int y, int* annotation) {
    hitTestMode_ = true;
    bandTest_ = false;
    hitPage_ = -1;
    hitAnnotation_ = 0;
    hitPoint_ = {x, y};
    if (notes_) {
        notes_->hitTestMode = true;
        notes_->hitAnnotation = 0;
    }
    // The page first, so that the notes are tested in its units.
    if (hasDocument()) {
        if (notes_) notes_->hitTestMode = false;
        bool saveNotes = notesView_;
        // The notes are switched off for the page pass: their test needs the point in page units,
        // which is known only once the page is found. Then the notes of that one page are tested.
        notesView_ = false;
        paintPass();
        notesView_ = saveNotes;
        if (notesView_ && notes_ && hitPage_ >= 0) {
            notes_->hitTestMode = true;
            notes_->hitX = hitPageX_;
            notes_->hitY = hitPageY_;
            double px = 0, py = 0;
            pageLayoutRect(hitPage_, &px, &py);
            const PageRecord& p = pages_[size_t(hitPage_)];
            VisiblePage v = {hitPage_, px, py, p.width, p.height, p.rotation};
            drawPageNotes(v);
        }
    }
    hitTestMode_ = false;
    if (notes_) notes_->hitTestMode = false;
    currentPage_ = hitPage_;
    if (annotation) *annotation = hitAnnotation_;
    return hitPage_;
}

// Returns a flag for each page, set for visible pages that the band touches. Corners may come in
// any order, as the band can be drawn in any direction.
std::vector<unsigned char> CTvrviewView::pagesInBand(const RECT& band) {
    std::fill(band_.begin(), band_.end(), 0);
    bandTestRect_ = band;
    if (bandTestRect_.left > bandTestRect_.right) std::swap(bandTestRect_.left, bandTestRect_.right);
    if (bandTestRect_.top > bandTestRect_.bottom) std::swap(bandTestRect_.top, bandTestRect_.bottom);
    hitTestMode_ = true;
    bandTest_ = true;
    bool saveNotes = notesView_;
    notesView_ = false;
    if (hasDocument()) paintPass();
    notesView_ = saveNotes;
    bandTest_ = false;
    hitTestMode_ = false;
    return band_;
}

// --- the mouse ------------------------------------------------------------------

void CTvrviewView::onLButtonDown(int x, int y, WPARAM keys) {
    // A press ends note placing, grabs a note, or changes the selection. The mouse is captured in
    // the last two cases, so the drag and the release arrive even outside the window.
    if (!hasDocument()) return;
    if (GetFocus() != hwnd()) SetFocus(hwnd());
    bandRect_.left = -1;
    if (notesView_ && notes_ && notes_->placing) {
        notes_->placeNote(x, y);
        if (savedCursor_) SetCursor(savedCursor_);
        savedCursor_ = nullptr;
        ReleaseCapture();
        return;
    }
    int note = 0;
    int hit = hitTestPage(x, y, &note);
    if (notesView_ && notes_ && note) {
        // pressedNote makes the coming moves drag this note and the release open it; the page
        // selection stays as it is.
        notes_->pressedNote = note;
        notes_->pressedPage = hit;
        notes_->selectedNote = note;
        notes_->last = {x, y};
        SetCapture(hwnd());
        repaint();
        return;
    }
    if (notes_) notes_->selectedNote = 0;
    int first = -1;
    for (size_t i = 0; i < selection.size(); ++i)
        if (selection[i]) {
            first = int(i);
            break;
        }
    // Shift fills the pages between the first selected one and the one clicked, and clears
    // nothing. With pages 3 and 7 selected, a click on 5 gives 3, 4, 5 and 7. With nothing
    // selected it acts as a plain click.
    if ((keys & MK_SHIFT) && hit >= 0 && first >= 0) {
        if (hit < first)
            for (int i = hit; i < first; ++i) selection[size_t(i)] = 1;
        else
            for (int i = hit; i > first; --i) selection[size_t(i)] = 1;
    } else if ((keys & MK_CONTROL) && hit >= 0) {
        // Control only adds a page; clicking a selected one again leaves it selected.
        selection[size_t(hit)] = 1;
    } else if (hit < 0) {
        setAllSelected(false);
    } else {
        setAllSelected(false);
        selection[size_t(hit)] = 1;
        if (!notesView_ && owner) owner->thumbnailClicked(hit);
    }
    // This decides what a drag will do: after a press on a page it moves the selected pages, after
    // a plain press beside the pages it draws a band.
    recomputeAnySelected();
    bandStart_ = {x, y};
    SetCapture(hwnd());
    repaint();
}

void CTvrviewView::drawBandFrame() {
    HDC dc = GetDC(hwnd());
    ScopedWindowDC held(hwnd(), dc);
    SIZE thick = {2, 2};
    // DrawFocusRect inverts pixels, so drawing the same rectangle a second time removes it.
    // bandShown_ must therefore hold exactly what was drawn last.
    if (bandDrawn_) DrawFocusRect(dc, &bandShown_);
    // bandStart_ is the fixed corner and bandRect_.right and bottom the moving one; DrawFocusRect
    // needs them sorted.
    RECT r = {std::min(bandStart_.x, bandRect_.right), std::min(bandStart_.y, bandRect_.bottom),
              std::max(bandStart_.x, bandRect_.right), std::max(bandStart_.y, bandRect_.bottom)};
    (void)thick;
    DrawFocusRect(dc, &r);
    bandShown_ = r;
    bandDrawn_ = true;
}

// Moves do something only while the button is down and this view holds the capture. The first move
// after a press already starts a page drag; movePages sorts out drags that change nothing.
void CTvrviewView::onMouseMove(int x, int y, WPARAM keys) {
    if (!hasDocument()) return;
    if (notesView_ && notes_ && notes_->pressedNote) {
        if ((keys & MK_LBUTTON) && GetCapture() == hwnd()) notes_->dragNote(x, y);
        return;
    }
    if ((keys & MK_LBUTTON) && GetCapture() == hwnd()) {
        if (anySelected) {
            if (!draggingPages_) {
                draggingPages_ = true;
                if (!dragCursor_) dragCursor_ = LoadCursor(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDC_NOTE_PLACE));
                savedCursor_ = SetCursor(dragCursor_ ? dragCursor_ : LoadCursor(nullptr, IDC_SIZEALL));
            }
            bandRect_.left = x;
            bandRect_.top = y;
        } else {
            drawingBand_ = true;
            bandRect_ = {bandStart_.x, bandStart_.y, x, y};
            drawBandFrame();
        }
    } else {
        bandRect_.left = -1;
    }
}

// Ends what onLButtonDown and onMouseMove began: a pressed note, a band or a page drag.
// pressedNote decides, not the note now under the pointer.
void CTvrviewView::onLButtonUp(int x, int y) {
    if (!hasDocument()) return;
    int note = 0;
    hitTestPage(x, y, &note);
    if (notesView_ && notes_ && notes_->pressedNote) {
        int pressed = notes_->pressedNote;
        notes_->pressedNote = 0;
        try {
            qm::pdf::Annot a(&app().document().document()->objects, pressed);
            a.rights = &app().document();
            // The note is opened after a drag as well as after a simple click, unless its popup is
            // already open. A note without a popup is left alone.
            if (a.popupValue) {
                qm::pdf::Tok* open = a.popupValue->get("/Open");
                bool isOpen = open && open->type == qm::pdf::T_BOOL && open->intValue;
                if (!isOpen) noteedit::setOpen(a, true);
            }
        } catch (const std::exception& e) {
            debugOut((std::string("tvrview: note - ") + e.what() + "\n").c_str());
        }
        ReleaseCapture();
        repaint();
        return;
    }
    if (drawingBand_) {
        // The frame is removed by drawing it once more, and bandDrawn_ is cleared so that no later
        // call inverts a frame that is gone.
        if (bandDrawn_) {
            HDC dc = GetDC(hwnd());
            ScopedWindowDC held(hwnd(), dc);
            DrawFocusRect(dc, &bandShown_);
            bandDrawn_ = false;
        }
        RECT band = {bandStart_.x, bandStart_.y, x, y};
        // The band's pages replace the former selection. An empty band result leaves nothing
        // selected.
        selection = pagesInBand(band);
        recomputeAnySelected();
        drawingBand_ = false;
    } else if (draggingPages_) {
        movePages(x, y);
        draggingPages_ = false;
    }
    repaint();
    ReleaseCapture();
    if (savedCursor_) {
        SetCursor(savedCursor_);
        savedCursor_ = nullptr;
    }
}

// Asks the user, then moves the selected pages to the drop point. The owner is told only if the
// document reports the move as done.
void CTvrviewView::movePages(int x, int y) {
    int t = hitTestPage(x, y);
    qm::pdf::Pdf& doc = app().document();
    if (t < 0 || doc.getPageCount() < 2) return;
    // On the left half of a page the drop goes before it, that is, after the page in front.
    // Dropped on the left half of index 4, t becomes 3 and the message names page 4, counted from
    // 1.
    if (t > 0 && size_t(t) < pages_.size() && hitPageX_ - pages_[size_t(t)].offsetX < pages_[size_t(t)].width / 2) --t;
    TString list;
    int count = 0, only = -1;
    for (size_t i = 0; i < selection.size(); ++i)
        if (selection[i]) {
            if (!list.empty()) list += TEXT(", ");
            list += decimalText<TCHAR>(int(i) + 1);
            ++count;
            only = int(i);
        }
    if (count == 0) return;
    TString caption = loadResourceString(IDS_MOVE_PAGES);
    // wsprintf writes at most 1024 characters, so a very long page list is cut short in the
    // message. The move itself goes by the selection, not by this text.
    TCHAR text[1200];
    int position;
    if (t == 0 && x < 40) {
        if (count == 1 && only == 0) return;
        wsprintf(text, loadResourceString(IDS_MOVE_TO_START).c_str(), list.c_str());
        // position is the index of the page to insert after; -1 stands for the start of the
        // document.
        position = -1;
    } else {
        // A single page dropped after itself or after the page already in front of it would not
        // move, so no question is asked. This also catches small accidental drags.
        if (count == 1 && (only == t || only == t + 1)) return;
        wsprintf(text, loadResourceString(IDS_MOVE_AFTER).c_str(), list.c_str(), t + 1);
        position = t;
    }
    // With automationMode set no message box appears, and the pages are not moved.
    if (app().automationMode) return;
    if (MessageBox(hwnd(), text, caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (doc.movePages(selection, position) && owner) owner->pagesMoved();
}

void CTvrviewView::onRButtonUp(int x, int y) {
    if (!hasDocument()) return;
    int note = 0;
    hitTestPage(x, y, &note);
    if (!notesView_ || !notes_ || !note || !owner || !owner->editorWindow()) return;
    // Set before the menu opens: its commands come back to this window as WM_COMMAND, and
    // processMessage applies them to selectedNote.
    notes_->selectedNote = note;
    HMENU menu = LoadMenu(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDR_NOTE_MENU));
    if (!menu) return;
    POINT p;
    GetCursorPos(&p);
    TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd(), nullptr);
    DestroyMenu(menu);
}

// --- scrolling -------------------------------------------------------------

void CTvrviewView::onScroll(int bar, UINT code) {
    // Serves both bars; the vertical codes have the same values as the horizontal ones. Steps and
    // positions are in layout units.
    int& pos = bar == SB_VERT ? scrollY_ : scrollX_;
    int max = bar == SB_VERT ? maxY_ : maxX_, page = bar == SB_VERT ? pageY_ : pageX_;
    int next = pos;
    switch (code) {
    case SB_LINEUP: next -= lineSize_; break;
    case SB_LINEDOWN: next += lineSize_; break;
    case SB_PAGEUP: next -= page; break;
    case SB_PAGEDOWN: next += page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        // The tracking position is asked from the bar, since the message itself carries only 16
        // bits.
        SCROLLINFO si = {sizeof si, SIF_TRACKPOS};
        GetScrollInfo(hwnd(), bar, &si);
        next = si.nTrackPos;
        break;
    }
    case SB_TOP: next = 0; break;
    case SB_BOTTOM: next = std::max(0, max); break;
    default: return;
    }
    // Applied to each code, so SB_BOTTOM ends at the last reachable position and not at the
    // range's end.
    int limit = std::max(0, max - page + 1);
    pos = std::max(0, std::min(next, limit));
    moveBarsLater();
    InvalidateRect(hwnd(), nullptr, TRUE);
}

// Turns wheel movement into scroll steps. One notch of -120 with three lines gives 360 / 120 = 3
// steps of SB_LINEDOWN; a wheelLines_ of -1 gives one page per notch.
void CTvrviewView::onMouseWheel(int delta) {
    wheelRemainder_ += delta;
    int amount = std::abs(wheelRemainder_) * (wheelLines_ == -1 ? 1 : wheelLines_);
    // Windows takes WS_VSCROLL off the window when the whole height fits, and then the wheel
    // scrolls sideways.
    bool vertical = (GetWindowLong(hwnd(), GWL_STYLE) & WS_VSCROLL) != 0;
    UINT code = wheelRemainder_ < 0 ? (wheelLines_ == -1 ? SB_PAGEDOWN : SB_LINEDOWN)
                                    : (wheelLines_ == -1 ? SB_PAGEUP : SB_LINEUP);
    for (int i = 0; i < amount / WHEEL_DELTA; ++i) {
        onScroll(vertical ? SB_VERT : SB_HORZ, code);
        // Painted after each step, so the steps are seen one by one and not joined into a single
        // jump.
        UpdateWindow(hwnd());
    }
    wheelRemainder_ %= WHEEL_DELTA;
}

// -1 marks scrolling by whole pages. If the wheel window looked up below exists, its answer
// replaces the system setting.
void CTvrviewView::readWheelLines() {
    UINT lines = 1;
    if (SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &lines, 0))
        wheelLines_ = lines == WHEEL_PAGESCROLL ? -1 : int(lines);
    if (HWND wheel = FindWindow(TEXT("MouseZ"), TEXT("Magellan MSWHEEL"))) {
        UINT message = RegisterWindowMessage(TEXT("MSH_SCROLL_LINES_MSG"));
        if (message) wheelLines_ = int(SendMessage(wheel, message, 0, 0));
    }
}

// Returns true when the message is dealt with, with its answer in result, and false to leave it to
// further handling. Cases that return false may still have done work, as WM_DESTROY and
// WM_SETTINGCHANGE do.
bool CTvrviewView::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    result = 0;
    switch (message) {
    case WM_CREATE: return true;
    case WM_DESTROY:
        if (notes_) notes_->closeAllWindows();
        return false;
    case WM_SIZE: onSize(LOWORD(lp), HIWORD(lp)); return true;
    case WM_SETFOCUS:
        if (focusListener) focusListener->focusReceived(hwnd());
        // When a view without notes gets the focus, the main view's note is deselected, so note
        // commands no longer act on it.
        if (!notesView_ && mainView && mainView->notes()) mainView->notes()->selectedNote = 0;
        return true;
    case WM_PAINT: onPaint(); return true;
    // Reported as erased, because onPaint fills the background in its buffer; erasing here would
    // flicker.
    case WM_ERASEBKGND: result = 1; return true;
    case WM_KEYDOWN: return true;
    case WM_COMMAND:
        if (notes_ && (LOWORD(wp) == ID_NOTE_PROPERTIES || LOWORD(wp) == ID_NOTE_MENU_DELETE)) {
            int note = notes_->selectedNote;
            if (!note) return true;
            if (LOWORD(wp) == ID_NOTE_PROPERTIES) {
                NoteProperties dialog(&app().document(), note);
                dialog.doModal(GetActiveWindow() ? GetActiveWindow() : hwnd());
                // A window already open for this note is refreshed whether or not the dialog
                // changed anything.
                if (CNoteDlg* w = notes_->windowOf(note)) w->refresh();
                if (dialog.changed) {
                    if (target_) target_->pdfCache.bind(target_->document);
                    if (owner) owner->documentChanged();
                }
            } else if (notes_->deleteNote(note)) {
                if (owner) owner->documentChanged();
            }
            repaint();
            return true;
        }
        return false;
    // The signed macros matter: under capture the pointer can be left of or above the window,
    // where coordinates are negative.
    case WM_MOUSEMOVE: onMouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp); return true;
    case WM_LBUTTONDOWN: onLButtonDown(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp); return true;
    case WM_LBUTTONUP: onLButtonUp(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return true;
    case WM_LBUTTONDBLCLK:
        // A double click changes no selection; the hit test just updates currentPage_.
        if (hasDocument()) hitTestPage(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        return true;
    case WM_RBUTTONDOWN:
        if (hasDocument()) {
            int note = 0;
            hitTestPage(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), &note);
            // The note is selected on the press, so its mark is visible before the menu opens on
            // release.
            if (notes_ && note) notes_->selectedNote = note;
            setAllSelected(false);
            repaint();
        }
        return true;
    case WM_RBUTTONUP: onRButtonUp(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return true;
    case WM_HSCROLL: onScroll(SB_HORZ, LOWORD(wp)); return true;
    case WM_VSCROLL: onScroll(SB_VERT, LOWORD(wp)); return true;
    case WM_MOUSEWHEEL: onMouseWheel(GET_WHEEL_DELTA_WPARAM(wp)); return true;
    case WM_SETTINGCHANGE: readWheelLines(); return false;
    case kMoveBarsMessage: moveBars(); return true;
    }
    return false;
}

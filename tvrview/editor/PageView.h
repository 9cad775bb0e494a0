// The editor's page view: the document's pages laid out in rows, drawn by
// the page library into an off-screen buffer, selected by clicks and a
// rubber band, moved by dragging; the main view also shows and edits the
// sticky notes. The same class serves the thumbnail pane.
#pragma once

#undef small
#include "DrawPdf.h"
#include "Gfx.h"

#include "Handles.h"
#include "Window.h"

#include <memory>
#include <vector>

class AnnotationDrawer;

// Told when a view or the bookmarks tree gets the focus.
class SetFocusEventListener {
public:
    virtual ~SetFocusEventListener() = default;
    virtual void focusReceived(HWND window) = 0;
};

// What a view asks of the frame it is in.
class PageViewOwner {
public:
    virtual ~PageViewOwner() = default;
    // A click selected one page of the thumbnail view.
    virtual void thumbnailClicked(int page) = 0;
    // The pages were moved by dragging: both views take the document again.
    virtual void pagesMoved() = 0;
    // The document changed (a note placed, moved or edited).
    virtual void documentChanged() = 0;
    // Whether the editor window exists (the note menu needs it).
    virtual HWND editorWindow() = 0;
};

class CTvrviewView : public Window {
public:
    struct PageRecord {
        double width = 0, height = 0;  // as displayed: 90 and 270 degrees swapped
        int rotation = 0;
        double offsetX = 0, offsetY = 0;  // lower left of the page box
    };
    struct VisiblePage {
        int index;
        double x, y, width, height;
        int rotation;
    };

    CTvrviewView();
    ~CTvrviewView() override;

    HWND createView(HWND parent, bool notesView);

    // `target` null keeps the one the view has. A negative spacing is the
    // default: 20, or 20 / zoom when zoom <= 0.2.
    void setDocument(qm::render::DrawPdf* target, double zoom, int pagesPerRow, bool pageNumbers, const char* viewName,
                     double spacing);
    void dropTarget();
    void layoutPages();
    void setZoom(double zoom);
    void scrollToPage(int index);
    // Page under the client point (-1 none) and the annotation there (0 none).
    int hitTestPage(int x, int y, int* annotation = nullptr);
    std::vector<unsigned char> pagesInBand(const RECT& band);
    void setAllSelected(bool value);

    // The page point of the last hit test (page units, y up, in the page's
    // own space).
    double hitPageX() const { return hitPageX_; }
    double hitPageY() const { return hitPageY_; }
    int currentPage() const { return currentPage_; }
    double zoom() const { return zoom_; }
    double spacing() const { return spacing_; }
    int pagesPerRow() const { return perRow_; }
    int scrollX() const { return scrollX_; }
    int scrollY() const { return scrollY_; }
    int scrollMaxY() const { return maxY_; }
    double layoutHeight() const { return layoutHeight_; }
    const std::vector<PageRecord>& pages() const { return pages_; }
    // Where page i lies in the layout (page units), from the last layout.
    bool pageLayoutRect(int index, double* x, double* y) const;
    // Page i's rectangle in client pixels now.
    RECT pageClientRect(int index) const;
    bool notesView() const { return notesView_; }
    AnnotationDrawer* notes() { return notes_.get(); }
    qm::render::DrawPdf* target() const { return target_; }

    std::vector<unsigned char> selection;
    bool anySelected = false;
    SetFocusEventListener* focusListener = nullptr;
    PageViewOwner* owner = nullptr;
    // The other view (the thumbnail view clears the main view's selected note).
    CTvrviewView* mainView = nullptr;
    // Repaints made (tests and benchmarks wait on them).
    volatile LONG paints = 0;

    void scrollTo(int x, int y);
    void repaint();
    // The pages' content changed without a new layout (a note edited): the
    // kept thumbnails are drawn again.
    void pagesChanged();
    // Pages drawn by the page library since the view was made (a kept
    // thumbnail copied into the buffer is not drawn again).
    long pagesDrawn() const { return pagesDrawn_; }

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void onSize(int width, int height);
    void setScrollRanges();
    void onPaint();
    // The paint pass: draws into the device the pages that meet `paint`
    // (client pixels; null: all of the view), or only tests in hit-test mode.
    void paintPass(const RECT* paint = nullptr);
    void drawPage(const VisiblePage& page);
    // The thumbnail view's road: the page drawn once into an image of its
    // own, copied into the buffer at whole pixels after that.
    void drawKeptPage(const VisiblePage& page, const RECT& paint, double* left, double* top);
    void dropImages();
    void drawFrameAndNumber(const VisiblePage& page, double left, double top);
    void testPage(const VisiblePage& page);
    void drawPageNotes(const VisiblePage& page);
    void onLButtonDown(int x, int y, WPARAM keys);
    void onMouseMove(int x, int y, WPARAM keys);
    void onLButtonUp(int x, int y);
    void onRButtonUp(int x, int y);
    void movePages(int x, int y);
    void onScroll(int bar, UINT code);
    void moveBarsLater();
    void moveBars();
    void onMouseWheel(int delta);
    void readWheelLines();
    void drawBandFrame();
    void recomputeAnySelected();
    bool hasDocument() const;

    qm::render::DrawPdf* target_ = nullptr;
    qm::render::Gfx gfx_;
    // The off-screen pixels: a DIB section the device draws into and the
    // paint copies with one BitBlt.
    bool makeBuffer(int width, int height);
    ScopedGdiObj<HBITMAP> dib_;
    ScopedCreatedDC memoryDc_;
    HGDIOBJ oldBitmap_ = nullptr;
    unsigned char* pixels_ = nullptr;
    int bufferW_ = 0, bufferH_ = 0;
    int stride_ = 0;
    std::unique_ptr<AnnotationDrawer> notes_;
    bool notesView_ = false;

    // Thumbnails are small and change only with the document: each page is
    // drawn once at the view's zoom (at the fraction of a pixel where its
    // layout places it) and copied at whole pixels on every paint after.
    struct PageImage {
        std::vector<unsigned char> pixels;  // BGR rows, top first, as the buffer
        int width = 0, height = 0, stride = 0;
        double zoom = 0;
    };
    bool keepImages_ = false;
    std::vector<PageImage> images_;
    size_t imageBytes_ = 0;
    qm::render::Gfx imageGfx_;
    long pagesDrawn_ = 0;
    bool barsPending_ = false;

    double zoom_ = 0, deviceScale_ = 1.0;
    int perRow_ = 2;
    double spacing_ = 20;
    bool pageNumbers_ = false;
    std::vector<PageRecord> pages_;
    std::vector<double> rowTops_;  // layout y of each row's top
    double layoutWidth_ = 0, layoutHeight_ = 0, largestW_ = 0, largestH_ = 0;
    int clientW_ = 0, clientH_ = 0;
    int scrollX_ = 0, scrollY_ = 0, maxX_ = 0, maxY_ = 0, pageX_ = 0, pageY_ = 0;
    bool sizing_ = false;

    std::vector<unsigned char> band_;
    int currentPage_ = -1;
    bool hitTestMode_ = false;
    bool bandTest_ = false;
    POINT hitPoint_ = {0, 0};
    int hitPage_ = -1;
    double hitDistance_ = 0;
    double hitPageX_ = 0, hitPageY_ = 0;
    int hitAnnotation_ = 0;
    RECT bandRect_ = {-1, 0, 0, 0};
    RECT bandTestRect_ = {0, 0, 0, 0};
    POINT bandStart_ = {0, 0};
    bool bandDrawn_ = false;
    RECT bandShown_ = {0, 0, 0, 0};
    bool draggingPages_ = false, drawingBand_ = false;
    bool layoutChanged_ = false;
    bool firstPaint_ = true;
    int lineSize_ = 30;
    int wheelLines_ = 1;
    int wheelRemainder_ = 0;
    HCURSOR dragCursor_ = nullptr;
    HCURSOR savedCursor_ = nullptr;
};

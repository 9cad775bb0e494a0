// Sticky notes on the editor's main page view: the annotation drawer (draws
// and hit-tests a page's annotations, opens and closes the note windows of
// open popups and stores what they changed), the note mouse handler
// (placing and dragging), the edits of a note's values, the note window
// and the note properties dialog.
#pragma once

#include "Dialog.h"
#include "Handles.h"
#include "TString.h"
#include "Window.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::pdf {
class Annot;
class Pdf;
class PdfMem;
}  // namespace qm::pdf
namespace qm::render {
class DrawPdf;
}

class CTvrviewView;
class CNoteDlg;
struct NoteChildren;

// --- the edits of a note's values (each after the right to annotate) ------
namespace noteedit {
// /Open of the note's popup, when it has one.
void setOpen(qm::pdf::Annot& note, bool open);
// /Rect moved by dx right and dy down (points).
void moveBy(qm::pdf::Annot& note, double dx, double dy);
// /Contents as a text string; /RC goes.
void setContents(qm::pdf::Annot& note, const std::u16string& text);
// /M now.
void touch(qm::pdf::Annot& note);
void setAuthor(qm::pdf::Annot& note, const std::u16string& text);
void setSubject(qm::pdf::Annot& note, const std::u16string& text);
// /Name, the icon name with its "/".
void setName(qm::pdf::Annot& note, const char* name);
}  // namespace noteedit

// True when the object exists and its /Subtype is the name ("/Text").
bool isAnnotationSubtype(qm::pdf::PdfMem* document, int number, const char* subtype);

// PDF dates ("D:YYYYMMDDHHmmSSOHH'mm'") as time values; false when the text
// is no date.
bool pdfDateToTime(const char* text, time_t* out);
// "%a %d %b %Y, %I:%M:%S %p" of the local time, or empty text.
TString formatNoteDate(const char* text);

class NoteDlgHandler {
public:
    virtual ~NoteDlgHandler() = default;
    virtual void noteWindowClosed(CNoteDlg* window) = 0;
};

class AnnotationMouseHandler {
public:
    virtual ~AnnotationMouseHandler() = default;
    // In view pixels: a new note on the page under the point.
    void placeNote(int x, int y);
    // True when the pressed note was moved by the movement since the last position.
    bool dragNote(int x, int y);

    CTvrviewView* view = nullptr;
    bool placing = false;
    int pressedNote = 0;
    int pressedPage = -1;
    POINT last = {0, 0};
    bool busy = false;
    // The note chosen by a click or the right button, 0 when none.
    int selectedNote = 0;
};

class AnnotationDrawer : public AnnotationMouseHandler, public NoteDlgHandler {
public:
    ~AnnotationDrawer() override;

    // The pass over one page: its index, pixels per point, height in points,
    // its top left in client pixels, the lower left of its box.
    void beginPage(qm::render::DrawPdf* target, int page, double scale, double height, double left, double top,
                   double boxX, double boxY);
    // Draws (or in hit-test mode tests) annotation n of the page.
    void drawAnnotation(int n);
    void noteWindowClosed(CNoteDlg* window) override;
    RECT popupToClient(const qm::pdf::Annot& note) const;

    // Every open note window closed (their changes stored).
    void closeAllWindows();
    // The windows of notes on pages that are not in `visible` closed.
    void closeWindowsNotOn(const std::vector<int>& visiblePages);
    CNoteDlg* windowOf(int note) const;
    int openWindows() const { return static_cast<int>(windows_.size()); }
    // The note removed (its window first, so its text is stored).
    bool deleteNote(int note);

    bool hitTestMode = false;
    double hitX = 0, hitY = 0;  // page units
    int hitAnnotation = 0;

private:
    struct Open {
        CNoteDlg* window;
        int page;
    };
    qm::render::DrawPdf* target_ = nullptr;
    int page_ = -1;
    double scale_ = 1, height_ = 0, left_ = 0, top_ = 0, boxX_ = 0, boxY_ = 0;
    std::map<int, Open> windows_;
};

// The current-note-editor slot: the note editor with the focus.
extern HWND currentNoteEditor;

class CNoteDlg : public Dialog {
public:
    CNoteDlg(NoteDlgHandler* handler, int note, const std::u16string& text, const RECT& clientRect);
    ~CNoteDlg() override;

    void setColor(COLORREF colour);
    void refresh();
    std::u16string text() const;
    int note() const { return note_; }
    bool closedByUser() const { return closedByUser_; }
    RECT placedRect() const { return placed_; }
    const std::u16string& openedText() const { return opened_; }
    // The client rectangle it was placed at.
    RECT clientRect() const { return clientRect_; }
    // Its page's top left in client pixels and the page's scale and height,
    // for storing a moved window.
    double left = 0, top = 0, scale = 1, pageHeight = 0, boxX = 0, boxY = 0;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    BOOL onInitDialog() override;
    void onFinalMessage() override;
    void onOk() override {}
    void onCancel() override {}

private:
    int zoneAt(int x, int y) const;
    void layoutChildren(int w, int h);
    void openProperties();

    std::unique_ptr<NoteChildren> children_;
    NoteDlgHandler* handler_;
    int note_;
    std::u16string opened_;
    RECT clientRect_;
    RECT placed_ = {0, 0, 0, 0};
    bool closedByUser_ = false;
    COLORREF colour_ = 0xCCFFFF;
    ScopedGdiObj<HBRUSH> brush_;
    ScopedGdiObj<HBITMAP> icon_, close_;
    HWND iconWindow_ = nullptr, closeWindow_ = nullptr;
    int frame_ = 4, titleHeight_ = 16, dateHeight_ = 14;
};

class NoteProperties : public Dialog {
public:
    NoteProperties(qm::pdf::Pdf* document, int note);
    // True when OK changed something.
    bool changed = false;

protected:
    BOOL onInitDialog() override;
    void onOk() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    qm::pdf::Pdf* document_;
    int note_;
    COLORREF opened_ = COLORREF(-1), chosen_ = COLORREF(-1);
    TString author_, subject_;
    std::string iconName_ = "/Note";
};

// The PostScript-to-PDF converter of one handle: a PostScript interpreter
// whose graphics operators write PDF content-stream text instead of
// rendering, and the converter's own graphics-state stack.
#pragma once

#include "GraphicsState.h"
#include "Interpreter.h"
#include "PdfObjectList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Imager;
class MakepatternOperator;

class Postscript2Pdf : private RootSource {
public:
    // A tag that a live converter carries, so the exports can tell a
    // converter from a foreign pointer.
    static constexpr uint32_t kTag = 0x54565250;  // "TVRP"

    explicit Postscript2Pdf(const Matrix& pageMatrix);
    ~Postscript2Pdf();
    Postscript2Pdf(const Postscript2Pdf&) = delete;
    Postscript2Pdf& operator=(const Postscript2Pdf&) = delete;

    // Runs the bytes; false after an error, whose text errorText() keeps.
    bool convert(const char* bytes, size_t length);
    // A new page: the matrix, one fresh state, both flags cleared. A page
    // that ended inside a string or procedure is cut off there (an error).
    void startPage(const Matrix& pageMatrix);
    void startPage();

    GraphicsState& currentState() { return *states_.back(); }
    const std::string& contentText() const { return content_; }
    const std::string& errorText() const { return error_; }
    // Also written to the debugger output.
    void setErrorText(std::string text) { fail(std::move(text)); }
    const Matrix& pageMatrix() const { return pageMatrix_; }
    // Moves at every page start.
    uint64_t pageSerial() const { return pageSerial_; }
    Interpreter& interpreter() { return *interpreter_; }
    size_t stateDepth() const { return states_.size(); }

    // --- the graphics-state stack --------------------------------------------
    void pushDefaultGraphicsState();
    void pushGraphicsStateCopy();
    // Deletes the top state; the last one is replaced by a fresh state.
    void popGraphicsState();
    // gsave and grestore; grestore with no gsave of its own open writes no "Q".
    void gsave();
    void grestore();
    // save and restore: they also keep the converter's state, so that after a
    // restore its matrix, colour and current point agree with the PDF side.
    PostscriptObject* save();
    void restore(const PostscriptObject* save);

    // A tiling pattern's painting procedure draws from a state of its own,
    // in the pattern's space; its end closes what it left open ("Q " each,
    // when `write`) and takes that state away. False when a page start took
    // it already.
    void pushPatternState(const Matrix& ctm);
    bool popPatternState(bool write);

    // --- content text ----------------------------------------------------------
    size_t contentLength() const { return content_.size(); }
    // Takes the text from `from` on out of the content text.
    std::string cutContent(size_t from);
    void append(const char* text) { content_ += text; }
    void append(const std::string& text) { content_ += text; }
    // formatPdfNumber; a number that is not finite is an error and never
    // reaches the text.
    void appendNumber(double x);
    void writeMatrix(const Matrix& m, const char* op);
    // The current point, then op and a line feed; "m" opens the path.
    void writePathPoint(const char* op);
    void writeCurve(double x1, double y1, double x2, double y2, double x3, double y3);
    // closepath's "h ".
    void writeClosepath();
    void flushPendingMoveto();
    // Before a line or curve: the pending moveto, or an "m" at the current
    // point when there is no path to continue.
    void startSegment();
    // A painting operator: the path, if PDF no longer has it, then op; the
    // path ends.
    void paint(const char* op);
    // Clears the pending moveto and the path (newpath); a path the PDF side
    // still holds is ended with "n" before the next path or painting.
    void endPath();
    // "W n " or "W* n " after the path (written again first when a painting
    // inside gsave..grestore consumed it on the PDF side).
    void insertClip(const char* text);
    // Ends a path the PDF side holds unpainted ("n"), so that text that
    // paints on its own (rectfill, rectstroke) starts from none; the state's
    // path is written again where it is used next.
    void endPdfPath();
    // Makes the PDF side hold the state's path: another path it still holds
    // is ended with "n", a path it consumed is written again.
    void syncPdfPath();
    // The path the PDF side holds and the pending moveto, set aside while a
    // pattern draws a content of its own, then given back.
    struct PdfPathState {
        uint64_t id;
        size_t length;
        bool pendingMoveto;
    };
    PdfPathState takePdfPathState();
    void restorePdfPathState(const PdfPathState& state);

    PdfObjectList* objectList;
    int32_t inlineImageLimit = 4000;
    bool pendingMoveto = false;
    bool forceInline = false;

private:
    void registerOperators();
    bool fail(std::string text);
    // What the converter holds of the interpreter's values, for reclamation:
    // the pattern dictionaries of its records, the images and the pattern in
    // progress.
    void visitRoots(ReferenceVisitor& visit) const override;
    void dropUnfinishedPage();
    // Appends a piece of path text to the content and to the state's path.
    void addPathText(const std::string& piece);

    uint32_t tag_ = kTag;
    std::vector<std::unique_ptr<GraphicsState>> states_;
    Matrix pageMatrix_;
    std::unique_ptr<Interpreter> interpreter_;
    std::string error_;
    std::string content_;
    // Saves still open, oldest first, each counted.
    struct OpenSave {
        PostscriptObject* save;
        bool onThisPage;
    };
    std::vector<OpenSave> saves_;
    // The path the PDF side holds unpainted: its id and length, 0 for none.
    uint64_t pdfPathId_ = 0;
    size_t pdfPathLength_ = 0;
    uint64_t nextPathId_ = 1;
    uint64_t pageSerial_ = 0;
    // A restore ran during the current call: what the page made since its
    // save is given back after the call.
    bool restored_ = false;
    // The operators whose state outlives a call (counted here too, so a
    // program that replaces them in systemdict cannot free them).
    std::vector<NameObject*> heldOperators_;
    std::vector<Imager*> imagers_;
    MakepatternOperator* makepattern_ = nullptr;

    friend class ConverterHandles;
};

// The back pointer every graphics operator holds.
class Postscript2PdfObject {
public:
    explicit Postscript2PdfObject(Postscript2Pdf* converter) : converter(converter) {}

protected:
    Postscript2Pdf* converter;
};

// A graphics operator: a NameObject subclass with the back pointer.
#define PS_DECLARE_GRAPHICS_OPERATOR(Class, text)                                                     \
    class Class : public NameObject, public Postscript2PdfObject {                                   \
    public:                                                                                          \
        explicit Class(Postscript2Pdf* c) : NameObject(text), Postscript2PdfObject(c) { isOperator = true; } \
        void execute(Interpreter& interpreter) override;                                             \
    }

// Errors of the converter's operators carry the unit Postscript2Pdf.
[[noreturn]] void converterError(int line, const char* message);

// Pops n operands, the last one on top, and gives their values in
// PostScript order ("Unsupported number type" for a non-number).
void popNumbers(Interpreter& in, int n, double* out);

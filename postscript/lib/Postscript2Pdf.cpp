#include "Postscript2Pdf.h"

#include "DebugOutput.h"
#include "Ex.h"
#include "Format.h"
#include "ImageOperators.h"
#include "NumberUtils.h"
#include "PathOperators.h"
#include "PatternOperators.h"
#include "StateOperators.h"
#include "TransformOperators.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>

void converterError(int line, const char* message) { throw Ex("Postscript2Pdf.cpp", line, message); }

void popNumbers(Interpreter& in, int n, double* out) {
    // Every operand is taken before any is read, and each is given back
    // (deleted when nothing else counts it) also when one is not a number.
    PostscriptObject* held[12];
    int taken = 0;
    try {
        for (; taken < n; ++taken) {
            held[taken] = in.operandStack.pop();
            ++held[taken]->refCount;
        }
        for (int i = 0; i < n; ++i) out[i] = numberValue(held[n - 1 - i]);
    } catch (...) {
        for (int i = 0; i < taken; ++i) releaseObject(held[i]);
        throw;
    }
    for (int i = 0; i < n; ++i) releaseObject(held[i]);
}

Postscript2Pdf::Postscript2Pdf(const Matrix& pageMatrix)
    : objectList(&processPdfObjectList()), pageMatrix_(pageMatrix) {
    startPage();
    interpreter_.reset(new Interpreter());
    interpreter_->addRootSource(this);
    registerOperators();
    interpreter_->runProcsets();
    objectList->openOwner(this);
}

Postscript2Pdf::~Postscript2Pdf() {
    tag_ = 0;
    try {
        // The records outlive the converter; what they refer to inside the
        // interpreter is given back now, while it still exists.
        objectList->closeOwner(this, [](PostscriptObject* object) { releaseObject(object); });
        for (OpenSave& s : saves_) releaseObject(s.save);
        saves_.clear();
        for (Imager* imager : imagers_) imager->reset();
        if (makepattern_) makepattern_->abandon();
        interpreter_.reset();
        for (NameObject* op : heldOperators_) releaseObject(op);
    } catch (...) {
    }
}

void Postscript2Pdf::registerOperators() {
    Interpreter& in = *interpreter_;
    Postscript2Pdf* c = this;
    ImageOperator* image = new ImageOperator(c);
    ColorimageOperator* colorimage = new ColorimageOperator(c);
    ImagemaskOperator* imagemask = new ImagemaskOperator(c);
    makepattern_ = new MakepatternOperator(c);
    imagers_ = {image, colorimage, imagemask};
    heldOperators_ = {image, colorimage, imagemask, makepattern_};
    for (NameObject* op : heldOperators_) ++op->refCount;
    in.registerOperator(new SetscreenOperator(c));
    in.registerOperator(new SetcolorscreenOperator(c));
    in.registerOperator(new SethalftoneOperator(c));
    in.registerOperator(new CurrenthalftoneOperator(c));
    in.registerOperator(new GsaveOperator(c));
    in.registerOperator(new InitclipOperator(c));
    in.registerOperator(new EoclipOperator(c));
    in.registerOperator(new ClipOperator(c));
    in.registerOperator(new ClippathOperator(c));
    in.registerOperator(new RectclipOperator(c));
    in.registerOperator(new RectfillOperator(c));
    in.registerOperator(new RectstrokeOperator(c));
    in.registerOperator(new SetrgbcolorOperator(c));
    in.registerOperator(new SethsbcolorOperator(c));
    in.registerOperator(new SetcmykcolorOperator(c));
    in.registerOperator(new SetgrayOperator(c));
    in.registerOperator(new CurrentrgbcolorOperator(c));
    in.registerOperator(new CurrenthsbcolorOperator(c));
    in.registerOperator(new CurrentcmykcolorOperator(c));
    in.registerOperator(new CurrentgrayOperator(c));
    in.registerOperator(new StrokeOperator(c));
    in.registerOperator(new NewpathOperator(c));
    in.registerOperator(new FillOperator(c));
    in.registerOperator(new EofillOperator(c));
    in.registerOperator(new MovetoOperator(c));
    in.registerOperator(new RmovetoOperator(c));
    in.registerOperator(new LinetoOperator(c));
    in.registerOperator(new RlinetoOperator(c));
    in.registerOperator(new CurvetoOperator(c));
    in.registerOperator(new RcurvetoOperator(c));
    in.registerOperator(new ArcOperator(c));
    in.registerOperator(new ArcnOperator(c));
    in.registerOperator(new ArctOperator(c));
    in.registerOperator(new ArctoOperator(c));
    in.registerOperator(new CurrentpointOperator(c));
    in.registerOperator(new ClosepathOperator(c));
    in.registerOperator(new TranslateOperator(c));
    in.registerOperator(new TransformOperator(c));
    in.registerOperator(new ItransformOperator(c));
    in.registerOperator(new IdtransformOperator(c));
    in.registerOperator(new DtransformOperator(c));
    in.registerOperator(new RotateOperator(c));
    in.registerOperator(new ConcatOperator(c));
    in.registerOperator(new CurrentmatrixOperator(c));
    in.registerOperator(new ScaleOperator(c));
    in.registerOperator(new GrestoreOperator(c));
    in.registerOperator(new FindfontOperator(c));
    in.registerOperator(new ScalefontOperator(c));
    in.registerOperator(new SetfontOperator(c));
    in.registerOperator(new FontDirectoryOperator(c));
    in.registerOperator(new GlobalFontDirectoryOperator(c));
    in.registerOperator(new ShowOperator(c));
    in.registerOperator(new StringwidthOperator(c));
    in.registerOperator(new SetlinewidthOperator(c));
    in.registerOperator(new SetlinecapOperator(c));
    in.registerOperator(new SetlinejoinOperator(c));
    in.registerOperator(new SetmiterlimitOperator(c));
    in.registerOperator(new SetdashOperator(c));
    in.registerOperator(new CurrentlinewidthOperator(c));
    in.registerOperator(new SetstrokeadjustOperator(c));
    in.registerOperator(new CurrentstrokeadjustOperator(c));
    in.registerOperator(new SetmatrixOperator(c));
    in.registerOperator(new DefaultmatrixOperator(c));
    in.registerOperator(new ShowpageOperator(c));
    in.registerOperator(imagemask);
    in.registerOperator(new SettransferOperator(c));
    in.registerOperator(new CurrenttransferOperator(c));
    in.registerOperator(new SetcolortransferOperator(c));
    in.registerOperator(new CurrentcolortransferOperator(c));
    in.registerOperator(new SetflatOperator(c));
    in.registerOperator(new CurrentflatOperator(c));
    in.registerOperator(colorimage);
    in.registerOperator(image);
    in.registerOperator(new SetoverprintOperator(c));
    in.registerOperator(new CurrentoverprintOperator(c));
    in.registerOperator(new SaveOperator(c));
    in.registerOperator(new RestoreOperator(c));
    in.registerOperator(makepattern_);
    in.registerOperator(new SetpatternOperator(c));
    in.registerOperator(new CurrentfontOperator(c));
    in.registerOperator(new PrintOperator(c));
    in.registerOperator(new SetcolorspaceOperator(c));
}

bool Postscript2Pdf::fail(std::string text) {
    error_ = std::move(text);
    debugOut(error_.c_str());
    return false;
}

void Postscript2Pdf::visitRoots(ReferenceVisitor& visit) const {
    for (const PostscriptObject* dict : objectList->patternsOf(this)) visit(dict);
    for (const Imager* imager : imagers_) imager->visitRoots(visit);
    if (makepattern_) makepattern_->visitRoots(visit);
}

bool Postscript2Pdf::convert(const char* bytes, size_t length) {
    content_.clear();
    restored_ = false;
    bool ok = true;
    try {
        interpreter_->run(bytes, length);
    } catch (const Ex& e) {
        ok = fail(std::string("Exception:") + e.message());
    } catch (const std::exception& e) {
        ok = fail(std::string("Exception:") + e.what() + "\n");
    } catch (...) {
        ok = fail("Exception:unknown error\n");
    }
    try {
        // A pattern still drawing keeps its text to itself, also after a
        // failure: its procedure goes on in the next call.
        makepattern_->endOfCall(*interpreter_);
        // Drivers wrap every page in save ... restore: what the page made is
        // garbage once its restore has run.
        if (ok && restored_) interpreter_->reclaimMemory();
    } catch (const std::exception& e) {
        ok = fail(std::string("Exception:") + e.what() + "\n");
    }
    return ok;
}

void Postscript2Pdf::startPage(const Matrix& pageMatrix) {
    pageMatrix_ = pageMatrix;
    startPage();
}

void Postscript2Pdf::startPage() {
    dropUnfinishedPage();
    // Between runs: nothing an operator holds is lost. What the last page
    // made and nothing refers to goes.
    if (interpreter_) interpreter_->reclaimMemory();
    pendingMoveto = false;
    ++pageSerial_;
    // The painting procedure of a pattern that goes on past the page start
    // still draws into a pattern, which has no resources of its own.
    forceInline = makepattern_ && makepattern_->inProgress();
    states_.clear();
    pushDefaultGraphicsState();
    pdfPathId_ = 0;
    pdfPathLength_ = 0;
    // The q of a save made on an earlier page is in that page's content.
    for (OpenSave& s : saves_) s.onThisPage = false;
}

void Postscript2Pdf::dropUnfinishedPage() {
    if (!interpreter_) return;
    // A page that ends inside a string, a token or a procedure would take
    // the next page's text into it.
    Interpreter& in = *interpreter_;
    bool inToken = (in.parser->state() != 0 && in.parser->state() != 1) || !in.parser->tokenText().empty();
    bool inProcedure = !in.deferredStack.empty();
    if (!inToken && !inProcedure) return;
    in.parser.reset(new Parser(in.spaces, *in.dictionaries));
    in.deferredStack.releaseAll();
    fail(formatString("Exception:[Postscript2Pdf.cpp:%d] the page ended inside a %s; the rest of it was dropped\n",
                      __LINE__, inProcedure ? "procedure" : "string or token"));
}

void Postscript2Pdf::pushDefaultGraphicsState() {
    std::unique_ptr<GraphicsState> state(new GraphicsState);
    state->ctm = pageMatrix_;
    states_.push_back(std::move(state));
}

void Postscript2Pdf::pushGraphicsStateCopy() {
    currentState().pendingMoveto = pendingMoveto;
    std::unique_ptr<GraphicsState> state(new GraphicsState(currentState()));
    state->save = nullptr;
    state->patternBase = false;
    states_.push_back(std::move(state));
}

void Postscript2Pdf::pushPatternState(const Matrix& ctm) {
    pushGraphicsStateCopy();
    GraphicsState& s = currentState();
    s.patternBase = true;
    s.ctm = ctm;
    s.path.reset();
    s.pathOpen = false;
}

bool Postscript2Pdf::popPatternState(bool write) {
    size_t base = states_.size();
    while (base-- > 0)
        if (states_[base]->patternBase) break;
    if (base >= states_.size()) return false;
    while (states_.size() > base + 1) {
        if (write) append("Q ");
        states_.pop_back();
    }
    states_.pop_back();
    if (states_.empty()) pushDefaultGraphicsState();
    return true;
}

std::string Postscript2Pdf::cutContent(size_t from) {
    if (from >= content_.size()) return std::string();
    std::string text = content_.substr(from);
    content_.resize(from);
    return text;
}

Postscript2Pdf::PdfPathState Postscript2Pdf::takePdfPathState() {
    PdfPathState state{pdfPathId_, pdfPathLength_, pendingMoveto};
    pdfPathId_ = 0;
    pdfPathLength_ = 0;
    pendingMoveto = false;
    return state;
}

void Postscript2Pdf::restorePdfPathState(const PdfPathState& state) {
    pdfPathId_ = state.id;
    pdfPathLength_ = state.length;
    pendingMoveto = state.pendingMoveto;
}

void Postscript2Pdf::popGraphicsState() {
    if (states_.empty()) converterError(__LINE__, "No graphics states to pop");
    states_.pop_back();
    if (states_.empty()) pushDefaultGraphicsState();
    // The path and current point are the restored state's again: so is a
    // moveto that had not been written when it was saved.
    pendingMoveto = currentState().pendingMoveto;
}

void Postscript2Pdf::gsave() {
    append("q ");
    pushGraphicsStateCopy();
}

void Postscript2Pdf::grestore() {
    // Only a gsave of this page can be undone: the bottom state and the state
    // of a save stay, and no unmatched "Q" reaches the page.
    if (states_.size() < 2 || currentState().save || currentState().patternBase) return;
    append("Q ");
    popGraphicsState();
}

PostscriptObject* Postscript2Pdf::save() {
    static std::atomic<int> saveCounter{0};
    char name[32];
    std::snprintf(name, sizeof name, "Save %d", ++saveCounter);
    PostscriptObject* object = new VirtualMemoryObject(name);
    ++object->refCount;
    saves_.push_back(OpenSave{object, true});
    ++interpreter_->saveLevel;
    append("q\n");
    pushGraphicsStateCopy();
    currentState().save = object;
    return object;
}

void Postscript2Pdf::restore(const PostscriptObject* save) {
    if (saves_.empty()) return;
    restored_ = true;
    // A value that is not an open save restores the innermost one.
    size_t target = saves_.size() - 1;
    for (size_t i = 0; i < saves_.size(); ++i)
        if (saves_[i].save == save) target = i;
    // Everything this page did since the save is undone on both sides.
    const PostscriptObject* object = saves_[target].save;
    bool found = saves_[target].onThisPage;
    while (states_.size() > 1 && !currentState().patternBase) {
        bool isTarget = found && currentState().save == object;
        append(currentState().save ? "Q\n" : "Q ");
        popGraphicsState();
        if (isTarget) break;
    }
    while (saves_.size() > target) {
        releaseObject(saves_.back().save);
        saves_.pop_back();
        --interpreter_->saveLevel;
    }
}

void Postscript2Pdf::appendNumber(double x) {
    if (!std::isfinite(x)) converterError(__LINE__, "undefinedresult: a number that is not finite");
    appendPdfNumber(content_, x);
}

void Postscript2Pdf::writeMatrix(const Matrix& m, const char* op) {
    for (double v : m)
        if (!std::isfinite(v)) converterError(__LINE__, "undefinedresult: a number that is not finite");
    content_ += formatMatrix(m, op);
}

void Postscript2Pdf::writePathPoint(const char* op) {
    GraphicsState& s = currentState();
    std::string piece;
    piece.reserve(32);
    for (double v : {s.x, s.y}) {
        if (!std::isfinite(v)) converterError(__LINE__, "undefinedresult: a number that is not finite");
        appendPdfNumber(piece, v);
        piece += ' ';
    }
    piece += op;
    piece += '\n';
    addPathText(piece);
    if (op[0] == 'm') {
        s.pathOpen = true;
        s.subpathX = s.x;
        s.subpathY = s.y;
    }
}

void Postscript2Pdf::writeCurve(double x1, double y1, double x2, double y2, double x3, double y3) {
    std::string piece;
    piece.reserve(64);
    for (double v : {x1, y1, x2, y2, x3, y3}) {
        if (!std::isfinite(v)) converterError(__LINE__, "undefinedresult: a number that is not finite");
        appendPdfNumber(piece, v);
        piece += ' ';
    }
    piece += "c\n";
    addPathText(piece);
}

void Postscript2Pdf::writeClosepath() { addPathText("h "); }

void Postscript2Pdf::addPathText(const std::string& piece) {
    syncPdfPath();
    GraphicsState& s = currentState();
    if (!s.path) {
        s.path = std::make_shared<PathText>(PathText{std::string(), nextPathId_++});
    } else if (s.path.use_count() > 1) {
        // A gsave shares it: the saved state keeps the path as it was.
        s.path = std::make_shared<PathText>(PathText{s.path->text, nextPathId_++});
    }
    s.path->text += piece;
    content_ += piece;
    pdfPathId_ = s.path->id;
    pdfPathLength_ = s.path->text.size();
}

void Postscript2Pdf::syncPdfPath() {
    const PathText* path = currentState().path.get();
    if (path && path->id == pdfPathId_ && path->text.size() == pdfPathLength_) return;
    if (!path && pdfPathId_ == 0) return;
    // PDF holds another path, or none: end that one and write this one.
    if (pdfPathId_ != 0) content_ += "n\n";
    pdfPathId_ = 0;
    pdfPathLength_ = 0;
    if (path && !path->text.empty()) {
        content_ += path->text;
        pdfPathId_ = path->id;
        pdfPathLength_ = path->text.size();
    }
}

void Postscript2Pdf::endPdfPath() {
    if (pdfPathId_ != 0) content_ += "n\n";
    pdfPathId_ = 0;
    pdfPathLength_ = 0;
}

void Postscript2Pdf::startSegment() {
    // A segment with no path to continue (after a painting operator, a page
    // start or a grestore to a state without one) starts at the current
    // point, so that PDF never gets a segment without a current point.
    const PathText* path = currentState().path.get();
    if (!path || path->text.empty()) pendingMoveto = true;
    flushPendingMoveto();
}

void Postscript2Pdf::flushPendingMoveto() {
    if (!pendingMoveto) return;
    writePathPoint("m");
    pendingMoveto = false;
}

void Postscript2Pdf::paint(const char* op) {
    syncPdfPath();
    content_ += op;
    pdfPathId_ = 0;
    pdfPathLength_ = 0;
    endPath();
}

void Postscript2Pdf::endPath() {
    pendingMoveto = false;
    GraphicsState& s = currentState();
    s.pathOpen = false;
    s.path.reset();
}

void Postscript2Pdf::insertClip(const char* text) {
    // PostScript keeps the path after clip; PDF consumes it.
    syncPdfPath();
    content_ += text;
    pdfPathId_ = 0;
    pdfPathLength_ = 0;
    currentState().pathOpen = false;
}

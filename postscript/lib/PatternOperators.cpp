/*
 * Redirects drawing into a pattern while its painting procedure runs, then files the drawn text as
 * a record that a later operator names as the fill and stroke colour. The pattern outlives the
 * makepattern call: execute pushes an end object beneath the procedure, and finish runs only once
 * the interpreter reaches it. A non-null dictionary_ marks a pattern in progress. If the end
 * object is destroyed unrun, the text, state and dictionary count are given up instead.
 */
#include "PatternOperators.h"

#include "CompositeOperators.h"
#include "Ex.h"
#include "NumberUtils.h"

#include <cmath>

namespace {

// PDF has no spelling for infinity or NaN, so such a number raises an error here rather than
// reaching the text.
void appendFinite(std::string& text, double v) {
    if (!std::isfinite(v)) converterError(__LINE__, "undefinedresult: a number that is not finite");
    appendPdfNumber(text, v);
}

}  // namespace

// finish and abandon both clear owner_, so only an end that never ran gives up its pattern here.
PatternEnd::~PatternEnd() {
    if (owner_) owner_->endDropped();
}

void PatternEnd::execute(Interpreter&) {
    if (owner_) owner_->finish();
}

MakepatternOperator::MakepatternOperator(Postscript2Pdf* c) : NameObject("makepattern"), Postscript2PdfObject(c) {
    isOperator = true;
}

MakepatternOperator::~MakepatternOperator() { abandon(); }

// A missing key is skipped without an error, while a value that is not a number raises one through
// numberValue.
void MakepatternOperator::writeKey(std::string& text, const char* key, const DictionaryData* dict) {
    const PostscriptObject* value = dict->find(key);
    if (!value) return;
    text += '/';
    text += key;
    text += ' ';
    appendFinite(text, numberValue(value));
    text += '\n';
}

void MakepatternOperator::writeBBox(std::string& text, const PostscriptObject* array) {
    if (!array || array->type != ps_array) converterError(__LINE__, "expected array to be here");
    text += '[';
    const ObjectStack& elements = static_cast<const ArrayObject*>(array)->elements();
    for (int32_t i = 0; i < elements.length(); ++i) {
        appendFinite(text, numberValue(elements.at(i)));
        // Four numbers give "[0 0 10 10 ]", with a blank before the bracket.
        if (i < 5) text += ' ';
    }
    text += "]\n";
}

void MakepatternOperator::visitRoots(ReferenceVisitor& visit) const {
    if (dictionary_) visit(dictionary_);
}

// Compares by address: an end can still exist after leaving the stack if something else counts it.
bool MakepatternOperator::endIsPending(const Interpreter& in) const {
    if (!end_) return false;
    for (const PostscriptObject* o : in.executionStack.elements())
        if (o == end_) return true;
    return false;
}

void MakepatternOperator::execute(Interpreter& in) {
    // With the end still on the stack, this call comes from inside the painting procedure and is
    // an error. Otherwise the old pattern can no longer finish, so it is cleared away first.
    if (inProgress()) {
        if (endIsPending(in)) converterError(__LINE__, "makepattern inside a pattern's painting procedure");
        endDropped();
    }
    Operand<ArrayObject> matrix(in.operandStack.popArrayObject());
    Operand<DictionaryObject> dict(in.operandStack.popDictionaryObject());
    if (matrix->elements().length() != 6) converterError(__LINE__, "expecting array of 6 doubles");
    const DictionaryData* d = dict->data();
    // Called only for their check: writeKey would silently leave out a missing step.
    numberValue(d->find("XStep"));
    numberValue(d->find("YStep"));
    Postscript2Pdf& c = *converter;
    // The pattern's space: its matrix on the space of makepattern's time,
    // as PDF wants it, from the page's own space.
    Matrix space = multiplyMatrix(readMatrixArray(matrix.get()), c.currentState().ctm);
    // The result is dropped; the call is here to raise undefinedresult for a singular matrix such
    // as [0 0 0 0 0 0].
    invertMatrix(space);
    // After "2 2 scale" on an identity page, [1 0 0 1 5 5] becomes [2 0 0 2 10 10].
    Matrix toPage = multiplyMatrix(space, invertMatrix(c.pageMatrix()));

    // Everything that can fail comes before anything changes: a failed
    // pattern leaves no record and no state behind.
    std::string text = "/Type /Pattern\n/Matrix [";
    for (double v : toPage) {
        appendFinite(text, v);
        text += ' ';
    }
    text += "]\n";
    for (const char* key : {"XStep", "YStep", "PaintType", "PatternType", "TilingType"}) writeKey(text, key, d);
    text += "/BBox ";
    writeBBox(text, d->find("BBox"));
    text += "/Resources <<>> ";
    PostscriptObject* paintProc = d->find("PaintProc");
    if (!paintProc) converterError(__LINE__, "expecting paintProc");

    // The pattern is a copy of the prototype, as PostScript makes it: one
    // prototype made under two matrices is two patterns.
    chargeMemory(in, 64 * (static_cast<int64_t>(d->entryCount()) + 8));
    DictionaryObject* pattern = in.newDictionary();
    for (const auto& entry : d->all()) pattern->data()->define(entry.first, entry.second);
    dictText_ = text;
    dictionary_ = pattern;
    ++dictionary_->refCount;
    earlierText_.clear();
    // Taken before "q " is appended, so the later cut removes that as well.
    mark_ = c.contentLength();
    page_ = c.pageSerial();
    // Sets the page's unfinished path aside, so a moveto pending before makepattern is still there
    // for the lineto after it.
    Postscript2Pdf::PdfPathState page = c.takePdfPathState();
    pendingMoveto_ = page.pendingMoveto;
    pdfPathId_ = page.id;
    pdfPathLength_ = page.length;
    // The cell is painted in the pattern's space; the steps only space the
    // cells.
    c.append("q ");
    c.pushPatternState(space);
    c.forceInline = true;

    // The end goes on before the procedure, so it is reached only after the procedure has run.
    end_ = new PatternEnd(this);
    in.executionStack.push(end_);
    // Pushed twice: the painting procedure consumes one, and the other remains as makepattern's
    // result.
    in.operandStack.push(dictionary_);
    in.operandStack.push(dictionary_);
    in.runProcedure(paintProc);
}

void MakepatternOperator::restoreConverterState() {
    Postscript2Pdf& c = *converter;
    c.forceInline = false;
    // A page start in between took the page's path with it.
    if (c.pageSerial() == page_)
        c.restorePdfPathState(Postscript2Pdf::PdfPathState{pdfPathId_, pdfPathLength_, pendingMoveto_});
    else
        c.restorePdfPathState(Postscript2Pdf::PdfPathState{0, 0, false});
}

void MakepatternOperator::finish() {
    if (!inProgress()) return;
    // Unlinked first, so that destroying the end later does not count as a drop.
    end_->owner_ = nullptr;
    end_ = nullptr;
    Postscript2Pdf& c = *converter;
    // Passing true closes any gsave the procedure left open inside the pattern's text, before the
    // final Q balances the opening "q ".
    c.popPatternState(true);
    c.append("Q\n");
    std::string text = earlierText_ + c.cutContent(mark_);
    restoreConverterState();
    PdfObjectContent content;
    content.dictText = dictText_;
    // Points into a local string, so it is valid only until this method returns; the string's own
    // terminator is the null promised by nulAfterData.
    content.data = reinterpret_cast<const unsigned char*>(text.data());
    content.dataLen = text.size();
    content.nulAfterData = true;
    content.patternDict = dictionary_;
    // The record takes the dictionary's count.
    c.objectList->addObject(PdfObjectList::kPattern, "/PA", content, &c);
    dictionary_ = nullptr;
    earlierText_.clear();
    dictText_.clear();
    mark_ = 0;
}

void MakepatternOperator::endOfCall(Interpreter& in) {
    if (!inProgress()) return;
    // An end that something else still counts is gone from the stack all
    // the same.
    if (!endIsPending(in)) {
        endDropped();
        return;
    }
    earlierText_ += converter->cutContent(mark_);
    // The pattern's next part starts at the beginning of the next call's text.
    mark_ = 0;
}

void MakepatternOperator::endDropped() {
    if (!inProgress()) return;
    // Must precede abandon, which resets mark_.
    converter->cutContent(mark_);
    converter->popPatternState(false);
    abandon();
}

// Resets this object's bookkeeping and the converter's path and inline flag, but neither cuts text
// nor pops the pattern state; endDropped does both beforehand.
void MakepatternOperator::abandon() {
    if (!inProgress()) return;
    // The end may outlive this operator, and its destructor would otherwise call back into it.
    if (end_) end_->owner_ = nullptr;
    end_ = nullptr;
    restoreConverterState();
    releaseObject(dictionary_);
    dictionary_ = nullptr;
    earlierText_.clear();
    dictText_.clear();
    mark_ = 0;
}

void SetpatternOperator::execute(Interpreter& in) {
    Operand<DictionaryObject> dict(in.operandStack.popDictionaryObject());
    Postscript2Pdf& c = *converter;
    const PostscriptObject* paintType = dict->data()->find("PaintType");
    // A missing or non-numeric PaintType counts as coloured; isNumber comes first because
    // numberValue raises on other types.
    bool uncoloured = paintType && isNumber(paintType) && numberValue(paintType) == 2;
    std::string components, space = "/Pattern";
    if (uncoloured) {
        // The colour of an uncoloured pattern, in the space under it: the
        // one setcolorspace named, else the current colour's.
        const GraphicsState& s = c.currentState();
        // A negative patternSpace means none was named. HSB maps to RGB, since PDF has no HSB
        // space.
        int32_t model = s.patternSpace >= 0 ? s.patternSpace : s.colorModel == kColorHsb ? kColorRgb : s.colorModel;
        int n = model == kColorCmyk ? 4 : model == kColorRgb ? 3 : 1;
        space = model == kColorCmyk ? kPatternCmykSpace : model == kColorRgb ? kPatternRgbSpace : kPatternGraySpace;
        double v[4];
        // The components are popped before the lookup, so they leave the stack even when no record
        // is found.
        popNumbers(in, n, v);
        for (int i = 0; i < n; ++i) {
            appendFinite(components, v[i]);
            components += ' ';
        }
    }
    // Matches the very dictionary makepattern returned; the prototype or an equal dictionary finds
    // nothing, and the content text stays as it was.
    PdfObjectRecord* record = c.objectList->findPattern(dict.get(), &c);
    if (!record) return;
    // PostScript paints both fills and strokes with the pattern.
    std::string text = space + " cs\n" + components + record->resourceName + " scn\n";
    text += space + " CS\n" + components + record->resourceName + " SCN\n";
    c.append(text);
}

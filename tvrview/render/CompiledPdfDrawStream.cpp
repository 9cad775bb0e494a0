/*
 * Runs a lexer over decoded content, which hands each operator to this object, and writes the
 * result as packed records that replayWith later feeds to a table of routines. An operator's
 * handler checks its operands on the parser's stack, then calls beginRecord, append for each
 * operand and endRecord. The order matters: bytes go straight into the shared `records` buffer and
 * are not taken back, so checks come before beginRecord. A handler returns 1 to go on and 0 to end
 * the compile. The operand order written here must match the readers in the header byte for byte.
 */
#include "CompiledPdfDrawStream.h"

#include "DebugOutput.h"
#include "Ex.h"
#include "InStream.h"
#include "PdfString.h"
#include "Tok.h"
#include "TokParser.h"

#include <cstdint>
#include <memory>

namespace qm::render {

using namespace qm::pdf;

namespace {

// Tok::getReal's value (the common decimal reader's, without strtod in the
// common case).
double numberValue(const Tok* t) { return t->isReal ? t->getReal() : t->intValue; }

// Converted without the number check: anything else is 0.
double anyValue(const Tok* t) { return t && t->type == T_NUMBER ? numberValue(t) : 0; }

// The marker that BI pushes where the inline image's dictionary begins: no
// token the lexer makes is a keyword without text.
bool isInlineMarker(const Tok* t) { return t && t->type == T_KEYWORD && !t->text; }

// Takes an int so that callers can pass the byte as unsigned char. It serves both the one
// separator after ID and the run of white space after EI.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

CompiledPdfDrawStreamBase::CompiledPdfDrawStreamBase(ImgHandler* inlineImages) : inlineImageHandler(inlineImages) {}

// Drives the whole parse: each next() may call a handler through `this`, and a handler's 0 ends
// the loop. Records are appended to whatever the buffer already holds.
void CompiledPdfDrawStreamBase::compile(const char* content, int length) {
    // Kept as the origin for the operator offsets that beginRecord computes, so the lexer must run
    // over these same bytes.
    base_ = content;
    length_ = length < 0 ? 0 : length;
    InStream in(content, length_);
    TokParser lexer(this, &in, nullptr);
    struct Detach {
        CompiledPdfDrawStreamBase* self;
        // The lexer and the current keyword do not outlive this call. The destructor drops both
        // pointers even when a handler throws Ex, so no dangling pointer stays in the object.
        ~Detach() {
            self->parser = nullptr;
            self->current = nullptr;
        }
    } detach{this};
    // Not parseUntil: words that end an object elsewhere ("endobj",
    // "stream") mean nothing in content.
    while (lexer.next() != 0) {
    }
}

// Walks the records from first to last. The records carry no length of their own, so each routine
// has to move cursor_ past exactly its operands, even if the target ignores them; otherwise the
// next head is read from the middle of a record. Nothing may be appended to `records` meanwhile,
// because p and end point into it.
void CompiledPdfDrawStreamBase::replayWith(const Routine* routines, void* target, char* content, int contentLength) {
    // Saved for a replay nested in another of the same stream.
    struct Saved {
        CompiledPdfDrawStreamBase* self;
        const unsigned char* cursor;
        RecordHead current;
        char* content;
        int length;
        // Runs on a throw as well, so an outer replay gets its cursor and content back whatever
        // happens in the inner one.
        ~Saved() {
            self->cursor_ = cursor;
            self->current_ = current;
            self->content_ = content;
            self->contentLength_ = length;
        }
    } saved{this, cursor_, current_, content_, contentLength_};
    content_ = content;
    contentLength_ = content ? contentLength : 0;
    const unsigned char* p = records.data;
    const unsigned char* end = p + records.size;
    while (p < end) {
        // Copied, not cast: strings and names have any length, so a head can begin at an unaligned
        // address.
        std::memcpy(&current_, p, sizeof current_);
        // The operand size of an unknown handler cannot be known, so there is no way to step over
        // it and the replay ends.
        if (current_.handler >= H_COUNT) break;
        cursor_ = p + sizeof current_;
        routines[current_.handler](*this, target);
        // The routine has advanced cursor_ by now. A nested replay of this stream has also put it
        // back before returning, so it still belongs to this record.
        p = cursor_;
    }
    // After a normal end the restored head is an empty one, not the outer record's. A routine that
    // needs currentRecord() has to read it before it starts a nested replay of the same stream.
    saved.current = RecordHead{};
}

// --- record writers ------------------------------------------------------------

void CompiledPdfDrawStreamBase::beginRecord(RecordHandler handler) {
    RecordHead head{handler, 0, 0};
    if (current && current->text && current->text >= base_ && current->text <= base_ + length_) {
        head.operatorOffset = static_cast<uint32_t>(current->text - base_);
        head.operatorLength = static_cast<uint32_t>(current->length);
    }
    append(&head, sizeof head);
}

// A failed write throws instead of returning 0, since a record cut short would make everything
// after it unreadable.
void CompiledPdfDrawStreamBase::append(const void* bytes, size_t n) {
    if (!records.writeBytes(bytes, static_cast<int>(n))) throw Ex("CompiledPdfDrawStream.cpp", 90, "out of memory");
}

// Ends an operator's last record. It may clear the stack, so operands still needed must be read
// first; operators that write several records count the earlier ones by hand.
int CompiledPdfDrawStreamBase::endRecord() {
    ++recordCount_;
    return operatorDone();
}

int CompiledPdfDrawStreamBase::operatorDone() {
    // Handlers look only at the top of the stack, and with no array or
    // dictionary open no later reduction reaches below it: what is left
    // underneath can go.
    if (parser && parser->nesting == 0) parser->stack->clear();
    return 1;
}

int CompiledPdfDrawStreamBase::headOnly(RecordHandler handler) {
    beginRecord(handler);
    return endRecord();
}

// Checks and collects all n operands before writing, so a bad one leaves no partial record. For
// "10 20 m" values is {20, 10}, and readNumbers fills its array from the back to return 10, 20.
// Surplus operands deeper in the stack are ignored. n may be at most 6, the size of values.
int CompiledPdfDrawStreamBase::numbers(RecordHandler handler, int n) {
    TokStack* s = parser->stack;
    double values[6];
    for (int i = 0; i < n; ++i) {
        const Tok* t = i < s->count ? s->elements[s->count - 1 - i] : nullptr;
        if (!t || t->type != T_NUMBER) return stop();
        values[i] = numberValue(t);  // the top first
    }
    beginRecord(handler);
    append(values, sizeof(double) * static_cast<size_t>(n));
    return endRecord();
}

int CompiledPdfDrawStreamBase::flag(RecordHandler handler) {
    // The operators that come here have one letter, plus a star for the even-odd rule: "f" gives 0
    // and "f*" gives 1.
    int32_t starred = current->length > 1 ? 1 : 0;
    beginRecord(handler);
    append(&starred, sizeof starred);
    return endRecord();
}

// The count lets the string contain zero bytes. The closing zero is not counted, and readString
// steps over it with n + 1.
void CompiledPdfDrawStreamBase::writeString(const char* bytes, int length) {
    int32_t n = length;
    append(&n, sizeof n);
    append(bytes, static_cast<size_t>(length));
    append("", 1);
}

namespace {

// A name's text up to its first zero byte, so that the record reads back
// whole.
size_t nameLength(const Tok* t) {
    // readText finds the end with strlen, so for "/A", a zero byte and "B" only the 2 bytes before
    // the zero may be written; the rest would be taken for the next record's head.
    if (!t->text || t->length <= 0) return 0;
    const void* zero = std::memchr(t->text, 0, static_cast<size_t>(t->length));
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - t->text) : static_cast<size_t>(t->length);
}

}  // namespace

// --- operator slots ------------------------------------------------------------

int CompiledPdfDrawStreamBase::opBeginText() { return headOnly(H_BEGIN_TEXT); }
int CompiledPdfDrawStreamBase::opEndText() { return headOnly(H_END_TEXT); }

// Expects the caller to have checked that a string is on top. A null result from the decoder is
// written as an empty string, which keeps the record complete.
int CompiledPdfDrawStreamBase::showTopString() {
    TokStack* s = parser->stack;
    const Tok* t = s->top();
    int n = 0;
    std::unique_ptr<char[]> bytes(decodePdfString(t->text, t->length, &n));
    beginRecord(H_SHOW_STRING);
    writeString(bytes ? bytes.get() : "", bytes ? n : 0);
    return endRecord();
}

// Does not go through endRecord, because that could clear the stack while the caller still needs
// the string on it.
void CompiledPdfDrawStreamBase::numberRecord(RecordHandler handler, double value) {
    beginRecord(handler);
    append(&value, sizeof value);
    ++recordCount_;
}

int CompiledPdfDrawStreamBase::opShowText() {
    parser->stack->expect1(T_STRING);
    // ' shows the string on the next line.
    if (current && current->length == 1 && current->text[0] == '\'') {
        beginRecord(H_NEXT_LINE);
        // Counted here for the same reason: the string must still be on the stack for
        // showTopString.
        ++recordCount_;
    }
    return showTopString();
}

int CompiledPdfDrawStreamBase::opShowSpacedText() {
    // aw ac (string) ": word and character spacing, then as '.
    TokStack* s = parser->stack;
    s->expect1(T_STRING);
    // The string is on top, so for `2 1 (ab) "` the element below it is the character spacing 1
    // and the one below that the word spacing 2. Both are checked before the first of the four
    // records is written.
    const Tok* ac = s->count >= 2 ? s->elements[s->count - 2] : nullptr;
    const Tok* aw = s->count >= 3 ? s->elements[s->count - 3] : nullptr;
    if (!ac || !aw || ac->type != T_NUMBER || aw->type != T_NUMBER) return stop();
    numberRecord(H_WORD_SPACING, numberValue(aw));
    numberRecord(H_CHAR_SPACING, numberValue(ac));
    beginRecord(H_NEXT_LINE);
    ++recordCount_;
    return showTopString();
}

// Writes one record per element: [(A) -120 (B)] becomes a string, an adjustment of -0.12 and a
// string. They all carry the same TJ offset and length. An element that is neither string nor
// number becomes an adjustment of 0, and an empty array writes nothing.
int CompiledPdfDrawStreamBase::opShowTextArray() {
    TokStack* s = parser->stack;
    s->expect1(T_ARRAY);
    const Tok* array = s->top();
    for (int i = 0; i < array->count(); ++i) {
        const Tok* e = array->at(i);
        if (e && e->type == T_STRING) {
            int n = 0;
            std::unique_ptr<char[]> bytes(decodePdfString(e->text, e->length, &n));
            beginRecord(H_SHOW_STRING);
            writeString(bytes ? bytes.get() : "", bytes ? n : 0);
        } else {
            double adjustment = anyValue(e) / 1000;
            beginRecord(H_TEXT_ADJUST);
            append(&adjustment, sizeof adjustment);
        }
        ++recordCount_;
    }
    // The elements were counted in the loop, so endRecord would count one too many.
    return operatorDone();
}

int CompiledPdfDrawStreamBase::opMoveText() { return numbers(H_MOVE_TEXT, 2); }
int CompiledPdfDrawStreamBase::opConcatMatrix() { return numbers(H_CONCAT, 6); }
int CompiledPdfDrawStreamBase::opTextMatrix() { return numbers(H_TEXT_MATRIX, 6); }
int CompiledPdfDrawStreamBase::opMoveTextLeading() { return numbers(H_MOVE_TEXT_LEADING, 2); }
int CompiledPdfDrawStreamBase::opRestoreState() { return headOnly(H_RESTORE_STATE); }
int CompiledPdfDrawStreamBase::opSaveState() { return headOnly(H_SAVE_STATE); }
int CompiledPdfDrawStreamBase::opCurveTo() { return numbers(H_CURVE_TO, 6); }
int CompiledPdfDrawStreamBase::opCurveToV() { return numbers(H_CURVE_TO_V, 4); }
int CompiledPdfDrawStreamBase::opCurveToY() { return numbers(H_CURVE_TO_V, 4); }
int CompiledPdfDrawStreamBase::opFillRgb() { return numbers(H_FILL_RGB, 3); }
int CompiledPdfDrawStreamBase::opStrokeRgb() { return numbers(H_STROKE_RGB, 3); }
int CompiledPdfDrawStreamBase::opFillGray() { return numbers(H_FILL_GRAY, 1); }
int CompiledPdfDrawStreamBase::opStrokeGray() { return numbers(H_STROKE_GRAY, 1); }
int CompiledPdfDrawStreamBase::opRectangle() { return numbers(H_RECTANGLE, 4); }
int CompiledPdfDrawStreamBase::opFill() { return flag(H_FILL); }
int CompiledPdfDrawStreamBase::opStroke() { return headOnly(H_STROKE); }
int CompiledPdfDrawStreamBase::opFillStroke() { return flag(H_FILL_STROKE); }
int CompiledPdfDrawStreamBase::opClip() { return flag(H_CLIP); }
int CompiledPdfDrawStreamBase::opMoveTo() { return numbers(H_MOVE_TO, 2); }
int CompiledPdfDrawStreamBase::opLineTo() { return numbers(H_LINE_TO, 2); }
int CompiledPdfDrawStreamBase::opClosePath() { return headOnly(H_CLOSE_PATH); }
int CompiledPdfDrawStreamBase::opNextLine() { return headOnly(H_NEXT_LINE); }
int CompiledPdfDrawStreamBase::opEndPath() { return headOnly(H_END_PATH); }
int CompiledPdfDrawStreamBase::opLineWidth() { return numbers(H_LINE_WIDTH, 1); }
int CompiledPdfDrawStreamBase::opLineCap() { return numbers(H_LINE_CAP, 1); }
int CompiledPdfDrawStreamBase::opLineJoin() { return numbers(H_LINE_JOIN, 1); }
int CompiledPdfDrawStreamBase::opMiterLimit() { return numbers(H_MITER_LIMIT, 1); }
int CompiledPdfDrawStreamBase::opFillCmyk() { return numbers(H_FILL_CMYK, 4); }
int CompiledPdfDrawStreamBase::opStrokeCmyk() { return numbers(H_STROKE_CMYK, 4); }

// Picks out the colour operators and sh and leaves the rest to the base class with the keyword
// untouched.
int CompiledPdfDrawStreamBase::dispatch(TokParser* p, Tok* keyword, int number) {
    int kind = 0;  // 1 a colour space, 2 a colour
    bool stroking = false;
    if (keyword && keyword->type == T_KEYWORD && keyword->text) {
        for (const char* op : {"cs", "CS", "sc", "SC", "scn", "SCN"}) {
            if (!keyword->isKeyword(op)) continue;
            // The second letter tells the two groups apart: "cs" and "CS" have an s there, while
            // "sc", "SCN" and the others have a c. A capital first letter means stroking.
            kind = op[1] == 's' || op[1] == 'S' ? 1 : 2;
            stroking = op[0] == 'C' || op[0] == 'S';
        }
        if (keyword->isKeyword("sh")) kind = 3;
    }
    if (!kind) return OpCodes::dispatch(p, keyword, number);
    // From here the keyword belongs to this call and is freed on return. `clear` is declared
    // later, so it is destroyed first and resets `current` before the keyword goes.
    std::unique_ptr<Tok> owned(keyword);
    parser = p;
    objectNumber = number;
    current = keyword;
    struct Clear {
        CompiledPdfDrawStreamBase* self;
        ~Clear() { self->current = nullptr; }
    } clear{this};
    if (kind == 3) return nameRecord(H_SHADE);
    return kind == 1 ? colourSpaceRecord(stroking) : colourRecord(stroking);
}

// Without a name on top the operator is passed over and the compile goes on, unlike numbers(),
// where a bad operand ends it.
int CompiledPdfDrawStreamBase::colourSpaceRecord(bool stroking) {
    const Tok* name = parser->stack->top();
    if (!name || name->type != T_NAME) return operatorDone();
    int32_t flag = stroking;
    beginRecord(H_COLOUR_SPACE);
    append(&flag, sizeof flag);
    append(name->text ? name->text : "", nameLength(name));
    append("", 1);
    return endRecord();
}

// Takes however many numbers are there, since the count depends on a colour space that is not
// known while compiling. For "0.1 0.2 /P1 scn" the name is taken off first, i becomes 1, first
// runs down to -1 and n is 2. At most the last 32 numbers are kept, which is the size of the
// replay routine's array.
int CompiledPdfDrawStreamBase::colourRecord(bool stroking) {
    TokStack* s = parser->stack;
    int i = s->count - 1;
    const Tok* pattern = i >= 0 && s->elements[i]->type == T_NAME ? s->elements[i--] : nullptr;
    int first = i;
    while (first >= 0 && s->elements[first]->type == T_NUMBER && i - first < 32) --first;
    int32_t n = i - first;
    int32_t flag = stroking;
    beginRecord(H_COLOUR);
    append(&flag, sizeof flag);
    append(&n, sizeof n);
    // Written in source order, unlike numbers(), because the replay reads them with readInOrder.
    for (int k = first + 1; k <= i; ++k) {
        double v = numberValue(s->elements[k]);
        append(&v, sizeof v);
    }
    // A colour without a pattern still writes an empty name, so the replay can read the same
    // fields each time.
    append(pattern && pattern->text ? pattern->text : "", pattern ? nameLength(pattern) : 0);
    append("", 1);
    return endRecord();
}

int CompiledPdfDrawStreamBase::opGraphicsState() { return nameRecord(H_EXT_GSTATE); }

int CompiledPdfDrawStreamBase::nameRecord(RecordHandler handler) {
    const Tok* name = parser->stack->top();
    if (!name || name->type != T_NAME) return operatorDone();
    beginRecord(handler);
    append(name->text ? name->text : "", nameLength(name));
    append("", 1);
    return endRecord();
}

int CompiledPdfDrawStreamBase::opXObject() {
    const Tok* name = parser->stack->top();
    // An empty stack ends the compile here, whereas nameRecord would skip the operator.
    if (!name) return stop();
    beginRecord(H_XOBJECT);
    append(name->text ? name->text : "", nameLength(name));
    append("", 1);
    return endRecord();
}

// Handles the T operators that set one value and tells them apart by their second letter. The
// value is popped first, so "/F1 12 Tf" yields 12 and then /F1. A missing or non-numeric value
// counts as 0.
int CompiledPdfDrawStreamBase::opTextState() {
    TokStack* s = parser->stack;
    std::unique_ptr<Tok> value(s->pop());
    double v = anyValue(value.get());
    char second = current->length == 2 ? current->text[1] : 0;
    if (second == 'f') {
        std::unique_ptr<Tok> name(s->pop());
        if (!name || name->type != T_NAME) return stop();
        // The length limit is checked before anything is written; a name of 20 bytes or more ends
        // the compile.
        if (name->length >= 20) {
            debugOut("Error: font tag too big!!\n");
            return stop();
        }
        // Size before name, the order in which the font routine reads them.
        beginRecord(H_FONT);
        append(&v, sizeof v);
        append(name->text, nameLength(name.get()));
        append("", 1);
        return endRecord();
    }
    RecordHandler handler;
    switch (second) {
    case 'L': handler = H_LEADING; break;
    case 'c': handler = H_CHAR_SPACING; break;
    case 'w': handler = H_WORD_SPACING; break;
    case 's': handler = H_RISE; break;
    case 'z': handler = H_HORIZONTAL_SCALING; break;
    case 'r': handler = H_RENDER_MODE; break;
    // An unknown letter writes no record and lets the compile go on.
    default: return 1;
    }
    beginRecord(handler);
    append(&v, sizeof v);
    return endRecord();
}

// For "[3 2] 1 d" the phase 1 is popped first, then the array, and the record holds 1, the count
// 2, then 3 and 2. Elements that are not numbers become 0, so the count still matches what
// follows.
int CompiledPdfDrawStreamBase::opDash() {
    TokStack* s = parser->stack;
    std::unique_ptr<Tok> phaseTok(s->pop());
    std::unique_ptr<Tok> array(s->pop());
    if (!array || array->type != T_ARRAY) return stop();
    double phase = anyValue(phaseTok.get());
    int32_t n = array->count();
    beginRecord(H_DASH);
    append(&phase, sizeof phase);
    append(&n, sizeof n);
    for (int i = 0; i < n; ++i) {
        double v = anyValue(array->at(i));
        append(&v, sizeof v);
    }
    return endRecord();
}

// --- inline images ---------------------------------------------------------------

int CompiledPdfDrawStreamBase::opBeginInlineImage() {
    if (!inlineImageHandler) return OpCodes::opBeginInlineImage();
    // The words up to ID form the image's dictionary.
    parser->enterNesting();
    // Marks where inlineImageData stops popping, so operands left below it do not end up in the
    // dictionary. Keys and values can pile up above it because operatorDone clears the stack only
    // at nesting 0.
    push(new Tok(T_KEYWORD, objectNumber));
    pushCurrent = false;
    return 1;
}

int CompiledPdfDrawStreamBase::opBeginInlineImageData() {
    if (!inlineImageHandler) return 1;
    return inlineImageData();
}

int CompiledPdfDrawStreamBase::inlineImageData() {
    TokStack* s = parser->stack;
    // The dictionary, built as ">>" builds one, down to BI's marker.
    std::unique_ptr<Tok> dict(Tok::newDict(objectNumber));
    // Pops pairs from the top, value before key, so "/W 8 /H 4" enters the dictionary as H, then
    // W. Values and keys are added in step and share an index. An odd number of tokens brings the
    // marker up in a key's place, which throws.
    for (;;) {
        std::unique_ptr<Tok> value(s->pop());
        if (!value) throw Ex("CompiledPdfDrawStream.cpp", 609, "opBeginInlineImageData failed");
        if (isInlineMarker(value.get())) break;
        std::unique_ptr<Tok> key(s->pop());
        if (!key || key->type != T_NAME || isInlineMarker(key.get()))
            throw Ex("CompiledPdfDrawStream.cpp", 609, "opBeginInlineImageData failed");
        dict->push(value.release());
        if (!dict->keys) dict->keys = new TokVector();
        dict->keys->add(key.release());
    }
    // Has to come before endRecord, which clears the stack only once no nesting is open.
    parser->leaveNesting();
    if (dict->type != T_DICT) throw Ex("CompiledPdfDrawStream.cpp", 614, "opBeginInlineImageData  expected image dict ");

    // One white-space byte separates ID from the data. The data ends before
    // the first "EI" followed by white space and Q, or by nothing but white
    // space to the end of the content.
    InStream* in = parser->stream;
    const char* buf = in->buffer;
    int size = in->size;
    int start = in->position;
    // Only one byte is skipped; further white space may already be image data.
    if (start < size && isSpace(static_cast<unsigned char>(buf[start]))) ++start;
    int ei = -1;
    for (int i = start; i + 1 < size; ++i) {
        // The search stops one byte short of the end, so buf[i + 1] can be read for any E it
        // finds.
        const void* e = std::memchr(buf + i, 'E', static_cast<size_t>(size - 1 - i));
        if (!e) break;
        i = static_cast<int>(static_cast<const char*>(e) - buf);
        if (buf[i + 1] != 'I') continue;
        int after = i + 2;
        int k = after;
        while (k < size && isSpace(static_cast<unsigned char>(buf[k]))) ++k;
        // "EI Q" matches, and so does an "EI" with only white space after it. "EIQ" does not,
        // since k equals after, and the scan goes on because those bytes can occur inside the
        // data.
        if (k == size || (k > after && buf[k] == 'Q')) {
            ei = i;
            break;
        }
    }
    if (ei < 0) throw Ex("CompiledPdfDrawStream.cpp", 625, "opBeginInlineImageData EI notfound");
    // Called before beginRecord, so an exception from the handler leaves no half-written record.
    // The data runs up to the E and includes any white space just before it.
    std::string key = inlineImageHandler->handleInlineImage(dict.get(), buf + start, ei - start);
    // The lexer resumes right after "EI", so a Q that follows is still compiled as an operator.
    in->position = ei + 2;
    // Replays like a Do with the returned name, but the head holds the place of ID, the current
    // keyword.
    beginRecord(H_XOBJECT);
    append(key.c_str(), key.size());
    append("", 1);
    return endRecord();
}

}  // namespace qm::render

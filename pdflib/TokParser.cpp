/*
 * Turns a byte stream into PDF values on a token stack. next lexes one token and pushes it, except
 * that keywords go to opCodes->dispatch when there is one, which is handed this parser. parseUntil
 * repeats next until a keyword ends the object; readObject and readDict start such a loop from an
 * empty stack and hand the finished value to the caller. Token text points into the stream's
 * buffer unless a string was deciphered, so the buffer must outlive the tokens or they must be
 * made to own their text first.
 */
#include "TokParser.h"

#include "Ex.h"
#include "OpCodes.h"
#include "PdfSecurityHandler.h"
#include "PdfString.h"

#include <climits>
#include <cstring>
#include <unordered_set>

namespace qm::pdf {

namespace {

// The string deciphered with the handler's current object key, in the same
// syntax as it was read (hexadecimal stays hexadecimal).
char* decryptStringToken(PdfSecurityHandler* security, const char* text, int length, int* outLength) {
    // A null result falls back to a copy of the raw bytes, so pushString gets a new[] buffer it
    // can own in both cases.
    char* out = security->cryptStringTok(text, length, outLength);
    if (out) return out;
    *outLength = length;
    return copyBytes(text, length);
}

}  // namespace

TokParser::TokParser() : stack(new TokStack(1000)) {}

TokParser::TokParser(OpCodes* ops, InStream* in, PdfObjects* table) : TokParser() { init(ops, in, table); }

TokParser::~TokParser() {
    delete stack;
    delete streamKeyword;
    delete references;
}

void TokParser::init(OpCodes* ops, InStream* in, PdfObjects* table) {
    opCodes = ops;
    stream = in;
    objects = table;
}

void TokParser::push(Tok* t) {
    if (!t) return;
    if (!stack->add(t)) {
        delete t;
        throw Ex("TokParser.cpp", 60, "out of memory");
    }
}

void TokParser::enterNesting() {
    // Whatever closes a bracket must lower nesting again, as readObject rejects an object that
    // ends with it above zero. The limit also bounds the recursion in Tok's destructor, clone and
    // deepEquals.
    if (++nesting > maxNesting) throw Ex("TokParser.cpp", 66, "arrays and dictionaries nested too deep");
}

void TokParser::clearStreamKeyword() {
    delete streamKeyword;
    streamKeyword = nullptr;
}

bool TokParser::hexStringAhead() const {
    // "<" then hex digits or ">", white space allowed in between.
    int k = 1;
    while (isPdfSpace(stream->peek(k))) ++k;
    // For "< 4F>" this is the 4, so a string follows; for "<<" it is the second "<", and next goes
    // to lexKeyword instead.
    int c = stream->peek(k);
    return c == '>' || isHexDigit(c);
}

void TokParser::pushString(const char* text, int length) {
    Tok* t = new Tok(T_STRING, objectNumber);
    t->text = text;
    t->length = length;
    if (security) {
        int n = 0;
        char* plain = decryptStringToken(security, text, length, &n);
        t->text = plain;
        t->length = n;
        t->ownsText = true;
    }
    push(t);
}

// Parentheses nest: in "(a(b)c)" level goes 1, 2, 1 and the last ")" ends the token. A backslash
// skips the following byte, so "\)" closes nothing. The text handed on keeps its outer parentheses
// and its escapes.
void TokParser::lexString() {
    const char* buf = stream->buffer;
    int start = stream->position;
    int level = 0;
    for (int i = start; i < stream->size; ++i) {
        char c = buf[i];
        if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++level;
        } else if (c == ')') {
            if (level == 1) {
                stream->position = i + 1;
                pushString(buf + start, i + 1 - start);
                return;
            }
            --level;
        }
    }
    // Unterminated: no token, and the input is used up.
    stream->position = stream->size;
}

void TokParser::lexHexString() {
    const char* buf = stream->buffer;
    int start = stream->position;
    for (int i = start + 1; i < stream->size; ++i) {
        if (buf[i] == '\\') {
            ++i;
        } else if (buf[i] == '>') {
            stream->position = i + 1;
            pushString(buf + start, i + 1 - start);
            return;
        }
    }
    stream->position = stream->size;
}

void TokParser::lexNumber() {
    const char* p = stream->current();
    int left = stream->remaining();
    int i = 0;
    bool negative = false;
    if (p[0] == '+' || p[0] == '-') {
        negative = p[0] == '-';
        i = 1;
    }
    int dots = 0;
    long long whole = 0;
    bool inWhole = true;
    for (; i < left; ++i) {
        char c = p[i];
        if (c == '.') {
            ++dots;
            inWhole = false;
        } else if (c >= '0' && c <= '9') {
            // Digits stop accumulating once whole passes INT_MAX, so it stays well inside long
            // long: 4294967296 is collected, then cut to 2147483647 below. The text keeps all
            // digits.
            if (inWhole && whole <= INT_MAX) whole = whole * 10 + (c - '0');
        } else {
            break;
        }
    }
    if (dots > 1) throw Ex("TokParser.cpp", 221, "invalid number - too many decimal points");
    if (whole > INT_MAX) whole = INT_MAX;  // saturates instead of wrapping
    Tok* t = new Tok(T_NUMBER, objectNumber);
    t->text = p;
    t->length = i;
    t->isReal = dots > 0;
    // "-12.50" gives intValue -12, with isReal set and a length of 6 for getReal to parse.
    t->intValue = static_cast<int>(negative ? -whole : whole);
    stream->position += i;
    push(t);
}

void TokParser::lexName() {
    const char* p = stream->current();
    int left = stream->remaining();
    int i = 1;
    while (i < left && !isDelimiter(static_cast<unsigned char>(p[i]))) ++i;
    Tok* t = new Tok(T_NAME, objectNumber);
    t->text = p;
    t->length = i;
    stream->position += i;
    push(t);
}

int TokParser::lexKeyword() {
    const char* p = stream->current();
    int c = stream->peek(0);
    int len;
    if (c == '[' || c == ']') {
        len = 1;
    } else if ((c == '<' || c == '>') && stream->peek(1) == c) {
        len = 2;
    } else {
        int left = stream->remaining();
        len = 0;
        while (len < left && !isDelimiter(static_cast<unsigned char>(p[len]))) ++len;
    }
    // A lone delimiter makes an empty keyword; lexing always advances.
    stream->position += len > 0 ? len : 1;
    Tok* k = new Tok(T_KEYWORD, objectNumber);
    k->text = p;
    k->length = len;
    if (!opCodes) {
        push(k);
        return 1;
    }
    // Counted before dispatch, while k is still held here; on failure it is on no stack and has to
    // be deleted by hand.
    if (k->isKeyword("[") || k->isKeyword("<<")) {
        try {
            enterNesting();
        } catch (...) {
            delete k;
            throw;
        }
    }
    // The result is also that of next, so a 0 ends the loops in parseUntil and readDict.
    return opCodes->dispatch(this, k, objectNumber);
}

// Returns 0 when the input has run out, or whatever dispatch returns for a keyword. A 1 does not
// promise a new token, as an unterminated string pushes none, so callers look at the stack top.
int TokParser::next() {
    if (!stream || stream->atEnd()) return 0;
    for (;;) {
        stream->skipSpaces();
        if (stream->atEnd()) return 0;
        int c = stream->peek(0);
        switch (c) {
        case '%':
            stream->skipLine();
            continue;
        case '(':
            lexString();
            return 1;
        case '+': case '-': case '.':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            lexNumber();
            return 1;
        case '/':
            lexName();
            return 1;
        case '<':
            if (hexStringAhead()) {
                lexHexString();
                return 1;
            }
            return lexKeyword();
        case 'f':
            // matchWord has to move past the word itself, since nothing here advances the stream.
            if (stream->matchWord("false")) {
                push(Tok::newBool(false, objectNumber));
                return 1;
            }
            return lexKeyword();
        case 't':
            if (stream->matchWord("true")) {
                push(Tok::newBool(true, objectNumber));
                return 1;
            }
            return lexKeyword();
        case 'n':
            if (stream->matchWord("null")) {
                push(new Tok(T_NULL, objectNumber));
                return 1;
            }
            return lexKeyword();
        default:
            return lexKeyword();
        }
    }
}

// On success the token stays on the stack. A null message turns the mismatch exception into a
// plain false.
bool TokParser::expect(int type, const char* message) {
    next();
    Tok* t = stack->top();
    if (t && t->type == type) return true;
    if (message) throw Ex("TokParser.cpp", 323, message);
    return false;
}

void TokParser::parseUntil(bool continueWhenEmpty, const char* stopKeyword) {
    clearStreamKeyword();
    stopText = nullptr;
    stopLength = 0;
    for (;;) {
        if (next() == 0) return;
        Tok* top = stack->top();
        if (!top) {
            if (!continueWhenEmpty) return;
            continue;
        }
        if (top->type == T_KEYWORD) {
            // "obj" is the next object's header and "xref" a table: either
            // ends an object whose "endobj" is missing.
            bool endobj = top->length >= 6 && std::memcmp(top->text, "endobj", 6) == 0;
            // Just the first six bytes have to match for endobj, so "endobj12", run together with
            // the next object's number, ends the object too.
            if (endobj || top->isKeyword("startxref") || top->isKeyword("obj") || top->isKeyword("xref") ||
                (stopKeyword && top->isKeyword(stopKeyword))) {
                // The text points into the stream's buffer, so it stays readable after the token
                // is deleted.
                stopText = top->text;
                stopLength = top->length;
                stack->popDelete();
                return;
            }
            if (top->isKeyword("stream")) {
                stopText = top->text;
                stopLength = top->length;
                // Kept instead of deleted; the next parseUntil or readDict frees it.
                streamKeyword = stack->pop();
                return;
            }
        }
        if (references && top->type == T_REF) references->add(top);
    }
}

Tok* TokParser::readDict() {
    clearStreamKeyword();
    stack->clear();
    nesting = 0;
    for (;;) {
        if (next() == 0) return nullptr;
        Tok* top = stack->top();
        if (!top) return nullptr;
        if (references && top->type == T_REF) references->add(top);
        // A dictionary with anything below it on the stack is not the result yet, so parsing goes
        // on.
        if (stack->count == 1 && top->type == T_DICT) return stack->pop();
    }
}

TokVector* TokParser::readObject(int number, Tok** value) {
    *value = nullptr;
    objectNumber = number;
    nesting = 0;
    stack->clear();
    delete references;
    references = new TokVector();
    try {
        parseUntil(false, nullptr);
        // A truncated object must not hand over whatever the stack holds.
        if (nesting > 0) throw Ex("TokParser.cpp", 402, "object ends inside an array or dictionary");
    } catch (...) {
        // Clearing the stack deletes tokens that references lists, so the list has to go with
        // them.
        stack->clear();
        delete references;
        references = nullptr;
        throw;
    }
    Tok* v = stack->count > 0 ? stack->elements[0] : nullptr;
    // Only the references of the value itself stay listed: tokens above it
    // are about to go, and a failed reduction may have taken others.
    std::unordered_set<Tok*> live;
    TokVector inTree;
    if (v) {
        inTree.collectRefs(v);
    }
    for (int i = 0; i < inTree.count; ++i) live.insert(inTree.elements[i]);
    TokVector* refs = references;
    references = nullptr;
    int kept = 0;
    // Pointers are compared but not followed, because an entry may already be deleted. With three
    // references read and one of them outside the value, kept ends at 2.
    for (int i = 0; i < refs->count; ++i)
        if (live.count(refs->elements[i])) refs->elements[kept++] = refs->elements[i];
    refs->count = kept;
    while (stack->count > 1) stack->popDelete();
    *value = stack->pop();
    stack->clear();
    // The caller owns the returned list but not its tokens, which belong to the value; null means
    // no references.
    if (refs->count == 0) {
        delete refs;
        return nullptr;
    }
    return refs;
}

}  // namespace qm::pdf

/*
 * Routes keyword tokens to the operations that handle them and reduces object syntax on the
 * parser's stack. dispatch tries the filter, then the closing brackets, then a table indexed by
 * character, a sorted table of two-character names or a few direct comparisons, depending on the
 * keyword's length. Operations take no arguments: they work on parser, current and objectNumber,
 * which dispatch sets first, and find their operands on the stack. Afterwards finish pushes or
 * deletes whatever current then holds.
 */
#include "OpCodes.h"

#include "Ex.h"
#include "Filters.h"
#include "TokParser.h"

#include <cstring>

namespace qm::pdf {

OpCodes::OpCodes() { buildTable(); }

// Resets both tables before filling them, so it can run again. The entries are pointers to virtual
// members, so a call through them reaches a derived class's override although the base constructor
// stores them.
void OpCodes::buildTable() {
    for (auto& entry : singleTable) entry = nullptr;
    pairRows = 0;
    struct Single {
        char c;
        Operation op;
    };
    const Single singles[] = {
        {'"', &OpCodes::opShowSpacedText}, {'\'', &OpCodes::opShowText}, {'B', &OpCodes::opFillStroke},
        {'F', &OpCodes::opFill},           {'G', &OpCodes::opStrokeGray}, {'J', &OpCodes::opLineCap},
        {'K', &OpCodes::opStrokeCmyk},     {'M', &OpCodes::opMiterLimit}, {'Q', &OpCodes::opRestoreState},
        {'R', &OpCodes::opReference},      {'S', &OpCodes::opStroke},    {'W', &OpCodes::opClip},
        {'b', &OpCodes::opFillStroke},     {'c', &OpCodes::opCurveTo},   {'d', &OpCodes::opDash},
        {'f', &OpCodes::opFill},           {'g', &OpCodes::opFillGray},  {'h', &OpCodes::opClosePath},
        {'j', &OpCodes::opLineJoin},       {'k', &OpCodes::opFillCmyk},  {'l', &OpCodes::opLineTo},
        {'m', &OpCodes::opMoveTo},         {'n', &OpCodes::opEndPath},   {'q', &OpCodes::opSaveState},
        {'s', &OpCodes::opStroke},         {'v', &OpCodes::opCurveToV},  {'w', &OpCodes::opLineWidth},
        {'y', &OpCodes::opCurveToY},
    };
    for (const Single& s : singles) singleTable[static_cast<unsigned char>(s.c)] = s.op;
    // In ascending order of packed name.
    addOperator("B*", &OpCodes::opFillStroke);
    addOperator("BI", &OpCodes::opBeginInlineImage);
    addOperator("BT", &OpCodes::opBeginText);
    addOperator("Do", &OpCodes::opXObject);
    addOperator("EI", &OpCodes::opEndInlineImage);
    addOperator("ET", &OpCodes::opEndText);
    addOperator("ID", &OpCodes::opBeginInlineImageData);
    addOperator("RG", &OpCodes::opStrokeRgb);
    addOperator("T*", &OpCodes::opNextLine);
    addOperator("TD", &OpCodes::opMoveTextLeading);
    addOperator("TJ", &OpCodes::opShowTextArray);
    addOperator("TL", &OpCodes::opTextState);
    addOperator("Tc", &OpCodes::opTextState);
    addOperator("Td", &OpCodes::opMoveText);
    addOperator("Tf", &OpCodes::opTextState);
    addOperator("Tj", &OpCodes::opShowText);
    addOperator("Tm", &OpCodes::opTextMatrix);
    addOperator("Tr", &OpCodes::opTextState);
    addOperator("Ts", &OpCodes::opTextState);
    addOperator("Tw", &OpCodes::opTextState);
    addOperator("Tz", &OpCodes::opTextState);
    addOperator("W*", &OpCodes::opClip);
    addOperator("b*", &OpCodes::opFillStroke);
    addOperator("cm", &OpCodes::opConcatMatrix);
    addOperator("cs", &OpCodes::opColorSpace);
    addOperator("f*", &OpCodes::opFill);
    addOperator("gs", &OpCodes::opGraphicsState);
    addOperator("re", &OpCodes::opRectangle);
    addOperator("rg", &OpCodes::opFillRgb);
}

// Appends without sorting, so calls must come in ascending order of packed name for findOperator
// to work. The operators added above fill all 29 rows; pairCount has to grow with any new one.
void OpCodes::addOperator(const char* name, Operation operation) {
    if (pairRows >= pairCount) return;
    // The first character is the high byte: "BT" gives 66 * 256 + 84 = 16980.
    unsigned short packed = static_cast<unsigned short>(static_cast<unsigned char>(name[0]) * 256 +
                                                        static_cast<unsigned char>(name[1]));
    pairTable[pairRows].name = packed;
    pairTable[pairRows].operation = operation;
    ++pairRows;
}

int OpCodes::findOperator(const OperatorRow* rows, int low, int high, unsigned short name) {
    while (low <= high) {
        int mid = (low + high) / 2;
        unsigned short at = rows[mid].name;
        if (at == name) return mid;
        if (at < name)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // low is now the insertion point. The extra 1 keeps a miss at point 0 (-1) apart from a hit in
    // row 0.
    return -(low + 1);
}

void OpCodes::push(Tok* t) { parser->push(t); }

// current is cleared before the token is pushed or deleted, so the cleanup in dispatch cannot
// delete it a second time. It may be null if the operation kept the token.
int OpCodes::finish(int result, bool pushIt) {
    Tok* t = current;
    current = nullptr;
    if (t) {
        if (pushIt)
            push(t);
        else
            delete t;
    }
    return result;
}

int OpCodes::dispatch(TokParser* p, Tok* keyword, int number) {
    objectNumber = number;
    parser = p;
    current = keyword;
    try {
        // A filtered keyword is pushed even when keepKeywords is off. The filter also comes before
        // the brackets, so accepting ">>" leaves that dictionary unreduced.
        if (useFilter && filter(keyword)) return finish(1, true);
        // The bracket itself is deleted; the operation has already pushed the reduced token.
        if (keyword->isKeyword(">>")) return finish(opEndDictionary(), false);
        if (keyword->isKeyword("]")) return finish(opEndArray(), false);
        Operation op = nullptr;
        // The cast to unsigned char keeps bytes above 127 from becoming negative indexes.
        if (keyword->length == 1) {
            op = singleTable[static_cast<unsigned char>(keyword->text[0])];
        } else if (keyword->length == 2) {
            unsigned short packed = static_cast<unsigned short>(static_cast<unsigned char>(keyword->text[0]) * 256 +
                                                                static_cast<unsigned char>(keyword->text[1]));
            int i = findOperator(pairTable, 0, pairRows - 1, packed);
            if (i >= 0) op = pairTable[i].operation;
        } else if (keyword->isKeyword("endbfchar")) {
            return finish(opEndBfChar(), keepKeywords);
        } else if (keyword->isKeyword("endbfrange")) {
            return finish(opEndBfRange(), keepKeywords);
        } else if (keyword->isKeyword("scn")) {
            return finish(opSetColorN(), keepKeywords);
        } else if (keyword->isKeyword("endobj")) {
            return finish(opEndObject(), true);
        }
        if (!op) return finish(1, keepKeywords);
        // Only operations called through the two tables can use this flag; the calls above ignore
        // it.
        pushCurrent = true;
        int result = (this->*op)();
        return finish(result, keepKeywords && pushCurrent);
    } catch (...) {
        // Deletes current, not keyword, because the operation may have replaced the token before
        // it threw.
        delete current;
        current = nullptr;
        throw;
    }
}

int OpCodes::opReference() {
    TokStack* s = parser->stack;
    s->expect2(T_NUMBER, T_NUMBER);
    // The generation was pushed last, so it comes off first.
    delete s->pop();  // the generation
    Tok* number = s->pop();
    int n = number->intValue;
    delete number;
    // An object number of 0 or less gives a null token, so "0 0 R" becomes T_NULL.
    Tok* ref = n > 0 ? Tok::newRef(n, objectNumber) : new Tok(T_NULL, objectNumber);
    // The reference takes the place of the R token; finish then treats it as it would the keyword.
    delete current;
    current = ref;
    return 1;
}

void OpCodes::badDictionary(const char* message, int line) {
    debugOutput(message);
    throw Ex("Opcode.cpp", line, message);
}

// Pops a value and then its key until "<<" turns up in the value's place. The entries are
// therefore stored last to first: << /A 1 /B 2 >> has /B at index 0.
int OpCodes::opEndDictionary() {
    TokStack* s = parser->stack;
    Tok* dict = Tok::newDict(objectNumber);
    for (;;) {
        Tok* v = s->pop();
        if (!v) {
            // Freed beforehand, because badDictionary throws and does not return.
            delete dict;
            badDictionary("Invalid dictionary. Could not find start of it.", 226);
        }
        if (v->isKeyword("<<")) {
            // The dictionary's text is the slice of input from "<<" through ">>", with no copy
            // made.
            const char* end = current->text + current->length;
            if (v->text && end > v->text) {
                dict->text = v->text;
                dict->length = static_cast<int>(end - v->text);
            }
            delete v;
            parser->leaveNesting();
            push(dict);
            return 1;
        }
        Tok* k = s->pop();
        if (!k || k->type != T_NAME || v->isKeyword("[")) {
            // A key without a value, a key that is no name or an array left
            // open: the entries do not pair up.
            delete k;
            delete v;
            delete dict;
            badDictionary("Invalid dictionary2. Could not find start of it.", 233);
        }
        // Value and key are added in step, so one index finds both.
        dict->push(v);
        if (!dict->keys) dict->keys = new TokVector();
        dict->keys->add(k);
    }
}

int OpCodes::opEndArray() {
    TokStack* s = parser->stack;
    // Searches from the top, since the nearest "[" belongs to this "]": inner arrays are already
    // single tokens.
    int open = s->count - 1;
    while (open >= 0 && !(s->elements[open] && s->elements[open]->isKeyword("["))) --open;
    if (open < 0) {
        s->clear();
        debugOutput("Invalid array. Could not find start.");
        throw Ex("Opcode.cpp", 259, "Invalid array. Could not find start.");
    }
    Tok* bracket = s->elements[open];
    Tok* array = Tok::newArray(objectNumber);
    // For "[1 2 3]" on an otherwise empty stack, open is 0 and count 4, so n is 3.
    int n = s->count - open - 1;
    if (n > 0) {
        array->values = new TokVector(n + 1);
        for (int i = open + 1; i < s->count; ++i) array->values->add(s->elements[i]);
    }
    const char* end = current->text + current->length;
    if (bracket->text && end > bracket->text) {
        array->text = bracket->text;
        array->length = static_cast<int>(end - bracket->text);
    }
    // The elements now belong to the array, so their slots are cleared before the count drops. The
    // push then puts the array where "[" stood.
    for (int i = open; i < s->count; ++i) s->elements[i] = nullptr;
    s->count = open;
    delete bracket;
    parser->leaveNesting();
    push(array);
    return 1;
}

// Skips the image data without parsing it. An EI counts only with white space before it and white
// space or the end of input after it; after a rejected one the search goes on from behind it.
int OpCodes::opBeginInlineImage() {
    InStream* in = parser->stream;
    int start = in->position;
    for (;;) {
        if (!in->search("EI")) throw Ex("Opcode.cpp", 450, "opBeginInlineImage EI notfound");
        int after = in->position;
        int ei = after - 2;
        bool spaceBefore = ei > 0 && isPdfSpace(static_cast<unsigned char>(in->buffer[ei - 1]));
        bool endAfter = after >= in->size || isPdfSpace(static_cast<unsigned char>(in->buffer[after]));
        if (spaceBefore && endAfter) break;
    }
    // Stretches the BI token over the skipped bytes, so its text is the whole image through EI.
    current->length += in->position - start;
    return 1;
}

int OpCodes::opFill() {
    if (pushFillKeyword) {
        Tok* copy = new Tok(T_KEYWORD, objectNumber);
        // The copy shares the keyword's text. If keywords are kept as well, one "f" leaves two
        // tokens on the stack.
        copy->text = current->text;
        copy->length = current->length;
        push(copy);
    }
    return 1;
}

}  // namespace qm::pdf

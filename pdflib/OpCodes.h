// The receiver of every keyword the lexer meets. The base class reduces
// object syntax on the stack (">>" dictionaries, "]" arrays, "R" references,
// "BI" inline images) and leaves every content operator a no-op that
// succeeds; content-stream users derive from it and override what they draw
// or read. Operands wait on the parser's stack.
#pragma once

namespace qm::pdf {

class Tok;
class TokParser;

class OpCodes {
public:
    typedef int (OpCodes::*Operation)();
    struct OperatorRow {
        unsigned short name;  // first character * 256 + second
        Operation operation;
    };
    static constexpr int pairCount = 29;

    OpCodes();
    OpCodes(const OpCodes&) = delete;
    OpCodes& operator=(const OpCodes&) = delete;
    virtual ~OpCodes() = default;

    // Takes the keyword token; its result becomes TokParser::next's (0 ends
    // the caller's loop).
    virtual int dispatch(TokParser* parser, Tok* keyword, int objectNumber);

    virtual int opReference();             // R
    virtual int opBeginText() { return 1; }  // BT
    virtual int opEndText() { return 1; }    // ET
    virtual int opShowText() { return 1; }   // Tj '
    virtual int opShowSpacedText() { return 1; }  // "
    virtual int opShowTextArray() { return 1; }   // TJ
    virtual int opEndDictionary();               // >>
    virtual int opEndArray();                    // ]
    virtual int opMoveText() { return 1; }         // Td
    virtual int opConcatMatrix() { return 1; }     // cm
    virtual int opTextMatrix() { return 1; }       // Tm
    virtual int opMoveTextLeading() { return 1; }  // TD
    virtual int opRestoreState() { return 1; }     // Q
    virtual int opSaveState() { return 1; }        // q
    virtual int opCurveTo() { return 1; }          // c
    virtual int opCurveToV() { return 1; }         // v
    virtual int opCurveToY() { return 1; }         // y
    virtual int opUnused() { return 1; }           // no operator
    virtual int opFillRgb() { return 1; }          // rg
    virtual int opStrokeRgb() { return 1; }        // RG
    virtual int opBeginInlineImage();              // BI
    virtual int opBeginInlineImageData() { return 1; }  // ID
    virtual int opEndInlineImage() { return 1; }        // EI
    virtual int opFillGray() { return 1; }       // g
    virtual int opStrokeGray() { return 1; }     // G
    virtual int opRectangle() { return 1; }      // re
    virtual int opFill();                        // f F f*
    virtual int opStroke() { return 1; }         // S s
    virtual int opFillStroke() { return 1; }     // B b B* b*
    virtual int opClip() { return 1; }           // W W*
    virtual int opMoveTo() { return 1; }         // m
    virtual int opLineTo() { return 1; }         // l
    virtual int opClosePath() { return 1; }      // h
    virtual int opEndObject() { return 1; }      // endobj
    virtual int opEndBfChar() { return 1; }      // endbfchar
    virtual int opEndBfRange() { return 1; }     // endbfrange
    virtual int opXObject() { return 1; }        // Do
    virtual int opSetColorN() { return 1; }      // scn
    virtual int opColorSpace() { return 1; }     // cs
    virtual int opGraphicsState() { return 1; }  // gs
    virtual int opNextLine() { return 1; }       // T*
    virtual int opTextState() { return 1; }      // TL Tc Tf Tr Ts Tw Tz
    virtual int opEndPath() { return 1; }        // n
    virtual int opLineWidth() { return 1; }      // w
    virtual int opLineCap() { return 1; }        // J
    virtual int opLineJoin() { return 1; }       // j
    virtual int opMiterLimit() { return 1; }     // M
    virtual int opDash() { return 1; }           // d
    virtual int opFillCmyk() { return 1; }       // k
    virtual int opStrokeCmyk() { return 1; }     // K
    // Offered each keyword first when useFilter is set: true pushes it unhandled.
    virtual bool filter(Tok* keyword) { return false; }

    void buildTable();
    void addOperator(const char* name, Operation operation);
    // Index of the row, or -(insertion point + 1).
    static int findOperator(const OperatorRow* rows, int low, int high, unsigned short name);

    TokParser* parser = nullptr;
    bool keepKeywords = true;
    bool pushFillKeyword = true;
    bool useFilter = false;
    // Set before each operation; an operation clears it to keep its keyword
    // off the stack. An operation that keeps the token itself sets `current`
    // to null; otherwise a token not pushed is deleted.
    bool pushCurrent = false;
    Tok* current = nullptr;
    int objectNumber = 0;
    Operation singleTable[256] = {};
    OperatorRow pairTable[pairCount] = {};
    int pairRows = 0;

protected:
    // Pushes `t` on the parser's stack.
    void push(Tok* t);

private:
    int finish(int result, bool push);
    [[noreturn]] void badDictionary(const char* message, int line);
};

}  // namespace qm::pdf

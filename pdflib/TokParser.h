// The lexer: PDF bytes in memory to Tok values on a TokStack. Scalars are
// pushed at once; every other word goes as a keyword token to the OpCodes
// dispatcher, which reduces arrays, dictionaries and references or runs
// content operators.
#pragma once

#include "InStream.h"
#include "Tok.h"

namespace qm::pdf {

class OpCodes;
class PdfObjects;
class PdfSecurityHandler;

class TokParser {
public:
    TokParser();
    TokParser(OpCodes* opCodes, InStream* stream, PdfObjects* objects);
    TokParser(const TokParser&) = delete;
    TokParser& operator=(const TokParser&) = delete;
    virtual ~TokParser();

    void init(OpCodes* opCodes, InStream* stream, PdfObjects* objects);

    // One token: 0 at the end of the input, else 1 or the dispatcher's result.
    int next();
    // next(), then whether the top token has `type`; throws Ex with the
    // message unless it is null.
    bool expect(int type, const char* message);
    // Lexes until the input ends, the dispatcher refuses a keyword, or an
    // object ends ("endobj", "startxref", "obj", "xref", "stream" or
    // `stopKeyword`). A word that begins with "endobj" ends the object too:
    // the reader judges what follows it. The keyword that ended the lexing
    // is left in `stopText` and `stopLength` (null: none).
    void parseUntil(bool continueWhenEmpty, const char* stopKeyword = nullptr);
    // The next dictionary (trailer, linearization dictionary); null when the
    // input ends first. The caller owns it.
    Tok* readDict();
    // One indirect object's value into `value` (the caller owns it, null for
    // none) and the list of its reference tokens, null when it has none (the
    // caller owns the list). A following "stream" keyword is left in
    // `streamKeyword`.
    TokVector* readObject(int objectNumber, Tok** value);

    // Pushes a token on the stack; throws Ex (the token deleted) when memory runs out.
    void push(Tok* t);
    // Arrays and dictionaries may nest this deep.
    static constexpr int maxNesting = 256;
    void enterNesting();
    void leaveNesting() {
        if (nesting > 0) --nesting;
    }

    TokStack* stack = nullptr;
    InStream* stream = nullptr;
    OpCodes* opCodes = nullptr;
    PdfObjects* objects = nullptr;
    int objectNumber = 0;
    Tok* streamKeyword = nullptr;  // owned by the parser
    PdfSecurityHandler* security = nullptr;
    TokVector* references = nullptr;
    int nesting = 0;
    const char* stopText = nullptr;  // in the input
    int stopLength = 0;

private:
    void clearStreamKeyword();
    void lexString();
    void lexHexString();
    void lexNumber();
    void lexName();
    int lexKeyword();
    bool hexStringAhead() const;
    void pushString(const char* text, int length);
};

}  // namespace qm::pdf

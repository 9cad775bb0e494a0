/*
 * Carries out the colour, line, font and device operators by popping their operands, writing PDF
 * operators to the converter's content text where PDF needs them, and recording in the current
 * graphics state what later operators read back. Colour and line width take both paths, while
 * setfont changes the state alone. Font operators share the interpreter's font directory: findfont
 * fetches from it, scalefont makes a changed copy, and setfont reduces that copy to a name and a
 * size. Several device settings just consume their operands, so the stack stays balanced, and
 * their query operators answer with fixed values.
 */
#include "StateOperators.h"

#include "CompositeOperators.h"
#include "Ex.h"
#include "NumberUtils.h"

#include <cmath>
#include <string>

namespace {

// The weights add up to 1, so equal components give back the same value and white stays 1.
double grayOfRgb(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// "v1 v2 ... OP v1 v2 ... op ": the stroking and the non-stroking colour.
void writeColor(Postscript2Pdf& c, const double* v, int n, const char* strokeOp, const char* fillOp) {
    // PostScript has one current colour but PDF keeps separate ones for stroking and filling, so
    // the same values are written twice. For 1 0 0 setrgbcolor that is 1 0 0 with RG, then 1 0 0
    // with rg. The operator strings bring their own leading space, so a separator is needed only
    // between values.
    for (const char* op : {strokeOp, fillOp}) {
        for (int i = 0; i < n; ++i) {
            if (i) c.append(" ");
            c.appendNumber(v[i]);
        }
        c.append(op);
    }
}

void setColor(GraphicsState& s, int32_t model, const double* v, int n) {
    s.colorModel = model;
    // Components the model does not use are set to 0, so nothing of an earlier colour with more
    // components remains.
    for (int i = 0; i < 4; ++i) s.color[i] = i < n ? v[i] : 0;
}

void pushReals(Interpreter& in, const double* v, int n) {
    // The first component is pushed first and ends up deepest, in the order the matching set
    // operator takes its operands.
    for (int i = 0; i < n; ++i) in.operandStack.push(new RealObject(v[i]));
}

// A colour can be read back only in the model it was stored in: currentrgbcolor after setgray ends
// in this error. currentgray does not use this check, as it converts.
void requireModel(const GraphicsState& s, int32_t model) {
    if (s.colorModel != model) converterError(__LINE__, "Current color conversions not supported");
}

void popAndDrop(Interpreter& in, int n) {
    for (int i = 0; i < n; ++i) Operand<PostscriptObject> dropped(in.operandStack.pop());
}

// "%d op " for an integer operand; `message` for any other.
void writeIntegerParameter(Postscript2Pdf& c, Interpreter& in, const char* op, const char* message) {
    Operand<PostscriptObject> n(in.operandStack.pop());
    // The type is checked before anything is appended, so a wrong operand leaves the content text
    // unchanged.
    if (n->type != ps_integer) converterError(__LINE__, message);
    c.append(std::to_string(static_cast<IntegerObject*>(n.get())->value));
    c.append(op);
}

DictionaryData* fontDirectory(Interpreter& in) { return in.dictionaries->fontDirectory->data(); }

// The array returned still belongs to the font dictionary, so writing to it would change that
// font.
ArrayObject* fontMatrixOf(const DictionaryObject* font) {
    PostscriptObject* m = font->data()->find("FontMatrix");
    if (!m || m->type != ps_array) converterError(__LINE__, "expected fontmatrix array");
    return static_cast<ArrayObject*>(m);
}

ArrayObject* newEmptyProcedure(Interpreter& in) {
    ArrayObject* procedure = in.newArray('{');
    procedure->executable = false;
    return procedure;
}

}  // namespace

// Converts by splitting the hue circle into six sectors; within each, one component equals v, one
// equals p, and the third moves between them as q or t. For h = 0.5, s = 1, v = 1, h6 is 3 and f
// is 0, so case 3 gives 0 1 1, which is cyan.
void hsbToRgb(double h, double s, double v, double* r, double* g, double* b) {
    // Hue is cyclic, so whole turns are removed: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    h -= std::floor(h);
    // The negated test also catches NaN, which an infinite hue produces, and a tiny negative hue
    // that rounds up to exactly 1. Without it the cast to int below could be undefined.
    if (!(h >= 0 && h < 1)) h = 0;
    if (s == 0) {
        *r = *g = *b = v;
        return;
    }
    double h6 = 6 * h;
    int i = static_cast<int>(std::floor(h6));
    double f = h6 - i;
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: *r = v, *g = t, *b = p; break;
        case 1: *r = q, *g = v, *b = p; break;
        case 2: *r = p, *g = v, *b = t; break;
        case 3: *r = p, *g = q, *b = v; break;
        case 4: *r = t, *g = p, *b = v; break;
        // With h below 1 this is sector 5, from magenta back to red.
        default: *r = v, *g = p, *b = q; break;
    }
}

// --- colour ----------------------------------------------------------------------

void SetrgbcolorOperator::execute(Interpreter& in) {
    double v[3];
    popNumbers(in, 3, v);
    writeColor(*converter, v, 3, " RG ", " rg ");
    setColor(converter->currentState(), kColorRgb, v, 3);
}

void SethsbcolorOperator::execute(Interpreter& in) {
    double v[3], rgb[3];
    popNumbers(in, 3, v);
    hsbToRgb(v[0], v[1], v[2], &rgb[0], &rgb[1], &rgb[2]);
    writeColor(*converter, rgb, 3, " RG ", " rg ");
    // PDF has no HSB colour operator, so the content gets the RGB values, while the state keeps
    // the original HSB numbers for currenthsbcolor to return exactly.
    setColor(converter->currentState(), kColorHsb, v, 3);
}

void SetcmykcolorOperator::execute(Interpreter& in) {
    double v[4];
    popNumbers(in, 4, v);
    writeColor(*converter, v, 4, " K ", " k ");
    setColor(converter->currentState(), kColorCmyk, v, 4);
}

void SetgrayOperator::execute(Interpreter& in) {
    double v[1];
    popNumbers(in, 1, v);
    writeColor(*converter, v, 1, " G ", " g ");
    setColor(converter->currentState(), kColorGray, v, 1);
}

void CurrentrgbcolorOperator::execute(Interpreter& in) {
    const GraphicsState& s = converter->currentState();
    requireModel(s, kColorRgb);
    pushReals(in, s.color, 3);
}

void CurrenthsbcolorOperator::execute(Interpreter& in) {
    const GraphicsState& s = converter->currentState();
    requireModel(s, kColorHsb);
    pushReals(in, s.color, 3);
}

void CurrentcmykcolorOperator::execute(Interpreter& in) {
    const GraphicsState& s = converter->currentState();
    requireModel(s, kColorCmyk);
    pushReals(in, s.color, 4);
}

void CurrentgrayOperator::execute(Interpreter& in) {
    const GraphicsState& s = converter->currentState();
    const double* c = s.color;
    // No value is set here, so the default case relies on converterError not returning.
    double gray;
    switch (s.colorModel) {
        case kColorGray: gray = c[0]; break;
        case kColorRgb: gray = grayOfRgb(c[0], c[1], c[2]); break;
        case kColorHsb: {
            double r, g, b;
            hsbToRgb(c[0], c[1], c[2], &r, &g, &b);
            gray = grayOfRgb(r, g, b);
            break;
        }
        // This is the gray of the RGB colour (1 - c)(1 - k), (1 - m)(1 - k), (1 - y)(1 - k), with
        // the common factor taken out. With k = 0.25 and no other ink it gives 0.75.
        case kColorCmyk: gray = (1 - 0.299 * c[0] - 0.587 * c[1] - 0.114 * c[2]) * (1 - c[3]); break;
        default: converterError(__LINE__, "color conversion not supported");
    }
    in.operandStack.push(new RealObject(gray));
}

// The operand is dropped without a look at its type; neither the content text nor the stored
// colour model changes.
void SetcolorspaceOperator::execute(Interpreter& in) { popAndDrop(in, 1); }

// --- line ------------------------------------------------------------------------

void SetlinewidthOperator::execute(Interpreter& in) {
    double w;
    popNumbers(in, 1, &w);
    converter->appendNumber(w);
    converter->append(" w ");
    // The width is kept as well as written, because currentlinewidth answers from the state and
    // not from the content text.
    converter->currentState().lineWidth = w;
}

void CurrentlinewidthOperator::execute(Interpreter& in) {
    in.operandStack.push(new RealObject(converter->currentState().lineWidth));
}

void SetlinecapOperator::execute(Interpreter& in) {
    writeIntegerParameter(*converter, in, " J ", "Illegal param type for setlinecap");
}

void SetlinejoinOperator::execute(Interpreter& in) {
    writeIntegerParameter(*converter, in, " j ", "Illegal param type for setlinejoin");
}

void SetmiterlimitOperator::execute(Interpreter& in) {
    double m;
    popNumbers(in, 1, &m);
    converter->appendNumber(m);
    converter->append(" M ");
}

void SetdashOperator::execute(Interpreter& in) {
    // The offset is on top of the stack, so it comes off before the array.
    Operand<PostscriptObject> offset(in.operandStack.pop());
    Operand<ArrayObject> array(static_cast<ArrayObject*>(in.operandStack.popTyped(ps_array, "setdash")));
    double offsetValue = numberValue(offset.get());
    // Built apart so that a failure leaves the content text as it was.
    std::string text = "[";
    for (PostscriptObject* element : array->elements().elements()) {
        double v = numberValue(element);
        // PDF has no notation for infinity or NaN, so such an element must not reach the text.
        if (!std::isfinite(v)) converterError(__LINE__, "undefinedresult: a number that is not finite");
        appendPdfNumber(text, v);
        text += ' ';
        // The length is checked after each element and counts the opening bracket, so up to 370
        // characters pass before the closing one is added. An empty array skips the loop and gives
        // "[] ", a solid line.
        if (text.size() > 370) converterError(__LINE__, "Out of buffer space in setdashlimit");
    }
    text += "] ";
    converter->append(text);
    converter->appendNumber(offsetValue);
    converter->append(" d\n");
}

// The operand has to be a boolean, but its value is not stored: currentstrokeadjust answers true
// either way.
void SetstrokeadjustOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> b(in.operandStack.popTyped(ps_boolean, "setstrokeadjust"));
}

void CurrentstrokeadjustOperator::execute(Interpreter& in) { in.operandStack.push(new BooleanObject(true)); }

// --- fonts and text --------------------------------------------------------------

void FindfontOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> key(in.operandStack.pop());
    DictionaryData* fonts = fontDirectory(in);
    PostscriptObject* font = fonts->find(DictionaryData::keyText(key.get()));
    // An unknown font name falls back to Helvetica, so only a directory without Helvetica makes
    // this operator fail. The object pushed is the directory's own entry, not a copy.
    if (!font) font = fonts->find("Helvetica");
    if (!font) converterError(__LINE__, "could not find helvetica");
    in.operandStack.push(font);
}

void ScalefontOperator::execute(Interpreter& in) {
    double scale;
    popNumbers(in, 1, &scale);
    // The font is only peeked at, so it stays on the stack while its entries are copied and is
    // popped at the end.
    PostscriptObject* top = in.operandStack.peek(0);
    if (!top || top->type != ps_dictionary) converterError(__LINE__, "expected font dictionary");
    DictionaryObject* font = static_cast<DictionaryObject*>(top);
    // Scaling by 12 turns a FontMatrix of [0.001 0 0 0.001 0 0] into [0.012 0 0 0.012 0 0].
    Matrix m = multiplyMatrix(readMatrixArray(fontMatrixOf(font)), {scale, 0, 0, scale, 0, 0});
    // A scaled copy: the font that findfont returned (and FontDirectory
    // holds) stays as it was.
    chargeMemory(in, 64 * (static_cast<int64_t>(font->data()->entryCount()) + 8));
    // The charge above grows with the number of entries, 64 * (100 + 8) = 6912 for 100 of them,
    // and is made before the copy is allocated.
    DictionaryObject* scaled = in.newDictionary();
    Operand<DictionaryObject> held(scaled);
    for (const auto& entry : font->data()->all()) scaled->data()->define(entry.first, entry.second);
    // The loop above copied object pointers, so both dictionaries share their values. FontMatrix
    // needs an array of its own, or setMatrix would rescale the original font too.
    ArrayObject* matrix = in.newArray('[');
    scaled->data()->define("FontMatrix", matrix);
    setMatrix(matrix, m);
    Operand<PostscriptObject> original(in.operandStack.pop());
    in.operandStack.push(held.release());
}

void SetfontOperator::execute(Interpreter& in) {
    Operand<DictionaryObject> font(in.operandStack.popDictionaryObject());
    Matrix m = readMatrixArray(fontMatrixOf(font.get()));
    PostscriptObject* name = font->data()->find("FontName");
    if (!name || name->type != ps_name) converterError(__LINE__, "expected nameobject for fontname");
    GraphicsState& s = converter->currentState();
    s.fontName = static_cast<NameObject*>(name)->text;
    // For upright text m[3] holds the scale and m[1] is 0, so 0.012 gives size 12. After a quarter
    // turn the scale is in m[1] and m[3] is 0, and the sum still gives 12.
    s.fontSize = 1000 * (m[3] + m[1]);
}

void CurrentfontOperator::execute(Interpreter& in) {
    DictionaryData* fonts = fontDirectory(in);
    const std::string& name = converter->currentState().fontName;
    PostscriptObject* font = fonts->find(name);
    // The state holds a font name and no object, so the font is looked up again. A name the
    // directory lacks gets an empty dictionary, which is stored there so that the next call finds
    // the same one.
    if (!font) {
        font = in.newDictionary();
        fonts->define(name, font);
    }
    in.operandStack.push(font);
}

void FontDirectoryOperator::execute(Interpreter& in) { in.operandStack.push(in.dictionaries->fontDirectory); }

void GlobalFontDirectoryOperator::execute(Interpreter& in) {
    in.operandStack.push(in.dictionaries->fontDirectory);
}

void ShowOperator::execute(Interpreter& in) {
    Operand<StringObject> text(in.operandStack.popStringObject());
    // The driver draws the text; a moveto that placed it opens no path.
    converter->pendingMoveto = false;
}

void StringwidthOperator::execute(Interpreter& in) {
    popAndDrop(in, 1);
    in.operandStack.push(new RealObject(10.0));
    in.operandStack.push(new RealObject(100.0));
}

void PrintOperator::execute(Interpreter& in) {
    Operand<StringObject> text(in.operandStack.popStringObject());
    // Printed text goes to the interpreter's output and not into the page content.
    in.appendOutput(text->valueText());
}

// --- device parameters -----------------------------------------------------------

void SetscreenOperator::execute(Interpreter& in) { popAndDrop(in, 3); }

// Four screens of three operands each, frequency, angle and spot function, make 12.
void SetcolorscreenOperator::execute(Interpreter& in) { popAndDrop(in, 12); }

void SethalftoneOperator::execute(Interpreter& in) { popAndDrop(in, 1); }

void CurrenthalftoneOperator::execute(Interpreter& in) {
    DictionaryObject* halftone = in.newDictionary();
    // With the dictionary on the stack before it is filled, the stack already holds it if creating
    // an entry fails.
    in.operandStack.push(halftone);
    halftone->data()->define("HalftoneType", new IntegerObject(1));
    halftone->data()->define("Frequency", new IntegerObject(150));
    halftone->data()->define("Angle", new IntegerObject(45));
}

void SetflatOperator::execute(Interpreter& in) { popAndDrop(in, 1); }

void CurrentflatOperator::execute(Interpreter& in) { in.operandStack.push(new RealObject(0.2)); }

void SetoverprintOperator::execute(Interpreter& in) { popAndDrop(in, 1); }

void CurrentoverprintOperator::execute(Interpreter& in) { in.operandStack.push(new BooleanObject(false)); }

void SettransferOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> procedure(in.operandStack.pop());
    if (procedure->type != ps_array) converterError(__LINE__, "Illegal param type to settransfer");
}

// An empty procedure leaves its input on the stack unchanged, so it stands for the identity
// transfer function, whatever settransfer was given.
void CurrenttransferOperator::execute(Interpreter& in) { in.operandStack.push(newEmptyProcedure(in)); }

void SetcolortransferOperator::execute(Interpreter& in) {
    for (int i = 0; i < 4; ++i) {
        Operand<PostscriptObject> procedure(in.operandStack.pop());
        if (procedure->type != ps_array) converterError(__LINE__, "Illegal param type to setcolortransfer");
    }
}

void CurrentcolortransferOperator::execute(Interpreter& in) {
    // Each pass creates a new array, so a program that changes one of the four does not change the
    // others.
    for (int i = 0; i < 4; ++i) in.operandStack.push(newEmptyProcedure(in));
}

// Nothing is popped or written at the end of a page; a new page begins when the caller uses the
// converter's startPage.
void ShowpageOperator::execute(Interpreter&) {}

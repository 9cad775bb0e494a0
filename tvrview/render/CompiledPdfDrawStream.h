// A page's content parsed once into a flat list of records, one per operator
// a replay target cares about, with the operands already converted; then
// replayed into the target as often as needed without parsing again.
//
// Record layout (native byte order, no gaps): a 12-byte head (handler, the
// operator's offset in the decoded content, its length), then the operands:
// numbers as doubles, last operand first; a flag as a 32-bit integer; a
// string as a 32-bit count, the bytes and a zero byte; a name as its text
// with "/" and a zero byte; a font as a double (the size) and a name; a dash
// as a double (the phase), a 32-bit count and the elements in order.
//
// The compile does not depend on the target. Each target binds its own
// replay routine to every handler at build time: an operation the target does
// not have is skipped (its operands are passed over).
#pragma once

#include "GfxState.h"
#include "MemBuffer.h"
#include "OpCodes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qm::pdf {
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class Image;

enum RecordHandler : uint32_t {
    H_BEGIN_TEXT,          // BT
    H_END_TEXT,            // ET
    H_SHOW_STRING,         // Tj ' " and the strings of TJ: string
    H_TEXT_ADJUST,         // the numbers of TJ: 1 number (already / 1000)
    H_MOVE_TEXT,           // Td: 2
    H_CONCAT,              // cm: 6
    H_TEXT_MATRIX,         // Tm: 6
    H_MOVE_TEXT_LEADING,   // TD: 2
    H_RESTORE_STATE,       // Q
    H_SAVE_STATE,          // q
    H_CURVE_TO,            // c: 6
    H_CURVE_TO_V,          // v and y: 4
    H_FILL_RGB,            // rg: 3
    H_STROKE_RGB,          // RG: 3
    H_FILL_GRAY,           // g: 1
    H_STROKE_GRAY,         // G: 1
    H_RECTANGLE,           // re: 4
    H_FILL,                // f F f*: flag
    H_STROKE,              // S s
    H_FILL_STROKE,         // B b B* b*: flag
    H_CLIP,                // W W*: flag
    H_MOVE_TO,             // m: 2
    H_LINE_TO,             // l: 2
    H_CLOSE_PATH,          // h
    H_XOBJECT,             // Do and inline images (ID): name
    H_NEXT_LINE,           // T*, also before the string of ' and "
    H_LEADING,             // TL: 1
    H_CHAR_SPACING,        // Tc: 1
    H_WORD_SPACING,        // Tw: 1
    H_RISE,                // Ts: 1
    H_HORIZONTAL_SCALING,  // Tz: 1
    H_RENDER_MODE,         // Tr: 1
    H_FONT,                // Tf: font
    H_END_PATH,            // n
    H_LINE_WIDTH,          // w: 1
    H_LINE_CAP,            // J: 1
    H_LINE_JOIN,           // j: 1
    H_MITER_LIMIT,         // M: 1
    H_DASH,                // d: dash
    H_FILL_CMYK,           // k: 4
    H_STROKE_CMYK,         // K: 4
    H_COLOUR_SPACE,        // cs CS: flag (stroking), name
    H_COLOUR,              // sc scn SC SCN: flag (stroking), count, the numbers in order, name ("" or a pattern)
    H_EXT_GSTATE,          // gs: name
    H_SHADE,               // sh: name
    H_COUNT
};

struct RecordHead {
    uint32_t handler;
    uint32_t operatorOffset;  // into the decoded content bytes
    uint32_t operatorLength;
};
static_assert(sizeof(RecordHead) == 12, "records are packed");

// The owner of a compile: turns an inline image into the name its record
// draws, and sees the decoded content after the first replay.
class ImgHandler {
public:
    virtual std::string handleInlineImage(Tok* dict, const char* data, int length) = 0;
    virtual void afterCompile(char* content, int length, int firstStream) = 0;
    virtual ~ImgHandler() = default;
};

// The target-independent half: the operator slots write records.
class CompiledPdfDrawStreamBase : public OpCodes {
public:
    explicit CompiledPdfDrawStreamBase(ImgHandler* inlineImages);

    // The colour operators that the operator table does not know (CS, SC,
    // SCN, sc) and those it does (cs, scn) are taken here, and sh.
    int dispatch(TokParser* parser, Tok* keyword, int objectNumber) override;

    // Parses the content (which must stay valid for the call) into records.
    // A bad operand ends the compile at that operator, keeping what came
    // before; Tj, ' and TJ with the wrong operand, a broken inline image and
    // a lexer error throw Ex.
    void compile(const char* content, int length);

    int recordCount() const { return recordCount_; }

    // Replay state, valid inside a replay routine: the record being replayed
    // and the decoded content (only during the replay that follows the
    // compile; null when replayed from a cache).
    const RecordHead& currentRecord() const { return current_; }
    char* content() const { return content_; }
    int contentLength() const { return contentLength_; }

    // Operand readers for the replay routines; numbers come in source order.
    void readNumbers(double* out, int n) {
        for (int i = n - 1; i >= 0; --i) {
            std::memcpy(&out[i], cursor_, sizeof(double));
            cursor_ += sizeof(double);
        }
    }
    double readNumber() {
        double v;
        readNumbers(&v, 1);
        return v;
    }
    int32_t readInt() {
        int32_t v;
        std::memcpy(&v, cursor_, sizeof v);
        cursor_ += sizeof v;
        return v;
    }
    const char* readText() {
        const char* t = reinterpret_cast<const char*>(cursor_);
        cursor_ += std::strlen(t) + 1;
        return t;
    }
    const char* readString(int* length) {
        int32_t n = readInt();
        const char* t = reinterpret_cast<const char*>(cursor_);
        cursor_ += n + 1;
        *length = n;
        return t;
    }
    // The dash elements in order, after the phase.
    const unsigned char* readDash(double* phase, int* count) {
        std::memcpy(phase, cursor_, sizeof(double));
        cursor_ += sizeof(double);
        *count = readInt();
        const unsigned char* elements = cursor_;
        cursor_ += static_cast<size_t>(*count) * sizeof(double);
        return elements;
    }
    // `n` numbers written in source order (at most 32).
    void readInOrder(double* out, int n) {
        std::memcpy(out, cursor_, sizeof(double) * static_cast<size_t>(n));
        cursor_ += sizeof(double) * static_cast<size_t>(n);
    }
    void skip(size_t bytes) { cursor_ += bytes; }

    // Inline images decoded while compiling, kept so that a replay can put
    // them back into a resource set loaded again after an eviction.
    std::vector<std::shared_ptr<Image>> inlineImageSet;

    ImgHandler* inlineImageHandler;
    MemBuffer records;

protected:
    // The loop of one replay; `routines` is the target's table.
    typedef void (*Routine)(CompiledPdfDrawStreamBase& stream, void* target);
    void replayWith(const Routine* routines, void* target, char* content, int contentLength);

private:
    int opBeginText() override;
    int opEndText() override;
    int opShowText() override;
    int opShowSpacedText() override;
    int opShowTextArray() override;
    int opMoveText() override;
    int opConcatMatrix() override;
    int opTextMatrix() override;
    int opMoveTextLeading() override;
    int opRestoreState() override;
    int opSaveState() override;
    int opCurveTo() override;
    int opCurveToV() override;
    int opCurveToY() override;
    int opFillRgb() override;
    int opStrokeRgb() override;
    int opBeginInlineImage() override;
    int opBeginInlineImageData() override;
    int opFillGray() override;
    int opStrokeGray() override;
    int opRectangle() override;
    int opFill() override;
    int opStroke() override;
    int opFillStroke() override;
    int opClip() override;
    int opMoveTo() override;
    int opLineTo() override;
    int opClosePath() override;
    int opXObject() override;
    int opNextLine() override;
    int opTextState() override;
    int opEndPath() override;
    int opLineWidth() override;
    int opLineCap() override;
    int opLineJoin() override;
    int opMiterLimit() override;
    int opDash() override;
    int opFillCmyk() override;
    int opStrokeCmyk() override;
    int opGraphicsState() override;
    int colourSpaceRecord(bool stroking);
    int colourRecord(bool stroking);
    int nameRecord(RecordHandler handler);

    // Record writers; each returns the handler's result (0 ends the compile).
    void beginRecord(RecordHandler handler);
    void append(const void* bytes, size_t n);
    int endRecord();
    int operatorDone();
    // A missing or wrong operand: the compile ends before this operator.
    static int stop() { return 0; }
    int headOnly(RecordHandler handler);
    int numbers(RecordHandler handler, int n);
    int flag(RecordHandler handler);
    void writeString(const char* bytes, int length);
    // The string on top of the stack as a show-string record.
    int showTopString();
    // A record of one number that is not on the stack.
    void numberRecord(RecordHandler handler, double value);
    int inlineImageData();

    const char* base_ = nullptr;  // the content being compiled
    int length_ = 0;
    int recordCount_ = 0;

    const unsigned char* cursor_ = nullptr;
    RecordHead current_{};
    char* content_ = nullptr;
    int contentLength_ = 0;
};

// What a target offers, found at build time; a missing operation makes its
// records replay as skipped.
#define QM_TARGET_HAS(name, ...)                                                                      \
    template <typename T, typename = void>                                                            \
    struct TargetHas_##name : std::false_type {};                                                     \
    template <typename T>                                                                             \
    struct TargetHas_##name<T, std::void_t<decltype(std::declval<T&>().name(__VA_ARGS__))>> : std::true_type {};
QM_TARGET_HAS(endText)
QM_TARGET_HAS(showString, static_cast<const char*>(nullptr), 0)
QM_TARGET_HAS(curveTo, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)
QM_TARGET_HAS(curveToV, 0.0, 0.0, 0.0, 0.0)
QM_TARGET_HAS(rectangle, 0.0, 0.0, 0.0, 0.0)
QM_TARGET_HAS(fillPath, false)
QM_TARGET_HAS(strokePath)
QM_TARGET_HAS(fillStrokePath, false)
QM_TARGET_HAS(clipPath, false)
QM_TARGET_HAS(moveTo, 0.0, 0.0)
QM_TARGET_HAS(lineTo, 0.0, 0.0)
QM_TARGET_HAS(closePath)
QM_TARGET_HAS(endPath)
QM_TARGET_HAS(doXObject, static_cast<const char*>(nullptr))
QM_TARGET_HAS(setColourSpace, false, static_cast<const char*>(nullptr))
QM_TARGET_HAS(setColour, false, static_cast<const double*>(nullptr), 0, static_cast<const char*>(nullptr))
QM_TARGET_HAS(setExtGState, static_cast<const char*>(nullptr))
QM_TARGET_HAS(shade, static_cast<const char*>(nullptr))
#undef QM_TARGET_HAS

// A target that rewrites operators in the content (link frames, blanked
// text) declares `static constexpr bool rewritesContent = true`; its compiles
// then work on a private copy of the content.
template <typename T, typename = void>
struct TargetRewritesContent : std::false_type {};
template <typename T>
struct TargetRewritesContent<T, std::void_t<decltype(T::rewritesContent)>>
    : std::integral_constant<bool, T::rewritesContent> {};

template <typename T>
class CompiledPdfDrawStream : public CompiledPdfDrawStreamBase {
public:
    CompiledPdfDrawStream(T* target, ImgHandler* inlineImages)
        : CompiledPdfDrawStreamBase(inlineImages), target(target) {}

    // Runs every record into the target. `content` is the decoded content
    // the records were compiled from, or null for a replay from a cache.
    // Nested replays (form XObjects) are allowed.
    void replay(char* content = nullptr, int contentLength = 0) {
        replayWith(routines(), target, content, contentLength);
    }

    T* target;

private:
    using S = CompiledPdfDrawStreamBase;
    static T& to(void* t) { return *static_cast<T*>(t); }

    static void beginText(S&, void* t) { to(t).beginText(); }
    static void endText(S&, void* t) {
        if constexpr (TargetHas_endText<T>::value) to(t).endText();
    }
    static void showString(S& s, void* t) {
        int n;
        const char* bytes = s.readString(&n);
        if constexpr (TargetHas_showString<T>::value) to(t).showString(bytes, n);
    }
    static void textAdjust(S& s, void* t) { to(t).textAdjust(s.readNumber()); }
    static void moveText(S& s, void* t) {
        double v[2];
        s.readNumbers(v, 2);
        to(t).moveText(v[0], v[1]);
    }
    static void concat(S& s, void* t) {
        double v[6];
        s.readNumbers(v, 6);
        to(t).concat(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    static void textMatrix(S& s, void* t) {
        double v[6];
        s.readNumbers(v, 6);
        to(t).setTextMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    static void moveTextLeading(S& s, void* t) {
        double v[2];
        s.readNumbers(v, 2);
        to(t).moveTextLeading(v[0], v[1]);
    }
    static void restoreState(S&, void* t) { to(t).restoreState(); }
    static void saveState(S&, void* t) { to(t).saveState(); }
    static void curveTo(S& s, void* t) {
        if constexpr (TargetHas_curveTo<T>::value) {
            double v[6];
            s.readNumbers(v, 6);
            to(t).curveTo(v[0], v[1], v[2], v[3], v[4], v[5]);
        } else {
            s.skip(6 * sizeof(double));
        }
    }
    static void curveToV(S& s, void* t) {
        if constexpr (TargetHas_curveToV<T>::value) {
            double v[4];
            s.readNumbers(v, 4);
            to(t).curveToV(v[0], v[1], v[2], v[3]);
        } else {
            s.skip(4 * sizeof(double));
        }
    }
    static void fillRgb(S& s, void* t) {
        double v[3];
        s.readNumbers(v, 3);
        to(t).setFillRgb(v[0], v[1], v[2]);
    }
    static void strokeRgb(S& s, void* t) {
        double v[3];
        s.readNumbers(v, 3);
        to(t).setStrokeRgb(v[0], v[1], v[2]);
    }
    static void fillGray(S& s, void* t) { to(t).setFillGray(s.readNumber()); }
    static void strokeGray(S& s, void* t) { to(t).setStrokeGray(s.readNumber()); }
    static void rectangle(S& s, void* t) {
        if constexpr (TargetHas_rectangle<T>::value) {
            double v[4];
            s.readNumbers(v, 4);
            to(t).rectangle(v[0], v[1], v[2], v[3]);
        } else {
            s.skip(4 * sizeof(double));
        }
    }
    static void fill(S& s, void* t) {
        bool evenOdd = s.readInt() != 0;
        if constexpr (TargetHas_fillPath<T>::value) to(t).fillPath(evenOdd);
    }
    static void stroke(S&, void* t) {
        if constexpr (TargetHas_strokePath<T>::value) to(t).strokePath();
    }
    static void fillStroke(S& s, void* t) {
        bool evenOdd = s.readInt() != 0;
        if constexpr (TargetHas_fillStrokePath<T>::value) to(t).fillStrokePath(evenOdd);
    }
    static void clip(S& s, void* t) {
        bool evenOdd = s.readInt() != 0;
        if constexpr (TargetHas_clipPath<T>::value) to(t).clipPath(evenOdd);
    }
    static void moveTo(S& s, void* t) {
        if constexpr (TargetHas_moveTo<T>::value) {
            double v[2];
            s.readNumbers(v, 2);
            to(t).moveTo(v[0], v[1]);
        } else {
            s.skip(2 * sizeof(double));
        }
    }
    static void lineTo(S& s, void* t) {
        if constexpr (TargetHas_lineTo<T>::value) {
            double v[2];
            s.readNumbers(v, 2);
            to(t).lineTo(v[0], v[1]);
        } else {
            s.skip(2 * sizeof(double));
        }
    }
    static void closePath(S&, void* t) {
        if constexpr (TargetHas_closePath<T>::value) to(t).closePath();
    }
    static void xObject(S& s, void* t) {
        const char* name = s.readText();
        if constexpr (TargetHas_doXObject<T>::value) to(t).doXObject(name);
    }
    static void nextLine(S&, void* t) { to(t).nextLine(); }
    static void leading(S& s, void* t) { to(t).setLeading(s.readNumber()); }
    static void charSpacing(S& s, void* t) { to(t).setCharSpacing(s.readNumber()); }
    static void wordSpacing(S& s, void* t) { to(t).setWordSpacing(s.readNumber()); }
    static void rise(S& s, void* t) { to(t).setRise(s.readNumber()); }
    static void horizontalScaling(S& s, void* t) { to(t).setHorizontalScaling(s.readNumber()); }
    static void renderMode(S& s, void* t) { to(t).setRenderMode(roundToInt(s.readNumber())); }
    static void font(S& s, void* t) {
        double size = s.readNumber();
        const char* name = s.readText();
        to(t).setFont(name, size);
    }
    static void endPath(S&, void* t) {
        if constexpr (TargetHas_endPath<T>::value) to(t).endPath();
    }
    static void lineWidth(S& s, void* t) { to(t).setLineWidth(s.readNumber()); }
    static void lineCap(S& s, void* t) { to(t).setLineCap(s.readNumber()); }
    static void lineJoin(S& s, void* t) { to(t).setLineJoin(s.readNumber()); }
    static void miterLimit(S& s, void* t) { to(t).setMiterLimit(s.readNumber()); }
    static void dash(S& s, void* t) {
        double phase;
        int count;
        const unsigned char* bytes = s.readDash(&phase, &count);
        // The elements are not aligned in the record buffer.
        double small[16] = {};
        std::unique_ptr<double[]> large;
        double* elements = small;
        if (count > 16) {
            large.reset(new double[static_cast<size_t>(count)]);
            elements = large.get();
        }
        if (count > 0) std::memcpy(elements, bytes, static_cast<size_t>(count) * sizeof(double));
        to(t).setDash(phase, elements, count);
    }
    static void fillCmyk(S& s, void* t) {
        double v[4];
        s.readNumbers(v, 4);
        to(t).setFillCmyk(v[0], v[1], v[2], v[3]);
    }
    static void strokeCmyk(S& s, void* t) {
        double v[4];
        s.readNumbers(v, 4);
        to(t).setStrokeCmyk(v[0], v[1], v[2], v[3]);
    }

    static void colourSpace(S& s, void* t) {
        bool stroking = s.readInt() != 0;
        const char* name = s.readText();
        if constexpr (TargetHas_setColourSpace<T>::value) to(t).setColourSpace(stroking, name);
    }
    static void colour(S& s, void* t) {
        bool stroking = s.readInt() != 0;
        int n = s.readInt();
        double v[32] = {};
        s.readInOrder(v, n);
        const char* pattern = s.readText();
        if constexpr (TargetHas_setColour<T>::value) to(t).setColour(stroking, v, n, pattern);
    }
    static void extGState(S& s, void* t) {
        const char* name = s.readText();
        if constexpr (TargetHas_setExtGState<T>::value) to(t).setExtGState(name);
    }

    static void shade(S& s, void* t) {
        const char* name = s.readText();
        if constexpr (TargetHas_shade<T>::value) to(t).shade(name);
    }

    static const Routine* routines() {
        static const auto table = [] {
            std::array<Routine, H_COUNT> r{};
            r[H_BEGIN_TEXT] = beginText;
            r[H_END_TEXT] = endText;
            r[H_SHOW_STRING] = showString;
            r[H_TEXT_ADJUST] = textAdjust;
            r[H_MOVE_TEXT] = moveText;
            r[H_CONCAT] = concat;
            r[H_TEXT_MATRIX] = textMatrix;
            r[H_MOVE_TEXT_LEADING] = moveTextLeading;
            r[H_RESTORE_STATE] = restoreState;
            r[H_SAVE_STATE] = saveState;
            r[H_CURVE_TO] = curveTo;
            r[H_CURVE_TO_V] = curveToV;
            r[H_FILL_RGB] = fillRgb;
            r[H_STROKE_RGB] = strokeRgb;
            r[H_FILL_GRAY] = fillGray;
            r[H_STROKE_GRAY] = strokeGray;
            r[H_RECTANGLE] = rectangle;
            r[H_FILL] = fill;
            r[H_STROKE] = stroke;
            r[H_FILL_STROKE] = fillStroke;
            r[H_CLIP] = clip;
            r[H_MOVE_TO] = moveTo;
            r[H_LINE_TO] = lineTo;
            r[H_CLOSE_PATH] = closePath;
            r[H_XOBJECT] = xObject;
            r[H_NEXT_LINE] = nextLine;
            r[H_LEADING] = leading;
            r[H_CHAR_SPACING] = charSpacing;
            r[H_WORD_SPACING] = wordSpacing;
            r[H_RISE] = rise;
            r[H_HORIZONTAL_SCALING] = horizontalScaling;
            r[H_RENDER_MODE] = renderMode;
            r[H_FONT] = font;
            r[H_END_PATH] = endPath;
            r[H_LINE_WIDTH] = lineWidth;
            r[H_LINE_CAP] = lineCap;
            r[H_LINE_JOIN] = lineJoin;
            r[H_MITER_LIMIT] = miterLimit;
            r[H_DASH] = dash;
            r[H_FILL_CMYK] = fillCmyk;
            r[H_STROKE_CMYK] = strokeCmyk;
            r[H_COLOUR_SPACE] = colourSpace;
            r[H_COLOUR] = colour;
            r[H_EXT_GSTATE] = extGState;
            r[H_SHADE] = shade;
            return r;
        }();
        return table.data();
    }
};

}  // namespace qm::render

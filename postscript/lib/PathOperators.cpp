/*
 * Runs the path operators by popping their numbers, moving the current point in the converter's
 * GraphicsState and writing the matching PDF path text. A moveto writes nothing itself: it marks
 * the point as pending, and startSegment or flushPendingMoveto brings it out when a line, curve or
 * arc follows. Arcs go through Arcer, which cuts the sweep at multiples of 90 degrees and draws
 * each piece as one curve. The rectangle operators write their own paths, so they first end the
 * one PDF still holds.
 */
#include "PathOperators.h"

#include "ImageOperators.h"
#include "NumberUtils.h"

#include <cmath>
#include <cstdint>
#include <cstring>

void MovetoOperator::execute(Interpreter& in) {
    double v[2];
    popNumbers(in, 2, v);
    GraphicsState& s = converter->currentState();
    s.x = v[0];
    s.y = v[1];
    s.subpathX = s.x;
    s.subpathY = s.y;
    converter->pendingMoveto = true;
}

void RmovetoOperator::execute(Interpreter& in) {
    double v[2];
    popNumbers(in, 2, v);
    GraphicsState& s = converter->currentState();
    s.x += v[0];
    s.y += v[1];
    s.subpathX = s.x;
    s.subpathY = s.y;
    converter->pendingMoveto = true;
}

void LinetoOperator::execute(Interpreter& in) {
    double v[2];
    popNumbers(in, 2, v);
    // Has to run before the state changes, because a waiting moveto is written at the current
    // point. writePathPoint also reads the state, so it comes after the change.
    converter->startSegment();
    GraphicsState& s = converter->currentState();
    s.x = v[0];
    s.y = v[1];
    converter->writePathPoint("l");
}

void RlinetoOperator::execute(Interpreter& in) {
    double v[2];
    popNumbers(in, 2, v);
    converter->startSegment();
    GraphicsState& s = converter->currentState();
    s.x += v[0];
    s.y += v[1];
    converter->writePathPoint("l");
}

void CurvetoOperator::execute(Interpreter& in) {
    double v[6];
    popNumbers(in, 6, v);
    converter->startSegment();
    converter->writeCurve(v[0], v[1], v[2], v[3], v[4], v[5]);
    GraphicsState& s = converter->currentState();
    s.x = v[4];
    s.y = v[5];
}

void RcurvetoOperator::execute(Interpreter& in) {
    double v[6];
    popNumbers(in, 6, v);
    converter->startSegment();
    GraphicsState& s = converter->currentState();
    // The three pairs are offsets from the same starting point, so the state moves after the curve
    // is written. From 1 1, the operands 1 2 3 4 5 6 give 2 3 4 5 6 7 c and a current point of 6
    // 7.
    converter->writeCurve(s.x + v[0], s.y + v[1], s.x + v[2], s.y + v[3], s.x + v[4], s.y + v[5]);
    s.x += v[4];
    s.y += v[5];
}

void ClosepathOperator::execute(Interpreter&) {
    converter->writeClosepath();
    GraphicsState& s = converter->currentState();
    s.pathOpen = false;
    // As in PostScript: the current point goes back to the subpath's start,
    // where PDF's "h" leaves it too.
    s.x = s.subpathX;
    s.y = s.subpathY;
}

void CurrentpointOperator::execute(Interpreter& in) {
    GraphicsState& s = converter->currentState();
    in.operandStack.push(new RealObject(s.x));
    in.operandStack.push(new RealObject(s.y));
}

void StrokeOperator::execute(Interpreter&) { converter->paint("S "); }

void FillOperator::execute(Interpreter&) { converter->paint("f\n"); }

void EofillOperator::execute(Interpreter&) { converter->paint("f*\n"); }

void ClipOperator::execute(Interpreter&) { converter->insertClip("W n "); }

void ClippathOperator::execute(Interpreter&) { converter->insertClip("W n "); }

void EoclipOperator::execute(Interpreter&) { converter->insertClip("W* n "); }

namespace {

// The rectangles of rectfill, rectstroke and rectclip as x y width height
// each: four numbers, or an array of numbers or an encoded number string
// whose length is a multiple of four.
std::vector<double> popRectangles(Interpreter& in) {
    PostscriptObject* top = in.operandStack.peek(0);
    std::vector<double> v;
    if (top && (top->type == ps_array || top->type == ps_string)) {
        Operand<PostscriptObject> operand(in.operandStack.pop());
        if (operand->type == ps_array) {
            for (const PostscriptObject* element : static_cast<ArrayObject*>(operand.get())->elements().elements())
                v.push_back(numberValue(element));
        } else if (!decodeNumberString(decodedBytes(static_cast<StringObject*>(operand.get())->data()), &v)) {
            converterError(__LINE__, "typecheck: not an encoded number string");
        }
        if (v.size() % 4 != 0) converterError(__LINE__, "rangecheck: rectangle numbers not a multiple of four");
        return v;
    }
    v.resize(4);
    popNumbers(in, 4, v.data());
    return v;
}

void writeRectangles(Postscript2Pdf& c, const std::vector<double>& v) {
    for (size_t i = 0; i < v.size(); i += 4) {
        for (size_t k = 0; k < 4; ++k) {
            c.appendNumber(v[i + k]);
            c.append(" ");
        }
        c.append("re ");
    }
}

}  // namespace

bool decodeNumberString(const std::string& bytes, std::vector<double>* numbers) {
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 149) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // The representation byte carries the byte order in its top bit and the format in the rest.
    // For a0 hex, 160 - 128 = 32 means low byte first and 16-bit integers with no fraction bits;
    // 08 means 32-bit fixed point with 8 of them.
    int r = b[1];
    bool lowFirst = r >= 128;
    if (lowFirst) r -= 128;
    if (r > 49) return false;
    auto word16 = [&](size_t at) -> uint32_t {
        return lowFirst ? (b[at] | (b[at + 1] << 8)) : ((b[at] << 8) | b[at + 1]);
    };
    auto word32 = [&](size_t at) -> uint32_t {
        return lowFirst ? (word16(at) | (word16(at + 2) << 16)) : ((word16(at) << 16) | word16(at + 2));
    };
    size_t count = word16(2);
    size_t size = r < 32 || r >= 48 ? 4 : 2;
    if (bytes.size() < 4 + count * size) return false;
    // Cleared after the header and length checks, so a false return leaves the caller's vector
    // untouched.
    numbers->clear();
    for (size_t i = 0; i < count; ++i) {
        size_t at = 4 + i * size;
        double value;
        if (r < 32) {
            // The cast to a signed type makes the top bit a sign, and ldexp divides by 2^r:
            // 00000100 hex with r = 8 is 256 / 256 = 1.
            value = std::ldexp(static_cast<double>(static_cast<int32_t>(word32(at))), -r);
        } else if (r < 48) {
            value = std::ldexp(static_cast<double>(static_cast<int16_t>(word16(at))), -(r - 32));
        } else {
            uint32_t w = word32(at);
            float f;
            std::memcpy(&f, &w, sizeof f);
            value = f;
        }
        numbers->push_back(value);
    }
    return true;
}

// As gsave newpath, the rectangles, fill, grestore: the current path stays
// (the PDF side gets it again at its next use).
void RectfillOperator::execute(Interpreter& in) {
    std::vector<double> v = popRectangles(in);
    // Comes after the operands have been read without error and before the first re, which would
    // otherwise add the rectangles to the path PDF is holding and fill both.
    converter->endPdfPath();
    writeRectangles(*converter, v);
    converter->append("f\n");
}

// As rectfill with stroke; a matrix operand is concatenated to the CTM for
// the stroke only (it shapes the line width), so the rectangles are written
// in its space.
void RectstrokeOperator::execute(Interpreter& in) {
    PostscriptObject* top = in.operandStack.peek(0);
    // Six elements mark a matrix without ambiguity, because an array of rectangles has a length
    // that is a multiple of four.
    bool withMatrix = top && top->type == ps_array && static_cast<ArrayObject*>(top)->elements().length() == 6;
    Matrix m = kIdentityMatrix;
    if (withMatrix) {
        Operand<PostscriptObject> matrix(in.operandStack.pop());
        m = readMatrixArray(static_cast<ArrayObject*>(matrix.get()));
    }
    std::vector<double> v = popRectangles(in);
    if (m[0] * m[3] - m[1] * m[2] == 0) converterError(__LINE__, "undefinedresult: a matrix that cannot be inverted");
    converter->endPdfPath();
    if (!withMatrix) {
        writeRectangles(*converter, v);
        converter->append("S ");
        return;
    }
    // Under cm the corners must be written through the inverse to stay where the program put them.
    // With [2 0 0 1 0 0] the corner 10 20 is written as 5 20 and cm doubles x again, while the pen
    // keeps the scaling.
    Matrix inverse = invertMatrix(m);
    std::string text = "q " + formatMatrix(m, "cm");
    // Runs before the text is appended, so a bad matrix leaves no q without its Q.
    for (double n : m)
        if (!std::isfinite(n)) converterError(__LINE__, "undefinedresult: a number that is not finite");
    converter->append(text);
    for (size_t i = 0; i < v.size(); i += 4) {
        const double corners[4][2] = {{v[i], v[i + 1]},
                                      {v[i] + v[i + 2], v[i + 1]},
                                      {v[i] + v[i + 2], v[i + 1] + v[i + 3]},
                                      {v[i], v[i + 1] + v[i + 3]}};
        for (int k = 0; k < 4; ++k) {
            double x = inverse[0] * corners[k][0] + inverse[2] * corners[k][1] + inverse[4];
            double y = inverse[1] * corners[k][0] + inverse[3] * corners[k][1] + inverse[5];
            converter->appendNumber(x);
            converter->append(" ");
            converter->appendNumber(y);
            converter->append(k == 0 ? " m\n" : " l\n");
        }
        converter->append("h ");
    }
    converter->append("S Q ");
}

void RectclipOperator::execute(Interpreter& in) {
    std::vector<double> v = popRectangles(in);
    // rectclip clears the current path, on the PDF side too.
    converter->endPath();
    converter->syncPdfPath();
    GraphicsState& s = converter->currentState();
    if (!v.empty()) {
        s.x = v[0];
        s.y = v[1];
    }
    if (v.empty()) {
        // No rectangle: nothing is inside.
        converter->append("0 0 0 0 re W n\n");
        return;
    }
    writeRectangles(*converter, v);
    converter->append("W n\n");
}

void NewpathOperator::execute(Interpreter&) { converter->endPath(); }

void InitclipOperator::execute(Interpreter&) {}

// --- arcs ------------------------------------------------------------------------

namespace {

void checkFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) converterError(__LINE__, "undefinedresult: a number that is not finite");
}

// Angles of any size give at most two turns of pieces: the start angle is
// taken modulo 360 when it is far out, and a sweep beyond two turns keeps
// one turn plus what remains modulo 360, so the end point stays where it is.
const double kFarAngle = 1e6;

// An angle truncated toward zero to an integer and divided by 90 with
// truncation toward zero.
int64_t quarterOf(double angle) { return static_cast<int64_t>(std::trunc(angle)) / 90; }

void popArc(Interpreter& in, Arcer& arc) {
    double v[5];
    popNumbers(in, 5, v);
    checkFinite(v, 5);
    arc.centreX = v[0];
    arc.centreY = v[1];
    arc.radius = v[2];
    arc.angle1 = v[3];
    arc.angle2 = v[4];
}

}  // namespace

// Approximates the arc from start to end by one curve; the two must differ, as sin(theta) is a
// divisor. p and q place a control point for radius 1, measured from the bisector of the piece;
// rho and delta restate it as a distance from the centre and an angle inward from each end. For
// radius 5 from 0 to 90, rho is about 5.712 and delta 28.9 degrees, which gives the first control
// point 5 2.7614. A clockwise piece makes theta and delta negative and needs no separate case.
void Arcer::drawPiece(Postscript2Pdf& c, double start, double end, bool first) {
    double a = start * kPi / 180, b = end * kPi / 180;
    double theta = (b - a) / 2;
    double k = std::cos(theta);
    double p = (4 - k) / 3;
    double q = (1 - k) * (3 - k) / (3 * std::sin(theta));
    double delta = theta - std::atan(q / p);
    double rho = radius * std::sqrt(p * p + q * q);
    GraphicsState& s = c.currentState();
    s.x = centreX + radius * std::cos(a);
    s.y = centreY + radius * std::sin(a);
    // Without an open path the arc begins with m; with one, the first piece draws a line from the
    // old current point to the arc's start. Later pieces begin where the previous one ended and
    // need neither.
    if (!s.pathOpen)
        c.writePathPoint("m");
    else if (first)
        c.writePathPoint("l");
    double endX = centreX + radius * std::cos(b), endY = centreY + radius * std::sin(b);
    c.writeCurve(centreX + rho * std::cos(a + delta), centreY + rho * std::sin(a + delta),
                 centreX + rho * std::cos(b - delta), centreY + rho * std::sin(b - delta), endX, endY);
    GraphicsState& after = c.currentState();
    after.x = endX;
    after.y = endY;
}

void Arcer::drawCounterClockwise(Postscript2Pdf& conv) {
    double sweep = angle2 - angle1;
    if (!std::isfinite(sweep)) converterError(__LINE__, "undefinedresult: a number that is not finite");
    if (sweep < 0) {
        // The smallest number of turns that brings angle2 up to angle1.
        sweep = std::fmod(sweep, 360);
        // From 350 to 10 the sweep is -340 and becomes 20. A negative difference of whole turns
        // becomes 0, and nothing is drawn.
        if (sweep < 0) sweep += 360;
    }
    // For example, 0 to 36090 becomes 360 + 90 = 450.
    if (sweep > 720) sweep = 360 + std::fmod(sweep, 360);
    // At very large angles adding 90 no longer changes a double, and the loop below would not
    // advance.
    double start = std::fabs(angle1) > kFarAngle ? std::fmod(angle1, 360) : angle1;
    double end = start + sweep;
    // quarterOf truncates toward zero, so -45 gives 0; starting one quarter lower, at -90, keeps c
    // at or below the start. For 350 to 370 the search begins at 180, moves on to 270, draws 350
    // to 360 and then 360 to 370.
    double c = static_cast<double>(quarterOf(start) * 90 - 90);
    bool first = true;
    double s = start;
    while (s < end) {
        double n = c + 90;
        if (c <= s && s < n) {
            if (n > end) {
                drawPiece(conv, s, end, first);
                return;
            }
            drawPiece(conv, s, n, first);
            s = n;
            first = false;
        }
        c = n;
    }
}

void Arcer::drawClockwise(Postscript2Pdf& conv) {
    double sweep = angle2 - angle1;
    if (!std::isfinite(sweep)) converterError(__LINE__, "undefinedresult: a number that is not finite");
    if (sweep > 0) {
        sweep = std::fmod(sweep, 360);
        if (sweep > 0) sweep -= 360;
    }
    if (sweep < -720) sweep = -360 + std::fmod(sweep, 360);
    double start = std::fabs(angle1) > kFarAngle ? std::fmod(angle1, 360) : angle1;
    double end = start + sweep;
    // Here c is the lower edge of a quarter, and a start on a multiple of 90 belongs to the
    // quarter below it. From 45 to -45, c goes 90, 0, -90 and the pieces are 45 to 0 and 0 to -45.
    double c = static_cast<double>(quarterOf(start) * 90 + 90);
    bool first = true;
    double s = start;
    while (s > end) {
        if (c < s && s <= c + 90) {
            if (c <= end) {
                drawPiece(conv, s, end, first);
                return;
            }
            drawPiece(conv, s, c, first);
            s = c;
            first = false;
        }
        c -= 90;
    }
}

void ArcOperator::execute(Interpreter& in) {
    popArc(in, *this);
    converter->flushPendingMoveto();
    drawCounterClockwise(*converter);
}

void ArcnOperator::execute(Interpreter& in) {
    popArc(in, *this);
    converter->flushPendingMoveto();
    drawClockwise(*converter);
}

void Arcter::draw(Interpreter& in, Postscript2Pdf& c) {
    double v[5];
    popNumbers(in, 5, v);
    checkFinite(v, 5);
    x1 = v[0];
    y1 = v[1];
    x2 = v[2];
    y2 = v[3];
    r = v[4];
    c.flushPendingMoveto();
    GraphicsState& s = c.currentState();
    x0 = s.x;
    y0 = s.y;
    double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
    double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
    // With phi the angle at (x1, y1), C is la * lb * (1 - cos phi) and cross is la * lb * sin phi
    // in size, so r * cross / C is r / tan(phi / 2), the distance from the corner to each tangent
    // point. For 0 0, 10 0, 10 10 and r = 5 both are 100 and the distance is 5, giving 5 0 and 10
    // 5.
    double C = std::sqrt((ax * ax + ay * ay) * (bx * bx + by * by)) - (ax * bx + ay * by);
    double cross = ay * bx - by * ax;
    if (C == 0 || r == 0 || std::fabs(cross) <= 1e-12 * la * lb) {
        // Collinear points, whichever side of (x1, y1) the others lie on, or
        // no radius: a line to (x1, y1), which is then also both tangent
        // points.
        xt1 = xt2 = x1;
        yt1 = yt2 = y1;
        s.x = x1;
        s.y = y1;
        c.writePathPoint("l");
        return;
    }
    double t = std::fabs(cross * r / C);
    double K = t / la, L = t / lb;
    if (r < 0) {
        K = -K;
        L = -L;
    }
    xt1 = x1 + K * ax;
    yt1 = y1 + K * ay;
    xt2 = x1 + L * bx;
    yt2 = y1 + L * by;
    double Q = std::atan2(ay, ax);
    double S = std::atan2(by, bx) - Q;
    // Brings the angle between the two lines into half a turn either way, so that Q + S / 2
    // bisects the inner angle and not the outer one.
    if (S > 3.1415926535)
        S -= 6.283185307;
    else if (S < -3.1415926535)
        S += 6.283185307;
    double dx = xt1 - x1, dy = yt1 - y1;
    // The centre lies on the bisector, at the hypotenuse of a right triangle with the radius and
    // the tangent distance as legs: sqrt(25 + 25) = 7.07 puts it at 5 5 in the example above.
    double d = std::sqrt(r * r + dx * dx + dy * dy);
    double Y = Q + S / 2;
    Arcer arc;
    arc.centreX = x1 + d * std::cos(Y);
    arc.centreY = y1 + d * std::sin(Y);
    arc.radius = r;
    arc.angle1 = std::atan2(yt1 - arc.centreY, xt1 - arc.centreX) * 180 / kPi;
    arc.angle2 = std::atan2(yt2 - arc.centreY, xt2 - arc.centreX) * 180 / kPi;
    // In that example S is -90 degrees, and the arc runs counterclockwise from -90 to 0.
    if (S >= 0)
        arc.drawClockwise(c);
    else
        arc.drawCounterClockwise(c);
}

void ArctOperator::execute(Interpreter& in) { draw(in, *converter); }

void ArctoOperator::execute(Interpreter& in) {
    draw(in, *converter);
    // draw leaves the tangent points in the members, in the straight-line case too; yt2 ends on
    // top.
    for (double v : {xt1, yt1, xt2, yt2}) in.operandStack.push(new RealObject(v));
}

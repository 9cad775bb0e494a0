#include "PathOperators.h"

#include "NumberUtils.h"

#include <cmath>
#include <cstdint>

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
    converter->flushPendingMoveto();
    GraphicsState& s = converter->currentState();
    s.x = v[0];
    s.y = v[1];
    converter->writePathPoint("l");
}

void RlinetoOperator::execute(Interpreter& in) {
    double v[2];
    popNumbers(in, 2, v);
    converter->flushPendingMoveto();
    GraphicsState& s = converter->currentState();
    s.x += v[0];
    s.y += v[1];
    converter->writePathPoint("l");
}

void CurvetoOperator::execute(Interpreter& in) {
    double v[6];
    popNumbers(in, 6, v);
    converter->flushPendingMoveto();
    converter->writeCurve(v[0], v[1], v[2], v[3], v[4], v[5]);
    GraphicsState& s = converter->currentState();
    s.x = v[4];
    s.y = v[5];
}

void RcurvetoOperator::execute(Interpreter& in) {
    double v[6];
    popNumbers(in, 6, v);
    converter->flushPendingMoveto();
    GraphicsState& s = converter->currentState();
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

void RectclipOperator::execute(Interpreter& in) {
    double v[4];
    popNumbers(in, 4, v);
    if (v[2] < 0 || v[3] < 0) converterError(__LINE__, "Negative widths or height not supported by rectclip");
    // rectclip clears the current path, on the PDF side too.
    converter->endPath();
    converter->syncPdfPath();
    GraphicsState& s = converter->currentState();
    s.x = v[0];
    s.y = v[1];
    for (double n : v) {
        converter->appendNumber(n);
        converter->append(" ");
    }
    converter->append("re W n\n");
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
        if (sweep < 0) sweep += 360;
    }
    if (sweep > 720) sweep = 360 + std::fmod(sweep, 360);
    double start = std::fabs(angle1) > kFarAngle ? std::fmod(angle1, 360) : angle1;
    double end = start + sweep;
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
    if (S > 3.1415926535)
        S -= 6.283185307;
    else if (S < -3.1415926535)
        S += 6.283185307;
    double dx = xt1 - x1, dy = yt1 - y1;
    double d = std::sqrt(r * r + dx * dx + dy * dy);
    double Y = Q + S / 2;
    Arcer arc;
    arc.centreX = x1 + d * std::cos(Y);
    arc.centreY = y1 + d * std::sin(Y);
    arc.radius = r;
    arc.angle1 = std::atan2(yt1 - arc.centreY, xt1 - arc.centreX) * 180 / kPi;
    arc.angle2 = std::atan2(yt2 - arc.centreY, xt2 - arc.centreX) * 180 / kPi;
    if (S >= 0)
        arc.drawClockwise(c);
    else
        arc.drawCounterClockwise(c);
}

void ArctOperator::execute(Interpreter& in) { draw(in, *converter); }

void ArctoOperator::execute(Interpreter& in) {
    draw(in, *converter);
    for (double v : {xt1, yt1, xt2, yt2}) in.operandStack.push(new RealObject(v));
}

// Path construction, painting and clipping: PDF path operators written as
// the program runs, in its own coordinates (the cm operators carry the
// transformation). A moveto waits until a segment needs it; arcs become
// Bezier pieces of at most 90 degrees.
#pragma once

#include "Postscript2Pdf.h"

#include <string>
#include <vector>

PS_DECLARE_GRAPHICS_OPERATOR(MovetoOperator, "moveto");
PS_DECLARE_GRAPHICS_OPERATOR(RmovetoOperator, "rmoveto");
PS_DECLARE_GRAPHICS_OPERATOR(LinetoOperator, "lineto");
PS_DECLARE_GRAPHICS_OPERATOR(RlinetoOperator, "rlineto");
PS_DECLARE_GRAPHICS_OPERATOR(CurvetoOperator, "curveto");
PS_DECLARE_GRAPHICS_OPERATOR(RcurvetoOperator, "rcurveto");
PS_DECLARE_GRAPHICS_OPERATOR(ClosepathOperator, "closepath");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentpointOperator, "currentpoint");
PS_DECLARE_GRAPHICS_OPERATOR(StrokeOperator, "stroke");
PS_DECLARE_GRAPHICS_OPERATOR(FillOperator, "fill");
PS_DECLARE_GRAPHICS_OPERATOR(EofillOperator, "eofill");
PS_DECLARE_GRAPHICS_OPERATOR(ClipOperator, "clip");
PS_DECLARE_GRAPHICS_OPERATOR(ClippathOperator, "clippath");
PS_DECLARE_GRAPHICS_OPERATOR(EoclipOperator, "eoclip");
PS_DECLARE_GRAPHICS_OPERATOR(RectclipOperator, "rectclip");
PS_DECLARE_GRAPHICS_OPERATOR(RectfillOperator, "rectfill");
PS_DECLARE_GRAPHICS_OPERATOR(RectstrokeOperator, "rectstroke");

// The numbers of an encoded number string (PostScript Level 2's
// homogeneous number array: the byte 149, a representation byte, a count
// and the numbers in 32- or 16-bit fixed point or IEEE single precision);
// false for a string of another form.
bool decodeNumberString(const std::string& bytes, std::vector<double>* numbers);
PS_DECLARE_GRAPHICS_OPERATOR(NewpathOperator, "newpath");
PS_DECLARE_GRAPHICS_OPERATOR(InitclipOperator, "initclip");

// One arc: centre, radius and two angles in degrees.
class Arcer {
public:
    void drawCounterClockwise(Postscript2Pdf& c);
    void drawClockwise(Postscript2Pdf& c);
    void drawPiece(Postscript2Pdf& c, double start, double end, bool first);

    double centreX = 0, centreY = 0, radius = 0, angle1 = 0, angle2 = 0;
};

// arct and arcto: the arc of radius r tangent to the lines from the current
// point to (x1, y1) and from there to (x2, y2).
class Arcter {
public:
    void draw(Interpreter& in, Postscript2Pdf& c);

    double r = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double xt1 = 0, yt1 = 0, xt2 = 0, yt2 = 0;
};

#define PS_DECLARE_ARC_OPERATOR(Class, Base, text)                                                       \
    class Class : public NameObject, public Postscript2PdfObject, public Base {                          \
    public:                                                                                             \
        explicit Class(Postscript2Pdf* c) : NameObject(text), Postscript2PdfObject(c) { isOperator = true; } \
        void execute(Interpreter& interpreter) override;                                                \
    }

PS_DECLARE_ARC_OPERATOR(ArcOperator, Arcer, "arc");
PS_DECLARE_ARC_OPERATOR(ArcnOperator, Arcer, "arcn");
PS_DECLARE_ARC_OPERATOR(ArctOperator, Arcter, "arct");
PS_DECLARE_ARC_OPERATOR(ArctoOperator, Arcter, "arcto");

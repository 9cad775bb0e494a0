// The operators that save and restore the graphics state or change the
// transformation: q, Q and cm in the content text.
#pragma once

#include "Postscript2Pdf.h"

PS_DECLARE_GRAPHICS_OPERATOR(GsaveOperator, "gsave");
PS_DECLARE_GRAPHICS_OPERATOR(GrestoreOperator, "grestore");
PS_DECLARE_GRAPHICS_OPERATOR(SaveOperator, "save");
PS_DECLARE_GRAPHICS_OPERATOR(RestoreOperator, "restore");
PS_DECLARE_GRAPHICS_OPERATOR(TranslateOperator, "translate");
PS_DECLARE_GRAPHICS_OPERATOR(ScaleOperator, "scale");
PS_DECLARE_GRAPHICS_OPERATOR(RotateOperator, "rotate");
PS_DECLARE_GRAPHICS_OPERATOR(ConcatOperator, "concat");
PS_DECLARE_GRAPHICS_OPERATOR(SetmatrixOperator, "setmatrix");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentmatrixOperator, "currentmatrix");
PS_DECLARE_GRAPHICS_OPERATOR(DefaultmatrixOperator, "defaultmatrix");
PS_DECLARE_GRAPHICS_OPERATOR(DtransformOperator, "dtransform");

// transform, itransform and idtransform: a point or a distance through the
// CTM or a matrix operand, the matrix inverted or not.
class Transformer : public Postscript2PdfObject {
public:
    explicit Transformer(Postscript2Pdf* c) : Postscript2PdfObject(c) {}

protected:
    void transform(Interpreter& in, bool invert, bool noTranslation);
};

#define PS_DECLARE_TRANSFORMER(Class, text, invert, noTranslation)                                     \
    class Class : public NameObject, public Transformer {                                               \
    public:                                                                                             \
        explicit Class(Postscript2Pdf* c) : NameObject(text), Transformer(c) { isOperator = true; }      \
        void execute(Interpreter& in) override { transform(in, invert, noTranslation); }                 \
    }

PS_DECLARE_TRANSFORMER(TransformOperator, "transform", false, false);
PS_DECLARE_TRANSFORMER(ItransformOperator, "itransform", true, false);
PS_DECLARE_TRANSFORMER(IdtransformOperator, "idtransform", true, true);

#include "Ex.h"
#include "FlateEncoder.h"
#include "PdfObjects.h"

XObjectDict::XObjectDict(int n, const double* matrix, double width, double height, const void* content, int length)
    : StreamDict(n) {
    const double box[4] = {0, 0, width, height};
    setContent(n, matrix, box, content, length);
}

void XObjectDict::setContent(int n, const double* matrix, const double bbox[4], const void* content, int length) {
    number = n;
    data.clear();
    {
        FlateEncoder encoder(&data, 10000);
        if (length > 0 && !encoder.writeBytes(content, length)) throw Ex("XObjectDict.cpp", 30, "out of memory");
        encoder.finish();
    }
    makeDict(bbox);
    value->addName("/Filter", "/FlateDecode");
    value->addInt("/FormType", 1);
    static const double identity[6] = {1, 0, 0, 1, 0, 0};
    const double* m = matrix ? matrix : identity;
    Tok* array = Tok::newArray(n);
    for (int i = 0; i < 6; ++i) array->push(Tok::newReal(m[i], n));
    value->add("/Matrix", array);
    Tok* resources = Tok::newDict(n);
    resources->add("/ProcSet", Tok::newName("[/PDF]", n));
    value->add("/Resources", resources);
    value->setObNum(n);
    modified = true;
}

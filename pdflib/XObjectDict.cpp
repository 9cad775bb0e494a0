/*
 * Builds form XObjects, PDF streams that a page can paint as a unit, either from a caller's
 * content bytes or from the content of a whole page. Both ways first deflate the content into
 * `data`, then call makeDict with the bounding box and add the filter and resources to `value`.
 * They end by giving that dictionary its object number and setting `modified`.
 */
#include "Ex.h"
#include "FlateEncoder.h"
#include "Format.h"
#include "PdfMem.h"
#include "PdfObjects.h"

#include <memory>
#include <string>

namespace qm::pdf {

XObjectDict::XObjectDict(int n, const double* matrix, double width, double height, const void* content, int length)
    : StreamDict(n) {
    const double box[4] = {0, 0, width, height};
    setContent(n, matrix, box, content, length);
}

void XObjectDict::setContent(int n, const double* matrix, const double bbox[4], const void* content, int length) {
    number = n;
    data.clear();
    {
        // Deflate holds output back until finish(), so `data` is complete only after that call,
        // even when length is 0 and nothing was written.
        FlateEncoder encoder(&data, 10000);
        if ((length > 0 && !encoder.writeBytes(content, length)) || !encoder.finish())
            throw Ex("XObjectDict.cpp", 30, "out of memory");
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

XObjectDict::XObjectDict(PdfMem* doc, PageDict* page, int n, int border, Tok* resources) : StreamDict(n) {
    // Resources are deleted by hand here because `given` takes ownership only after this check.
    if (!doc || !page || !page->value) {
        delete resources;
        throw Ex("XObjectDict.cpp", 140, "invalid page object");
    }
    std::unique_ptr<Tok> given(resources);
    page->readMediaBox();
    std::vector<int> streams = page->contentStreams();
    {
        FlateEncoder encoder(&data, 10000);
        auto put = [&](const void* bytes, int length) {
            if (length > 0 && !encoder.writeBytes(bytes, length)) throw Ex("XObjectDict.cpp", 30, "out of memory");
        };
        // With a border, q and the later Q enclose the page content, so its colours and transforms
        // do not reach the frame.
        if (border >= 0) put("q\n", 2);
        for (int s : streams) {
            MemBuffer* decoded = doc->getStream(s);
            put(decoded->data, decoded->size);
            doc->releaseStream(s);
            // Keeps the last token of one stream from joining the first of the next.
            put("\n", 1);
        }
        if (border >= 0) {
            std::string frame = formatString("Q 1 g\n%d w\n%d %d %d %d re S\n", border, page->mediaX, page->mediaY,
                                             page->width, page->height);
            put(frame.data(), int(frame.size()));
        }
        if (!encoder.finish()) throw Ex("XObjectDict.cpp", 30, "out of memory");
    }
    makeDict(page->mediaBox);
    value->addName("/Filter", "/FlateDecode");
    Tok* own = page->value->get("/Resources");
    // Resources given by the caller win and pass to the dictionary. The page's own are cloned
    // because the page keeps them; without either, an empty dictionary is used.
    Tok* copy = given ? given.release() : own ? own->clone() : Tok::newDict(n);
    value->add("/Resources", copy);
    value->setObNum(n);
    modified = true;
}

}  // namespace qm::pdf

// libFuzzer target over the image writer. An input whose first byte is even
// is a DIB (header, colour table, rows) for PdfImage::writeDib, so that the
// fuzzer mutates the header's fields; an odd one is a picture file's bytes
// (BMP files, JPEG frames passed through). A picture that is taken must
// serialise.
#include "DebugOutput.h"
#include "Ex.h"
#include "ImageXObject.h"
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfWriter.h"

#include <cstddef>
#include <cstdint>

using namespace qm::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setDebugSink([](const char*) {}), true);
    (void)quiet;
    if (size < 1) return 0;
    PdfMem doc;
    try {
        const char* bytes = reinterpret_cast<const char*>(data + 1);
        ImageXObject* image = data[0] % 2 == 0 ? ImageXObject::fromDib(&doc, bytes, size - 1)
                                               : ImageXObject::fromBytes(&doc, bytes, size - 1);
        MemBuffer out;
        TokWriter writer(&out, nullptr);
        writer.writeObject(image);
    } catch (const Ex&) {
    }
    return 0;
}

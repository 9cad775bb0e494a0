// The whole reader on arbitrary bytes: open, load every object, save fully
// into memory. Only Ex may end it.
#include "DebugOutput.h"
#include "Ex.h"
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfWriter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Diagnostics would only slow the search down.
    static const bool quiet = (setDebugSink([](const char*) {}), true);
    (void)quiet;
    if (size > (1 << 20)) return 0;
    try {
        PdfMem doc(reinterpret_cast<const char*>(data), int(size));
        if (doc.needsPassword) return 0;
        MemBuffer out;
        PdfWriter writer(&doc, &out);
        writer.write(&out, nullptr, false);
        // The saved bytes read back.
        PdfMem again(reinterpret_cast<const char*>(out.data), out.size);
    } catch (const Ex&) {
    }
    return 0;
}

// Random PostScript through the converter in random pieces, with pages
// started at random points and memory reclaimed between some pieces, the
// execution and memory budgets small. Every malformed program must end in an
// error text; no number that is not finite reaches the content text (image
// samples are data, not numbers), a page whose calls all succeeded has no Q
// without its q, and every record the converter makes is whole.
#include "FuzzPieces.h"
#include "Postscript2Pdf.h"
#include "testing/PsDriverJob.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool notFinite(const char* token, size_t length) {
    if (length && token[0] == '-') ++token, --length;
    return (length == 3 && (std::memcmp(token, "nan", 3) == 0 || std::memcmp(token, "inf", 3) == 0)) ||
           (length == 8 && std::memcmp(token, "infinity", 8) == 0);
}

// One converter over the pieces; it is closed at the end.
void convertPieces(FuzzPieces& pieces) {
    Postscript2Pdf converter(kIdentityMatrix);
    converter.interpreter().setExecutionBudget(20000);
    converter.interpreter().memoryBudget = 16u << 20;
    // Reclaim inside runs too, far more often than by default.
    converter.interpreter().reclaimAfterBodies = 1 + pieces.seed() % 32;
    std::string page;
    bool pageFailed = false;
    auto endPage = [&]() {
        int open = 0, unmatched = 0;
        countNesting(page, &open, &unmatched);
        if (!pageFailed && unmatched != 0) std::abort();
        page.clear();
        pageFailed = false;
    };
    const char* piece;
    size_t length;
    while (pieces.next(&piece, &length)) {
        if (converter.convert(piece, length)) {
            const std::string& text = converter.contentText();
            forEachContentToken(text, [](const char* token, size_t n) {
                if (notFinite(token, n)) std::abort();
            });
            page += text;
        } else {
            pageFailed = true;
        }
        unsigned seed = pieces.seed();
        if ((seed >> 8) % 5 == 0) {
            endPage();
            converter.startPage();
        } else if ((seed >> 12) % 4 == 0) {
            // What a page start or a restore would do, in mid-page.
            converter.interpreter().reclaimMemory();
        }
    }
    endPage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzPieces pieces(data, size);
    convertPieces(pieces);
    // The converter is closed: its records, each whole, go with the clear.
    PdfObjectList& records = processPdfObjectList();
    for (size_t i = 0; i < records.size(); ++i) {
        const PdfObjectRecord* r = records.at(i);
        if (!r->dictText || !r->data || !r->resourceName) std::abort();
        // A pattern's data are content text too.
        std::string text = r->dictText;
        if (r->kind == PdfObjectList::kPattern) text.append(reinterpret_cast<const char*>(r->data), r->dataLen);
        forEachContentToken(text, [](const char* token, size_t n) {
            if (notFinite(token, n)) std::abort();
        });
    }
    pdfObjectListClear();
    return 0;
}

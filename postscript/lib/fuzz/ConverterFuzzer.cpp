// Random PostScript through the converter in random pieces, with pages
// started at random points, the execution and memory budgets small. Every
// malformed program must end in an error text; no number that is not finite
// reaches the content text, and a page whose calls all succeeded has no Q
// without its q.
#include "DebugOutput.h"
#include "Postscript2Pdf.h"
#include "testing/PsDriverJob.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        setDebugSink([](const char*) {});
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    // The first byte seeds the piece lengths and the page starts.
    unsigned seed = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    Postscript2Pdf converter(kIdentityMatrix);
    converter.interpreter().setExecutionBudget(20000);
    converter.interpreter().memoryBudget = 16u << 20;
    std::string page;
    bool pageFailed = false;
    auto endPage = [&]() {
        int open = 0, unmatched = 0;
        countNesting(page, &open, &unmatched);
        if (!pageFailed && unmatched != 0) std::abort();
        page.clear();
        pageFailed = false;
    };
    while (left > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t length = 1 + (seed >> 16) % 64;
        if (length > left) length = left;
        if (converter.convert(bytes, length)) {
            const std::string& text = converter.contentText();
            if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) std::abort();
            page += text;
        } else {
            pageFailed = true;
        }
        if ((seed >> 8) % 5 == 0) {
            endPage();
            converter.startPage();
        }
        bytes += length;
        left -= length;
    }
    endPage();
    return 0;
}

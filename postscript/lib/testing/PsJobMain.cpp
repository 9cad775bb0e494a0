// psjob: the stand-in driver's conversion on the host, with the converter
// linked in: PostScript in, PDF out, one line per page on standard output.
//
// psjob [-chunk N] [-strict] IN.ps OUT.pdf
// Exit code 0; 1 when a file cannot be read or written; with -strict also
// when a page failed or its q and Q did not balance.
#include "ConverterExports.h"
#include "DebugOutput.h"
#include "testing/PsDriverJob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    PsJobOptions options;
    bool strict = false;
    const char* in = nullptr;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-chunk") && i + 1 < argc)
            options.chunk = static_cast<size_t>(std::atol(argv[++i]));
        else if (!std::strcmp(argv[i], "-strict"))
            strict = true;
        else if (!in)
            in = argv[i];
        else
            out = argv[i];
    }
    if (!in || !out) {
        std::fprintf(stderr, "usage: psjob [-chunk N] [-strict] IN.ps OUT.pdf\n");
        return 2;
    }
    setDebugSink([](const char*) {});
    std::ifstream file(in, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "psjob: cannot read %s\n", in);
        return 1;
    }
    std::stringstream bytes;
    bytes << file.rdbuf();
    ConverterEntryPoints entry = {psOpen, psStartPage, psConvertToPdf, psGetPdfObjects, psGetErrorStr, psClose};
    PsJobResult result = convertJob(bytes.str(), entry, options);
    if (!result.opened) {
        std::fprintf(stderr, "psjob: no converter\n");
        return 1;
    }
    bool clean = true;
    if (!result.prologError.empty()) std::printf("prolog: %s", result.prologError.c_str());
    int converted = 0;
    for (size_t p = 0; p < result.pages.size(); ++p) {
        const PsPageResult& r = result.pages[p];
        if (r.ok) ++converted;
        std::printf("page %zu: %s, %zu bytes of content", p + 1, r.ok ? "converted" : "error", r.contentBytes);
        if (r.leftOpen) std::printf(", %d q left open", r.leftOpen);
        if (r.unmatched) std::printf(", %d Q without q", r.unmatched);
        std::printf("\n");
        if (!r.ok) std::printf("  %s", r.error.c_str());
        if (!r.ok || r.leftOpen || r.unmatched) clean = false;
    }
    std::printf("pages: %d of %zu converted without error; records: %zu\n", converted, result.pages.size(),
                result.records);
    std::ofstream pdf(out, std::ios::binary);
    pdf << result.pdf;
    if (!pdf) {
        std::fprintf(stderr, "psjob: cannot write %s\n", out);
        return 1;
    }
    return strict && !clean ? 1 : 0;
}

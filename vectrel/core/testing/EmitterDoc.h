// A document of the content emitter alone (no GDI): an A4 page at 96 dots
// per inch in MM_TEXT, as a page's header record leaves it, written to a
// file that the tools can judge.
#pragma once

#include "core/GfxPdf.h"
#include "PdfTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::vectrel {

struct EmitterDoc {
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    GfxPdf g{w};
    std::string path;
    EmitterDoc() {
        g.resetPage(595, 842);
        g.startPage(595, 842, 96);
    }
    ~EmitterDoc() { pdfFree(w); }
    // Finishes the page and the file; the pages' content streams.
    std::vector<std::string> finish(const std::string& name) {
        g.finishPdfPage();
        EXPECT_TRUE(pdfClose(w)) << name;
        path = testing::TempDir() + name;
        writeFileBytes(path, out.bytes);
        EXPECT_EQ(toolsRefuse(path), "") << name;
        std::vector<std::string> pages;
        for (const std::string& s : pdfStreams(out.bytes))
            if (s.compare(0, 6, "q\n0 g\n") == 0) pages.push_back(s);
        return pages;
    }
    // The page rendered by pdftoppm at `dpi`.
    Picture render(int dpi) {
        std::string said;
        EXPECT_EQ(runCommand("pdftoppm -r " + std::to_string(dpi) + " -aa no -aaVector no -singlefile '" + path + "' '" +
                                 path + "'",
                             &said),
                  0)
            << said;
        Picture p;
        EXPECT_TRUE(p.read(path + ".ppm"));
        return p;
    }
};

// The colour of a pixel of a picture, as a COLORREF (red in the low byte).
inline uint32_t pixelAt(const Picture& p, int x, int y) {
    const unsigned char* q = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
    return q[0] | (q[1] << 8) | (q[2] << 16);
}

}  // namespace qm::vectrel

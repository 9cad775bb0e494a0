// Prints the link page of LinkPage_test with the suite's GDI-to-PDF engine:
// three links of a web page as black bars and, with "frames", the browser
// band's 1-pixel border around each in its colour (start colour 16644849
// + 1, + 2, + 3), as alternate-fill polygons without a pen, the way GDI
// hands a border over. A program of its own: the engine's classes share
// names with the viewer's.
//
// Usage: LinkPagePrint frames|plain OUT.pdf
#include "core/GfxPdf.h"
#include "core/testing/PdfTools.h"

#include <cstdio>
#include <cstring>
#include <vector>

using namespace qm::vectrel;

namespace {

const int kStart = 16644849;

struct Box {
    long left, top, right, bottom;  // logical units (96 per inch), y down
};

void drawFrame(GfxPdf& g, int colour, const Box& b) {
    g.selectStock(8);   // NULL_PEN
    g.selectStock(18);  // DC_BRUSH
    // COLORREF is 0x00BBGGRR.
    g.state.brush.dcBrushColor = uint32_t(((colour >> 16) & 255) | (colour & 0xFF00) | ((colour & 255) << 16));
    // Top and left edges, then bottom and right.
    std::vector<EmfPoint> first = {{b.left, b.top},         {b.right, b.top},       {b.right, b.top + 1},
                                   {b.left + 1, b.top + 1}, {b.left + 1, b.bottom}, {b.left, b.bottom}};
    std::vector<EmfPoint> second = {{b.right, b.bottom},         {b.left + 1, b.bottom},   {b.left + 1, b.bottom - 1},
                                    {b.right - 1, b.bottom - 1}, {b.right - 1, b.top + 1}, {b.right, b.top + 1}};
    g.drawPolygon(first.data(), first.size());
    g.drawPolygon(second.data(), second.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "frames") != 0 && std::strcmp(argv[1], "plain") != 0)) {
        std::fprintf(stderr, "usage: LinkPagePrint frames|plain OUT.pdf\n");
        return 2;
    }
    bool frames = std::strcmp(argv[1], "frames") == 0;
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    {
        GfxPdf g(w);
        g.resetPage(595, 842);
        g.startPage(595, 842, 96);
        const Box links[] = {{96, 96, 296, 116}, {96, 200, 400, 230}, {500, 600, 600, 640}};
        g.selectStock(8);
        g.selectStock(4);  // BLACK_BRUSH
        for (const Box& b : links) g.drawRectangle(b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
        if (frames)
            for (int i = 0; i < 3; ++i) drawFrame(g, kStart + 1 + i, links[i]);
        g.finishPdfPage();
    }
    bool closed = pdfClose(w);
    pdfFree(w);
    if (!closed || !writeFileBytes(argv[2], out.bytes)) {
        std::fprintf(stderr, "LinkPagePrint: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

// The engine turning page metafiles into PDF, against GDI's own
// PlayEnhMetaFile of the same metafiles into a 150 dpi DIB, in the same run:
// 100 pages of mixed shapes and paths, 100 text-heavy pages (two fonts, 3000
// characters each) and 20 scanned-image pages (one StretchDIBits each). The
// text and scan pages are also written as equivalent PostScript and turned
// into PDF by ps2pdf, for the bytes per page. Run under Wine from the
// winelib build (the prefix needs the fonts of vectrel/testdata).
#include "emf2pdf.h"
#include "testing/DibCanvas.h"
#include "testing/EngineTesting.h"
#include "core/testing/PdfTools.h"
#include "vectrel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace qm::vectrel;

namespace {

const int kShapePages = 100;
const int kTextPages = 100;
const int kScanPages = 20;
const int kScanWidth = 1240, kScanHeight = 1754;  // A4 at 150 dpi, as a scanner hands it over

// The screen is only the reference device for the recording and can be released at once. The
// caller draws on the context and ends with CloseEnhMetaFile, which gives the metafile.
HDC newPageContext() {
    HDC screen = GetDC(nullptr);
    RECT frame = {0, 0, 20991, 29704};  // A4 in 0.01 mm, as the engine records it
    // The two names are parted by a null and must end with two; the literal's own terminator is
    // the second.
    HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, "AppName\0Image Description\0");
    ReleaseDC(nullptr, screen);
    return dc;
}

void drawShapePage(HDC dc, std::mt19937& rng) {
    auto at = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // SetWorldTransform further down works only in the advanced mode.
    SetGraphicsMode(dc, GM_ADVANCED);
    for (int i = 0; i < 40; ++i) {
        HBRUSH brush = CreateSolidBrush(RGB(at(256), at(256), at(256)));
        HGDIOBJ old = SelectObject(dc, brush);
        int x = at(700), y = at(1000);
        Rectangle(dc, x, y, x + 10 + at(200), y + 10 + at(150));
        // Selecting the old brush back returns the new one, which can be deleted only once it is
        // out of the context.
        DeleteObject(SelectObject(dc, old));
    }
    HPEN pen = CreatePen(PS_SOLID, 1 + at(3), RGB(at(256), 0, at(256)));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    for (int i = 0; i < 20; ++i) {
        POINT p[8];
        for (POINT& q : p) q = {at(790), at(1120)};
        Polyline(dc, p, 8);
    }
    for (int i = 0; i < 10; ++i) {
        POINT p[6];
        for (POINT& q : p) q = {at(790), at(1120)};
        Polygon(dc, p, 6);
        // Four points make one curve: a start, two control points and an end.
        PolyBezier(dc, p, 4);
    }
    for (int i = 0; i < 3; ++i) {
        // Filling or stroking uses the path up, so each round builds its own.
        BeginPath(dc);
        MoveToEx(dc, at(700), at(1000), nullptr);
        for (int k = 0; k < 5; ++k) LineTo(dc, at(790), at(1120));
        Ellipse(dc, 100, 100, 100 + at(300), 100 + at(300));
        CloseFigure(dc);
        EndPath(dc);
        if (i == 0)
            FillPath(dc);
        else if (i == 1)
            StrokeAndFillPath(dc);
        else
            StrokePath(dc);
    }
    // Saved here so that RestoreDC drops both the clip and the transform before the pen is put
    // back.
    SaveDC(dc);
    IntersectClipRect(dc, 100, 100, 600, 800);
    // Turns by about 18 degrees and shrinks to about 95 percent: x' = 0.9x - 0.3y + 50, y' = 0.3x
    // + 0.9y + 20. The clip was set before it and stays upright.
    XFORM x = {0.9f, 0.3f, -0.3f, 0.9f, 50, 20};
    SetWorldTransform(dc, &x);
    for (int i = 0; i < 10; ++i) Rectangle(dc, at(500), at(700), 550, 750);
    RestoreDC(dc, -1);
    DeleteObject(SelectObject(dc, oldPen));
}

// A text page: lines of words in two fonts, 3000 characters, a few of them
// beyond ASCII. `lines` gets each line with its font, for the PostScript.
struct TextLine {
    bool serif;
    int y;
    std::string text;  // Windows-1252
};

// Lines are 86 to 93 characters long, as the last word and its space add at most 8 to 85. A page
// thus has 33 to 35 lines, the lowest at y = 740 at most.
void textPage(std::mt19937& rng, std::vector<TextLine>* lines) {
    static const char* const kWords[] = {"quire", "mill", "page", "engine", "text", "font", "caf\xe9", "subset",
                                         "glyph", "5\x80", "scanner", "drawing", "the", "of", "and", "na\xefve"};
    lines->clear();
    int chars = 0, y = 60;
    for (int n = 0; chars < 3000; ++n) {
        TextLine line;
        line.serif = (n / 6) % 2 == 0;  // paragraphs alternate between the fonts
        line.y = y;
        while (line.text.size() < 86) {
            line.text += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
            line.text += ' ';
        }
        chars += static_cast<int>(line.text.size());
        lines->push_back(line);
        y += 20;
    }
}

void drawTextPage(HDC dc, const std::vector<TextLine>& lines) {
    HFONT fonts[2];
    for (int i = 0; i < 2; ++i) {
        LOGFONTA lf = {};
        // A negative height is the size of the em, not of the whole character cell.
        lf.lfHeight = -16;
        lstrcpynA(lf.lfFaceName, i ? "Times New Roman" : "Arial", LF_FACESIZE);
        fonts[i] = CreateFontIndirectA(&lf);
    }
    HGDIOBJ old = SelectObject(dc, fonts[0]);
    SetBkMode(dc, TRANSPARENT);
    for (const TextLine& l : lines) {
        SelectObject(dc, fonts[l.serif ? 1 : 0]);
        TextOutA(dc, 60, l.y, l.text.c_str(), static_cast<int>(l.text.size()));
    }
    // The fonts must be out of the context before they are deleted.
    SelectObject(dc, old);
    for (HFONT f : fonts) DeleteObject(f);
}

// A scanned page: a photograph-like field of soft colour with some noise.
std::vector<unsigned char> scanBits(int page) {
    // Seeded by the page number, so that pages() and scanPostScript() get the same picture for the
    // same page.
    std::mt19937 rng(page);
    size_t stride = ((static_cast<size_t>(kScanWidth) * 24 + 31) / 32) * 4;
    std::vector<unsigned char> bits(stride * kScanHeight);
    for (int y = 0; y < kScanHeight; ++y) {
        // A DIB with a positive height starts with its bottom row, so the top row, y = 0, goes
        // last.
        unsigned char* row = bits.data() + stride * (kScanHeight - 1 - y);
        for (int x = 0; x < kScanWidth; ++x) {
            int noise = static_cast<int>(rng() % 16);
            // Bytes go blue, green, red. Only blue can pass 255 and wrap, since it rises by 10 a
            // page; green reaches 214 at most and red stays between 28 and 243.
            row[3 * x] = static_cast<unsigned char>((x * 200 / kScanWidth + page * 10 + noise) % 256);
            row[3 * x + 1] = static_cast<unsigned char>((y * 200 / kScanHeight + noise) % 256);
            row[3 * x + 2] = static_cast<unsigned char>((128 + 100 * std::sin((x + y) / 90.0) + noise));
        }
    }
    return bits;
}

BITMAPINFOHEADER scanHeader() {
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof h;
    h.biWidth = kScanWidth;
    h.biHeight = kScanHeight;
    h.biPlanes = 1;
    h.biBitCount = 24;
    return h;
}

// textLines[i] holds the words drawn in text[i], so the two must be filled together. The metafiles
// are kept until the process ends.
struct PageSets {
    std::vector<HENHMETAFILE> shapes, text, scans;
    std::vector<std::vector<TextLine>> textLines;
};

// Built on the first call and shared from then on. The benchmarks call it for an argument, before
// their timed loop starts, so the building is not measured.
const PageSets& pages() {
    static PageSets sets = [] {
        PageSets s;
        // Shapes and text draw from this one generator in turn, so a change to the shape pages
        // changes the text pages too.
        std::mt19937 rng(2024);
        for (int i = 0; i < kShapePages; ++i) {
            HDC dc = newPageContext();
            drawShapePage(dc, rng);
            s.shapes.push_back(CloseEnhMetaFile(dc));
        }
        for (int i = 0; i < kTextPages; ++i) {
            std::vector<TextLine> lines;
            textPage(rng, &lines);
            HDC dc = newPageContext();
            drawTextPage(dc, lines);
            s.text.push_back(CloseEnhMetaFile(dc));
            s.textLines.push_back(lines);
        }
        BITMAPINFOHEADER h = scanHeader();
        for (int i = 0; i < kScanPages; ++i) {
            std::vector<unsigned char> bits = scanBits(i);
            HDC dc = newPageContext();
            // The page is 794 by 1123 pixels at 96 dpi, so the 150 dpi picture is scaled down to
            // fill it.
            StretchDIBits(dc, 0, 0, 794, 1123, 0, 0, kScanWidth, kScanHeight, bits.data(),
                          reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, SRCCOPY);
            s.scans.push_back(CloseEnhMetaFile(dc));
        }
        return s;
    }();
    return sets;
}

// Gives the engine, a Windows program, its name for the file that unixOutput() names for the Unix
// tools; the two must stay in step.
std::string outputPath(const char* name) {
    const char* build = std::getenv("QM_BUILD_DIR");
    return windowsPath(std::string(build ? build : "/tmp") + "/" + name);
}

std::string unixOutput(const char* name) {
    const char* build = std::getenv("QM_BUILD_DIR");
    return std::string(build ? build : "/tmp") + "/" + name;
}

// Each iteration writes one whole document with all the pages, so opening and closing it are part
// of the time. The size read afterwards is that of the last one written.
void engineRun(benchmark::State& state, const std::vector<HENHMETAFILE>& mfs, const char* name) {
    std::string path = outputPath(name);
    long long bytes = 0;
    for (auto _ : state) {
        HVECTREL h = vectrelOpen(path.c_str());
        Emf2Pdf* doc = vectrelDocument(h);
        for (HENHMETAFILE mf : mfs) doc->replayMetafile(mf);
        if (!vectrelClose(h)) state.SkipWithError("the engine could not write its file");
    }
    // Read back once, outside the timed runs.
    bytes = static_cast<long long>(readFileBytes(unixOutput(name)).size());
    state.counters["bytes_per_page"] = static_cast<double>(bytes) / mfs.size();
    // The library multiplies by the iterations and divides by the time: 100 pages in 10 iterations
    // over 2 seconds give 500 pages per second.
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(mfs.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void gdiRun(benchmark::State& state, const std::vector<HENHMETAFILE>& mfs) {
    const int width = 1240, height = 1754;  // A4 at 150 dpi
    // Made once, outside the timed loop, while clearing it for each page is timed.
    DibCanvas canvas(width, height);
    RECT target = {0, 0, width, height};
    for (auto _ : state) {
        for (HENHMETAFILE mf : mfs) {
            canvas.clear();
            PlayEnhMetaFile(canvas.dc, mf, &target);
        }
        // GDI may hold drawing calls back in a batch; flushing counts them in the iteration that
        // made them.
        GdiFlush();
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(mfs.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EngineShapes(benchmark::State& s) { engineRun(s, pages().shapes, "vectrel-bench-shapes.pdf"); }
void BM_GdiShapes(benchmark::State& s) { gdiRun(s, pages().shapes); }
void BM_EngineText(benchmark::State& s) { engineRun(s, pages().text, "vectrel-bench-text.pdf"); }
void BM_GdiText(benchmark::State& s) { gdiRun(s, pages().text); }
void BM_EngineScans(benchmark::State& s) { engineRun(s, pages().scans, "vectrel-bench-scans.pdf"); }
void BM_GdiScans(benchmark::State& s) { gdiRun(s, pages().scans); }
BENCHMARK(BM_EngineShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiScans)->Unit(benchmark::kMillisecond);

// The same text and scan pages as PostScript (the text in the standard
// Helvetica and Times, the scans as colour images), through ps2pdf.
std::string postscriptString(const std::string& s) {
    std::string out = "(";
    // The bytes must be unsigned, or those from 0x80 up could be negative and miss the octal
    // branch. There 0xE9 becomes \351, which keeps the PostScript in ASCII.
    for (unsigned char c : s) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        if (c >= 0x80) {
            char oct[8];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

std::string textPostScript(const PageSets& s) {
    // The latin procedure below copies a font without its FID, as definefont makes a new one, and
    // gives it a changed copy of the encoding, since the built-in array is read-only.
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(kTextPages) + "\n";
    // Windows-1252 as the strings hold it: Latin-1 and the euro at 0x80.
    ps += "/latin { findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall "
          "/Encoding ISOLatin1Encoding 256 array copy dup 128 /Euro put def currentdict end definefont pop } def\n"
          "/SansL /Helvetica latin /SerifL /Times-Roman latin\n";
    for (const auto& page : s.textLines) {
        ps += "%%Page: x x\n<< /PageSize [595 842] >> setpagedevice\n";
        // TextOutA places the top of the line but moveto the baseline, hence the 13 pixels added:
        // y = 60 gives 842 - 73 * 0.75 = 787.25. The left edge of 60 pixels is 45 points.
        for (const TextLine& l : page) {
            // 16 pixels at 96 dpi are 12 points; y from the top of the page.
            ps += std::string(l.serif ? "/SerifL" : "/SansL") + " 12 selectfont 45 " +
                  std::to_string(842 - (l.y + 13) * 0.75) + " moveto " + postscriptString(l.text) + " show\n";
        }
        ps += "showpage\n";
    }
    return ps;
}

// Each pixel takes six hex digits, about 13 MB a page, so the string for all 20 pages grows to
// some 260 MB.
std::string scanPostScript() {
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(kScanPages) + "\n";
    size_t stride = ((static_cast<size_t>(kScanWidth) * 24 + 31) / 32) * 4;
    for (int i = 0; i < kScanPages; ++i) {
        std::vector<unsigned char> bits = scanBits(i);
        // The scale stretches the unit square, in which an image is drawn, over the whole page.
        ps += "%%Page: x x\n<< /PageSize [595 842] >> setpagedevice\ngsave 595 842 scale\n";
        ps += "/DeviceRGB setcolorspace << /ImageType 1 /Width " + std::to_string(kScanWidth) + " /Height " +
              std::to_string(kScanHeight) + " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [" +
              std::to_string(kScanWidth) + " 0 0 -" + std::to_string(kScanHeight) + " 0 " +
              std::to_string(kScanHeight) + "] /DataSource currentfile /ASCIIHexDecode filter >> image\n";
        static const char kHex[] = "0123456789abcdef";
        std::string line;
        for (int y = 0; y < kScanHeight; ++y) {
            // Undoes the bottom-up order of the DIB, as the image matrix expects the top row
            // first.
            const unsigned char* row = bits.data() + stride * (kScanHeight - 1 - y);
            line.clear();
            // Counts from 2 down to 0 because the DIB has blue first and DeviceRGB wants red
            // first.
            for (int x = 0; x < kScanWidth; ++x)
                for (int c = 2; c >= 0; --c) {
                    line += kHex[row[3 * x + c] >> 4];
                    line += kHex[row[3 * x + c] & 15];
                }
            ps += line + "\n";
        }
        // The > ends the hex data; without it the filter would read the PostScript that follows as
        // part of the image.
        ps += ">\ngrestore showpage\n";
    }
    return ps;
}

// A failure of ps2pdf is only printed, and the program still returns 0.
void reportPs2pdf(const std::string& name, const std::string& ps, int pageCount) {
    std::string base = unixOutput(name.c_str());
    writeFileBytes(base + ".ps", ps);
    std::string said;
    if (runCommand("ps2pdf '" + base + ".ps' '" + base + ".pdf'", &said) != 0) {
        std::printf("ps2pdf %s: failed: %s\n", name.c_str(), said.c_str());
        return;
    }
    size_t bytes = readFileBytes(base + ".pdf").size();
    std::printf("ps2pdf %s: %zu bytes, %.0f bytes per page\n", name.c_str(), bytes, static_cast<double>(bytes) / pageCount);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // These reports run whichever benchmarks were chosen on the command line; if none has built
    // the pages yet, they are built here.
    reportPs2pdf("vectrel-bench-text-ps2pdf", textPostScript(pages()), kTextPages);
    reportPs2pdf("vectrel-bench-scans-ps2pdf", scanPostScript(), kScanPages);
    benchmark::Shutdown();
    return 0;
}

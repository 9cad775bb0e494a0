// Every page of the PDF library's real-producer corpus drawn at 50 dpi by the
// drawing target and judged against poppler's pdftoppm of the same page
// (under the sanitizers the first page of each file).
//
// The measure: both pictures become ink maps (255 minus the luma), summed
// over cells of 8 x 8 pixels (4 mm); a page's similarity is the correlation
// of the two cell maps (1 for the same layout of ink, 0 for a blank page or
// an unrelated one). Shapes, text lines and images must stand where pdftoppm
// puts them; anti-aliasing, glyph shapes and gamma differ and cost little.
// A page passes when its similarity is kThreshold or more and no shift of
// our picture by up to kSearch pixels matches better than one of at most
// kTolerance pixels. The measure itself is checked on every page: our
// picture upside down, moved by 12 pixels (6 mm) or blank fails against
// pdftoppm's.
//
// The suite's 4-up sheets are drawn at 72 dpi instead (see kSmallSheetDpi).
//
// Pages below the threshold are listed in `knownPages` with the deviation of
// this renderer that explains them; a listed page that passes fails the test
// too, so the list stays true.
#include "testing/FakeFonts.h"
#include "testing/Files.h"
#include "testing/Render.h"

#include "ConverterExports.h"
#include "DebugOutput.h"
#include "NoteIcons.h"
#include "Pdf.h"
#include "PdfMem.h"
#include "PdfObjects.h"
#include "PdfObjectList.h"
#include "TextAnnot.h"
#include "testing/FacadeFiles.h"
#include "testing/PsDriverJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

const double kThreshold = 0.85;
const int kDpi = 50;
const int kCell = 8;
// Shifts up to kSearch pixels are searched for the best alignment, which
// must be within kTolerance pixels (2.5 mm; glyph advances at whole-pixel
// text sizes make long lines a few pixels longer or shorter).
const int kSearch = 16;
// 4-up sheets are judged at 72 dpi: at 50 their text is 3.6 pixels tall,
// where the small-text gamma (0.2 below 5 pixels) draws it about twice as
// dark as pdftoppm does by design (similarity 0.78-0.81 there, 0.98-0.99
// with gamma 1). At 72 dpi it is 5.2 pixels, out of that band, and the
// sheets score as 2-up sheets do at 50.
const int kSmallSheetDpi = 72;
const int kTolerance = 5;
// Under the sanitizers (ten times slower) the first page of every file:
// every producer and feature of the corpus still, a quarter of the pages.
#ifdef QM_DRAW_CORPUS_SUBSET
const bool kFirstPagesOnly = true;
#else
const bool kFirstPagesOnly = false;
#endif

// The ink (255 minus the luma) summed over rectangles of a picture.
class InkSums {
public:
    explicit InkSums(const Bitmap& b, bool flip = false)
        : width_(b.width), height_(b.height), sums_(size_t(b.width + 1) * size_t(b.height + 1), 0) {
        for (int y = 0; y < height_; ++y) {
            double row = 0;
            for (int x = 0; x < width_; ++x) {
                Rgb c = b.at(x, flip ? height_ - 1 - y : y);
                row += 255 - (0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
                at(x + 1, y + 1) = at(x + 1, y) + row;
            }
        }
    }
    // Over [x0, x1) x [y0, y1), clipped to the picture (outside is white).
    double sum(int x0, int y0, int x1, int y1) const {
        x0 = clamp(x0, width_), x1 = clamp(x1, width_), y0 = clamp(y0, height_), y1 = clamp(y1, height_);
        if (x1 <= x0 || y1 <= y0) return 0;
        return get(x1, y1) - get(x0, y1) - get(x1, y0) + get(x0, y0);
    }

private:
    static int clamp(int v, int n) { return v < 0 ? 0 : v > n ? n : v; }
    double& at(int x, int y) { return sums_[size_t(y) * size_t(width_ + 1) + size_t(x)]; }
    double get(int x, int y) const { return sums_[size_t(y) * size_t(width_ + 1) + size_t(x)]; }
    int width_, height_;
    std::vector<double> sums_;
};

// Ink per cell of the reference's grid, the picture moved by (dx, dy).
std::vector<double> cells(const InkSums& ink, int cellsX, int cellsY, int dx, int dy) {
    std::vector<double> out(size_t(cellsX) * size_t(cellsY));
    for (int cy = 0; cy < cellsY; ++cy)
        for (int cx = 0; cx < cellsX; ++cx)
            out[size_t(cy) * size_t(cellsX) + size_t(cx)] =
                ink.sum(cx * kCell - dx, cy * kCell - dy, (cx + 1) * kCell - dx, (cy + 1) * kCell - dy);
    return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double n = double(a.size()), ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    if (saa <= 0 || sbb <= 0) return 0;
    return sab / std::sqrt(saa * sbb);
}

struct Judgement {
    double similarity = 0;  // ours against pdftoppm's
    int bestX = 0, bestY = 0;  // the shift of ours that matches best
    double meanDifference = 0;  // per channel, 0..255
    bool passes() const { return similarity >= kThreshold && std::abs(bestX) <= kTolerance && std::abs(bestY) <= kTolerance; }
};

// pdftoppm's picture as cells, made once per page.
struct Reference {
    const Bitmap& picture;
    int cellsX, cellsY;
    std::vector<double> cellInk;
    explicit Reference(const Bitmap& b)
        : picture(b), cellsX(b.width / kCell), cellsY(b.height / kCell), cellInk(cells(InkSums(b), cellsX, cellsY, 0, 0)) {}
};

Judgement judge(const InkSums& ours, const Bitmap& oursPicture, const Reference& ref, int moveX = 0, int moveY = 0) {
    auto at = [&](int dx, int dy) {
        return correlation(cells(ours, ref.cellsX, ref.cellsY, moveX + dx, moveY + dy), ref.cellInk);
    };
    Judgement j;
    j.similarity = at(0, 0);
    // The best shift: every second pixel, then the pixels around the best.
    double best = -2;
    int bx = 0, by = 0;
    auto consider = [&](int dx, int dy) {
        double c = at(dx, dy);
        if (c > best + 1e-9 || (c > best - 1e-9 && std::abs(dx) + std::abs(dy) < std::abs(bx) + std::abs(by))) {
            best = c;
            bx = dx;
            by = dy;
        }
    };
    for (int dy = -kSearch; dy <= kSearch; dy += 2)
        for (int dx = -kSearch; dx <= kSearch; dx += 2) consider(dx, dy);
    int cx = bx, cy = by;
    for (int dy = cy - 1; dy <= cy + 1; ++dy)
        for (int dx = cx - 1; dx <= cx + 1; ++dx) consider(dx, dy);
    // Our picture moved by -d matches best: it stands d away from where it should.
    j.bestX = -bx;
    j.bestY = -by;
    const Bitmap& theirs = ref.picture;
    double sum = 0;
    long n = 0;
    for (int y = 0; y < theirs.height; ++y)
        for (int x = 0; x < theirs.width; ++x) {
            int sx = x - moveX, sy = y - moveY;
            Rgb a = sx >= 0 && sy >= 0 && sx < oursPicture.width && sy < oursPicture.height ? oursPicture.at(sx, sy)
                                                                                            : Rgb{255, 255, 255};
            Rgb b = theirs.at(x, y);
            sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            n += 3;
        }
    j.meanDifference = n ? sum / double(n) : 0;
    return j;
}

// "file:page" (pages from 1), or "file" for all its pages, and the
// deviation of this renderer that puts it below the threshold.
const std::map<std::string, std::string> knownPages = {};

const std::string* knownPage(const std::string& file, int page) {
    auto k = knownPages.find(file + ":" + std::to_string(page));
    if (k == knownPages.end()) k = knownPages.find(file);
    return k == knownPages.end() ? nullptr : &k->second;
}

// A PostScript program through the converter, as the printer driver runs it.
std::string convertPostScript(const std::string& postscript) {
    DebugSink old = setDebugSink([](const char*) {});
    pdfObjectListClear();
    ConverterEntryPoints entry = {psOpen, psStartPage, psConvertToPdf, psGetPdfObjects, psGetErrorStr, psClose};
    PsJobResult job = convertJob(postscript, entry);
    pdfObjectListClear();
    setDebugSink(old);
    return job.opened ? job.pdf : std::string();
}

struct NoPassword : PasswordGetter {
    bool askOpenPassword(PdfSecurityHandler*) override { return false; }
    bool askOwnerPassword(PdfSecurityHandler*) override { return false; }
};

struct Tally {
    int pages = 0, passed = 0, known = 0;
};

// Every page of one file (or its first) drawn and judged; `label` names it
// in the output and in knownPages.
void judgeFile(const std::string& path, const std::string& label, const std::string& password, bool firstOnly,
               Tally& tally, const std::string& artifact = "", int dpi = kDpi) {
    std::string bytes = readBytes(path);
    std::unique_ptr<PdfMem> doc = openPdf(bytes, password);
    std::vector<Bitmap> pictures = pdftoppmPages(path, dpi, password);
    ASSERT_EQ(int(pictures.size()), doc->pages.count) << label;
    int drawn = firstOnly ? std::min(1, doc->pages.count) : doc->pages.count;
    for (int i = 0; i < drawn; ++i) {
        std::string page = label + ":" + std::to_string(i + 1);
        const Bitmap& theirs = pictures[size_t(i)];
        Bitmap ours;
        try {
            ours = drawPage(doc.get(), i, dpi, theirs.width, theirs.height);
        } catch (const Ex& e) {
            ours = Bitmap(theirs.width, theirs.height);
            std::printf("%s: %s", page.c_str(), e.message());
        }
        InkSums ink(ours);
        Reference reference(theirs);
        Judgement j = judge(ink, ours, reference);
        ++tally.pages;
        bool ok = j.passes();
        const std::string* reason = knownPage(label, i + 1);
        std::printf("%-24s similarity %.3f, best shift (%d, %d), mean difference %5.2f%s\n", page.c_str(),
                    j.similarity, j.bestX, j.bestY, j.meanDifference, ok ? "" : reason ? "  known" : "  BELOW");
        if (reason) {
            ++tally.known;
            EXPECT_FALSE(ok) << page << " passes now; take it off the known pages (" << *reason << ")";
        } else {
            EXPECT_TRUE(ok) << page << ": similarity " << j.similarity << ", best shift (" << j.bestX << ", "
                            << j.bestY << ")";
            tally.passed += ok;
            // The measure tells a wrong page: ours upside down, moved by
            // 6 mm, or blank fails against the same reference.
            Bitmap blank(ours.width, ours.height);
            EXPECT_FALSE(judge(InkSums(ours, true), ours, reference).passes()) << page << " upside down";
            EXPECT_FALSE(judge(ink, ours, reference, 12, 0).passes()) << page << " moved right";
            EXPECT_FALSE(judge(ink, ours, reference, 0, -12).passes()) << page << " moved up";
            EXPECT_FALSE(judge(InkSums(blank), blank, reference).passes()) << page << " blank";
        }
        if (!artifact.empty() && i == 0) writePng(artifactPath(artifact), {&ours, &theirs});
        // A page below the threshold leaves its pictures to look at.
        if (!ok) {
            writePng(artifactPath("below-" + page + ".png"), {&ours, &theirs});
            std::ofstream(artifactPath("below-" + label), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
    }
}

TEST(DrawCorpus, EveryPageLooksLikePdftoppms) {
    FakeFonts fonts;
    std::vector<std::string> paths = filesIn(sourcePath("pdflib/testdata/corpus"), "", ".pdf");
    ASSERT_GE(paths.size(), 20u);
    Tally tally;
    for (const std::string& path : paths) {
        std::string name = path.substr(path.rfind('/') + 1);
        judgeFile(path, name, corpusPassword(path), kFirstPagesOnly, tally,
                  name == "gs17-bc.pdf" ? "corpus-" + name + "-page1-ours-pdftoppm.png" : "");
    }
    std::printf("%d pages: %d above %.2f, %d known\n", tally.pages, tally.passed, kThreshold, tally.known);
}

// What the suite itself writes, drawn like pdftoppm: N-up sheets, text
// notes and stationery over and under pages (the PDF library), the converter's test
// pages (images, patterns, paths, clips, state) and pages printed by the
// GDI-to-PDF engine.
TEST(DrawCorpus, TheSuitesOwnOutputsLookLikePdftoppms) {
    FakeFonts fonts;
    TempFolder dir;
    Tally tally;
    auto saveAs = [&](Pdf& pdf, const std::string& name) {
        std::string out = dir.path + "/" + name;
        EXPECT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << name << ": " << errorOf(pdf);
        return out;
    };
    const std::string corpus = sourcePath("pdflib/testdata/corpus/");
    NoPassword none;
    // Under the sanitizers the first page of each output and 4-up only.
    for (int perSheet : kFirstPagesOnly ? std::vector<int>{4} : std::vector<int>{2, 4}) {
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wide(corpus + "tasn1-part.pdf").c_str(), &none));
        ASSERT_TRUE(pdf.nUp(u"A4", perSheet, 3, 1)) << errorOf(pdf);
        std::string name = std::to_string(perSheet) + "up-tasn1-part.pdf";
        judgeFile(saveAs(pdf, name), name, "", kFirstPagesOnly, tally, name + "-sheet1-ours-pdftoppm.png",
                  perSheet == 4 ? kSmallSheetDpi : kDpi);
    }
    for (bool above : {false, true}) {
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wide(corpus + "gs-arch.pdf").c_str(), &none));
        ASSERT_TRUE(pdf.addStationery(wide(corpus + "gs-logo.pdf").c_str(), 0, -1, above)) << errorOf(pdf);
        std::string name = std::string(above ? "above" : "below") + "-gs-arch.pdf";
        judgeFile(saveAs(pdf, name), name, "", kFirstPagesOnly, tally);
    }
    {
        // Every note icon in several colours and sizes over a page: the
        // notes are drawn from their appearances.
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wide(corpus + "gs-arch.pdf").c_str(), &none));
        PdfMem& doc = *pdf.document();
        int count = 0;
        const NoteIcon* table = getNoteIconTable(&count);
        for (int k = 0; k < count; ++k) {
            TextAnnot note(pdf, 0);
            PdfObject* object = doc.objects.objectAt(note.number);
            doc.objects.setDictValue(object, object->value, "/Name", Tok::newName(table[k].name, note.number));
            double size = 40 + 10 * (k % 4), x0 = 40 + (k % 5) * 105, y0 = 560 - (k / 5) * 130;
            const double rect[4] = {x0, y0, x0 + size, y0 + size};
            setRealArray(&doc.objects, note.number, "/Rect", rect, 4);
            note.setColor((k % 3) / 2.0, (k / 3 % 3) / 2.0, k % 2 == 0 ? 1 : 0.25);
        }
        TextAnnot placedAsNew(pdf, 0);
        judgeFile(saveAs(pdf, "notes-gs-arch.pdf"), "notes-gs-arch.pdf", "", true, tally,
                  "notes-gs-arch.pdf-page1-ours-pdftoppm.png");
    }
    for (const char* page : {"images", "patterns", "paths", "rects", "state", "nesting"}) {
        std::string pdf = convertPostScript(readBytes(sourcePath(std::string("postscript/lib/testdata/rendering/") + page + ".ps")));
        ASSERT_FALSE(pdf.empty()) << page;
        std::string name = std::string("converter-") + page + ".pdf";
        std::string path = dir.path + "/" + name;
        std::ofstream(path, std::ios::binary).write(pdf.data(), std::streamsize(pdf.size()));
        judgeFile(path, name, "", kFirstPagesOnly, tally);
    }
    for (const char* mode : {"plain", "frames"}) {
        std::string path = dir.path + "/engine-" + mode + ".pdf";
        ASSERT_EQ(std::system(("'" QM_LINK_PAGE_PRINT "' " + std::string(mode) + " '" + path + "' >/dev/null 2>&1").c_str()), 0);
        judgeFile(path, std::string("engine-") + mode + ".pdf", "", false, tally);
    }
    EXPECT_GE(tally.pages, kFirstPagesOnly ? 12 : 27);
    std::printf("%d pages: %d above %.2f, %d known\n", tally.pages, tally.passed, kThreshold, tally.known);
}

}  // namespace

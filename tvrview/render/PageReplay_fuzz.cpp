// Compile, resources and replay on arbitrary page content and resources.
// The input is cut at lines "==": the first two pieces are the dictionary
// entries of pages 3 and 4, every further piece is object 5, 6, ... A piece
// "<< ... >>stream\n<data>" becomes a stream with its /Length. Each page is
// replayed twice (the second time from the cache) by a counting target and
// by one that rewrites its even-odd fills, and drawn twice into a 64 x 64
// buffer with the fonts of QM_FONTS_DIR; the rewritten document is saved,
// read back and replayed again. The pages' text is scanned and joined, and
// the link pass runs over them with the links XML of the piece that starts
// with "<xml" (not an object then), or else one whose links have the
// colours of black, red and blue and ids that are missing, huge or no
// numbers; a rewritten page is saved and read back too. Only Ex may end a
// page, and no page may keep decoded streams or a state deeper than one set.
#include "DebugOutput.h"
#include "DrawPdf.h"
#include "Ex.h"
#include "LinkExtractor.h"
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfScan.h"
#include "PdfWriter.h"
#include "testing/CountingTarget.h"
#include "testing/FakeFonts.h"
#include "testing/LinksXml.h"
#include "testing/MakePdf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qm::pdf;

using namespace qm::render;

namespace {

std::vector<std::string> pieces(const std::string& input) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t cut = input.find("\n==\n", start);
        out.push_back(input.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 4;
    }
    return out;
}

std::string object(const std::string& piece) {
    size_t s = piece.find(">>stream\n");
    if (s == std::string::npos) return piece;
    std::string data = piece.substr(s + 9);
    return piece.substr(0, s) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

void check(bool ok) {
    if (!ok) std::abort();
}

template <typename Target>
void replayPages(PdfMem* doc) {
    PdfCache<Target> cache(doc);
    Target target(&cache);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < doc->pages.count; ++i) {
            target.page = doc->pages[i];
            try {
                target.processPage(doc->pages[i]->number, false);
            } catch (const Ex&) {
            }
            check(doc->streamCache.empty());
            check(target.state.depth() == 1 && target.state.resources == nullptr);
        }
    }
}

void drawPages(PdfMem* doc) {
    std::vector<unsigned char> pixels(64 * 64 * 3, 255);
    Gfx gfx;
    gfx.attach(pixels.data(), 64, 64, 64 * 3);
    DrawPdf target(doc, &gfx);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < doc->pages.count; ++i) {
            try {
                target.drawPage(i, 0.3 + 0.2 * i, -3, -2);
            } catch (const Ex&) {
            }
            check(doc->streamCache.empty());
            check(target.state.depth() == 1 && target.state.resources == nullptr);
        }
    }
}

void scanPages(PdfMem* doc) {
    PdfCache<PdfScan> cache(doc);
    PdfScan scan(&cache, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < doc->pages.count; ++i) {
            scan.page = doc->pages[i];
            scan.textPage.clear();
            try {
                scan.processPage(doc->pages[i]->number, false);
            } catch (const Ex&) {
            }
            const char* text = scan.textPage.getText();
            check((text == nullptr) == scan.textPage.strings.empty());
            size_t length = text ? std::strlen(text) : 0;
            for (const auto& entry : scan.textPage.offsets)
                check(entry.first + entry.second->text.size() <= length &&
                      std::memcmp(text + entry.first, entry.second->text.data(), entry.second->text.size()) == 0);
            check(doc->streamCache.empty());
            check(scan.state.depth() == 1 && scan.state.resources == nullptr);
        }
    }
}

const char* kDefaultLinks =
    "<xml>\n<link><url>http://a/</url><name></name><id>0</id></link>"
    "\n<link><url internal=\"true\">p.html#t</url><id>16711680</id></link>"
    "\n<link><url></url><name>t</name><id>255</id></link>"
    "\n<link><url>x</url></link>\n<link><id>99999999999999999999</id></link>\n<link><id>blue</id></link>"
    "\n<link><url>y</url><id>-1</id></link>\n</xml>";

// The link pass; true when it rewrote a page.
bool linkPages(PdfMem* doc, const std::string& xml) {
    std::unique_ptr<XmlLinkSource> source = XmlLinkSource::fromText(xml);
    LinksDocument links(std::unique_ptr<LinkSource>(std::move(source)));
    PdfCache<LinkExtractor> cache(doc);
    LinkExtractor extractor(&cache, &links);
    bool changed = false;
    for (int i = 0; i < doc->pages.count; ++i) {
        extractor.pageIndex = i;
        extractor.page = doc->pages[i];
        extractor.contentChanged = false;
        try {
            extractor.processPage(doc->pages[i]->number, false);
        } catch (const Ex&) {
        }
        changed = changed || extractor.contentChanged;
        extractor.urlLinks.clear();
        check(doc->streamCache.empty());
        check(extractor.state.depth() == 1 && extractor.state.resources == nullptr);
    }
    for (const InternalLink& l : extractor.internalLinks) check(l.page >= 0 && l.page < doc->pages.count);
    return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setDebugSink([](const char*) {}), true);
    static FakeFonts fonts;
    (void)quiet;
    if (size > (1 << 16)) return 0;
    std::vector<std::string> parts = pieces(std::string(reinterpret_cast<const char*>(data), size));
    while (parts.size() < 2) parts.push_back("");
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>",
                                     "<< /Type /Page /Parent 2 0 R " + parts[0] + " >>",
                                     "<< /Type /Page /Parent 2 0 R " + parts[1] + " >>"};
    std::string linksXml = kDefaultLinks;
    for (size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].compare(0, 4, "<xml") == 0)
            linksXml = parts[i];
        else
            objects.push_back(object(parts[i]));
    }
    std::string file = makePdf(objects, "/Root 1 0 R");
    try {
        PdfMem doc(file.data(), int(file.size()));
        if (doc.needsPassword || doc.pages.count == 0) return 0;
        replayPages<Counter<false>>(&doc);
        replayPages<Counter<true>>(&doc);
        drawPages(&doc);
        MemBuffer out;
        PdfWriter writer(&doc, &out);
        if (!writer.write(&out, nullptr, false)) return 0;
        PdfMem again(reinterpret_cast<const char*>(out.data), out.size);
        replayPages<Counter<false>>(&again);
        scanPages(&doc);
        if (linkPages(&doc, linksXml)) {
            MemBuffer linked;
            PdfWriter linkWriter(&doc, &linked);
            if (!linkWriter.write(&linked, nullptr, false)) return 0;
            PdfMem read(reinterpret_cast<const char*>(linked.data), linked.size);
            linkPages(&read, linksXml);
        }
    } catch (const Ex&) {
    }
    return 0;
}

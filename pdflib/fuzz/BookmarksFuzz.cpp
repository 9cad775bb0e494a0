// The bookmarks XML reader and import on arbitrary text, into a small known
// document: the reader either gives a tree or a parse error with a line
// inside the text; the import may only end in Ex; the outline it leaves has
// no loop, every parent's /Count is its number of descendants, and the
// document saves and reads back with the same pages.
#include "BookmarkImport.h"
#include "Ex.h"
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfOutlineTree.h"
#include "PdfWriter.h"
#include "XmlTree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qm::pdf;

namespace {

std::string knownDoc() {
    // Three pages and an outline whose only item points at itself.
    std::string objs[] = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
        "<< /Title (loop) /Parent 6 0 R /Next 7 0 R /Dest [3 0 R /Fit] >>",
    };
    std::string out = "%PDF-1.4\n";
    std::string xref = "xref\n0 8\n0000000000 65535 f \n";
    for (int i = 0; i < 7; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
        xref += line;
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t at = out.size();
    out += xref + "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return out;
}

int countBelow(PdfOutlineTree& tree, PdfObjects& objects, int item, int depth) {
    if (depth > 300) std::abort();  // a loop
    int n = 0;
    for (int c : tree.children(item)) n += 1 + countBelow(tree, objects, c, depth + 1);
    if (n > 0) {
        Tok* count = objects.getTok(item)->get("/Count");
        if (!count || count->intValue != n) std::abort();
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    XmlTree xml;
    if (!xml.parse(text)) {
        int lines = 1;
        for (char c : text) lines += c == '\n';
        if (xml.error().line < 1 || xml.error().line > lines || xml.error().reason.empty()) std::abort();
        return 0;
    }
    static const std::string base = knownDoc();
    PdfMem doc(base.data(), int(base.size()));
    try {
        doc.loadAll();
        importBookmarks(doc, xml);
    } catch (const Ex&) {
        return 0;
    }
    PdfOutlineTree tree(&doc);
    if (doc.outlinesNumber) countBelow(tree, doc.objects, doc.outlinesNumber, 0);
    MemBuffer out;
    PdfWriter w(&doc, &out);
    if (!w.write(&out, nullptr, false)) return 0;
    try {
        PdfMem back(reinterpret_cast<const char*>(out.data), int(out.size));
        back.loadAll();
        if (back.pageCount() != 3) std::abort();
    } catch (const Ex&) {
        std::abort();
    }
    return 0;
}

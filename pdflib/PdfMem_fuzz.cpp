// The whole reader and the facade's edits on arbitrary bytes: open, load
// every object, save fully into memory and read back; then through the
// facade delete, move and rotate pages, append and insert a known file, set
// information, save and read back; then draw a known file as stationery,
// lay the pages out 4-up, put a note on the first sheet, save and read
// back, and draw the input as stationery of the known file. Only Ex may end the reader, every facade
// failure must be a result, and a document reported as saved must read back
// with the pages it had.
#include "DebugOutput.h"
#include "Ex.h"
#include "MemBuffer.h"
#include "Pdf.h"
#include "PdfFiles.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "TextAnnot.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace qm::pdf;

namespace {

// Files in memory, by path.
class MemoryFiles : public PdfFileAccess {
public:
    std::map<std::u16string, std::string> files;

    bool readFile(const char16_t* path, std::unique_ptr<char[]>* bytes, long* size, std::string* error) override {
        auto it = files.find(path);
        if (it == files.end() || it->second.empty()) {
            if (error) *error = "no such file";
            return false;
        }
        bytes->reset(new char[it->second.size() + 1]);
        std::memcpy(bytes->get(), it->second.data(), it->second.size());
        (*bytes)[it->second.size()] = 0;
        *size = long(it->second.size());
        return true;
    }
    bool fileTimes(const char16_t*, long long* created, long long* modified) override {
        *created = *modified = 1136320200;
        return true;
    }
    std::unique_ptr<FileWriter> createFile(const char16_t* path, std::string*) override {
        return std::unique_ptr<FileWriter>(new Writer(this, path));
    }
    bool replaceFile(const char16_t* from, const char16_t* to, std::string*) override {
        files[to] = files[from];
        files.erase(from);
        return true;
    }
    void removeFile(const char16_t* path) override { files.erase(path); }

private:
    struct Writer : FileWriter {
        Writer(MemoryFiles* owner, const char16_t* path) : owner(owner), path(path) {}
        bool writeBytes(const void* d, int n) override { return buffer.writeBytes(d, n); }
        int lastByteWritten() const override { return buffer.lastByteWritten(); }
        long bytesWritten() const override { return buffer.bytesWritten(); }
        bool close() override {
            owner->files[path] = std::string(reinterpret_cast<char*>(buffer.data), size_t(buffer.size));
            return true;
        }
        MemoryFiles* owner;
        std::u16string path;
        MemBuffer buffer;
    };
};

// A document known to read: three pages with an outline item.
std::string knownFile() {
    const char* objects[] = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        "<< /Length 7 >>\nstream\n0 0 m S\nendstream",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Rotate 90 >>",
        "<< /Length 7 >>\nstream\n1 1 m S\nendstream",
        "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
        "<< /Length 7 >>\nstream\n2 2 m S\nendstream",
        "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 1 >>",
        "<< /Title (Known) /Parent 9 0 R /Dest [3 0 R /Fit] >>",
    };
    std::string out = "%PDF-1.4\n";
    std::string xref = "xref\n0 11\n0000000000 65535 f \n";
    for (int i = 0; i < 10; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", out.size());
        xref += entry;
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t at = out.size();
    return out + xref + "trailer\n<< /Size 11 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// The saved file must read back with `pages` pages (-1: whatever it has).
void mustReadBack(const char16_t* path, int pages) {
    Pdf again;
    if (!again.open(path, nullptr) || (pages >= 0 && again.getPageCount() != pages)) std::abort();
}

void edit(MemoryFiles& files) {
    Pdf pdf;
    if (!pdf.open(u"in.pdf", nullptr)) return;
    // Once an operation fails the document is as that step left it, so the
    // page count is known only while every step succeeds.
    int expected = pdf.getPageCount();
    auto step = [&](bool ok, int pagesAfter) { expected = ok && expected >= 0 ? pagesAfter : -1; };
    int n = pdf.getPageCount();
    if (n > 1) step(pdf.deletePage(n - 1), n - 1);
    n = pdf.getPageCount();
    std::vector<unsigned char> flags(size_t(n), 0);
    if (n > 0) flags[0] = 1;
    if (n > 0) step(pdf.movePages(flags, n), n);
    step(pdf.rotatePage(-1, 90), n);
    step(pdf.appendFile(u"known.pdf", nullptr, u""), n + 3);
    step(pdf.insertFile(u"known.pdf", 1, u"again"), n + 6);
    step(pdf.setDocInfo(u"Title", u"fuzzed", false), n + 6);
    if (pdf.save(u"out.pdf", nullptr, true)) mustReadBack(u"out.pdf", expected);
}

void assemble() {
    Pdf pdf;
    if (pdf.open(u"in.pdf", nullptr)) {
        int n = pdf.getPageCount();
        bool ok = pdf.addStationery(u"known.pdf", 0, -1, true);
        ok = pdf.nUp(u"A4", 4, 3, 1) && ok;
        try {
            TextAnnot note(pdf, 0);
            note.setColor(1, 0, 0);
        } catch (const Ex&) {
        }
        if (pdf.save(u"sheets.pdf", nullptr, false)) mustReadBack(u"sheets.pdf", ok ? (n + 3) / 4 : -1);
    }
    Pdf known;
    if (known.open(u"known.pdf", nullptr) && known.addStationery(u"in.pdf", 0, -1, false) &&
        known.save(u"known-below.pdf", nullptr, false))
        mustReadBack(u"known-below.pdf", 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Diagnostics would only slow the search down.
    static const bool quiet = (setDebugSink([](const char*) {}), true);
    (void)quiet;
    if (size > (1 << 20)) return 0;
    try {
        PdfMem doc(reinterpret_cast<const char*>(data), int(size));
        if (!doc.needsPassword) {
            MemBuffer out;
            PdfWriter writer(&doc, &out);
            if (writer.write(&out, nullptr, false)) {
                // What the writer wrote reads back.
                PdfMem again(reinterpret_cast<const char*>(out.data), out.size);
            }
        }
    } catch (const Ex&) {
    }
    MemoryFiles files;
    files.files[u"in.pdf"] = std::string(reinterpret_cast<const char*>(data), size);
    files.files[u"known.pdf"] = knownFile();
    setPdfFileAccess(&files);
    edit(files);
    assemble();
    setPdfFileAccess(nullptr);
    return 0;
}

// Small documents for the page machinery's tests: objects written as text,
// numbered from 1, with a correct cross-reference table.
#pragma once

#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "testing/MakePdf.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

using namespace qm::pdf;

// "<< dict /Length n >> stream ... endstream".
inline std::string streamObject(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline std::string deflated(const std::string& s) {
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 6);
    out.resize(n);
    return out;
}

// A parsed document with the bytes it was read from.
struct TestDoc {
    std::string bytes;
    std::unique_ptr<PdfMem> pdf;

    explicit TestDoc(std::string b) : bytes(std::move(b)), pdf(new PdfMem(bytes.data(), int(bytes.size()))) {}
    PdfMem* operator->() const { return pdf.get(); }
    PdfMem* get() const { return pdf.get(); }
    int page(int i) const { return pdf->pages[i]->number; }

    // Saved fully by the library and read back.
    TestDoc saved() const {
        MemBuffer out;
        PdfWriter writer(pdf.get(), &out);
        if (!writer.write(&out, nullptr, false)) throw std::runtime_error("save failed");
        return TestDoc(std::string(reinterpret_cast<char*>(out.data), size_t(out.size)));
    }
};

// Catalog 1, page tree 2, pages from 3 on: page i is object 3 + i with the
// given dictionary entries; further objects follow the pages.
inline std::string pagesDoc(const std::vector<std::string>& pageEntries, const std::vector<std::string>& objects) {
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pageEntries.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageEntries.size()) +
                   " /MediaBox [0 0 200 200] >>");
    for (const std::string& e : pageEntries) objs.push_back("<< /Type /Page /Parent 2 0 R " + e + " >>");
    for (const std::string& o : objects) objs.push_back(o);
    return makePdf(objs, "/Root 1 0 R");
}

// One page (object 3) whose /Contents are the streams, objects 4, 5, ...;
// `extra` objects follow them, `resources` is the page's /Resources value.
inline std::string contentDoc(const std::vector<std::string>& contents, const std::string& resources = "<< >>",
                              const std::vector<std::string>& extra = {}) {
    std::string refs;
    std::vector<std::string> objects;
    for (size_t i = 0; i < contents.size(); ++i) {
        refs += std::to_string(4 + i) + " 0 R ";
        objects.push_back(streamObject("", contents[i]));
    }
    for (const std::string& e : extra) objects.push_back(e);
    std::string entries = "/Resources " + resources + " /Contents ";
    entries += contents.size() == 1 ? "4 0 R" : "[" + refs + "]";
    return pagesDoc({entries}, objects);
}

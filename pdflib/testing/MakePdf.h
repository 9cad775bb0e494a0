// Small PDF files written for tests: objects numbered from 1 with a correct
// cross-reference table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Objects 1..n (an empty text leaves the number free); `trailer` holds the
// trailer entries besides /Size.
inline std::string makePdf(const std::vector<std::string>& objects, const std::string& trailer,
                           const std::string& prefix = "%PDF-1.4\n", long prev = 0) {
    std::string out = prefix;
    std::vector<long> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Object numbers follow position, so an empty text still takes its number; dropping the
        // slot would shift every later object and break the references to it.
        if (objects[i].empty()) {
            offsets.push_back(0);
            continue;
        }
        offsets.push_back(long(out.size()));
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // With the default 9-byte prefix object 1 starts at offset 9, so a stored 0 can stand for a
    // free entry in the loop below.
    long xref = long(out.size());
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (long o : offsets) {
        char line[32];
        // Readers find an entry by its fixed size of 20 bytes, so the padding and the space before
        // the newline have to stay.
        std::snprintf(line, sizeof line, "%010ld %05d %c \n", o, o ? 0 : 65535, o ? 'n' : 'f');
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer;
    if (prev) out += " /Prev " + std::to_string(prev);
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// An update of `base` that redefines the given objects (number, text).
inline std::string appendUpdate(const std::string& base, const std::vector<std::pair<int, std::string>>& objects,
                                const std::string& trailer) {
    std::string out = base;
    std::string table;
    size_t start = base.rfind("startxref");
    // The 10 skips "startxref" and its newline. The last one in the base is taken, so updates can
    // be stacked, each pointing to the one before.
    long prev = std::stol(base.substr(start + 10));
    std::string xref = "xref\n";
    for (auto& o : objects) {
        long offset = long(out.size());
        out += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
        char line[64];
        // A subsection for each object lets the numbers come in with gaps, such as 3 and then 9.
        std::snprintf(line, sizeof line, "%d 1\n%010ld 00000 n \n", o.first, offset);
        xref += line;
    }
    long x = long(out.size());
    // Only /Prev is added here, so the caller's trailer has to carry /Size and /Root.
    out += xref + "trailer\n<< " + trailer + " /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
           std::to_string(x) + "\n%%EOF\n";
    return out;
}

// A catalog (1), a page tree root (2) and pages (3.. ), each with a content stream.
inline std::string simpleDoc(int pages, const std::string& info = "") {
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Pages and contents alternate: two pages are objects 3 and 5, with contents in 4 and 6. The
    // pushes below must keep that order.
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                   " /MediaBox [0 0 200 200] >>");
    for (int i = 0; i < pages; ++i) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        std::string content = "BT /F1 12 Tf 20 100 Td (page " + std::to_string(i + 1) + ") Tj ET";
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string trailer = "/Root 1 0 R";
    if (!info.empty()) {
        objs.push_back(info);
        // The count after the push is the info object's own number, 7 for two pages.
        trailer += " /Info " + std::to_string(objs.size()) + " 0 R";
    }
    return makePdf(objs, trailer);
}

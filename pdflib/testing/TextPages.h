// Documents of pages that each say their number in Helvetica, for tests
// whose judge reads text (pdftotext) or tells pages apart by eye.
#pragma once

#include "testing/MakePdf.h"

#include <string>
#include <utility>
#include <vector>

// Page i (from 1) says "Marker<i>" and frames itself; `sizes` gives each
// page's width and height, `extra` each page dictionary's further keys.
inline std::string textPages(const std::vector<std::pair<int, int>>& sizes,
                             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (size_t i = 0; i < sizes.size(); ++i) {
        int w = sizes[i].first, h = sizes[i].second;
        int page = int(objs.size()) + 1;
        kids += std::to_string(page) + " 0 R ";
        std::string more = i < extra.size() ? extra[i] : "";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                       "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R " +
                       more + " >>");
        std::string content = "4 w 2 2 " + std::to_string(w - 4) + " " + std::to_string(h - 4) +
                              " re S BT /F1 24 Tf 20 " + std::to_string(h / 2) + " Td (Marker" +
                              std::to_string(i + 1) + ") Tj ET";
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>";
    return makePdf(objs, "/Root 1 0 R");
}

inline std::string textPages(int count, int width = 595, int height = 842) {
    return textPages(std::vector<std::pair<int, int>>(size_t(count), {width, height}));
}

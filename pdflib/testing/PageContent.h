// What a page draws: its content streams decoded, for tests.
#pragma once

#include "PdfMem.h"

#include <string>
#include <vector>

using namespace qm::pdf;

// Each content stream of the page in /Contents order, decoded.
inline std::vector<std::string> contentPieces(PdfMem& doc, int page) {
    std::vector<std::string> pieces;
    Tok* c = doc.pages[page]->value->get("/Contents");
    std::vector<int> numbers;
    if (c && c->type == T_REF) numbers.push_back(c->intValue);
    if (c && c->type == T_ARRAY)
        for (int i = 0; i < c->count(); ++i) numbers.push_back(c->at(i)->intValue);
    for (int n : numbers) {
        MemBuffer* b = doc.getStream(n);
        pieces.emplace_back(reinterpret_cast<char*>(b->data), size_t(b->size));
        doc.releaseStream(n);
    }
    return pieces;
}

// All of the page's content, its streams one after the other.
inline std::string contentOf(PdfMem& doc, int page) {
    std::string all;
    for (const std::string& piece : contentPieces(doc, page)) all += piece;
    return all;
}

// The per-document cache of one replay target: compiled content by the list
// of its content streams (a page's /Contents, or a form XObject's own
// stream), and the page-resource cache. It lives as long as its target's
// pass over the document.
#pragma once

#include "CompiledPdfDrawStream.h"
#include "PdfResCache.h"

#include <map>
#include <memory>
#include <vector>

namespace qm::pdf {
class PdfMem;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

template <typename T>
class PdfCache {
public:
    explicit PdfCache(PdfMem* document = nullptr) : resources(document), document(document) {}
    PdfCache(const PdfCache&) = delete;
    PdfCache& operator=(const PdfCache&) = delete;
    virtual ~PdfCache() = default;

    // Releases every compiled stream and resource set, then serves `doc`.
    void bind(PdfMem* doc) {
        streams.clear();
        resources.bind(doc);
        document = doc;
    }

    CompiledPdfDrawStream<T>* find(const std::vector<int>& key) const {
        auto it = streams.find(key);
        return it == streams.end() ? nullptr : it->second.get();
    }
    void store(const std::vector<int>& key, std::unique_ptr<CompiledPdfDrawStream<T>> compiled) {
        streams[key] = std::move(compiled);
    }

    // The key is the whole list, so pages that share only their first
    // stream keep records of their own; a single-stream page's key is that
    // stream's number.
    std::map<std::vector<int>, std::unique_ptr<CompiledPdfDrawStream<T>>> streams;
    PdfResCache resources;
    PdfMem* document;
};

}  // namespace qm::render

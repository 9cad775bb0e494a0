#include "PdfObjectList.h"

#include <cstdio>
#include <cstring>

namespace {
PdfObjectList::Releaser g_releaser = nullptr;
}

void PdfObjectList::setPatternReleaser(Releaser r) { g_releaser = r; }

PdfObjectRecord* PdfObjectList::newObject(int kind, const char* prefix) {
    PdfObjectRecord* rec = new PdfObjectRecord;
    records_.push_back(rec);
    char name[64];
    std::snprintf(name, sizeof name, "%s%u", prefix ? prefix : "", static_cast<unsigned>(records_.size()));
    rec->resourceName = new char[std::strlen(name) + 1];
    std::strcpy(rec->resourceName, name);
    rec->kind = kind;
    return rec;
}

PdfObjectRecord* PdfObjectList::findImage(const unsigned char* data, std::size_t len) const {
    for (PdfObjectRecord* r : records_)
        if (r->kind == kImage && r->dataLen == len && (len == 0 || (r->data && std::memcmp(r->data, data, len) == 0)))
            return r;
    return nullptr;
}

PdfObjectRecord* PdfObjectList::findPattern(const PostscriptObject* dict) const {
    for (PdfObjectRecord* r : records_)
        if (r->patternDict && r->patternDict == dict) return r;
    return nullptr;
}

PdfObjectRecord** PdfObjectList::toArray(std::size_t* count) {
    delete[] array_;
    array_ = new PdfObjectRecord*[records_.size() + 1];
    for (std::size_t i = 0; i < records_.size(); ++i) array_[i] = records_[i];
    array_[records_.size()] = nullptr;
    if (count) *count = records_.size();
    return array_;
}

void PdfObjectList::clear() {
    delete[] array_;
    array_ = nullptr;
    for (PdfObjectRecord* r : records_) {
        delete[] r->dictText;
        delete[] r->reservedText;
        delete[] r->data;
        delete[] r->resourceName;
        if (r->patternDict && g_releaser) g_releaser(r->patternDict);
        delete r;
    }
    records_.clear();
}

PdfObjectList& processPdfObjectList() {
    static PdfObjectList list;
    return list;
}

void pdfObjectListClear() { processPdfObjectList().clear(); }

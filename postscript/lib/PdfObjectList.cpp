/*
 * Keeps the records of every converter in one list under one lock and decides when each may be
 * freed. A record survives a clear while its owner is live, or while an array handed to a live
 * owner still points to it, which a count in each entry tracks. Closing an owner gives back its
 * pattern dictionaries but frees no record; the next clear does that. isLive and dropHandout take
 * no lock themselves, because the mutex is not recursive and their callers already hold it.
 */
#include "PdfObjectList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

PdfObjectList::~PdfObjectList() {
    // The library is going away: free everything; the interpreters the
    // pattern dictionaries belonged to are gone already.
    for (Handout& h : handouts_) delete[] h.array;
    for (Entry& e : entries_) freeRecord(e.record);
}

// The buffers must come from new[], and null ones are fine. The reference in patternDict is not
// given back here; closeOwner does that.
void PdfObjectList::freeRecord(PdfObjectRecord* r) {
    delete[] r->dictText;
    delete[] r->reservedText;
    delete[] r->data;
    delete[] r->resourceName;
    delete r;
}

// A null owner is never live, so a record made without one goes at the next clear unless a live
// owner's array holds it.
bool PdfObjectList::isLive(const void* owner) const {
    return owner && std::find(liveOwners_.begin(), liveOwners_.end(), owner) != liveOwners_.end();
}

void PdfObjectList::openOwner(const void* owner) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!isLive(owner)) liveOwners_.push_back(owner);
}

// The callback runs with the lock held, so it must not call back into this list. Nulling each
// pointer keeps a second close from releasing a dictionary twice.
void PdfObjectList::closeOwner(const void* owner, void (*release)(PostscriptObject*)) {
    std::lock_guard<std::mutex> hold(lock_);
    liveOwners_.erase(std::remove(liveOwners_.begin(), liveOwners_.end(), owner), liveOwners_.end());
    for (Entry& e : entries_) {
        if (e.owner != owner || !e.record->patternDict) continue;
        if (release) release(e.record->patternDict);
        e.record->patternDict = nullptr;
    }
}

PdfObjectRecord* PdfObjectList::newObject(int kind, const char* prefix, const void* owner) {
    std::lock_guard<std::mutex> hold(lock_);
    PdfObjectRecord* rec = new PdfObjectRecord;
    entries_.push_back(Entry{rec, owner, 0});
    char name[64];
    // One counter serves all prefixes: an image and then a pattern become /PSI1 and /PA2.
    std::snprintf(name, sizeof name, "%s%u", prefix ? prefix : "", ++nextNumber_);
    rec->resourceName = new char[std::strlen(name) + 1];
    std::strcpy(rec->resourceName, name);
    rec->kind = kind;
    return rec;
}

PdfObjectRecord* PdfObjectList::findImage(const unsigned char* data, std::size_t len, const void* owner) const {
    std::lock_guard<std::mutex> hold(lock_);
    // Only an owner's own records: another converter's may be freed after it
    // closes while this one still names them.
    for (const Entry& e : entries_) {
        const PdfObjectRecord* r = e.record;
        // A length of zero matches the owner's first empty image without reading either data
        // pointer.
        if (e.owner == owner && r->kind == kImage && r->dataLen == len &&
            (len == 0 || (r->data && std::memcmp(r->data, data, len) == 0)))
            return e.record;
    }
    return nullptr;
}

std::vector<PostscriptObject*> PdfObjectList::patternsOf(const void* owner) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<PostscriptObject*> dicts;
    for (const Entry& e : entries_)
        if (e.owner == owner && e.record->patternDict) dicts.push_back(e.record->patternDict);
    return dicts;
}

PdfObjectRecord* PdfObjectList::findPattern(const PostscriptObject* dict) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Entry& e : entries_)
        if (e.record->patternDict && e.record->patternDict == dict) return e.record;
    return nullptr;
}

// Lowers the count of each record in the array before freeing it. Later handouts move down one
// index, so clear walks from the end.
void PdfObjectList::dropHandout(std::size_t index) {
    Handout& h = handouts_[index];
    for (Entry& e : entries_)
        if (std::find(h.records.begin(), h.records.end(), e.record) != h.records.end()) --e.arrays;
    delete[] h.array;
    handouts_.erase(handouts_.begin() + static_cast<std::ptrdiff_t>(index));
}

PdfObjectRecord** PdfObjectList::toArray(std::size_t* count, const void* owner) {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t i = 0; i < handouts_.size(); ++i)
        if (handouts_[i].owner == owner) {
            dropHandout(i);
            break;
        }
    Handout h;
    h.owner = owner;
    // The extra slot holds the closing null, so even an empty list gives a non-null array.
    h.array = new PdfObjectRecord*[entries_.size() + 1];
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        h.array[i] = entries_[i].record;
        h.records.push_back(entries_[i].record);
        ++entries_[i].arrays;
    }
    h.array[entries_.size()] = nullptr;
    if (count) *count = entries_.size();
    PdfObjectRecord** array = h.array;
    handouts_.push_back(std::move(h));
    return array;
}

void PdfObjectList::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    // Arrays of closed owners go first, so that the counts tested below come from live owners
    // only.
    for (std::size_t i = handouts_.size(); i-- > 0;)
        if (!isLive(handouts_[i].owner)) dropHandout(i);
    std::vector<Entry> kept;
    for (Entry& e : entries_) {
        if (isLive(e.owner) || e.arrays > 0)
            kept.push_back(e);
        else
            freeRecord(e.record);
    }
    entries_.swap(kept);
    // Restarting while records remain could give a new record the name of a kept one.
    if (entries_.empty()) nextNumber_ = 0;
}

std::size_t PdfObjectList::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

PdfObjectRecord* PdfObjectList::at(std::size_t i) const {
    std::lock_guard<std::mutex> hold(lock_);
    return i < entries_.size() ? entries_[i].record : nullptr;
}

PdfObjectList& processPdfObjectList() {
    static PdfObjectList list;
    return list;
}

void pdfObjectListClear() { processPdfObjectList().clear(); }

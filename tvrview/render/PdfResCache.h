// Page resources, loaded once per page or form XObject and kept: the fonts of
// its /Font dictionary, its form XObjects, its decoded images and the inline
// images met while compiling its content. One cache per document and replay
// target holds the sets of the pages used most recently.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::pdf {
class PdfMem;
class PdfObject;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class Image;
class PdfFont;
class PdfResCache;

class PageRes {
public:
    PageRes(PdfMem* document, PdfResCache* owner);
    PageRes(const PageRes&) = delete;
    PageRes& operator=(const PageRes&) = delete;
    virtual ~PageRes();

    // Fills the set from object n's /Resources; throws Ex on a malformed
    // /Font or /XObject dictionary, a non-stream image and a missing object.
    void load(int objectNumber);

    PdfFont* findFont(std::string_view name) const;
    // The font dictionary's object number under that resource name, or 0.
    int findFontObject(std::string_view name) const;
    Image* findImage(std::string_view name) const;
    PdfObject* findForm(std::string_view name) const;
    void addImage(const std::string& key, std::shared_ptr<Image> image);
    // The dictionary of one category of the /Resources (/ColorSpace,
    // /Pattern, /ExtGState), followed through references; null when missing.
    const Tok* category(const char* key) const;
    // One entry of it, followed; null when missing.
    const Tok* resource(const char* key, const char* name) const;

    // The inline image under `key` (the MD5 of its raw bytes): found, or
    // decoded from the inline dictionary and bytes and stored. Null when its
    // filters fail; an image in a colour space that is not supported is
    // stored without pixels.
    std::shared_ptr<Image> inlineImage(const std::string& key, const Tok* dict, const char* data, int length);

    uint64_t lastUse = 0;  // the cache's use counter at the last fetch
    // The fonts by resource name; a font that could not be built is missing
    // here but listed in fontObjects.
    std::map<std::string, std::shared_ptr<PdfFont>, std::less<>> fonts;
    std::map<std::string, int, std::less<>> fontObjects;
    // XObject images by resource name, inline images by MD5 (32 lower-case
    // hexadecimal digits). Shared so that a compiled stream keeps its inline
    // images when the set is evicted and loaded again.
    std::map<std::string, std::shared_ptr<Image>, std::less<>> images;
    std::map<std::string, PdfObject*, std::less<>> forms;  // not owned
    PdfMem* document;
    PdfResCache* cache;
    int objectNumber = 0;  // the page or form whose /Resources these are

private:
    void loadFonts(int objectNumber);
    void loadXObjects(int objectNumber);
};

class PdfResCache {
public:
    explicit PdfResCache(PdfMem* document = nullptr);
    PdfResCache(const PdfResCache&) = delete;
    PdfResCache& operator=(const PdfResCache&) = delete;
    virtual ~PdfResCache();

    // Empties the cache and serves another document.
    void bind(PdfMem* document);

    // The set of page or form n, loaded when it is not held; it becomes
    // current. Loading a set first evicts the least recently used ones while
    // more than `limit` are held, never one that is in use.
    PageRes* getPageRes(int n);

    // Sets in use on the page or form chain being replayed are never evicted.
    void pin(PageRes* set);
    void unpin(PageRes* set);
    void unpinAll() { inUse_.clear(); }

    int size() const { return static_cast<int>(sets.size()); }

    static constexpr int limit = 10;

    PdfMem* document;
    std::map<int, std::unique_ptr<PageRes>> sets;
    PageRes* current = nullptr;

private:
    void evict();

    uint64_t clock_ = 0;
    std::vector<PageRes*> inUse_;
};

// 32 lower-case hexadecimal digits of the MD5 of the bytes.
std::string md5Hex(const void* data, int length);

}  // namespace qm::render

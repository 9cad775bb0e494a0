/*
 * Turns the /Resources of a page or form object into lookup tables and keeps a bounded number of
 * such sets, keyed by object number. A fetch either finds the set or makes room, reads fonts and
 * then XObjects from the document, and stores the set once loading has succeeded. Lookups by name
 * then read the tables, while other categories are read from the document on each call. Pointers
 * handed out belong to the set or the document, so a caller that fetches further sets must pin the
 * one it still uses.
 */
#include "PdfResCache.h"

#include "DebugOutput.h"
#include "Ex.h"
#include "Image.h"
#include "Md5.h"
#include "MemBuffer.h"
#include "ObjectReads.h"
#include "PdfFont.h"
#include "PdfObjects.h"
#include "Tok.h"

#include <algorithm>
#include <cstdio>

namespace qm::render {

using namespace qm::pdf;

namespace {

const Tok* follow(PdfMem* document, const Tok* t) { return followRef(document, t); }

std::string nameText(const Tok* t) { return std::string(t->text ? t->text : "", static_cast<size_t>(t->length)); }

// The dictionary under `key` of object n's /Resources, each followed through
// one reference; null when either is missing. A value that is no dictionary
// is a malformed entry.
const Tok* resourceDict(PdfMem* document, const Tok* object, const char* key, int line, const char* message) {
    const Tok* resources = follow(document, object->get("/Resources"));
    if (!resources || resources->type != T_DICT) return nullptr;
    const Tok* dict = follow(document, resources->get(key));
    if (!dict || dict->type == T_NULL) return nullptr;
    // The line number comes from the caller and is part of the reported error, so it stays the
    // same wherever this code moves.
    if (dict->type != T_DICT) throw Ex("PdfResCache.cpp", line, message);
    return dict;
}

// Each entry pairs a name with a reference. A null value (also what a
// reference to a missing object reads as) is an absent entry.
template <typename Visit>
void forEachEntry(const Tok* dict, int line, const char* message, Visit visit) {
    for (int i = 0; i < dict->count(); ++i) {
        const Tok* key = dict->keyAt(i);
        const Tok* value = dict->valueAt(i);
        // Must come before the next test, which would reject a null value because its type is not
        // T_REF.
        if (value && value->type == T_NULL) continue;
        if (!key || key->type != T_NAME || !value || value->type != T_REF)
            throw Ex("PdfResCache.cpp", line, message);
        visit(nameText(key), value->intValue);
    }
}

}  // namespace

// A negative length hashes as empty input. Each byte gives two digits, so 0x0a becomes "0a"; the
// zero that snprintf adds is overwritten by the next pair, and the last one lands in text[32],
// hence 33 chars.
std::string md5Hex(const void* data, int length) {
    unsigned char digest[16];
    md5Digest(static_cast<const unsigned char*>(data), length > 0 ? static_cast<size_t>(length) : 0, digest);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%.2x", digest[i]);
    return std::string(text, 32);
}

// --- PageRes -----------------------------------------------------------------

PageRes::PageRes(PdfMem* document, PdfResCache* owner) : document(document), cache(owner) {}

PageRes::~PageRes() = default;

// The number is stored first because category() reads it later. Fonts come before XObjects, so a
// missing object is reported by loadFonts. The tables are not cleared here, and a throw leaves
// them partly filled.
void PageRes::load(int objectNumber) {
    this->objectNumber = objectNumber;
    loadFonts(objectNumber);
    loadXObjects(objectNumber);
}

void PageRes::loadFonts(int n) {
    const Tok* object = objectValue(document, n);
    if (!object) throw Ex("PdfResCache.cpp", 9, "invalid obnum");
    const Tok* dict = resourceDict(document, object, "/Font", 41, "invalid Font dictionary");
    if (!dict) return;
    forEachEntry(dict, 41, "invalid Font dictionary", [this](const std::string& name, int number) {
        fontObjects[name] = number;
        // A broken font (its dictionary, its ToUnicode CMap) fails alone: its
        // strings draw nothing, the rest of the page draws.
        try {
            // The right side is evaluated before the map is touched, so a constructor that throws
            // adds no entry to fonts.
            fonts[name] = std::make_shared<PdfFont>(document, name, number);
        } catch (const Ex& e) {
            debugOut(e.message());
        }
    });
}

void PageRes::loadXObjects(int n) {
    const Tok* object = objectValue(document, n);
    if (!object) throw Ex("PdfResCache.cpp", 58, "invalid obnum");
    const Tok* dict = resourceDict(document, object, "/XObject", 84, "invalid xobject dictionary");
    if (!dict) return;
    forEachEntry(dict, 84, "invalid xobject dictionary", [this](const std::string& name, int number) {
        PdfObject* target = objectAt(document, number);
        const Tok* subtype = target && target->value ? follow(document, target->value->get("/Subtype")) : nullptr;
        // A missing target or subtype skips the entry without an error, as does a subtype that is
        // neither form nor image.
        if (!subtype) return;
        if (subtype->equals(T_NAME, "/Form")) {
            forms[name] = target;
        } else if (subtype->equals(T_NAME, "/Image")) {
            // The kind check is what makes the downcast below valid.
            if (target->kind != PdfObject::STREAM) throw Ex("PdfResCache.cpp", 102, "expecting image stream");
            auto image = std::make_shared<Image>();
            image->key = name;
            image->loadXObject(document, static_cast<StreamDict*>(target));
            // An image without area is dropped, so findImage answers null as for an unknown name.
            if (image->width != 0 && image->height != 0) images[name] = std::move(image);
        }
    });
}

// More lenient than the loading path: a value of the wrong type gives null here instead of an
// exception.
const Tok* PageRes::category(const char* key) const {
    const Tok* object = objectValue(document, objectNumber);
    const Tok* resources = object ? follow(document, object->get("/Resources")) : nullptr;
    if (!resources || resources->type != T_DICT) return nullptr;
    const Tok* dict = follow(document, resources->get(key));
    return dict && dict->type == T_DICT ? dict : nullptr;
}

const Tok* PageRes::resource(const char* key, const char* name) const {
    const Tok* dict = category(key);
    return dict && name ? follow(document, dict->get(name)) : nullptr;
}

// The maps' transparent comparator lets a string_view be looked up without building a string.
// Names keep their leading slash, as in "/F1".
PdfFont* PageRes::findFont(std::string_view name) const {
    auto it = fonts.find(name);
    return it == fonts.end() ? nullptr : it->second.get();
}

int PageRes::findFontObject(std::string_view name) const {
    auto it = fontObjects.find(name);
    return it == fontObjects.end() ? 0 : it->second;
}

Image* PageRes::findImage(std::string_view name) const {
    auto it = images.find(name);
    return it == images.end() ? nullptr : it->second.get();
}

PdfObject* PageRes::findForm(std::string_view name) const {
    auto it = forms.find(name);
    return it == forms.end() ? nullptr : it->second;
}

void PageRes::addImage(const std::string& key, std::shared_ptr<Image> image) { images[key] = std::move(image); }

// On a hit the dictionary and bytes are ignored, so the key must identify the content. Digest keys
// have no leading slash and so cannot clash with resource names in the same map. A failed decode
// stores nothing, and the next call tries again.
std::shared_ptr<Image> PageRes::inlineImage(const std::string& key, const Tok* dict, const char* data, int length) {
    auto it = images.find(key);
    if (it != images.end()) return it->second;
    // A stream object of the inline dictionary and the raw bytes, decoded
    // through its (possibly abbreviated) filters.
    StreamDict stream(0);
    // Frees the value the stream was built with before the pointer is replaced; the clone leaves
    // the caller's dictionary out of this temporary object.
    delete stream.value;
    stream.value = dict->clone();
    if (!stream.data.writeBytes(data, length)) return nullptr;
    MemBuffer decoded;
    bool ok;
    try {
        ok = stream.decode(decoded);
    } catch (const Ex& e) {
        debugOut(e.message());
        ok = false;
    }
    if (!ok) return nullptr;
    auto image = std::make_shared<Image>();
    image->key = key;
    // Runs outside the try block, so an exception from here reaches the caller, with nothing
    // stored yet.
    image->load(document, stream.value, decoded);
    images[key] = image;
    return image;
}

// --- PdfResCache -------------------------------------------------------------

PdfResCache::PdfResCache(PdfMem* document) : document(document) {}

PdfResCache::~PdfResCache() = default;

// The raw pointers in inUse_ and current are dropped along with the sets they point to. The use
// counter runs on.
void PdfResCache::bind(PdfMem* doc) {
    inUse_.clear();
    current = nullptr;
    sets.clear();
    document = doc;
}

void PdfResCache::pin(PageRes* set) { inUse_.push_back(set); }

// Removes one pin, the latest, so a set pinned twice needs two unpins: A, B, A becomes A, B. The
// std::next before base() is needed because a reverse iterator's base lies one element past the
// one it refers to.
void PdfResCache::unpin(PageRes* set) {
    auto it = std::find(inUse_.rbegin(), inUse_.rend(), set);
    if (it != inUse_.rend()) inUse_.erase(std::next(it).base());
}

// Runs before a load, so 11 sets shrink to 10 and the new one makes 11 again, while 10 sets lose
// nothing. If pins stop it, the cache grows past that, and the loop removes the surplus on a later
// load.
void PdfResCache::evict() {
    while (static_cast<int>(sets.size()) > limit) {
        auto oldest = sets.end();
        for (auto it = sets.begin(); it != sets.end(); ++it) {
            if (std::find(inUse_.begin(), inUse_.end(), it->second.get()) != inUse_.end()) continue;
            if (oldest == sets.end() || it->second->lastUse < oldest->second->lastUse) oldest = it;
        }
        if (oldest == sets.end()) return;  // every set is in use
        if (current == oldest->second.get()) current = nullptr;
        sets.erase(oldest);
    }
}

PageRes* PdfResCache::getPageRes(int n) {
    auto it = sets.find(n);
    if (it == sets.end()) {
        evict();
        std::unique_ptr<PageRes> set(new PageRes(document, this));
        // If this throws, the unique_ptr frees the half-filled set and the map never sees it, but
        // an eviction already made stands.
        set->load(n);
        it = sets.emplace(n, std::move(set)).first;
    }
    // Stamped on hits as well as loads. Each stamp is unique, so evict() has no ties to break.
    it->second->lastUse = ++clock_;
    current = it->second.get();
    return current;
}

}  // namespace qm::render

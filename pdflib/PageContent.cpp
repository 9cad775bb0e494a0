/*
 * Finds the streams that make up a page's content, hands out their decoded bytes as one buffer and
 * replaces them with new deflated content. The object numbers from pageContentStreams feed both
 * ContentBytes and writeBackContent. ContentBytes may point straight into the document's stream
 * cache, and a write into the existing streams is skipped while one of them is still found there,
 * so such a view should be gone before the write. Streams that are also used elsewhere are left
 * untouched, and the page gets a new stream instead.
 */
#include "PageContent.h"

#include "DebugOutput.h"
#include "Ex.h"
#include "FlateEncoder.h"
#include "PdfMem.h"
#include "PdfObjects.h"
#include "Tok.h"

#include <set>
#include <utility>

namespace qm::pdf {

// The messages keep the codes they had in the renderer's stream driver.
namespace {

[[noreturn]] void missingObject() { throw Ex("PdfDrawStreamProcessor.cpp", 203, "invalid obnum"); }

// Entries that are not references are passed over, while a reference to a missing object throws.
// The object need not be a stream here; writeBackContent checks that before it changes anything.
void addStream(PdfMem* document, const Tok* ref, std::vector<int>& out) {
    if (!ref || ref->type != T_REF) return;  // also a reference read as null
    if (!document->objects.objectAt(ref->intValue)) missingObject();
    out.push_back(ref->intValue);
}

// /Length set to n: in the object it refers to when only this stream uses
// that object, else in the dictionary itself.
void setLength(PdfMem* document, PdfObject* stream, int n) {
    // Changing a number that two streams share would give the other stream a wrong length, so only
    // a count of exactly one incoming reference allows it. Unknown references count as shared and
    // lead to a direct number in the dictionary.
    const Tok* length = stream->value->get("/Length");
    if (length && length->type == T_REF) {
        PdfObject* held = document->objects.objectAt(length->intValue);
        if (held && held->value && held->value->type == T_NUMBER && held->incomingRefs &&
            held->incomingRefs->count == 1) {
            held->value->setInt(n);
            held->modified = true;
            return;
        }
    }
    document->objects.setDictValue(stream, stream->value, "/Length", Tok::newInt(n, stream->number));
}

void removeKeys(PdfMem* document, PdfObject* stream, std::initializer_list<const char*> keys) {
    for (const char* key : keys) document->objects.removeDictKey(stream, stream->value, key);
}

// Null for a missing object, for one that is not a stream and for a value that is not a
// dictionary. The check of kind is what makes the cast valid.
StreamDict* streamObject(PdfMem* document, int n) {
    PdfObject* o = document->objects.objectAt(n);
    return o && o->kind == PdfObject::STREAM && o->value && o->value->type == T_DICT ? static_cast<StreamDict*>(o)
                                                                                      : nullptr;
}

// Whether anything but the page itself (directly, or through a /Contents
// array object of its own) refers to one of the streams, or a stream is
// listed twice. What cannot be told counts as shared.
bool sharedContent(PdfMem* document, int pageNumber, const std::vector<int>& streams) {
    // A repeated stream cannot be rewritten in place: with [5 0 R 5 0 R] the new content would go
    // into object 5 and then be cleared again when the second entry is emptied.
    std::set<int> seen;
    for (int n : streams)
        if (!seen.insert(n).second) return true;
    PdfObject* page = document->objects.objectAt(pageNumber);
    if (!page || !page->value) return true;
    // Set only when /Contents refers to an array object; references from that array to the streams
    // are then accepted like the page's own.
    int arrayObject = 0;
    const Tok* contents = page->value->get("/Contents");
    if (contents && contents->type == T_REF) {
        PdfObject* held = document->objects.objectAt(contents->intValue);
        if (held && held->value && held->value->type == T_ARRAY) {
            arrayObject = held->number;
            // The array has to be private too. If pages 3 and 4 both refer to array 12, the
            // streams are referred to by 12 alone and would look unshared.
            if (!held->incomingRefs) return true;
            for (int i = 0; i < held->incomingRefs->count; ++i)
                if (held->incomingRefs->elements[i]->owner != pageNumber) return true;
        }
    }
    for (int n : streams) {
        PdfObject* s = document->objects.objectAt(n);
        if (!s || !s->incomingRefs) return true;
        for (int i = 0; i < s->incomingRefs->count; ++i) {
            int owner = s->incomingRefs->elements[i]->owner;
            if (owner != pageNumber && owner != arrayObject) return true;
        }
    }
    return false;
}

}  // namespace

// A page without /Contents gives an empty list, but a page object that cannot be found throws, as
// does a null document.
std::vector<int> pageContentStreams(PdfMem* document, int pageNumber) {
    std::vector<int> streams;
    const Tok* page = document ? document->objects.getTok(pageNumber) : nullptr;
    if (!page) missingObject();
    const Tok* contents = page->get("/Contents");
    if (!contents) return streams;
    if (contents->type == T_ARRAY) {
        for (int i = 0; i < contents->count(); ++i) addStream(document, contents->at(i), streams);
    } else if (contents->type == T_REF) {
        PdfObject* o = document->objects.objectAt(contents->intValue);
        if (!o) missingObject();
        // An array object is unfolded into its entries; any other object counts as the single
        // content stream.
        if (o->value && o->value->type == T_ARRAY) {
            for (int i = 0; i < o->value->count(); ++i) addStream(document, o->value->at(i), streams);
        } else {
            streams.push_back(contents->intValue);
        }
    }
    return streams;
}

// --- ContentBytes ------------------------------------------------------------------

ContentBytes::ContentBytes(PdfMem* document, const std::vector<int>& streams, bool privateCopy)
    : document_(document) {
    // A destructor does not run for an object whose constructor throws, so references taken so far
    // have to be released in the catch block.
    try {
        std::vector<MemBuffer*> buffers;
        for (int n : streams) {
            buffers.push_back(document->getStream(n));
            // Recorded only after getStream has returned, so releaseAll never gives back a
            // reference that was not taken.
            held_.push_back(n);
        }
        if (buffers.size() == 1 && !privateCopy) {
            data = reinterpret_cast<char*>(buffers[0]->data);
            size = buffers[0]->size;
            return;
        }
        // Without the line feed, streams ending in "0" and starting with "rg" would run together
        // as "0rg" and lose the operator.
        for (size_t i = 0; i < buffers.size(); ++i) {
            if ((i > 0 && !joined_.writeBytes("\n", 1)) || !joined_.writeBytes(buffers[i]->data, buffers[i]->size))
                throw Ex("PdfDrawStreamProcessor.cpp", 240, "out of memory");
        }
        releaseAll();
        data = reinterpret_cast<char*>(joined_.data);
        size = joined_.size;
    } catch (...) {
        releaseAll();
        throw;
    }
}

ContentBytes::~ContentBytes() { releaseAll(); }

// Clearing the list makes a second call do nothing, which the destructor relies on after a joined
// copy has already released its streams.
void ContentBytes::releaseAll() {
    for (int n : held_) document_->releaseStream(n);
    held_.clear();
}

// --- write-back --------------------------------------------------------------------

void writeBackContent(PdfMem* document, int pageNumber, const std::vector<int>& streams, const char* content,
                      int length) {
    if (!document || streams.empty()) return;
    // The content is compressed before the document is touched, so running out of memory here
    // leaves the old streams as they were. The inner block ends the encoder's life before its
    // output buffer is handed on.
    MemBuffer deflated;
    {
        FlateEncoder encoder(&deflated, 10000);
        if (!encoder.writeBytes(content, length) || !encoder.finish()) {
            debugOut("content write-back skipped: out of memory\n");
            return;
        }
    }
    bool ownStream = pageNumber != 0 && sharedContent(document, pageNumber, streams);
    if (!ownStream) {
        // Each stream is checked before the first one is changed; otherwise a skip halfway could
        // leave new content in one stream and old content in the next.
        for (int n : streams) {
            // Decoded bytes someone still holds may point into the data.
            if (!streamObject(document, n) || document->findCachedStream(n)) {
                debugOut("content write-back skipped: the stream is in use\n");
                return;
            }
        }
        StreamDict* first = streamObject(document, streams[0]);
        // Read before takeFrom, which takes the buffer's contents away.
        int size = deflated.size;
        first->data.takeFrom(deflated);
        first->modified = true;
        setLength(document, first, size);
        // The single name replaces whatever filter chain was there. Old decode parameters have to
        // go with it, or a reader would apply them to the new data.
        document->objects.setDictValue(first, first->value, "/Filter", Tok::newName("/FlateDecode", first->number));
        removeKeys(document, first, {"/DecodeParms", "/DP"});
        // The whole content now lives in the first stream.
        for (size_t i = 1; i < streams.size(); ++i) {
            // An empty stream is not valid Flate data, so the filter goes along with the bytes.
            StreamDict* s = streamObject(document, streams[i]);
            s->data.clear();
            s->modified = true;
            setLength(document, s, 0);
            removeKeys(document, s, {"/Filter", "/F", "/DecodeParms", "/DP"});
        }
        return;
    }
    PdfObject* page = document->objects.objectAt(pageNumber);
    int n = document->objects.count;
    StreamDict* own = new StreamDict(n);
    own->data.takeFrom(deflated);
    own->value->addInt("/Length", own->data.size);
    own->value->addName("/Filter", "/FlateDecode");
    own->modified = true;
    // The table owns the stream only once setAt has succeeded; on failure it is deleted here.
    if (!document->objects.setAt(n, own)) {
        delete own;
        throw Ex("PdfDrawStreamProcessor.cpp", 300, "out of memory");
    }
    document->objects.setDictRef(page, page->value, "/Contents", n);
    // PageDict keeps its own pointer to the /Contents value, which has to follow the replaced
    // entry.
    if (page->kind == PdfObject::PAGE) static_cast<PageDict*>(page)->contents = page->value->get("/Contents");
}

}  // namespace qm::pdf

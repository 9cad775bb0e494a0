// The per-target driver of the compiled records: finds a page's content
// streams, compiles them on first use (then replays at once and lets the
// target see the decoded content) or replays them from the cache, and draws
// form XObjects through the same road.
//
// A target T derives from PdfDrawStreamProcessor<T> and GfxStateManager and
// offers the operations it acts on (see CompiledPdfDrawStream.h).
#pragma once

#include "CompiledPdfDrawStream.h"
#include "Ex.h"
#include "GfxState.h"
#include "Image.h"
#include "PageContent.h"
#include "PdfCache.h"
#include "PdfResCache.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qm::pdf {
class PageDict;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

// The key under which an inline image is kept in `resources` (decoded there
// the first time), or "" when its filters fail. The image is also added to
// `kept`, the compiled stream's own list.
std::string inlineImageKey(PageRes* resources, std::vector<std::shared_ptr<Image>>* kept, Tok* dict, const char* data,
                           int length);

template <typename T>
class PdfDrawStreamProcessor : public ImgHandler {
public:
    explicit PdfDrawStreamProcessor(PdfCache<T>* cache) : cache(cache) {}
    ~PdfDrawStreamProcessor() override = default;

    // Slot 0: the same in every target.
    std::string handleInlineImage(Tok* dict, const char* data, int length) override {
        return inlineImageKey(gfxState().resources, compiling_ ? &compiling_->inlineImageSet : nullptr, dict, data,
                              length);
    }
    // Slot 1: with the content-changed flag set, the (rewritten) content goes
    // back into the document.
    void afterCompile(char* content, int length, int firstStream) override {
        if (contentChanged) writeBack(content, length);
    }

    // Replays page n (its /Contents), or with `form` set form XObject n, into
    // the target under its current state; the state is reset afterwards,
    // also when an Ex passes.
    void processPage(int objectNumber, bool form) {
        PdfResCache& rc = cache->resources;
        struct Finish {
            PdfDrawStreamProcessor* self;
            ~Finish() {
                self->cache->resources.unpinAll();
                self->gfxState().reset();
                self->formDepth_ = 0;
                self->pageNumber_ = 0;
            }
        } finish{this};
        PageRes* res = rc.getPageRes(objectNumber);
        rc.pin(res);
        gfxState().resources = res;
        pageNumber_ = form ? 0 : objectNumber;
        if (form) {
            runStreams(std::vector<int>{objectNumber});
        } else {
            runStreams(pageContentStreams(cache->document, objectNumber));
        }
    }

    // Compiles or replays a list of content streams with the current
    // resources.
    void runStreams(const std::vector<int>& streams) {
        if (streams.empty()) return;
        if (CompiledPdfDrawStream<T>* hit = cache->find(streams)) {
            if (PageRes* res = gfxState().resources)
                for (const std::shared_ptr<Image>& image : hit->inlineImageSet)
                    if (!res->findImage(image->key)) res->addImage(image->key, image);
            replay(hit, nullptr, 0);
            return;
        }
        ContentBytes bytes(cache->document, streams, TargetRewritesContent<T>::value);
        std::unique_ptr<CompiledPdfDrawStream<T>> compiled(
            new CompiledPdfDrawStream<T>(target(), inlineImages ? this : nullptr));
        {
            Swap<CompiledPdfDrawStream<T>*> scope(compiling_, compiled.get());
            compiled->compile(bytes.data, bytes.size);
        }
        Swap<const std::vector<int>*> scope(streams_, &streams);
        replay(compiled.get(), bytes.data, bytes.size);
        afterCompile(bytes.data, bytes.size, streams[0]);
        cache->store(streams, std::move(compiled));
    }

    // Draws form XObject n with the current state: its own resources (none
    // when it has no /Resources), its records; the resources in use before
    // come back afterwards. Forms that draw themselves are stopped by a
    // nesting limit.
    void runForm(int formNumber) {
        if (formDepth_ >= maxFormDepth)
            throw Ex("PdfDrawStreamProcessor.cpp", 260, "form XObjects nested too deep");
        PdfResCache& rc = cache->resources;
        PageRes* previous = gfxState().resources;
        PageRes* res = rc.getPageRes(formNumber);
        rc.pin(res);
        struct Restore {
            PdfDrawStreamProcessor* self;
            PageRes* previous;
            PageRes* res;
            bool changed;
            int page;
            ~Restore() {
                self->gfxState().resources = previous;
                self->cache->resources.current = previous;
                self->cache->resources.unpin(res);
                --self->formDepth_;
                self->contentChanged = changed || self->contentChanged;
                self->pageNumber_ = page;
            }
        } restore{this, previous, res, contentChanged, pageNumber_};
        ++formDepth_;
        contentChanged = false;
        pageNumber_ = 0;
        gfxState().resources = res;
        runStreams(std::vector<int>{formNumber});
    }

    // The record being replayed, or null outside a replay.
    const RecordHead* currentRecord() const { return replaying_ ? &replaying_->currentRecord() : nullptr; }
    // Its operator in the decoded content, writable; null when the stream is
    // replayed from the cache (the content is gone then).
    char* operatorBytes(int* length) const {
        if (!replaying_ || !replaying_->content()) return nullptr;
        const RecordHead& h = replaying_->currentRecord();
        if (static_cast<long long>(h.operatorOffset) + h.operatorLength > replaying_->contentLength()) return nullptr;
        *length = static_cast<int>(h.operatorLength);
        return replaying_->content() + h.operatorOffset;
    }

    // Overwrites the operator in the content when it is exactly `from` with
    // `to` (as long); false in a replay from the cache or for any other
    // operator.
    bool rewriteOperator(const char* from, const char* to) {
        int n = 0;
        char* op = operatorBytes(&n);
        size_t length = std::strlen(from);
        if (!op || size_t(n) != length || std::strlen(to) != length || std::memcmp(op, from, length) != 0) return false;
        std::memcpy(op, to, length);
        return true;
    }

    // The compile in progress's write-back (for an afterCompile of a target's own).
    void writeBack(const char* content, int length) {
        if (streams_) writeBackContent(cache->document, pageNumber_, *streams_, content, length);
    }

    GfxState& gfxState() { return static_cast<T*>(this)->state; }
    // A form XObject's stream is being replayed (its hook runs inside the page's).
    bool inForm() const { return formDepth_ > 0; }

    bool contentChanged = false;  // set by a target that rewrote content bytes
    PdfCache<T>* cache;
    PageDict* page = nullptr;  // set by the caller before each page
    bool inlineImages = true;

    static constexpr int maxFormDepth = 28;

private:
    template <typename V>
    struct Swap {
        V& slot;
        V saved;
        Swap(V& s, V value) : slot(s), saved(s) { slot = value; }
        ~Swap() { slot = saved; }
    };

    T* target() { return static_cast<T*>(this); }

    void replay(CompiledPdfDrawStream<T>* stream, char* content, int length) {
        Swap<CompiledPdfDrawStream<T>*> scope(replaying_, stream);
        stream->replay(content, length);
    }

    CompiledPdfDrawStream<T>* replaying_ = nullptr;
    CompiledPdfDrawStream<T>* compiling_ = nullptr;
    const std::vector<int>* streams_ = nullptr;  // of the compile whose replay runs
    int pageNumber_ = 0;                          // 0 while a form's stream runs
    int formDepth_ = 0;
};

}  // namespace qm::render

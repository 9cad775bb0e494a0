/*
 * Lets callers drive converters through untyped handles. psOpen makes a converter and lists it,
 * later calls look their handle up in that list before using it, and psClose takes it off and
 * deletes it. The list is one per process and guarded by a mutex, which is held for the lookup and
 * not for the work that follows, so calls on a handle must not overlap its psClose.
 */
#include "ConverterExports.h"

#include "DebugOutput.h"
#include "Postscript2Pdf.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

const char kInvalidConverterHandle[] = "Exception:invalid converter handle\n";

// The converters alive in the process. A handle is looked up here before it
// is read, so a stray pointer is refused instead of followed.
class ConverterHandles {
public:
    static void add(Postscript2Pdf* c) {
        std::lock_guard<std::mutex> hold(lock());
        live().push_back(c);
    }
    static void remove(Postscript2Pdf* c) {
        std::lock_guard<std::mutex> hold(lock());
        live().erase(std::remove(live().begin(), live().end(), c), live().end());
    }
    static Postscript2Pdf* find(void* handle) {
        std::lock_guard<std::mutex> hold(lock());
        // The address is compared first, so tag_ is read only from a converter that is on the
        // list.
        for (Postscript2Pdf* c : live())
            if (c == handle && c->tag_ == Postscript2Pdf::kTag) return c;
        return nullptr;
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<Postscript2Pdf*>& live() {
        static std::vector<Postscript2Pdf*> v;
        return v;
    }
};

namespace {

Matrix toMatrix(const float* m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

Postscript2Pdf* converterOf(void* handle) {
    Postscript2Pdf* c = ConverterHandles::find(handle);
    if (!c) debugOut(kInvalidConverterHandle);
    return c;
}

}  // namespace

void* psOpen(const float* matrix) {
    if (!matrix) return nullptr;
    try {
        Postscript2Pdf* c = new Postscript2Pdf(toMatrix(matrix));
        ConverterHandles::add(c);
        return c;
    } catch (...) {
        return nullptr;
    }
}

void psStartPage(void* handle, const float* matrix) {
    Postscript2Pdf* c = converterOf(handle);
    if (!c) return;
    try {
        if (matrix)
            c->startPage(toMatrix(matrix));
        else
            c->startPage();
    } catch (...) {
    }
}

const char* psConvertToPdf(void* handle, const char* data, int32_t* length) {
    Postscript2Pdf* c = converterOf(handle);
    if (!c) return nullptr;
    if (!length || (!data && *length != 0)) {
        c->setErrorText("Exception:PSConvertToPdf needs a length and, unless it is 0, data\n");
        return nullptr;
    }
    // A negative length means strlen, and data is not null then, because the check above lets null
    // data through only with a length of 0.
    size_t n = *length < 0 ? std::strlen(data) : static_cast<size_t>(*length);
    if (!c->convert(data ? data : "", n)) return nullptr;
    const std::string& text = c->contentText();
    *length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    // The pointer is into the converter's own text, so it does not outlive the converter.
    return text.c_str();
}

PdfObjectRecord** psGetPdfObjects(void* handle, std::size_t* count) {
    if (count) *count = 0;
    Postscript2Pdf* c = converterOf(handle);
    if (!c) return nullptr;
    try {
        return c->objectList->toArray(count, c);
    } catch (...) {
        // The count is cleared again in case toArray set it before it threw.
        if (count) *count = 0;
        return nullptr;
    }
}

const char* psGetErrorStr(void* handle) {
    Postscript2Pdf* c = converterOf(handle);
    return c ? c->errorText().c_str() : kInvalidConverterHandle;
}

void psClose(void* handle) {
    if (!handle) return;
    Postscript2Pdf* c = converterOf(handle);
    if (!c) return;
    // Taken off the list before the delete, so that no lookup can match an address whose converter
    // is being destroyed.
    ConverterHandles::remove(c);
    try {
        delete c;
    } catch (...) {
    }
}

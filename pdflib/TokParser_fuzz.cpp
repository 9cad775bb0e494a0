// Fuzzes the lexer twice over each input: as indirect objects the way the
// reader parses them, and as a content stream through the operator table.
#include "DebugOutput.h"
#include "Ex.h"
#include "InStream.h"
#include "OpCodes.h"
#include "PdfObjects.h"
#include "PdfString.h"
#include "TokParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace qm::pdf;

namespace {

// Reads a value in depth and discards the results, so only a crash or a sanitizer report counts.
// Null is accepted; array elements and dictionary values are visited recursively, dictionary keys
// are not.
void touch(const Tok* t) {
    if (!t) return;
    if (t->type == T_STRING) {
        int n = 0;
        try {
            delete[] decodePdfString(t->text, t->length, &n);
        } catch (const Ex&) {
        }
        pdfStringToWide(t->text, t->length);
    }
    // getReal() throws Ex for a real without text and nothing here would catch it, so such tokens
    // are left out. An integer needs no text.
    if (t->type == T_NUMBER && (!t->isReal || t->text)) t->getReal();
    for (int i = 0; i < t->count(); ++i) touch(t->valueAt(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Diagnostics would only slow the search down.
    static const bool quiet = (setDebugSink([](const char*) {}), true);
    (void)quiet;
    // The 1 MiB limit also keeps the cast of the size to int within range.
    if (size > (1 << 20)) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    int n = static_cast<int>(size);
    {
        InStream in(text, n);
        OpCodes ops;
        PdfObjects objects;
        TokParser parser(&ops, &in, &objects);
        // Reads at most 49 objects, so the loop ends even when a failed read does not advance the
        // cursor.
        for (int number = 1; number < 50 && !in.atEnd(); ++number) {
            Tok* value = nullptr;
            TokVector* refs = nullptr;
            try {
                refs = parser.readObject(number, &value);
            } catch (const Ex&) {
                continue;
            }
            if (!value) {
                delete refs;
                continue;
            }
            if (parser.streamKeyword && value->type == T_DICT) {
                int length = value->getDictInt("/Length");
                try {
                    StreamDict s(number, value->clone(), parser.streamKeyword, nullptr, length, nullptr, text + n);
                } catch (const Ex&) {
                }
            }
            value->makeOwned();
            touch(value);
            std::unique_ptr<Tok> copy(value->clone());
            // A copy that differs from its source raises no exception by itself; the trap turns it
            // into a crash the fuzzer records.
            if (!copy->deepEquals(value)) __builtin_trap();
            objects.setAt(number, new PdfObject(number, value, refs));
        }
        try {
            objects.rebuildRefs();
            for (int i = objects.count - 1; i > 0; --i) objects.deleteObject(objects.objectAt(i));
        } catch (const Ex&) {
        }
    }
    {
        InStream in(text, n);
        OpCodes ops;
        TokParser parser(&ops, &in, nullptr);
        try {
            // The flag is true so that an operator which leaves the stack empty does not end the
            // run early. Tokens pushed before an exception are still visited below.
            parser.parseUntil(true, nullptr);
        } catch (const Ex&) {
        }
        for (int i = 0; i < parser.stack->count; ++i) touch((*parser.stack)[i]);
    }
    return 0;
}

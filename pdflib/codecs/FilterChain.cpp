/*
 * Runs a stream's data through its filters one after another, each step reading what the step
 * before it produced. kindOf maps the filter name to a decoder, and Flate and LZW results also
 * pass through unpredict. decodeFilters owns the intermediate buffer and frees it as soon as the
 * next step has run, so the caller receives just the last one, or its own input when there are no
 * steps.
 */
#include "FilterChain.h"

#include "LzwDecode.h"

#include <cstdlib>
#include <cstring>

namespace qm::pdf {

namespace {

enum class Kind { Unknown, Flate, Ascii85, AsciiHex, RunLength, Lzw, Dct, Ccitt };

// The match is exact and case-sensitive. A name such as /flatedecode becomes Unknown, which
// decodeFilters treats as a failed step.
Kind kindOf(const std::string& name) {
    if (name == "/FlateDecode" || name == "/Fl") return Kind::Flate;
    if (name == "/ASCII85Decode" || name == "/A85") return Kind::Ascii85;
    if (name == "/ASCIIHexDecode" || name == "/AHx") return Kind::AsciiHex;
    if (name == "/RunLengthDecode" || name == "/RL") return Kind::RunLength;
    if (name == "/LZWDecode" || name == "/LZW") return Kind::Lzw;
    if (name == "/DCTDecode" || name == "/DCT") return Kind::Dct;
    if (name == "/CCITTFaxDecode" || name == "/CCF") return Kind::Ccitt;
    return Kind::Unknown;
}

// Flate and LZW output still predicted is not decoded data: undo it here.
bool unpredict(const FilterStep& step, unsigned char** data, long* length) {
    // Past this point the old buffer is freed whether or not the predictor succeeds, and the
    // pointer becomes either the new buffer or null, so the caller never holds a stale one.
    if (step.predictor.predictor <= 1) return true;
    unsigned char* out = nullptr;
    long n = 0;
    bool ok = applyPredictor(step.predictor, *data, *length, &out, &n);
    std::free(*data);
    *data = ok ? out : nullptr;
    *length = ok ? n : 0;
    return ok;
}

}  // namespace

bool decodeFilters(const std::vector<FilterStep>& steps, const unsigned char* data, long length,
                   unsigned char** out, long* outLength, bool* owned) {
    *out = const_cast<unsigned char*>(data);
    *outLength = length;
    *owned = false;
    // Stays null during the first step, so the caller's input is never freed.
    unsigned char* current = nullptr;  // owned intermediate result
    const unsigned char* in = data;
    long inLength = length;
    for (const FilterStep& step : steps) {
        unsigned char* next = nullptr;
        long nextLength = 0;
        bool ok = false;
        bool traced = true;
        try {
            switch (kindOf(step.name)) {
            case Kind::Flate:
                // The && order matters: unpredict needs a finished buffer and runs only after a
                // successful decode.
                ok = flateDecode(in, inLength, &next, &nextLength) && unpredict(step, &next, &nextLength);
                break;
            case Kind::Ascii85: ok = ascii85Decode(in, inLength, &next, &nextLength); break;
            case Kind::AsciiHex: ok = asciiHexDecode(in, inLength, &next, &nextLength); break;
            case Kind::RunLength: ok = runLengthDecode(in, inLength, &next, &nextLength); break;
            case Kind::Lzw:
                ok = LzwDecode(step.earlyChange).decode(in, inLength, &next, &nextLength) &&
                     unpredict(step, &next, &nextLength);
                break;
            case Kind::Dct: ok = dctDecode(in, inLength, &next, &nextLength); break;
            case Kind::Ccitt:
                // Without a known size the step fails silently; other failed steps leave a trace.
                if (!step.ccittSizeKnown) {
                    traced = false;
                    break;
                }
                ok = ccittDecode(step.ccitt, in, inLength, &next, &nextLength);
                break;
            case Kind::Unknown: break;
            }
        } catch (...) {
            // The exception goes on to the caller, who has not been given this intermediate buffer
            // and could not free it.
            std::free(current);
            throw;
        }
        // The previous result is no longer needed once the next filter ran.
        std::free(current);
        if (!ok) {
            std::free(next);
            if (traced) pdfTrace("Failed decode for filter:%s\n", step.name.c_str());
            *out = nullptr;
            *outLength = 0;
            return false;
        }
        current = next;
        in = next;
        inLength = nextLength;
    }
    if (current) {
        *out = current;
        *outLength = inLength;
        *owned = true;
    }
    return true;
}

}  // namespace qm::pdf

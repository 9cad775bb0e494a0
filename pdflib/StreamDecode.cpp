// StreamDict's filter dispatch and compression: the stream dictionary's
// entries turned into filter steps.
#include "Ex.h"
#include "FilterChain.h"
#include "FlateEncoder.h"
#include "PdfObjects.h"
#include "Tok.h"

#include <cstdlib>

namespace qm::pdf {

namespace {

// The full key wins; the abbreviation is looked up only when the full key gives null.
const Tok* either(const Tok* dict, const char* key, const char* abbreviation) {
    const Tok* t = dict->get(key);
    return t ? t : dict->get(abbreviation);
}

// Parameters are taken from whatever token the key holds.
int intOf(const Tok* dict, const char* key, int fallback) {
    const Tok* t = dict ? dict->get(key) : nullptr;
    return t ? t->intValue : fallback;
}

// Fills both the predictor and the CCITT settings whatever the filter's name is, so a step holds
// usable defaults even without parameters.
FilterStep stepFor(const Tok* stream, const Tok* filter, const Tok* parms) {
    FilterStep step;
    if (filter && filter->type == T_NAME && filter->text) step.name.assign(filter->text, size_t(filter->length));
    else step.name = filter && filter->text ? std::string(filter->text, size_t(filter->length)) : "?";
    // Parameters that are not a dictionary, such as the entries of [null null], count as absent:
    // intOf then returns its fallback for each key.
    if (parms && parms->type != T_DICT) parms = nullptr;

    step.predictor.predictor = intOf(parms, "/Predictor", 1);
    step.predictor.colors = intOf(parms, "/Colors", 1);
    step.predictor.bitsPerComponent = intOf(parms, "/BitsPerComponent", 8);
    step.predictor.columns = intOf(parms, "/Columns", 1);
    step.earlyChange = intOf(parms, "/EarlyChange", 1);

    const Tok* width = either(stream, "/Width", "/W");
    const Tok* height = either(stream, "/Height", "/H");
    // Both sizes must be number tokens. A string such as /Width (203) leaves ccittSizeKnown false,
    // just as a missing /Height does.
    step.ccittSizeKnown = width && width->type == T_NUMBER && height && height->type == T_NUMBER;
    if (step.ccittSizeKnown) {
        step.ccitt.width = width->intValue;
        step.ccitt.height = height->intValue;
    }
    step.ccitt.k = intOf(parms, "/K", -1);
    step.ccitt.endOfLine = intOf(parms, "/EndOfLine", 0) != 0;
    step.ccitt.encodedByteAlign = intOf(parms, "/EncodedByteAlign", 0) != 0;
    // The same /Columns key was read above for the predictor with a default of 1; here its absence
    // means 1728, and /Width has no say in it.
    step.ccitt.columns = intOf(parms, "/Columns", 1728);
    step.ccitt.rows = intOf(parms, "/Rows", 0);
    step.ccitt.endOfBlock = intOf(parms, "/EndOfBlock", 1) != 0;
    step.ccitt.blackIs1 = intOf(parms, "/BlackIs1", 0) != 0;
    return step;
}

}  // namespace

// With no filter to run, result borrows the stream's own bytes and ownsData is false, so it must
// not be used after this stream's data changes or goes.
bool StreamDict::decode(MemBuffer& result) const {
    std::vector<FilterStep> steps;
    const Tok* filter = either(value, "/Filter", "/F");
    const Tok* parms = either(value, "/DecodeParms", "/DP");
    if (filter && filter->type == T_ARRAY) {
        for (int i = 0; i < filter->count(); ++i) {
            // An array of parameters is matched to the filters by index; a single dictionary
            // serves every filter in the array.
            const Tok* p = parms && parms->type == T_ARRAY ? parms->at(i) : parms;
            steps.push_back(stepFor(value, filter->at(i), p));
        }
    } else if (filter) {
        const Tok* p = parms && parms->type == T_ARRAY ? parms->at(0) : parms;
        steps.push_back(stepFor(value, filter, p));
    }
    unsigned char* out = nullptr;
    long n = 0;
    bool owned = false;
    // Failure returns before result is touched, so the caller's buffer keeps what it held.
    if (!decodeFilters(steps, data.data, data.size, &out, &n, &owned)) return false;
    result.clear();
    result.data = out;
    result.size = int(n);
    result.capacity = int(n);
    result.ownsData = owned;
    return true;
}

// Compression finishes before the dictionary or the data is changed, so the exception for a failed
// encoder leaves the stream as it was. Empty input skips writeBytes but still goes through finish.
void StreamDict::setCompressedData(PdfObjects& table, const void* bytes, int length) {
    MemBuffer deflated;
    {
        // The encoder points at deflated; the inner block ends its life before data takes that
        // buffer over.
        FlateEncoder encoder(&deflated, length + length / 10);
        if ((length > 0 && !encoder.writeBytes(bytes, length)) || !encoder.finish())
            throw Ex("StreamDict.cpp", 40, "out of memory");
    }
    // Entries of the earlier data: its length and encoding, and an external
    // file's, which the data now replaces. References they held are unlinked.
    static const char* const stale[] = {"/Length", "/Filter", "/F",      "/DecodeParms",
                                        "/DP",     "/DL",     "/FFilter", "/FDecodeParms"};
    for (const char* key : stale)
        while (table.removeDictKey(this, value, key)) {
        }
    data.takeFrom(deflated);
    // Read after takeFrom, so /Length is the compressed size, not the length passed in.
    value->add("/Length", Tok::newInt(data.size, number));
    value->add("/Filter", Tok::newName("/FlateDecode", number));
    modified = true;
}

}  // namespace qm::pdf

// libFuzzer target over StreamDict::decode and the CCITT decoder. An input
// "<<dictionary>>stream\n<data>" is a stream object decoded through its
// filters; any other input goes to the CCITT decoder, its first two bytes
// choosing the parameters.
#include "DebugOutput.h"
#include "CcittDecode.h"
#include "Ex.h"
#include "Filters.h"
#include "InStream.h"
#include "MemBuffer.h"
#include "OpCodes.h"
#include "PdfObjects.h"
#include "TokParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace qm::pdf;

namespace {

void decodeStream(const std::string& dict, const uint8_t* data, size_t size) {
    OpCodes ops;
    InStream in(dict.data(), int(dict.size()));
    TokParser parser(&ops, &in, nullptr);
    Tok* value = parser.readDict();
    if (!value) return;
    value->makeOwned();
    StreamDict stream(1);
    delete stream.value;
    stream.value = value;
    stream.data.writeBytes(data, int(size));
    MemBuffer result;
    stream.decode(result);
}

void decodeCcitt(const uint8_t* data, size_t size) {
    if (size < 2) return;
    CcittParams p;
    p.columns = 1 + (data[0] * 11 + data[1]) % 3000;
    p.height = 1 + data[1] % 200;
    p.blackIs1 = data[0] & 1;
    unsigned char* out = nullptr;
    long n = 0;
    ccittDecode(p, data + 2, long(size - 2), &out, &n);
    std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Diagnostics would only slow the search down.
    static const bool quiet = (setDebugSink([](const char*) {}), true);
    (void)quiet;
    setMaxDecodedSize(size_t(64) << 20);
    static const char marker[] = ">>stream\n";
    const char* begin = (const char*)data;
    const char* at = size >= 2 && begin[0] == '<' && begin[1] == '<'
                         ? (const char*)memmem(data, size, marker, sizeof marker - 1)
                         : nullptr;
    try {
        if (at) {
            size_t dictLength = size_t(at - begin) + 2;
            size_t skip = dictLength + 7;
            decodeStream(std::string(begin, dictLength), data + skip, size - skip);
        } else {
            decodeCcitt(data, size);
        }
    } catch (const Ex&) {
    }
    return 0;
}

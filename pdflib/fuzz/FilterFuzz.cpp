// libFuzzer target over every stream decoder: the first byte picks the
// filter and its parameters, the rest is the stream data.
#include "CcittDecode.h"
#include "Ex.h"
#include "Filters.h"
#include "LzwDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    setMaxDecodedSize(size_t(64) << 20);
    unsigned char selector = data[0], param = data[1];
    const unsigned char* body = data + 2;
    long length = long(size - 2);
    unsigned char* out = nullptr;
    long outLength = 0;
    try {
        switch (selector % 6) {
        case 0: flateDecode(body, length, &out, &outLength); break;
        case 1: LzwDecode(param & 1).decode(body, length, &out, &outLength); break;
        case 2: ascii85Decode(body, length, &out, &outLength); break;
        case 3: dctDecode(body, length, &out, &outLength); break;
        case 4: {
            CcittParams p;
            p.columns = 1 + (param * 13) % 2600;
            p.height = 1 + (selector >> 3) * 4;
            p.blackIs1 = (selector & 8) != 0;
            ccittDecode(p, body, length, &out, &outLength);
            break;
        }
        case 5: {
            PredictorParams p;
            static const int predictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
            p.predictor = predictors[param & 7];
            p.colors = 1 + ((param >> 3) & 3);
            static const int bits[] = {1, 2, 4, 8, 16, 8, 8, 8};
            p.bitsPerComponent = bits[(param >> 5) & 7];
            p.columns = 1 + (selector >> 3);
            applyPredictor(p, body, length, &out, &outLength);
            break;
        }
        }
    } catch (const Ex&) {
    }
    std::free(out);
    return 0;
}

/*
 * Decodes CCITT Group 4 fax data into rows of packed one-bit pixels. ccittDecode checks the
 * parameters, allocates the output and connects two objects: CcittG4Decoder, which interprets the
 * codes, and CCITTDecodeCallbacksImpl, which supplies input bytes and packs runs into the buffer.
 * The decoder holds a row as a list of the columns where the colour changes, and codes each row
 * against the list of the row before, so one wrong row spoils those after it. The result of the
 * decoder's run decides whether the buffer is returned or freed.
 */
#include "CcittDecode.h"

#include "Filters.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qm::pdf {

namespace {

// The code is spelled as '0' and '1' characters in the order they are read; RunTable turns it into
// a number.
struct Code {
    const char* bits;
    int run;
};

// T.4 run-length codes. Runs of 64 and more are make-up codes, added up
// until a terminating code (below 64) follows.
const Code kWhite[] = {
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5},
    {"1110", 6}, {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11},
    {"001000", 12}, {"000011", 13}, {"110100", 14}, {"110101", 15}, {"101010", 16},
    {"101011", 17}, {"0100111", 18}, {"0001100", 19}, {"0001000", 20}, {"0010111", 21},
    {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25}, {"0010011", 26},
    {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30}, {"00011010", 31},
    {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35}, {"00010101", 36},
    {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46},
    {"00001010", 47}, {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51},
    {"01010101", 52}, {"00100100", 53}, {"00100101", 54}, {"01011000", 55}, {"01011001", 56},
    {"01011010", 57}, {"01011011", 58}, {"01001010", 59}, {"01001011", 60}, {"00110010", 61},
    {"00110011", 62}, {"00110100", 63},
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320},
    {"00110111", 384}, {"01100100", 448}, {"01100101", 512}, {"01101000", 576},
    {"01100111", 640}, {"011001100", 704}, {"011001101", 768}, {"011010010", 832},
    {"011010011", 896}, {"011010100", 960}, {"011010101", 1024}, {"011010110", 1088},
    {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664}, {"010011011", 1728},
};

const Code kBlack[] = {
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5}, {"0010", 6},
    {"00011", 7}, {"000101", 8}, {"000100", 9}, {"0000100", 10}, {"0000101", 11},
    {"0000111", 12}, {"00000100", 13}, {"00000111", 14}, {"000011000", 15},
    {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18}, {"00001100111", 19},
    {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23},
    {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448},
    {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832},
    {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216},
    {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600},
    {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Extended make-up codes, shared by both colours.
const Code kExtended[] = {
    {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The longest codes are black make-up codes, such as 0000001101100 for 512.
const int kMaxCodeBits = 13;

// Per length, every code value of that length mapped to its run (-1: none).
struct RunTable {
    // The length must be part of the key, because different codes share a value: in white, 0111
    // (run 2) and 000111 (run 1) are both 7, and are stored at [4][7] and [6][7]. Index 0 stays
    // empty.
    std::vector<int> byLength[kMaxCodeBits + 1];
    RunTable(const Code* codes, size_t n) {
        for (int len = 1; len <= kMaxCodeBits; ++len) byLength[len].assign(size_t(1) << len, -1);
        auto add = [this](const Code& c) {
            int len = int(std::strlen(c.bits)), value = 0;
            for (int i = 0; i < len; ++i) value = value * 2 + (c.bits[i] - '0');
            byLength[len][value] = c.run;
        };
        for (size_t i = 0; i < n; ++i) add(codes[i]);
        // Added to each table, so readRun needs no separate lookup for long runs.
        for (const Code& c : kExtended) add(c);
    }
};

// Built on first use and kept for later decodes.
const RunTable& whiteTable() {
    static const RunTable t(kWhite, sizeof kWhite / sizeof kWhite[0]);
    return t;
}
const RunTable& blackTable() {
    static const RunTable t(kBlack, sizeof kBlack / sizeof kBlack[0]);
    return t;
}

}  // namespace

// preset_ is the value each new output byte starts from: 0x00 if blackIs1 is set, otherwise 0xFF.
// Bits that no run reaches therefore come out white.
CCITTDecodeCallbacksImpl::CCITTDecodeCallbacksImpl(const CcittParams& params, const unsigned char* data,
                                                   size_t length, unsigned char* out, size_t outCapacity)
    : in_(data), left_(length), out_(out), capacity_(outCapacity),
      preset_(params.blackIs1 ? 0x00 : 0xFF) {
    byte_ = preset_;
}

void CCITTDecodeCallbacksImpl::storeByte() {
    // Bytes beyond the capacity are dropped, but the state is still reset, so surplus input cannot
    // write past the buffer.
    if (written_ < capacity_) out_[written_++] = byte_;
    byte_ = preset_;
    bit_ = 0;
}

// Appends n pixels, as 1 bits when white is true and 0 bits otherwise. With bit_ at 5 and n = 20,
// three bits complete the current byte, two whole bytes follow and one bit starts the next. Zero
// or less appends nothing.
void CCITTDecodeCallbacksImpl::run(int n, bool white) {
    static const unsigned char setMask[8] = {128, 64, 32, 16, 8, 4, 2, 1};
    // Bit by bit up to a byte boundary, whole bytes in the middle.
    while (n > 0 && bit_ != 0) {
        if (white) byte_ |= setMask[bit_];
        else byte_ &= (unsigned char)~setMask[bit_];
        --n;
        if (++bit_ == 8) storeByte();
    }
    // If pixels are left here, bit_ is 0, so a whole byte can be replaced without losing earlier
    // pixels.
    while (n >= 8) {
        byte_ = white ? 0xFF : 0x00;
        storeByte();
        n -= 8;
    }
    // At most seven pixels remain and they start at bit 0, so the byte cannot fill up and needs no
    // store.
    for (; n > 0; --n) {
        if (white) byte_ |= setMask[bit_];
        else byte_ &= (unsigned char)~setMask[bit_];
        ++bit_;
    }
}

// Rows start on a byte boundary. A row of 10 pixels takes two bytes, the last six bits keeping
// their preset value; a row that ends on a boundary adds nothing.
void CCITTDecodeCallbacksImpl::endOfRow() {
    if (bit_ != 0) storeByte();
}

// Fills up a row that was cut short. rowBytes must not be zero; ccittDecode passes at least 1.
void CCITTDecodeCallbacksImpl::padRow(size_t rowBytes) {
    endOfRow();
    while (written_ % rowBytes != 0 && written_ < capacity_) storeByte();
}

// Three entries equal to width_ mean no colour change before the end of the line, and they give
// the search in run() room to read b1 and b2.
CcittG4Decoder::CcittG4Decoder(CCITTDecodeCallbacks* callbacks, int lineWidth, int maxRows)
    : cb_(callbacks), width_(lineWidth), maxRows_(maxRows) {
    // The first reference line is all white.
    ref_.assign(3, width_);
    coding_.reserve(64);
}

// Returns the next bit, highest first, or -1 when the input is used up. inputEnded_ lets callers
// tell that apart from an invalid code.
int CcittG4Decoder::bit() {
    if (bitPos_ == 8) {
        byte_ = cb_->nextByte();
        if (byte_ < 0) {
            inputEnded_ = true;
            return -1;
        }
        bitPos_ = 0;
    }
    return (byte_ >> (7 - bitPos_++)) & 1;
}

// Reads one complete run, or returns -1. A white run of 200 arrives as 010111 (192) and then 10011
// (8); the second is below 64 and ends it.
int CcittG4Decoder::readRun(bool white) {
    const RunTable& table = white ? whiteTable() : blackTable();
    int total = 0;
    for (;;) {
        int value = 0, run = -1;
        // No code is the beginning of another, so the first match while adding bits is the right
        // one.
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            int b = bit();
            if (b < 0) return -1;
            value = value * 2 + b;
            run = table.byLength[len][value];
            if (run >= 0) break;
        }
        if (run < 0) return -1;  // an end-of-line or invalid code: no run
        if (run >= 1792) ++extended_;
        total += run;
        // Limiting the sum at every step keeps a long chain of make-up codes from overflowing it.
        if (total > width_) total = width_;
        if (run < 64) return total;
    }
}

// Empty runs are normal, for example when a row begins with black, and are not passed on.
void CcittG4Decoder::output(int n, bool white) {
    if (n <= 0) return;
    if (white) cb_->whiteRun(n);
    else cb_->blackRun(n);
}

// Closes the row and makes it the reference for the next. With width 8, changes at 3 and 5 become
// 3, 5, 8, 8, 8; the three added entries are the ones the b1 search depends on. a0_ = -1 stands
// for a position just before the first pixel.
void CcittG4Decoder::endRow() {
    cb_->endOfRow();
    ++rows_;
    coding_.push_back(width_);
    coding_.push_back(width_);
    coding_.push_back(width_);
    ref_.swap(coding_);
    coding_.clear();
    refIndex_ = 0;
    a0_ = -1;
    white_ = true;
}

// Handles one mode code per pass until maxRows_ rows are complete. Each pass uses at least one
// bit, so the loop ends even on data that makes no progress along the row.
CcittG4Decoder::Result CcittG4Decoder::run() {
    while (rows_ < maxRows_) {
        // Mode code.
        int mode = -1;  // vertical offsets -3..3, 10 horizontal, 11 pass
        int b = bit();
        if (b < 0) return InputEnded;
        if (b == 1) {
            mode = 0;
        } else {
            int zeros = 1;
            for (;;) {
                b = bit();
                if (b < 0) return InputEnded;
                if (b == 1) break;
                // No mode code starts with seven zeros, but the end-of-block marker does, so this
                // counts as a regular end.
                if (++zeros == 7) return EndOfData;
            }
            // `zeros` zero bits then a one.
            switch (zeros) {
            case 1: {  // 01x
                int x = bit();
                if (x < 0) return InputEnded;
                // 011 puts the change one pixel to the right of b1, and 010 one to the left. The
                // longer vertical codes use their last bit in the same way.
                mode = x ? 1 : -1;
                break;
            }
            case 2: mode = 10; break;
            case 3: mode = 11; break;
            case 4: {  // 00001x
                int x = bit();
                if (x < 0) return InputEnded;
                mode = x ? 2 : -2;
                break;
            }
            case 5: {  // 000001x
                int x = bit();
                if (x < 0) return InputEnded;
                mode = x ? 3 : -3;
                break;
            }
            case 6: {  // 0000001xxx: extension
                int x = 0;
                for (int i = 0; i < 3; ++i) {
                    int y = bit();
                    if (y < 0) return InputEnded;
                    x = x * 2 + y;
                }
                // Neither kind of extension is decoded; ccittDecode fails on both.
                return x == 7 ? Uncompressed : Extension;
            }
            }
        }

        // b1: first change to the right of a0 with the colour opposite to
        // a0's (even entries turn the line black, odd ones white); b2 the next.
        while (refIndex_ > 0 && ref_[refIndex_ - 1] > a0_) --refIndex_;
        // b1 must be a change to the colour opposite to the current one, so its index is even
        // while white is current and odd while black is.
        size_t parity = white_ ? 0 : 1;
        // For the reference 3, 5, 8, 8, 8 with a0_ = 3 and black current, this stops at index 1,
        // giving b1 = 5 and b2 = 8. The break stops two entries from the end at the latest, where
        // the value is width_ whatever the parity. As a0_ starts at -1, a change at column 0 is
        // found too.
        while (ref_[refIndex_] <= a0_ || (refIndex_ & 1) != parity) {
            if (refIndex_ + 2 >= ref_.size()) break;
            ++refIndex_;
        }
        int b1 = ref_[refIndex_];
        int b2 = refIndex_ + 1 < ref_.size() ? ref_[refIndex_ + 1] : width_;
        // The -1 serves only the search; drawing starts at column 0.
        int start = a0_ < 0 ? 0 : a0_;

        // Counts the modes used: slots 0 to 6 for vertical -3 to 3, 7 for horizontal, 8 for pass.
        ++modes_[mode == 11 ? 8 : mode == 10 ? 7 : mode + 3];
        // The current colour goes on beneath b2, so no change is recorded and white_ stays as it
        // is.
        if (mode == 11) {  // pass
            if (b2 < start) b2 = start;
            output(b2 - start, white_);
            a0_ = b2;
        } else if (mode == 10) {  // horizontal
            // Two runs are coded outright, the first in the current colour. From the start of a
            // line, runs of 3 and 2 record changes at 3 and 5. Two changes bring the colour back,
            // so white_ is not touched.
            int r1 = readRun(white_);
            // The difference matters to ccittDecode: after InputEnded it keeps the rows so far,
            // after BadCode it discards them.
            if (r1 < 0) return inputEnded_ ? InputEnded : BadCode;
            int r2 = readRun(!white_);
            if (r2 < 0) return inputEnded_ ? InputEnded : BadCode;
            int a1 = start + r1 > width_ ? width_ : start + r1;
            int a2 = a1 + r2 > width_ ? width_ : a1 + r2;
            output(a1 - start, white_);
            output(a2 - a1, !white_);
            coding_.push_back(a1);
            coding_.push_back(a2);
            a0_ = a2;
        } else {  // vertical
            // With b1 = 5 and mode -1 the change lies at 4. The limits keep it between start and
            // width_, so the recorded changes never go backwards. It is recorded even if the run
            // is empty, because the search for b1 takes the colour from the index.
            int a1 = b1 + mode;
            if (a1 < start) a1 = start;
            if (a1 > width_) a1 = width_;
            output(a1 - start, white_);
            coding_.push_back(a1);
            white_ = !white_;
            a0_ = a1;
        }
        // Any of the three modes can complete a row.
        if (a0_ >= width_) endRow();
    }
    return RowsDone;
}

// On success *out is a malloc'd buffer that the caller must free; when false is returned it is
// null and the length 0. A height of 0 succeeds with no bytes, since the decoder then stops before
// reading anything.
bool ccittDecode(const CcittParams& params, const unsigned char* data, long length,
                 unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (params.columns <= 0 || params.columns > (1 << 20) || params.height < 0 || length < 0) return false;
    // Rounded up to whole bytes: 10 columns need 2.
    size_t rowBytes = (size_t(params.columns) + 7) / 8;
    size_t height = size_t(params.height);
    // A size past what size_t holds (a 32-bit build) is past the decode limit too.
    size_t capacity = height && rowBytes > SIZE_MAX / height ? SIZE_MAX : rowBytes * height;
    checkDecodedSize(capacity);
    // Here capacity + 1 would wrap round to 0 in the malloc below.
    if (capacity == SIZE_MAX) return false;
    // The extra byte holds the zero stored after the data, and keeps the request above zero when
    // the height is 0.
    unsigned char* buffer = (unsigned char*)std::malloc(capacity + 1);
    if (!buffer) return false;
    CCITTDecodeCallbacksImpl callbacks(params, data, size_t(length), buffer, capacity);
    CcittG4Decoder decoder(&callbacks, params.columns, params.height);
    CcittG4Decoder::Result result = decoder.run();
    // These results discard even the rows already decoded. RowsDone, EndOfData and InputEnded keep
    // them.
    if (result == CcittG4Decoder::Uncompressed || result == CcittG4Decoder::Extension ||
        result == CcittG4Decoder::BadCode) {
        std::free(buffer);
        return false;
    }
    // Input that ends inside a row: the row is kept, ended with preset bits.
    if (result == CcittG4Decoder::InputEnded && decoder.rowStarted() && decoder.rowsDone() < params.height)
        callbacks.padRow(rowBytes);
    // May be less than capacity if the data stopped early, so callers must go by *outLength and
    // not by the height.
    size_t written = callbacks.bytesWritten();
    buffer[written] = 0;
    *out = buffer;
    *outLength = long(written);
    return true;
}

}  // namespace qm::pdf

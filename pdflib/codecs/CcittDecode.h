// CCITT group 4 (two-dimensional, T.6) fax decoding for the CCITTFaxDecode
// filter. Each decode keeps its own state, so threads may decode at once.
#pragma once

#include <cstddef>
#include <vector>

namespace qm::pdf {

struct CcittParams {
    int width = 0;
    int height = 0;
    int rows = 0;
    int columns = 1728;
    int k = -1;
    bool encodedByteAlign = false;
    bool endOfLine = false;
    bool endOfBlock = true;
    bool blackIs1 = false;
};

// Where the decoder's input comes from and its pixels go.
class CCITTDecodeCallbacks {
public:
    virtual ~CCITTDecodeCallbacks() = default;
    virtual void blackRun(int n) = 0;
    virtual void whiteRun(int n) = 0;
    virtual void endOfRow() = 0;
    // The next input byte, or -1 when none is left.
    virtual int nextByte() = 0;
};

// Rows of one bit per pixel, white 1 and black 0, most significant bit first;
// each row starts on a byte boundary and its spare bits hold the preset (all
// ones, or all zeros with /BlackIs1).
class CCITTDecodeCallbacksImpl : public CCITTDecodeCallbacks {
public:
    CCITTDecodeCallbacksImpl(const CcittParams& params, const unsigned char* data, size_t length,
                             unsigned char* out, size_t outCapacity);
    void blackRun(int n) override { run(n, false); }
    void whiteRun(int n) override { run(n, true); }
    void endOfRow() override;
    int nextByte() override { return left_ ? (--left_, *in_++) : -1; }
    size_t bytesWritten() const { return written_; }
    // Completes a row cut short with preset bytes.
    void padRow(size_t rowBytes);

private:
    void run(int n, bool white);
    void storeByte();

    const unsigned char* in_;
    size_t left_;
    unsigned char* out_;
    size_t capacity_;
    size_t written_ = 0;
    unsigned char byte_;
    int bit_ = 0;
    unsigned char preset_;
};

class CcittG4Decoder {
public:
    enum Result { EndOfData = 0, Uncompressed = 2, Extension = 3, BadCode = -1, InputEnded = -2, RowsDone = -3 };
    CcittG4Decoder(CCITTDecodeCallbacks* callbacks, int lineWidth, int maxRows);
    Result run();
    int rowsDone() const { return rows_; }
    // Whether the current row holds pixels that were not yet ended.
    bool rowStarted() const { return a0_ > 0 || !coding_.empty(); }
    void endRow();
    // How often each mode occurred: vertical -3..3 at 0..6, horizontal 7,
    // pass 8; and how many extended make-up codes (1792 and more) were read.
    const int* modeCounts() const { return modes_; }
    int extendedMakeUps() const { return extended_; }

private:
    int bit();
    int readRun(bool white);
    void output(int n, bool white);

    CCITTDecodeCallbacks* cb_;
    int width_;
    int maxRows_;
    int rows_ = 0;
    int byte_ = 0;
    int bitPos_ = 8;
    bool inputEnded_ = false;
    int a0_ = -1;
    bool white_ = true;
    std::vector<int> ref_, coding_;
    size_t refIndex_ = 0;
    int modes_[9] = {};
    int extended_ = 0;
};

// The whole filter: a new malloc'd buffer and its length; false on
// uncompressed-mode or invalid codes and on sizes past the decode limit.
bool ccittDecode(const CcittParams& params, const unsigned char* data, long length,
                 unsigned char** out, long* outLength);

}  // namespace qm::pdf

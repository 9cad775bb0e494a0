// Stream decoders over byte buffers. Every decoder returns a new buffer made
// with malloc (one spare zero byte after the data) and its length, or false.
#pragma once

#include <cstddef>

namespace qm::pdf {

// Largest decoded stream accepted; a decoder that would pass it throws Ex.
size_t maxDecodedSize();
void setMaxDecodedSize(size_t bytes);
// Throws the size-limit error when `size` passes maxDecodedSize().
void checkDecodedSize(size_t size);

// The library's trace hook (silent unless a hook is set), and the debugger
// output, which goes to the common sink (setDebugSink in DebugOutput.h).
void pdfTrace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void setPdfTraceHook(void (*hook)(const char* text));
void debugOutput(const char* text);

bool flateDecode(const unsigned char* data, long length, unsigned char** out, long* outLength);
// Throws Ex on malformed data.
bool ascii85Decode(const unsigned char* data, long length, unsigned char** out, long* outLength);
bool dctDecode(const unsigned char* data, long length, unsigned char** out, long* outLength);
// Pairs of hexadecimal digits up to ">" (white space skipped; an odd last
// digit is followed by 0); false for any other character. The end marker may
// be missing: the data then ends with the input.
bool asciiHexDecode(const unsigned char* data, long length, unsigned char** out, long* outLength);
// Runs of length byte n and data: n < 128 copies n + 1 bytes, n > 128
// repeats the next byte 257 - n times, 128 ends the data (so does the end of
// the input); false for a run cut short.
bool runLengthDecode(const unsigned char* data, long length, unsigned char** out, long* outLength);

// /DecodeParms of Flate and LZW: /Predictor 2 (TIFF) or 10 to 15 (PNG),
// /Colors, /BitsPerComponent, /Columns.
struct PredictorParams {
    int predictor = 1;
    int colors = 1;
    int bitsPerComponent = 8;
    int columns = 1;
};
// Undoes the prediction of `data`: a new buffer as the decoders give, or
// false for parameters or row tags that make no sense. Predictor 1 (none)
// copies.
bool applyPredictor(const PredictorParams& params, const unsigned char* data, long length,
                    unsigned char** out, long* outLength);

}  // namespace qm::pdf

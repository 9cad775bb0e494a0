// libjpeg behind the library: DCT decoding (in Filters.h) and the RGB
// compressor for image streams. libjpeg's errors never return into libjpeg:
// they leave through longjmp and become a false result, with the message in
// the debugger output.
#pragma once

namespace qm::pdf {

class WriteBytes;
struct JpegCompressor;

// A compressor for width x height RGB rows at `quality` (0 to 100, baseline
// tables); compressed bytes go to `sink` in pieces of 4096 bytes. Null when
// memory runs out or libjpeg refuses the parameters.
JpegCompressor* jpegCompressBegin(WriteBytes* sink, int width, int height, int quality);
// One row of width x 3 bytes.
bool jpegWriteScanline(JpegCompressor* handle, const unsigned char* row);
// Finishes (the remainder goes to the sink) and frees the handle.
bool jpegCompressFinish(JpegCompressor* handle);
// Frees the handle without finishing.
void jpegCompressAbort(JpegCompressor* handle);

}  // namespace qm::pdf

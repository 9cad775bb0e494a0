// libjpeg behind the library: DCT decoding (in Filters.h) and the RGB
// compressor for image streams. libjpeg's errors never return into libjpeg:
// they leave through longjmp and become a false result, with the message in
// the debugger output.
#pragma once

namespace qm::pdf {

class WriteBytes;
struct JpegCompressor;

// The order of a row's samples: red, green, blue; or as a Windows DIB holds
// them, blue, green, red (and an unused fourth byte).
enum class JpegPixels { Rgb, Bgr, Bgrx };

// A compressor for width x height rows at `quality` (0 to 100, baseline
// tables); compressed bytes go to `sink` in pieces of 4096 bytes. Null when
// memory runs out or libjpeg refuses the parameters.
JpegCompressor* jpegCompressBegin(WriteBytes* sink, int width, int height, int quality,
                                  JpegPixels pixels = JpegPixels::Rgb);
// One row of width pixels (3 bytes each, 4 for Bgrx).
bool jpegWriteScanline(JpegCompressor* handle, const unsigned char* row);
// Finishes (the remainder goes to the sink) and frees the handle.
bool jpegCompressFinish(JpegCompressor* handle);
// Frees the handle without finishing.
void jpegCompressAbort(JpegCompressor* handle);

}  // namespace qm::pdf

// The engine's PDF file writer, the ground floor of the core: one pass, front
// to back, through a buffer into the document's output. Plain functions over
// one structure per document; it never throws: every failure adds to
// `errors`, and the page finisher and the document end (PdfDocument.h, the
// level above that also ends text, fonts and images) stop early once that is
// not 0. It calls nothing above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct z_stream_s;

namespace qm::vectrel {

// Where the finished bytes go (the document's output file).
class PdfOutput {
public:
    virtual ~PdfOutput() = default;
    // True only when all `n` bytes were written.
    virtual bool writeOut(const void* bytes, size_t n) = 0;
};

// A tiling pattern of the document, written at the document end.
struct PdfPattern {
    std::string content;
    int paintType = 2;  // 1 coloured, 2 uncoloured
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box, also the steps
    long objectNumber = 0;
    long imageObject = 0;  // the image a pattern brush paints, or 0
    std::string key;       // what makes two fills the same pattern
    bool usedOnPage = false;
    double shiftX = 0, shiftY = 0;  // moves the tiling onto GDI's pixel grid
};

// A link annotation of the current page.
struct PdfLink {
    std::string text;  // the address as the URI holds it
    long x = 0, y = 0, height = 0;
    long drawnLength = 0;  // characters of the word on the page
    int fontIndex = -1;
};

// The LOGFONTA of a font, as the engine keeps it (no Windows types here).
struct PdfLogFont {
    long height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
    unsigned char italic = 0, underline = 0, strikeOut = 0, charSet = 0;
    unsigned char outPrecision = 0, clipPrecision = 0, quality = 0, pitchAndFamily = 0;
    char face[32] = {};
};

// A font description: a font resource of the document and the characters
// shown in it.
struct PdfFont {
    bool usedOnPage = false;
    long objectNumber = -1;  // -1 until reserved
    std::vector<uint16_t> used;  // the characters shown, at most 256
    std::string subsetName;
    // 0: codes are the characters (below 256); a code page; or the negative
    // id of a custom code table.
    int encoding = 0;
    bool glyphIndex = false;  // the characters are glyph numbers
    bool standard = false;    // may become a standard Type 1 font
    bool win9x = false;
    PdfLogFont logFont;
    // Of an italic font: 0 unknown, 1 the installed font is upright (the
    // slant is made here), 2 it slants itself.
    int slant = 0;
};

// A font-private code table: slots 33 to 255 take characters in order.
struct PdfCodeTable {
    int id = 0;  // negative
    uint16_t slots[256] = {};
    bool full() const { return slots[255] != 0; }
};

// The installed font files, as the system has them.
class PdfFontSource {
public:
    virtual ~PdfFontSource() = default;
    // The whole file of the font the LOGFONTA selects (a collection whole);
    // empty when the font is not TrueType.
    virtual std::vector<unsigned char> fontFile(const PdfLogFont& font) = 0;
};

// An image of the current page (inline while it is written, or an object
// kept for the page end).
struct PdfImage {
    long objectNumber = 0;
    long width = 0, height = 0, bits = 8;
    std::string colorSpace;  // empty for an image mask
    bool mask = false;
    bool inlineImage = false;
    bool dct = false;
    std::vector<unsigned char> data;  // object images: the bytes, JPEG when dct
};

// An indexed image's palette: RGB triples.
struct PdfPalette {
    long objectNumber = 0;
    std::vector<unsigned char> rgb;
};

struct PdfJpeg;

// Independent pieces of work run side by side where the platform gives
// threads; `run` returns when every one has returned.
class PdfTasks {
public:
    virtual ~PdfTasks() = default;
    virtual int threads() const = 0;
    virtual void run(const std::vector<std::function<void()>>& tasks) = 0;
};

struct PdfWriter {
    PdfOutput* output = nullptr;
    void* owner = nullptr;  // the document that owns the writer
    int codePage = 1252;
    int jpegQuality = 75;
    // Runs independent pieces of work (bands of a large JPEG image); none:
    // one after the other on the caller's thread.
    PdfTasks* tasks = nullptr;

    // Output buffer; the current file offset is `written` plus `fill`.
    std::vector<unsigned char> buffer;
    size_t fill = 0;
    long long written = 0;
    int flushRequest = 0;  // 2: the next write flushes

    z_stream_s* zstream = nullptr;
    bool compressing = false;
    // Bytes of the compressed stream not yet handed to zlib: one deflate
    // call per write of a few characters would cost more than the writing.
    std::string deflatePending;

    // While set, every write goes into the caller's buffer instead.
    unsigned char* temp = nullptr;
    size_t tempSize = 0;
    size_t tempFill = 0;
    std::string* tempGrowing = nullptr;  // a temporary buffer that grows

    int errors = 0;

    // Object n is entry n - 1: its file offset, or -1 while only reserved.
    std::vector<long long> offsets;
    std::vector<long> pages;
    std::vector<PdfFont> fonts;
    std::vector<PdfCodeTable> codeTables;
    std::vector<PdfImage> images;  // image objects of the current page
    std::vector<PdfPalette> palettes;
    std::vector<PdfPattern> patterns;
    std::vector<PdfLink> links;
    PdfFontSource* fontSource = nullptr;
    bool win9x = false;  // the fonts' cmaps are read as Windows 9x reads them

    // Current page.
    bool pageOpen = false;
    long contentObject = 0;
    long pageWidth = 595, pageHeight = 841;  // whole points

    // Stream in progress: the number reserved for its length, 0 when none.
    long streamLengthObject = 0;
    long long streamStart = 0;

    // Text state.
    bool inText = false;
    bool btOwed = false;
    bool pathMark = false;
    int fontIndex = -1;
    double fontSize = 0;
    double lastFontSize = -1;
    double tm[6] = {1, 0, 0, -1, 0, 0};
    double lastTm[6] = {0, 0, 0, 0, 0, 0};
    bool lastTmValid = false;
    double lastX = 0, lastY = 0;
    PdfFont textFont;  // the description text is shown in
    double textSize = 0;
    // The text's user space to the page, for link rectangles.
    double userToPage[6] = {1, 0, 0, 1, 0, 0};
    // Link tracking: the word being read and where it started.
    std::u16string word;
    bool wordPending = false;
    long wordX = 0, wordY = 0;

    // The image being written, while imageInProgress.
    bool imageInProgress = false;
    PdfImage image;
    PdfJpeg* jpeg = nullptr;
    long long imageDataWritten = 0;
};

// Output.
void pdfWrite(PdfWriter* w, const void* bytes, size_t n);
void pdfPrint(PdfWriter* w, const char* text);
// Formats at most 999 characters; a longer result is an error and writes nothing.
void pdfPrintf(PdfWriter* w, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The number by the precision rule, then one blank.
void pdfNumber(PdfWriter* w, double value);
// a * b / c as a number, or "0 " when c is 0.
void pdfFraction(PdfWriter* w, double a, double b, double c);
// A COLORREF (0x00BBGGRR) as "g"/"rg" (fill) or "G"/"RG" (stroke).
void pdfColor(PdfWriter* w, uint32_t colorref, bool fill);
void pdfStreamFlush(PdfWriter* w);
long long pdfOffset(const PdfWriter* w);
void pdfCompressInit(PdfWriter* w);
void pdfCompressEnd(PdfWriter* w);
// The Flate level of the bytes that follow in the stream being compressed:
// 0 stores them (data a codec has compressed already), -1 the default.
void pdfCompressLevel(PdfWriter* w, int level);
void pdfBeginTempBuffer(PdfWriter* w, unsigned char* buffer, size_t size);
// A temporary buffer that grows as needed.
void pdfBeginTempString(PdfWriter* w, std::string* buffer);
size_t pdfTempBufferLength(const PdfWriter* w);
void pdfEndTempBuffer(PdfWriter* w);
void pdfWriteRaw(PdfWriter* w, const void* bytes, size_t n);

// The number text alone (the common PDF number format, qm::formatPdfNumber,
// of the value with the writer's guard: not finite is 0, beyond 10^15 is
// 10^15); at most 18 characters with the terminator.
size_t formatPdfNumber(double value, char* out);
// The value that text stands for.
double roundedPdfNumber(double value);

// Objects.
long pdfNewObject(PdfWriter* w);
long pdfReserveObject(PdfWriter* w);
void pdfStartObject(PdfWriter* w, long number);
void pdfBeginStream(PdfWriter* w, long length1);
long pdfNewStreamObject(PdfWriter* w, long length1);
void pdfEndStream(PdfWriter* w);

// Document and pages, the writer's part (the document level, PdfDocument.h,
// ends text, fonts and images around these). pdfNew writes the first
// objects; null when it cannot allocate.
PdfWriter* pdfNew(PdfOutput* output, void* owner);
void pdfPageBegin(PdfWriter* w, long width, long height);
// The page object of the ended content stream: its resources from the
// fonts, images and patterns the page used, and `annotRefs` ("n 0 R ..."),
// when not empty, as its annotations.
void pdfWritePageObject(PdfWriter* w, const std::string& annotRefs);
// The document's tiling patterns.
void pdfWritePatterns(PdfWriter* w);
// The page tree, the cross-reference table and the trailer; false when an
// error was counted on the way.
bool pdfWriteTrailer(PdfWriter* w);
// Frees the writer alone.
void pdfWriterRelease(PdfWriter* w);

void pdfConcat(PdfWriter* w, double a, double b, double c, double d, double e, double f);

}  // namespace qm::vectrel

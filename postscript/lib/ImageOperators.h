// Sampled images: image, colorimage and imagemask collect their samples from
// a data source (a procedure that reads the job's own text, a string, or the
// current file) across as many interpreter steps and converter calls as the
// data need, and write a PDF image: inline when it is small, else an image
// XObject record and a "Do". Samples are not decoded: data that came as
// hexadecimal or ASCII85 text go into the PDF as such, with the filter named.
#pragma once

#include "Postscript2Pdf.h"

#include <cstdint>
#include <string>
#include <vector>

class Imager;

// What an image in progress leaves on the execution stack: when it runs
// after the source, the data the source delivered are taken; when it is
// dropped unrun (a runaway source, a stop), the image is given up.
class ImageContinuation : public NameObject {
public:
    explicit ImageContinuation(Imager* imager) : NameObject("--image data--"), imager_(imager) {
        executable = true;
    }
    ~ImageContinuation() override;
    void execute(Interpreter& interpreter) override;

private:
    friend class Imager;
    Imager* imager_;
};

// The image in progress of one operator.
class Imager : public Postscript2PdfObject {
public:
    // Whole bytes an image may need at most; a larger one is refused
    // before anything is allocated for it.
    static constexpr uint64_t kMaxImageBytes = 256ULL << 20;  // said in its error text

    enum Kind { kImage, kMask };

    Imager(Postscript2Pdf* c, Kind kind);
    virtual ~Imager();
    Imager(const Imager&) = delete;
    Imager& operator=(const Imager&) = delete;

    // Forgets the image in progress and what it holds.
    void reset();
    // Asks the interpreter to run the source and then take its data.
    void requestData(Interpreter& in);
    // Takes what the source delivered; writes the image when it is complete.
    void addData(Interpreter& in);
    // The values the image in progress holds, for reclamation.
    void visitRoots(ReferenceVisitor& visit) const;
    // The image waits for its source while its continuation is on the
    // execution stack.
    bool waiting() const { return continuation_ != nullptr; }
    // Its continuation was dropped unrun.
    void continuationDropped();
    // The continuation runs: it is no longer on the execution stack.
    void detachContinuation();

    int32_t width = 0, height = 0, bits = 0;
    int32_t dataSources = 1;
    // -1 not yet known, else a ColorModel: 3 gray, 0 RGB, 2 CMYK.
    int32_t colorModel = -1;
    int32_t components = 0;
    // The image matrix as read, and the Decode array when one was given.
    Matrix imageMatrix = kIdentityMatrix;
    bool haveImageMatrix = false;
    std::vector<double> decode;
    bool maskPolarity = false;

protected:
    // The matrix (a typed pop named `operation`), then bits per component,
    // height and width.
    void popMatrixAndSizes(Interpreter& in, const char* operation);
    // Checks the sizes and takes the source (counted); then requestData.
    void begin(Interpreter& in, PostscriptObject* source);
    // The operator runs while its image waits: only its own data source can
    // run it then, which is an error.
    void checkNotWaiting();

private:
    struct Plane {
        std::string bytes;  // decoded samples
    };
    uint64_t rowBytes(int32_t samplesPerPixel) const;
    uint64_t needed() const;
    bool complete() const;
    // The bytes a delivery added (to each plane).
    size_t takeString(const StringObject* string);
    size_t takeStrings(Interpreter& in, int n);
    // Reads from the current input (or a filter over it); false when the
    // input ended first and the image waits for the next buffer.
    bool readFile(Interpreter& in);
    void suspend(Interpreter& in);
    // Pushes a new continuation onto the execution stack.
    void pushContinuation(Interpreter& in);
    // The bytes to write: the collected ones, or a form made of them.
    const std::string& dataToWrite(std::string* filterText);
    // Takes what the collected data grew by from the interpreter's memory
    // budget; a reset gives it back.
    void chargeGrowth(Interpreter& in);
    void writeImage();
    void writeMask();
    // "q " and the matrix that puts the image where its image matrix says,
    // when that is not the usual top-down one.
    std::string placement() const;

    Kind kind_;
    PostscriptObject* source_ = nullptr;
    // On the execution stack (counted there), null when none.
    ImageContinuation* continuation_ = nullptr;
    // One source: the decoded samples, the text of the first string as it
    // came, the names of its filters and how many strings came.
    std::string decoded_;
    std::string firstText_;
    std::vector<std::string> filters_;
    int pieces_ = 0;
    bool mixedFilters_ = false;
    // Several sources: one plane of samples each.
    std::vector<Plane> planes_;
    std::string written_;
    uint64_t charged_ = 0;
    // A file source: its filter and where the reading stands.
    enum FileFilter { kNoFileFilter, kHexFile, kAscii85File };
    bool fileSource_ = false;
    FileFilter fileFilter_ = kNoFileFilter;
    enum Skip { kNoSkip, kSkipOne, kSkipLineFeed };
    Skip skipWhiteSpace_ = kNoSkip;
    bool fileEnded_ = false;
    int pendingNibble_ = -1;
    std::string group_;
};

class ImageOperator : public NameObject, public Imager {
public:
    explicit ImageOperator(Postscript2Pdf* c) : NameObject("image"), Imager(c, kImage) { isOperator = true; }
    void execute(Interpreter& interpreter) override;
};

class ColorimageOperator : public NameObject, public Imager {
public:
    explicit ColorimageOperator(Postscript2Pdf* c) : NameObject("colorimage"), Imager(c, kImage) {
        isOperator = true;
    }
    void execute(Interpreter& interpreter) override;
};

class ImagemaskOperator : public NameObject, public Imager {
public:
    explicit ImagemaskOperator(Postscript2Pdf* c) : NameObject("imagemask"), Imager(c, kMask) { isOperator = true; }
    void execute(Interpreter& interpreter) override;
};

// Decoding of the text forms image data come in; false for bad text. Hex
// text ends at '>' (an odd last digit counts as followed by 0), ASCII85 at
// "~>".
bool decodeHexText(const std::string& text, std::string* out);
// The bytes a string's text stands for, through its decode filters in order.
std::string decodedBytes(const StringData* d);
bool decodeAscii85Text(const std::string& text, std::string* out);
std::string encodeHexText(const std::string& bytes);
std::string encodeAscii85Text(const std::string& bytes);

/*
 * Collects the samples of PostScript images and masks and writes them to the PDF as inline images
 * or image objects. An operator resets the imager, fills its fields from the operands and calls
 * begin(), which checks them and calls requestData(). That puts a continuation on the execution
 * stack below the data source, so the source runs first and the continuation then calls addData().
 * addData() asks again or suspends until complete() holds, then writes the image and resets.
 */
#include "ImageOperators.h"

#include "CompositeOperators.h"
#include "Ex.h"
#include "Format.h"
#include "NumberUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

const char kShortData[] = "image data ended before the image was complete";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isWhite(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Appends the four bytes of a group of five ASCII85 digits (fewer at the
// end: n digits give n - 1 bytes). False when the group is too large.
bool flushAscii85Group(std::string& group, std::string* out) {
    // An empty group is no error, since text made of full groups leaves nothing over at its end.
    // One digit alone is refused, because it would give no byte at all.
    if (group.empty()) return true;
    if (group.size() == 1) return false;
    // The count is taken before the padding, as it decides how many bytes come out. Padding with
    // 'u', the highest digit (84), keeps the leading bytes right: "!!" becomes 0 0 84 84 84, which
    // is 614124, and its top byte is 0, the single byte meant.
    size_t n = group.size();
    while (group.size() < 5) group += 'u';
    uint64_t value = 0;
    for (char c : group) value = value * 85 + static_cast<uint64_t>(c - '!');
    // Five digits can reach 85^5 - 1 = 4437053124, more than four bytes hold, which is why value
    // has 64 bits.
    if (value > 0xFFFFFFFFull) return false;
    for (size_t i = 0; i < n - 1; ++i) out->push_back(static_cast<char>((value >> (24 - 8 * i)) & 0xFF));
    group.clear();
    return true;
}

int32_t integerEntry(const DictionaryData* d, const char* key, const char* message) {
    const PostscriptObject* v = d->find(key);
    if (!v || v->type != ps_integer) converterError(__LINE__, message);
    return static_cast<const IntegerObject*>(v)->value;
}

// The image matrix of the operands; an array that is no matrix leaves the
// image on the unit square.
void readImageMatrix(Imager& image, const PostscriptObject* matrix) {
    image.haveImageMatrix = false;
    if (!matrix || matrix->type != ps_array) return;
    try {
        image.imageMatrix = readMatrixArray(static_cast<const ArrayObject*>(matrix));
        image.haveImageMatrix = true;
    } catch (const Ex&) {
    }
}

// Gives the abbreviated names for inline images; longColorSpace() gives the full ones for image
// objects. HSB is no PDF device space and ends in the error.
const char* shortColorSpace(int32_t model) {
    switch (model) {
    case kColorRgb: return "RGB";
    case kColorCmyk: return "CMYK";
    case kColorGray: return "G";
    default: throw Ex("GraphicsState.cpp", 212, "unsupported colorspace for images");
    }
}

const char* longColorSpace(int32_t model) {
    switch (model) {
    case kColorRgb: return "DeviceRGB";
    case kColorCmyk: return "DeviceCMYK";
    case kColorGray: return "DeviceGray";
    default: throw Ex("GraphicsState.cpp", 224, "unsupported colorspace for images");
    }
}

// Samples of several planes, each row padded to whole bytes, interleaved
// sample by sample into rows of their own.
std::string interleave(const std::vector<const std::string*>& planes, int32_t width, int32_t height, int32_t bits) {
    const size_t n = planes.size();
    // Both row lengths round up to whole bytes. Three planes of width 3 at 4 bits have rows of (12
    // + 7) / 8 = 2 bytes, but the joined row takes (36 + 7) / 8 = 5, so the planes' padding is
    // left behind and new padding added. Each plane must hold planeRow * height bytes, which
    // complete() has checked.
    const uint64_t planeRow = (static_cast<uint64_t>(bits) * static_cast<uint64_t>(width) + 7) / 8;
    const uint64_t outRow = (static_cast<uint64_t>(bits) * static_cast<uint64_t>(width) * n + 7) / 8;
    std::string out(static_cast<size_t>(outRow * static_cast<uint64_t>(height)), '\0');
    if (bits == 8) {
        for (int32_t y = 0; y < height; ++y) {
            char* row = &out[static_cast<size_t>(outRow) * static_cast<size_t>(y)];
            for (int32_t x = 0; x < width; ++x)
                for (size_t p = 0; p < n; ++p)
                    row[static_cast<size_t>(x) * n + p] =
                        (*planes[p])[static_cast<size_t>(planeRow) * static_cast<size_t>(y) + static_cast<size_t>(x)];
        }
        return out;
    }
    const unsigned mask = (1u << bits) - 1;
    for (int32_t y = 0; y < height; ++y) {
        size_t outBit = static_cast<size_t>(outRow) * 8 * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            // Samples lie from the high bit down. With 4 bits, x = 1 gives inBit 4 and a shift of
            // 8 - 4 - 4 = 0, the low half of byte 0. As bits is 1, 2 or 4 here, no sample crosses
            // a byte boundary.
            size_t inBit = static_cast<size_t>(x) * static_cast<size_t>(bits);
            for (size_t p = 0; p < n; ++p) {
                const unsigned char* row =
                    reinterpret_cast<const unsigned char*>(planes[p]->data()) + planeRow * static_cast<uint64_t>(y);
                unsigned sample = (row[inBit / 8] >> (8 - bits - inBit % 8)) & mask;
                out[outBit / 8] = static_cast<char>(static_cast<unsigned char>(out[outBit / 8]) |
                                                    (sample << (8 - bits - outBit % 8)));
                outBit += static_cast<size_t>(bits);
            }
        }
    }
    return out;
}

}  // namespace

bool decodeHexText(const std::string& text, std::string* out) {
    int high = -1;
    for (char c : text) {
        if (c == '>') break;
        if (isWhite(c)) continue;
        int v = hexDigit(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            out->push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    // An odd last digit counts as if a 0 followed: "4A7>" gives the bytes 4A and 70.
    if (high >= 0) out->push_back(static_cast<char>(high * 16));
    return true;
}

// Bytes of earlier groups are already in out when a later group turns out bad, so the result
// counts only when this returns true.
bool decodeAscii85Text(const std::string& text, std::string* out) {
    std::string group;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isWhite(c)) continue;
        if (c == '~') break;
        if (c == 'z' && group.empty()) {
            out->append(4, '\0');
        } else if (c >= '!' && c <= 'u') {
            group += c;
            if (group.size() == 5 && !flushAscii85Group(group, out)) return false;
        } else {
            return false;
        }
    }
    return flushAscii85Group(group, out);
}

std::string encodeHexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2 + bytes.size() / 32 + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
        if (i % 32 == 31) text += '\n';
    }
    text += '>';
    return text;
}

std::string encodeAscii85Text(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() * 5 / 4 + bytes.size() / 64 + 8);
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        size_t n = std::min<size_t>(4, bytes.size() - i);
        uint32_t value = 0;
        for (size_t k = 0; k < 4; ++k)
            value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // Only a full group may become 'z', since 'z' decodes to four bytes. A single zero byte at
        // the end is written "!!" instead, n + 1 digits for n bytes, which flushAscii85Group()
        // turns back into one byte.
        if (n == 4 && value == 0) {
            text += 'z';
            ++column;
        } else {
            char group[5];
            for (int k = 4; k >= 0; --k) {
                group[k] = static_cast<char>('!' + value % 85);
                value /= 85;
            }
            text.append(group, n + 1);
            column += n + 1;
        }
        // Lines break between groups only, so a broken line has 75 to 79 characters.
        if (column >= 75) {
            text += '\n';
            column = 0;
        }
    }
    text += "~>";
    return text;
}

// The bytes a string's text stands for, through its filters in order.
std::string decodedBytes(const StringData* d) {
    std::string text = d->bytes, bytes;
    for (const std::string& filter : d->decodeFilters) {
        bytes.clear();
        if (filter == "ASCIIHexDecode") {
            if (!decodeHexText(text, &bytes)) converterError(__LINE__, "invalid hexadecimal data in image");
        } else if (filter == "ASCII85Decode") {
            if (!decodeAscii85Text(text, &bytes)) converterError(__LINE__, "invalid ASCII85 data in image");
        } else {
            converterError(__LINE__, "unsupported filter for image data");
        }
        // The output of one filter becomes the input of the next, so the list has to name the
        // outermost encoding first.
        text.swap(bytes);
    }
    return text;
}

// --- the image in progress ---------------------------------------------------------

ImageContinuation::~ImageContinuation() {
    // A continuation still linked here was destroyed before it ran, so the image can get no more
    // data and is given up.
    if (imager_) imager_->continuationDropped();
}

void ImageContinuation::execute(Interpreter& in) {
    Imager* imager = imager_;
    if (!imager) return;
    // The link is cut before the data are taken, so that the later end of this object does not
    // reset an image that may already wait on a new continuation.
    imager->detachContinuation();
    imager->addData(in);
}

Imager::Imager(Postscript2Pdf* c, Kind kind) : Postscript2PdfObject(c), kind_(kind) {}

Imager::~Imager() { reset(); }

// imager_ and continuation_ point at each other and are cleared together, which keeps either side
// from reaching an object that has gone. A continuation unlinked this way returns at once when it
// is run.
void Imager::detachContinuation() {
    if (continuation_) continuation_->imager_ = nullptr;
    continuation_ = nullptr;
}

void Imager::continuationDropped() {
    // Cleared first, so that reset() does not write into the continuation that is just being
    // destroyed.
    continuation_ = nullptr;
    reset();
}

void Imager::pushContinuation(Interpreter& in) {
    detachContinuation();
    ImageContinuation* next = new ImageContinuation(this);
    in.executionStack.push(next);
    continuation_ = next;
}

// Charges just the increase since the last call: with 1000 bytes charged and 1500 held, 500 more.
// A fall in the total, as when firstText_ is cleared, is not paid back here; charged_ keeps the
// highest total until reset() refunds it.
void Imager::chargeGrowth(Interpreter& in) {
    uint64_t total = decoded_.size() + firstText_.size();
    for (const Plane& p : planes_) total += p.bytes.size();
    if (total <= charged_) return;
    chargeMemory(in, static_cast<int64_t>(total - charged_));
    charged_ = total;
}

// Operators call this before they fill the fields, because it would wipe components, dataSources
// and decode. width, height, bits and maskPolarity are left as they were, so each operator has to
// set those it uses.
void Imager::reset() {
    detachContinuation();
    if (charged_ > 0) {
        Interpreter& in = converter->interpreter();
        // The refund is held to memoryCharged so that the subtraction cannot go below zero.
        uint64_t refund = std::min<uint64_t>(charged_, in.memoryCharged);
        in.memoryCharged -= refund;
        in.memoryBudget += refund;
        charged_ = 0;
    }
    written_.clear();
    written_.shrink_to_fit();
    dataSources = 1;
    releaseObject(source_);
    source_ = nullptr;
    decoded_.clear();
    decoded_.shrink_to_fit();
    firstText_.clear();
    filters_.clear();
    pieces_ = 0;
    mixedFilters_ = false;
    planes_.clear();
    components = 0;
    colorModel = -1;
    haveImageMatrix = false;
    decode.clear();
    fileSource_ = false;
    fileFilter_ = kNoFileFilter;
    skipWhiteSpace_ = kNoSkip;
    fileEnded_ = false;
    pendingNibble_ = -1;
    group_.clear();
}

void Imager::visitRoots(ReferenceVisitor& visit) const {
    if (source_) visit(source_);
}

// Rounds the bits up to whole bytes: 10 pixels of 3 one-bit samples need (30 + 7) / 8 = 4 bytes.
// The factors are widened first, as a 32-bit product could overflow for a large width.
uint64_t Imager::rowBytes(int32_t samplesPerPixel) const {
    return (static_cast<uint64_t>(bits) * static_cast<uint64_t>(samplesPerPixel) * static_cast<uint64_t>(width) + 7) /
           8;
}

uint64_t Imager::needed() const {
    // Separate sources have rows of one sample per pixel, each padded by itself. For 10 by 2
    // pixels, 3 components and 1 bit, one source needs 4 * 2 = 8 bytes, while three need 2 * 2 * 3
    // = 12.
    int32_t perPixel = dataSources > 1 ? 1 : components;
    return rowBytes(perPixel) * static_cast<uint64_t>(height) * static_cast<uint64_t>(dataSources > 1 ? dataSources : 1);
}

bool Imager::complete() const {
    // With planes each one has to be full, since a surplus in one cannot make up for a gap in
    // another. Otherwise needed() is a lower bound, and extra bytes are allowed.
    if (!planes_.empty()) {
        uint64_t plane = rowBytes(1) * static_cast<uint64_t>(height);
        for (const Plane& p : planes_)
            if (p.bytes.size() < plane) return false;
        return true;
    }
    return decoded_.size() >= needed();
}

// The operators call this before they pop or reset anything, because a nested image would clear
// the fields of the one still waiting for data.
void Imager::checkNotWaiting() {
    if (waiting()) converterError(__LINE__, "image operator inside its own data source");
}

void Imager::begin(Interpreter& in, PostscriptObject* source) {
    // The size checks come before the count on source is raised and before anything is pushed.
    // They also bound the 64-bit product in needed(): with up to 4 components it is at most 4 *
    // 2147483647 * 2147483647, which is below 2^64.
    if (width <= 0 || height <= 0) converterError(__LINE__, "image size must be greater than 0");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) converterError(__LINE__, "unsupported bits per component");
    // A count of components the image cannot have ends the image when its
    // data come, without writing it; its size is not checked here.
    if (components >= 1 && components <= 4 && needed() > kMaxImageBytes)
        converterError(__LINE__, "image needs more than 268435456 bytes");
    if (!source) converterError(__LINE__, "expecting datasource");
    source_ = source;
    // The operator's own hold on the operand ends with its execute(), which can be before the data
    // come, so the imager adds a count that reset() gives back.
    ++source_->refCount;
    // Three sources are the only several the image can take.
    if (dataSources == 3) planes_.resize(3);
    if (source->type == ps_file) {
        const FileObject* file = static_cast<const FileObject*>(source);
        // A filter over a string hands over the string; one over the
        // current file reads the job's text.
        std::vector<std::string> names;
        // Walks from the outermost filter down to what lies under them all. Names go in at the
        // front, so the filter nearest the data, which must be decoded first, ends up first.
        // SubFileDecode is passed over and not listed.
        const PostscriptObject* base = file;
        while (base->type == ps_file && static_cast<const FileObject*>(base)->data()->kind == FileData::Filter) {
            const FileData* link = static_cast<const FileObject*>(base)->data();
            if (link->filterName != "SubFileDecode") names.insert(names.begin(), link->filterName);
            base = link->source;
        }
        bool currentInput = base->type == ps_file &&
                            static_cast<const FileObject*>(base)->data()->kind == FileData::CurrentInput;
        // The job's own text can serve one source under at most one listed filter, because
        // readFile() decodes a single layer. A file that is not of this kind has to be a chain of
        // filters over a string, for a single source.
        if (currentInput && names.size() <= 1 && dataSources == 1) {
            fileSource_ = true;
            skipWhiteSpace_ = kSkipOne;
            if (!names.empty()) {
                if (names[0] == "ASCIIHexDecode")
                    fileFilter_ = kHexFile;
                else if (names[0] == "ASCII85Decode")
                    fileFilter_ = kAscii85File;
                else
                    converterError(__LINE__, "unsupported filter for image data");
            }
        } else if (!(base->type == ps_string && dataSources == 1)) {
            converterError(__LINE__, "unsupported image data source");
        }
    }
    requestData(in);
}

void Imager::requestData(Interpreter& in) {
    pushContinuation(in);
    PostscriptObject* s = source_;
    // Nothing goes above the continuation for job text: it runs next, and readFile() takes the
    // bytes from the parser.
    if (fileSource_) return;
    if (s->type == ps_file) {
        // A filter over a string: its string, with the filters' names.
        const PostscriptObject* base = s;
        std::vector<std::string> names;
        // begin() has let through only chains that end in a string here, so the loop needs no test
        // of the kind and the cast after it holds.
        while (base->type == ps_file) {
            const FileData* link = static_cast<const FileObject*>(base)->data();
            if (link->filterName != "SubFileDecode") names.insert(names.begin(), link->filterName);
            base = link->source;
        }
        const StringData* data = static_cast<const StringObject*>(base)->data();
        // The filters are set on a new string, so the source's own list stays as it was. That list
        // comes first, then the chain's names from the inside out, the order decodedBytes() works
        // in.
        StringObject* string = newStringObject(in.spaces, static_cast<const StringObject*>(base)->text());
        std::vector<std::string>& filters = string->data()->decodeFilters;
        filters = data->decodeFilters;
        filters.insert(filters.end(), names.begin(), names.end());
        in.executionStack.push(string);
        return;
    }
    if (s->type == ps_array) {
        ArrayObject* array = static_cast<ArrayObject*>(s);
        if (!array->isProcedure()) {
            // Several sources run one after the other.
            for (PostscriptObject* element : array->elements().elements()) {
                if (element && element->type == ps_array && static_cast<ArrayObject*>(element)->isProcedure()) {
                    element->executable = true;
                    static_cast<ArrayObject*>(element)->position = 0;
                }
            }
        }
        // A procedure may be asked many times for one image, so its position goes back to 0 and
        // each run starts at the first element.
        array->executable = true;
        array->position = 0;
        in.executionStack.push(array);
        return;
    }
    // A string pushes itself; anything else is run as it is.
    in.executionStack.push(s);
}

void Imager::suspend(Interpreter& in) {
    // execute() has unlinked the old continuation, so a new one is needed to come back to
    // addData(). What readFile() has reached is kept in members and survives the pause.
    pushContinuation(in);
    in.suspend = true;
}

size_t Imager::takeString(const StringObject* string) {
    const StringData* d = string->data();
    size_t before = decoded_.size();
    if (d->decodeFilters.empty())
        decoded_ += string->view();
    else
        decoded_ += decodedBytes(d);
    // The first piece sets the filters and keeps its encoded text, so an image that comes in one
    // string can be written as it came. From the second piece on that text is of no use, and
    // dataToWrite() works from decoded_. Pieces with different filters cannot share one /Filter
    // entry, which mixedFilters_ records.
    if (pieces_ == 0) {
        filters_ = d->decodeFilters;
        if (!filters_.empty()) firstText_ = d->bytes;
    } else {
        if (d->decodeFilters != filters_) mixedFilters_ = true;
        firstText_.clear();
    }
    ++pieces_;
    return decoded_.size() - before;
}

size_t Imager::takeStrings(Interpreter& in, int n) {
    std::vector<Operand<StringObject>> held;
    for (int i = 0; i < n; ++i) held.emplace_back(in.operandStack.popStringObject());
    std::vector<std::string> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The first popped is the last source.
        const StringData* d = held[static_cast<size_t>(i)]->data();
        bytes[static_cast<size_t>(n - 1 - i)] =
            d->decodeFilters.empty() ? held[static_cast<size_t>(i)]->text() : decodedBytes(d);
    }
    // The sizes are compared before a plane grows, so a mismatch leaves the planes in step. The
    // strings need not be whole rows.
    for (const std::string& b : bytes)
        if (b.size() != bytes[0].size()) converterError(__LINE__, "exepecting strings to be same size");
    for (int i = 0; i < n; ++i) planes_[static_cast<size_t>(i)].bytes += bytes[static_cast<size_t>(i)];
    return bytes[0].size();
}

// Returns true when the image is done and false when the buffer ran out first. Partial results
// (the skip state, a lone hexadecimal digit, an unfinished ASCII85 group) are kept in members, so
// the next call goes on where this one stopped.
bool Imager::readFile(Interpreter& in) {
    Parser& p = *in.parser;
    // The data begin after one white-space character (a carriage return
    // and line feed count as one) after the operator's name.
    while (skipWhiteSpace_ != kNoSkip) {
        if (p.atEnd()) return false;
        char c = p.peekChar();
        // Reached after a carriage return: a line feed is taken, while another character is
        // already the first of the data.
        if (skipWhiteSpace_ == kSkipLineFeed) {
            if (c == '\n') p.skipChar();
        } else if (c == '\r') {
            p.skipChar();
            // A line feed may follow, in this buffer or the next.
            skipWhiteSpace_ = kSkipLineFeed;
            continue;
        } else if (c == '\n' || c == ' ' || c == '\t' || c == '\f') {
            p.skipChar();
        }
        skipWhiteSpace_ = kNoSkip;
    }
    const uint64_t need = needed();
    if (fileFilter_ == kNoFileFilter) {
        // Just the missing bytes are asked for, since what follows is program text for the
        // scanner: with 100 needed and 60 held, 40.
        uint64_t want = need > decoded_.size() ? need - decoded_.size() : 0;
        p.take(static_cast<size_t>(want), &decoded_);
        return complete();
    }
    // Encoded text: taken until the image is complete or the filter's end
    // of data; that end is taken too when it follows at once.
    while (!p.atEnd()) {
        char c = p.peekChar();
        // The image has its bytes and no digit is half read, so only white space and the filter's
        // end may still be taken; another character stays in the buffer. With an open digit or
        // group the loop carries on, as those digits still belong to the data.
        if (complete() && pendingNibble_ < 0 && group_.empty()) {
            if (isWhite(c)) {
                p.skipChar();
                continue;
            }
            if (fileFilter_ == kHexFile && c == '>') p.skipChar();
            if (fileFilter_ == kAscii85File && c == '~') {
                p.skipChar();
                if (p.atEnd()) return false;
                if (p.peekChar() == '>') p.skipChar();
            }
            return true;
        }
        p.skipChar();
        if (isWhite(c)) continue;
        if (fileFilter_ == kHexFile) {
            if (c == '>') {
                if (pendingNibble_ >= 0) decoded_.push_back(static_cast<char>(pendingNibble_ * 16));
                pendingNibble_ = -1;
                fileEnded_ = true;
                break;
            }
            int v = hexDigit(c);
            if (v < 0) converterError(__LINE__, "invalid hexadecimal data in image");
            if (pendingNibble_ < 0) {
                pendingNibble_ = v;
            } else {
                decoded_.push_back(static_cast<char>(pendingNibble_ * 16 + v));
                pendingNibble_ = -1;
            }
        } else {
            if (c == '~') {
                if (!flushAscii85Group(group_, &decoded_)) converterError(__LINE__, "invalid ASCII85 data in image");
                // The '>' that ends "~>".
                if (!p.atEnd() && p.peekChar() == '>') p.skipChar();
                fileEnded_ = true;
                break;
            }
            if (c == 'z' && group_.empty()) {
                decoded_.append(4, '\0');
            } else if (c >= '!' && c <= 'u') {
                group_ += c;
                // A group is flushed as soon as it has five digits, so group_ holds at most four
                // when the buffer runs out.
                if (group_.size() == 5 && !flushAscii85Group(group_, &decoded_))
                    converterError(__LINE__, "invalid ASCII85 data in image");
            } else {
                converterError(__LINE__, "invalid ASCII85 data in image");
            }
        }
    }
    if (fileEnded_) {
        // After the end mark no more data can come, so an incomplete image is an error and not a
        // reason to wait.
        if (!complete()) converterError(__LINE__, kShortData);
        return true;
    }
    // A '>' at the start of the next buffer is passed over by the scanner;
    // a "~>" would be read as a name, so an ASCII85 image waits to see it.
    return fileFilter_ == kHexFile && complete() && pendingNibble_ < 0;
}

void Imager::addData(Interpreter& in) {
    // For this kind the number of components fixes the colour model. Another kind keeps what its
    // operator left, and a model of -1 makes writeImage() use that of the current graphics state.
    if (kind_ == kImage) {
        switch (components) {
        case 1: colorModel = kColorGray; break;
        case 3: colorModel = kColorRgb; break;
        case 4: colorModel = kColorCmyk; break;
        default:
            // No image can be made of these data: nothing is written.
            colorModel = -1;
            reset();
            return;
        }
    }
    // Whatever fails from here on, the catch resets the imager before the error goes further, so
    // the memory charge and the source are given back and no continuation stays linked.
    try {
        if (fileSource_) {
            bool done = readFile(in);
            chargeGrowth(in);
            if (!done) {
                suspend(in);
                return;
            }
        } else {
            size_t delivered;
            if (dataSources == 1) {
                Operand<StringObject> string(in.operandStack.popStringObject());
                delivered = takeString(string.get());
            } else if (dataSources == 3) {
                delivered = takeStrings(in, 3);
            } else {
                converterError(__LINE__, "unsupported image color seperation");
            }
            chargeGrowth(in);
            if (!complete()) {
                // A string, or a filter over one, has given all it has in one go; asking again
                // would only add the same bytes a second time.
                if (source_->type == ps_string || source_->type == ps_file)
                    converterError(__LINE__, "invalid data in image, excpecting proc");
                // A procedure that delivers nothing has no more to give.
                if (delivered == 0) converterError(__LINE__, kShortData);
                requestData(in);
                return;
            }
        }
        if (kind_ == kMask)
            writeMask();
        else
            writeImage();
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

// Chooses the bytes to write and, in filterText, the /Filter entry that fits them; an empty
// filterText means plain samples. The reference is to written_ or decoded_ and lasts until the
// next reset() or dataToWrite() call.
const std::string& Imager::dataToWrite(std::string* filterText) {
    filterText->clear();
    if (!planes_.empty()) {
        std::vector<const std::string*> planes;
        for (const Plane& p : planes_) planes.push_back(&p.bytes);
        written_ = interleave(planes, width, height, bits);
        return written_;
    }
    if (pieces_ == 0 || mixedFilters_ || filters_.empty()) return decoded_;
    std::string& data = written_;
    // Encoded text from several strings cannot simply be joined, as each may carry its own end
    // mark or an odd last digit. With one filter decoded_ is encoded afresh; with more it is
    // written plain.
    if (pieces_ == 1) {
        data = firstText_;
        // The filter's end of data, where the text came without it.
        if (filters_.size() == 1 && filters_[0] == "ASCIIHexDecode" && data.find('>') == std::string::npos)
            data += '>';
        if (filters_.size() == 1 && filters_[0] == "ASCII85Decode" && data.find("~>") == std::string::npos)
            data += "~>";
    } else if (filters_.size() == 1) {
        // Several strings become one stream in the form they came in.
        data = filters_[0] == "ASCIIHexDecode" ? encodeHexText(decoded_) : encodeAscii85Text(decoded_);
    } else {
        return decoded_;
    }
    *filterText = "/Filter [";
    // The blanks differ by kind: a mask gives "/Filter [/ASCII85Decode ] ", an image "/Filter [
    // /ASCII85Decode] ". PDF reads both alike.
    for (const std::string& name : filters_) *filterText += kind_ == kMask ? "/" + name + " " : " /" + name;
    *filterText += "] ";
    return data;
}

std::string Imager::placement() const {
    // PDF puts the first row at the top of the unit square, as the usual
    // image matrix [w 0 0 -h 0 h] does; any other is applied.
    if (!haveImageMatrix) return std::string();
    // usual takes the unit square to image space, and the inverse of the image matrix takes that
    // to user space. For a 10 by 10 image with the matrix [10 0 0 10 0 0], whose rows run from the
    // bottom up, the product is [1 0 0 -1 0 1], which flips the square.
    Matrix usual = {static_cast<double>(width), 0, 0, -static_cast<double>(height), 0, static_cast<double>(height)};
    Matrix m;
    try {
        m = multiplyMatrix(usual, invertMatrix(imageMatrix));
    } catch (const Ex&) {
        return std::string();
    }
    bool identity = true;
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(m[i])) return std::string();
        // Rounding in the inverse can leave the usual matrix slightly off the identity; the
        // tolerance keeps a needless cm out.
        if (std::fabs(m[i] - kIdentityMatrix[i]) > 1e-6) identity = false;
    }
    return identity ? std::string() : formatMatrix(m, "cm");
}

namespace {

// "/Decode [...] " when the array says something else than the default.
std::string decodeText(const std::vector<double>& decode) {
    // The default is 0 1 for each component, so even places hold 0 and odd ones 1. [1 0] differs
    // and is written "/Decode [1 0] ". One value outside 0 to 1, or a NaN, drops the whole entry.
    bool usual = true, inRange = true;
    for (size_t i = 0; i < decode.size(); ++i) {
        if (decode[i] != (i % 2 ? 1.0 : 0.0)) usual = false;
        if (!(decode[i] >= 0 && decode[i] <= 1)) inRange = false;
    }
    if (usual || !inRange) return std::string();
    std::string text = "/Decode [";
    for (size_t i = 0; i < decode.size(); ++i) {
        if (i) text += ' ';
        appendPdfNumber(text, decode[i]);
    }
    return text + "] ";
}

char* copyText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

void Imager::writeImage() {
    Postscript2Pdf& c = *converter;
    std::string filterText;
    const std::string& data = dataToWrite(&filterText);
    int32_t model = colorModel >= 0 ? colorModel : c.currentState().colorModel;
    std::string place = placement();
    // The array counts only with two numbers per component, 6 for RGB. A list that was cleared
    // because of an entry that is no number has none and is left out.
    std::string decodeEntry = components >= 1 && static_cast<int32_t>(decode.size()) == 2 * components
                                  ? decodeText(decode)
                                  : std::string();
    // A negative limit is raised to 0 before the cast, since it would otherwise become a huge size
    // and put every image inline.
    if (data.size() <= static_cast<size_t>(std::max(c.inlineImageLimit, 0)) || c.forceInline) {
        std::string text = "q " + place;
        text += formatString("BI\n/W %d /H %d /BPC %d /CS /%s ", width, height, bits, shortColorSpace(model));
        text += decodeEntry;
        text += filterText;
        // PDF takes one white-space character after ID as a separator and the next byte as data,
        // so nothing may come between this line feed and the data.
        text += "\nID\n";
        c.append(text);
        c.append(data);
        c.append("\nEI\nQ\n");
        return;
    }
    std::string dict = formatString("/Type /XObject /Subtype /Image /BitsPerComponent %d /Width %d /Height %d "
                                    "/ColorSpace /%s ",
                                    bits, width, height, longColorSpace(model));
    dict += decodeEntry;
    dict += filterText;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The lookup gets the dictionary text as well as the bytes, since equal bytes with another
    // size or /Decode are another image. A record that comes back is painted by its name, and no
    // object is added.
    PdfObjectRecord* record = c.objectList->findImage(bytes, data.size(), dict.c_str(), &c);
    if (!record) {
        PdfObjectContent content;
        content.dictText = dict;
        // This points into the imager's own buffer, which reset() clears once the writing is over.
        content.data = bytes;
        content.dataLen = data.size();
        content.raw = filterText.empty() ? 1 : 0;
        record = c.objectList->addObject(PdfObjectList::kImage, "/PSI", content, &c);
    }
    std::string text = place.empty() ? std::string() : "q " + place;
    text += record->resourceName;
    text += " Do\n";
    if (!place.empty()) text += "Q\n";
    c.append(text);
}

void Imager::writeMask() {
    std::string filterText;
    const std::string& data = dataToWrite(&filterText);
    std::string place = placement();
    std::string text = place.empty() ? std::string() : "q " + place;
    // A true polarity paints the 1 bits, which PDF expresses as /Decode [1 0]; false paints the 0
    // bits. Masks go inline whatever their size.
    text += formatString("BI\n/W %d /H %d /BPC 1 /ImageMask true /Decode %s ", width, height,
                         maskPolarity ? "[1 0]" : "[0 1]");
    text += filterText;
    text += "\nID\n";
    converter->append(text);
    converter->append(data);
    converter->append(place.empty() ? "\nEI\n" : "\nEI\nQ\n");
}

// --- the operators -------------------------------------------------------------------

void Imager::popMatrixAndSizes(Interpreter& in, const char* operation) {
    // The operands lie as width, height, bits, matrix, so they come off in reverse.
    Operand<PostscriptObject> matrix(in.operandStack.popTyped(ps_array, operation));
    Operand<IntegerObject> b(in.operandStack.popIntegerObject());
    Operand<IntegerObject> h(in.operandStack.popIntegerObject());
    Operand<IntegerObject> w(in.operandStack.popIntegerObject());
    bits = b->value;
    height = h->value;
    width = w->value;
    readImageMatrix(*this, matrix.get());
}

void ImageOperator::execute(Interpreter& in) {
    checkNotWaiting();
    Operand<PostscriptObject> operand(in.operandStack.pop());
    reset();
    if (operand->type == ps_dictionary) {
        const DictionaryData* d = static_cast<DictionaryObject*>(operand.get())->data();
        PostscriptObject* source = d->find("DataSource");
        if (!source) converterError(__LINE__, "expecting datasource");
        width = integerEntry(d, "Width", "expecting width");
        height = integerEntry(d, "Height", "expecting height");
        bits = integerEntry(d, "BitsPerComponent", "expecting bitsPerComponent");
        const PostscriptObject* decodeArray = d->find("Decode");
        if (!decodeArray || decodeArray->type != ps_array) converterError(__LINE__, "exepected deocde array in image dict");
        const ObjectStack& values = static_cast<const ArrayObject*>(decodeArray)->elements();
        // The count of components follows from Decode, which has two numbers for each: 6 entries
        // give 3. MultipleDataSources then asks for as many sources.
        components = values.length() / 2;
        for (const PostscriptObject* v : values.elements()) {
            if (!isNumber(v)) {
                // One entry that is no number empties the list, and the image is written without
                // /Decode; components keeps its value.
                decode.clear();
                break;
            }
            decode.push_back(numberValue(v));
        }
        const PostscriptObject* multi = d->find("MultipleDataSources");
        if (multi && multi->type == ps_boolean && static_cast<const BooleanObject*>(multi)->value)
            dataSources = components;
        readImageMatrix(*this, d->find("ImageMatrix"));
        begin(in, source);
        return;
    }
    // One gray component, whatever the current colour space.
    components = 1;
    colorModel = kColorGray;
    popMatrixAndSizes(in, "image");
    begin(in, operand.get());
}

void ColorimageOperator::execute(Interpreter& in) {
    checkNotWaiting();
    reset();
    Operand<IntegerObject> n(in.operandStack.popIntegerObject());
    Operand<BooleanObject> multi(in.operandStack.popBooleanObject());
    components = n->value;
    dataSources = multi->value ? components : 1;
    std::vector<Operand<PostscriptObject>> held;
    PostscriptObject* source;
    if (dataSources == 1) {
        held.emplace_back(in.operandStack.pop());
        source = held.back().get();
    } else {
        // The sources in PostScript order: the deepest first.
        for (int32_t i = 0; i < dataSources; ++i) held.emplace_back(in.operandStack.pop());
        ArrayObject* array = in.newArray('[');
        // For three sources the pops leave the last one first in held. Walking it backwards
        // restores the order of the operands, so the sources run in that order and takeStrings()
        // can match strings to planes.
        for (size_t i = held.size(); i-- > 0;) array->elements().push(held[i].get());
        held.emplace_back(array);
        source = array;
    }
    popMatrixAndSizes(in, "colorimage");
    begin(in, source);
}

void ImagemaskOperator::execute(Interpreter& in) {
    checkNotWaiting();
    reset();
    const char* const notFound = "Could not find image mask data source string";
    Operand<PostscriptObject> operand(in.operandStack.pop());
    PostscriptObject* source = operand.get();
    if (source->type == ps_name) {
        source = in.dictionaries->lookup(static_cast<const NameObject*>(source));
        if (!source) converterError(__LINE__, notFound);
    }
    // An array that is no procedure stands for its first element, as a mask has one component and
    // so one source.
    if (source->type == ps_array && !static_cast<ArrayObject*>(source)->isProcedure()) {
        source = static_cast<ArrayObject*>(source)->elements().at(0);
        if (!source) converterError(__LINE__, notFound);
    }
    bool procedure = source->type == ps_array && static_cast<ArrayObject*>(source)->isProcedure();
    if (source->type != ps_string && source->type != ps_file && !procedure) converterError(__LINE__, notFound);
    Operand<PostscriptObject> held(source);
    Operand<PostscriptObject> matrix(in.operandStack.popTyped(ps_array, "imagemask"));
    Operand<BooleanObject> polarity(static_cast<BooleanObject*>(in.operandStack.popTyped(ps_boolean, "imagemask")));
    Operand<IntegerObject> h(static_cast<IntegerObject*>(in.operandStack.popTyped(ps_integer, "imagemask height")));
    Operand<IntegerObject> w(static_cast<IntegerObject*>(in.operandStack.popTyped(ps_integer, "imagemask width")));
    width = w->value;
    height = h->value;
    // With one bit and one component, rowBytes() gives 2 bytes for a width of 10, and begin()
    // accepts the depth.
    bits = 1;
    components = 1;
    colorModel = kColorGray;
    maskPolarity = polarity->value;
    readImageMatrix(*this, matrix.get());
    begin(in, source);
}

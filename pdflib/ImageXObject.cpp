/*
 * Makes image objects from picture bytes and builds the text that draws them. fromFile reads the
 * file and hands it to fromBytes, which asks JpegFrame whether the bytes can be embedded
 * unchanged. Other pictures go through the picture decoder in use to a DIB and on to fromDib. Both
 * ways fill in the image dictionary and end in store, which puts the objects into the document's
 * table. An image takes the table's current count as its number, so no other object may be added
 * between its making and store.
 */
#include "ImageXObject.h"

#include "Ex.h"
#include "Format.h"
#include "PdfFiles.h"
#include "PdfImage.h"
#include "PdfMem.h"
#include "ProcessHook.h"
#include "WriteBytes.h"

#include <cstring>
#include <memory>

namespace qm::pdf {

namespace {

const char* const kSource = "ImageXObject.cpp";

// Serves whenever no decoder is installed.
PictureDecoder defaultDecoder;
ProcessHook<PictureDecoder*> installed(nullptr);

unsigned u16le(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
unsigned long u32le(const unsigned char* p) {
    // Each byte is widened before the shift, so a top byte of 0x80 or more does not run into an
    // int's sign bit.
    return (unsigned long)p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}

// Stores the image and then its lookup, under the numbers they were made
// for; both are in the table before the image's reference is linked.
ImageXObject* store(PdfMem* document, std::unique_ptr<ImageXObject> image, std::unique_ptr<StreamDict> lookup) {
    PdfObjects& objects = document->objects;
    PdfObject* made[2] = {image.get(), lookup.get()};
    for (PdfObject* o : made) {
        if (!o) continue;
        // The lookup meets the same test after the image is stored, so it must carry the number
        // that is next at that point.
        if (o->number != objects.count || !objects.setAt(o->number, o)) {
            // The unique_ptr deletes the image when this throws, so the table must not keep
            // pointing at it.
            if (o == made[1] && objects.objectAt(made[0]->number) == made[0]) objects.setAt(made[0]->number, nullptr);
            throw Ex(kSource, 1090, "out of memory");
        }
        o->value->setObNum(o->number);
        o->modified = true;
    }
    // Ownership is given up only once both objects are in the table; before that, a throw frees
    // them.
    image.release();
    lookup.release();
    for (PdfObject* o : made)
        if (o) objects.addRefs(o, o->value);
    return static_cast<ImageXObject*>(made[0]);
}

}  // namespace

bool PictureDecoder::toDib(const char* bytes, size_t size, std::vector<unsigned char>* dib, std::string* reason) {
    // A BMP file is a DIB behind a 14-byte header that says where its rows are.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    // 54 bytes cover both fixed headers, so the field reads below, the last ending at byte 50,
    // stay inside the data.
    if (size < 14 + 40 || p[0] != 'B' || p[1] != 'M') {
        *reason = "not a picture this system can read";
        return false;
    }
    unsigned long rowsAt = u32le(p + 10);
    unsigned long header = u32le(p + 14);
    if (header < 40 || 14 + header > size || rowsAt < 14 + header || rowsAt > size) {
        *reason = "the BMP file's header is damaged";
        return false;
    }
    // Header and colour table as they are, the rows right after them.
    unsigned bits = u16le(p + 28);
    unsigned long used = u32le(p + 46);
    // Up to 8 bits a colour count of 0 means the full table: 8 bits give 256 entries of 4 bytes,
    // 1024 in all. Deeper pictures have a table only if they state a count.
    unsigned long tableBytes = bits <= 8 ? (used ? used : 1ul << bits) * 4 : used * 4;
    // Compression 3 puts three 4-byte colour masks behind a 40-byte header; longer headers hold
    // the masks themselves.
    if (u32le(p + 30) == 3 && header == 40) tableBytes += 12;
    // The table cannot reach into the rows: with rows at byte 118 and a 40-byte header, 64 bytes
    // are left for it.
    if (tableBytes > rowsAt - 14 - header) tableBytes = rowsAt - 14 - header;
    dib->assign(p + 14, p + 14 + header + tableBytes);
    dib->insert(dib->end(), p + rowsAt, p + size);
    return true;
}

PictureDecoder& pictureDecoder() { return installed.get() ? *installed.get() : defaultDecoder; }
// The hook holds a pointer, so the decoder has to live as long as it is installed.
void setPictureDecoder(PictureDecoder* decoder) { installed.set(decoder); }

// Walks the segments up to the first scan. False sends the caller to the picture decoder, while a
// throw ends the import. The fields may be partly filled on false, so they count only after true.
bool JpegFrame::read(const char* bytes, size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return false;
    size_t at = 2;
    bool frame = false;
    while (at + 4 <= size) {
        if (p[at] != 0xFF) throw Ex(kSource, 80, "the JPEG file is damaged: no marker at byte " + std::to_string(at));
        unsigned char marker = p[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field to skip by.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the marker. 00 11 is 17:
        // 15 bytes of content, and the next marker 19 bytes after this one.
        size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > size) throw Ex(kSource, 90, "the JPEG file is cut short");
        const unsigned char* segment = p + at + 4;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // A length of 8 leaves the six bytes read below: sample depth, height, width and
            // component count, with height before width.
            if (length < 8) throw Ex(kSource, 94, "the JPEG file's frame is impossible");
            // 12-bit samples and odd component counts go the decoder's way.
            if (segment[0] != 8) return false;
            height = int(segment[1]) << 8 | segment[2];
            width = int(segment[3]) << 8 | segment[4];
            components = segment[5];
            if (width == 0 || height == 0) throw Ex(kSource, 100, "the JPEG file's size is impossible");
            if (components != 1 && components != 3 && components != 4) return false;
            frame = true;
        } else if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // 0xC4, 0xC8 and 0xCC lie in this range but are no frame headers, so they are skipped
            // like other segments.
            return false;  // lossless or arithmetic coding
        } else if (marker == 0xEE && length >= 14 && std::memcmp(segment, "Adobe", 5) == 0) {
            // Set whatever the component count; fromBytes looks at it only for four components.
            adobeInverted = true;
        } else if (marker == 0xDA) {
            if (!frame) throw Ex(kSource, 110, "the JPEG file has no frame before its scan");
            // The coded data runs to the end-of-image marker, which a whole
            // file ends with (trailing padding allowed).
            size_t end = size;
            while (end > at && (p[end - 1] == 0 || p[end - 1] == '\n' || p[end - 1] == '\r' || p[end - 1] == ' '))
                --end;
            // A file ending in FF D9 00 00 passes, since the two zeros were trimmed. The lower
            // bound keeps the end marker from being looked for inside the scan's own marker and
            // length.
            if (end < at + 4 || p[end - 2] != 0xFF || p[end - 1] != 0xD9) throw Ex(kSource, 116, "the JPEG file is cut short");
            return true;
        }
        at += 2 + length;
    }
    // Reached when the bytes run out before a scan was found.
    throw Ex(kSource, 90, "the JPEG file is cut short");
}

ImageXObject* ImageXObject::fromDib(PdfMem* document, const void* dib, size_t size) {
    std::unique_ptr<ImageXObject> image(new ImageXObject(document->objects.count));
    PdfImage samples;
    bool written;
    try {
        // Failure comes either as an exception or as false with a reason; both become the same
        // "put dib failed" error.
        written = samples.writeDib(document, image.get(), dib, size);
    } catch (const Ex& e) {
        throw Ex(kSource, 200, "put dib failed: " + e.text());
    }
    if (!written) throw Ex(kSource, 200, "put dib failed: " + samples.reason);
    image->pixelWidth = samples.width;
    image->pixelHeight = samples.height;
    Tok* d = image->value;
    d->addName("/Type", "/XObject");
    d->addName("/Subtype", "/Image");
    d->addInt("/BitsPerComponent", samples.bitsPerComponent);
    // A mask gets no /ColorSpace, since its samples only say where to paint.
    if (samples.imageMask) {
        d->add("/ImageMask", Tok::newBool(true, 0));
        if (samples.decodeInverted) d->add("/Decode", Tok::newName("[1 0]", 0));
    } else if (samples.lookupEntries) {
        Tok* space = Tok::newArray(0);
        space->push(Tok::newName("/Indexed", 0));
        space->push(Tok::newName("/DeviceRGB", 0));
        // /Indexed takes the highest index, not the count: 256 entries give 255.
        space->push(Tok::newInt(samples.lookupEntries - 1, 0));
        space->push(Tok::newRef(samples.lookup->number, 0));
        d->add("/ColorSpace", space);
    } else {
        d->addName("/ColorSpace", samples.colourSpace.c_str());
    }
    d->addInt("/Width", samples.width);
    d->addInt("/Height", samples.height);
    // Read after writeDib, when the image's data is complete.
    d->addInt("/Length", image->data.size);
    d->addName("/Filter", samples.jpeg ? "/DCTDecode" : "/FlateDecode");
    return store(document, std::move(image), std::move(samples.lookup));
}

ImageXObject* ImageXObject::fromBytes(PdfMem* document, const char* bytes, size_t size) {
    JpegFrame frame;
    bool passThrough;
    try {
        passThrough = frame.read(bytes, size);
    } catch (const Ex& e) {
        throw Ex(kSource, 220, "file not found: " + e.text());
    }
    if (passThrough) {
        // A JPEG file is already what a /DCTDecode image holds.
        if (size > size_t(0x7FFFFFFF)) throw Ex(kSource, 224, "file not found: the JPEG file is too big");
        std::unique_ptr<ImageXObject> image(new ImageXObject(document->objects.count));
        // writeBytes counts in int, which the size check above makes room for.
        if (!image->data.writeBytes(bytes, int(size))) throw Ex(kSource, 1090, "out of memory");
        image->pixelWidth = frame.width;
        image->pixelHeight = frame.height;
        Tok* d = image->value;
        d->addName("/Type", "/XObject");
        d->addName("/Subtype", "/Image");
        // JpegFrame lets only 8-bit samples through.
        d->addInt("/BitsPerComponent", 8);
        d->addName("/ColorSpace",
                   frame.components == 1 ? "/DeviceGray" : frame.components == 3 ? "/DeviceRGB" : "/DeviceCMYK");
        // Each of the four pairs runs from 1 to 0, so a sample of 0 counts as full ink and 255 as
        // none.
        if (frame.components == 4 && frame.adobeInverted) d->add("/Decode", Tok::newName("[1 0 1 0 1 0 1 0]", 0));
        d->addInt("/Width", frame.width);
        d->addInt("/Height", frame.height);
        d->addInt("/Length", image->data.size);
        d->addName("/Filter", "/DCTDecode");
        return store(document, std::move(image), nullptr);
    }
    std::vector<unsigned char> dib;
    std::string reason;
    if (!pictureDecoder().toDib(bytes, size, &dib, &reason)) throw Ex(kSource, 240, "file not found: " + reason);
    // The bitmap is local, so it lasts only for this call.
    return fromDib(document, dib.data(), dib.size());
}

ImageXObject* ImageXObject::fromFile(PdfMem* document, const char16_t* path, int) {
    std::unique_ptr<char[]> bytes;
    long size = 0;
    std::string error;
    // A null path skips the read and is reported as an empty one.
    if (!path || !pdfFileAccess().readFile(path, &bytes, &size, &error))
        throw Ex(kSource, 250, "file not found: " + utf8Path(path ? path : u"") + ": " + error);
    return fromBytes(document, bytes.get(), size_t(size));
}

// Fits the image into the w by h box. For 400 by 200 pixels, w 100 and h 0, h becomes 100 and is
// then cut to 50, the height that suits the width; with top 700 the lower edge is at 650. With h
// 20 the height decides, and the width becomes 40.
std::string ImageXObject::doText(const char* name, int w, int h, int x, int top) const {
    // At least 1, because both are divisors below.
    int pw = pixelWidth > 0 ? pixelWidth : 1, ph = pixelHeight > 0 ? pixelHeight : 1;
    if (w <= 0) w = pw / 2;
    if (h <= 0) h = ph / 2;
    int keptHeight = int(ph * (double(w) / pw));
    if (h < keptHeight)
        w = int(pw * (double(h) / ph));
    else
        h = keptHeight;
    return formatString("q\n%d 0 0 %d %d %d cm\n%s Do\nQ\n", w, h, x, top - h, name);
}

void ImageXObject::writeDo(WriteBytes* sink, const char* name, int w, int h, int x, int top) const {
    std::string text = doText(name, w, h, x, top);
    if (!sink->writeBytes(text.data(), int(text.size()))) throw Ex(kSource, 300, "could not write the image drawing");
}

}  // namespace qm::pdf

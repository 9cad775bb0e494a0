// Picture files through the system's OLE picture loader (OleLoadPicture):
// BMP, GIF, JPEG and the other formats it reads, turned into the
// device-independent bitmaps the PDF library writes as images.
#pragma once

#include "ImageXObject.h"

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

namespace qm::pdf {

// One IPicture, released with its holder.
class PictureHolder {
public:
    PictureHolder() = default;
    ~PictureHolder();
    PictureHolder(const PictureHolder&) = delete;
    PictureHolder& operator=(const PictureHolder&) = delete;
    IPicture** out() { return &picture; }
    IPicture* get() const { return picture; }

private:
    IPicture* picture = nullptr;
};

// An IStream over a movable global block holding a copy of the bytes; the
// stream does not free the block, the wrapper frees both.
class IStreamWrapper {
public:
    IStreamWrapper(const void* bytes, size_t size);
    virtual ~IStreamWrapper();
    IStreamWrapper(const IStreamWrapper&) = delete;
    IStreamWrapper& operator=(const IStreamWrapper&) = delete;
    IStream* get() const { return stream; }

private:
    HGLOBAL block = nullptr;
    IStream* stream = nullptr;
};

// The bitmap as a global block holding a BITMAPINFO with its colour table
// (2^bits entries up to 8 bits) and the rows, bottom-up; null on failure.
// The caller frees it with GlobalFree.
HGLOBAL dibFromBitmap(HBITMAP bitmap, DWORD compression, HPALETTE palette);

// OleLoadPicture's bitmap of the picture as a DIB; false with the reason for
// bytes it cannot load or a picture that is not a bitmap (icons, metafiles).
bool loadPictureWithOle(const char* bytes, size_t size, std::vector<unsigned char>* dib, std::string* reason);

// BMP files are read as the DIBs they hold; every other picture goes
// through OleLoadPicture.
class OlePictureDecoder : public PictureDecoder {
public:
    bool toDib(const char* bytes, size_t size, std::vector<unsigned char>* dib, std::string* reason) override;
};

// Makes the PDF library use the system for what a portable library cannot
// know: pictures through OLE, a new note's author from GetUserNameW.
void installWin32PdfServices();

}  // namespace qm::pdf

/*
 * Turns picture bytes into device-independent bitmaps with Windows' own OLE picture loader, and
 * offers this and the logon name to the library. Bytes are wrapped in a stream, loaded as an
 * IPicture, asked for their bitmap handle, read out by dibFromBitmap into a global block and at
 * last copied into the caller's vector. BMP files leave this path at the start and go to the base
 * decoder. The library uses none of it until installWin32PdfServices has registered the decoder
 * and the name source.
 */
#include "OlePicture.h"

#include "TextAnnot.h"

#include <cstring>

namespace qm::pdf {

namespace {

// Releases the DC and the bitmap info block on every path.
struct ScreenDc {
    HDC dc = GetDC(nullptr);
    HPALETTE old = nullptr;
    ~ScreenDc() {
        if (!dc) return;
        // The old palette goes back before the DC is returned, so that the screen DC does not keep
        // the caller's palette selected.
        if (old) SelectPalette(dc, old, FALSE);
        ReleaseDC(nullptr, dc);
    }
};

// Frees its block unless release() has handed it on, so each early return in dibFromBitmap after
// the allocation needs no clean-up of its own.
struct GlobalBlock {
    HGLOBAL block = nullptr;
    ~GlobalBlock() {
        if (block) GlobalFree(block);
    }
    HGLOBAL release() {
        HGLOBAL b = block;
        block = nullptr;
        return b;
    }
};

// The buffer has room for 256 characters and the closing null. On success `length` counts that
// null too, so the loop also stops at a zero. A failed call gives an empty name.
std::u16string systemUserName() {
    WCHAR name[257];
    DWORD length = 257;
    if (!GetUserNameW(name, &length)) return std::u16string();
    std::u16string out;
    for (DWORD i = 0; i < length && name[i]; ++i) out += char16_t(name[i]);
    return out;
}

// Lives as long as the program, because the library is given its address and not a copy.
OlePictureDecoder decoder;

}  // namespace

PictureHolder::~PictureHolder() {
    if (picture) picture->Release();
}

IStreamWrapper::IStreamWrapper(const void* bytes, size_t size) {
    // Empty input still asks for one byte: a movable block of size zero comes back discarded and
    // cannot be locked.
    block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (!block) return;
    void* p = GlobalLock(block);
    if (!p) return;
    if (size) std::memcpy(p, bytes, size);
    GlobalUnlock(block);
    // FALSE keeps the block in this object's ownership. After any failure here `stream` stays
    // null, which is what loadPictureWithOle tests.
    if (FAILED(CreateStreamOnHGlobal(block, FALSE, &stream))) stream = nullptr;
}

IStreamWrapper::~IStreamWrapper() {
    // The stream reads from the block, so it must go first.
    if (stream) stream->Release();
    if (block) GlobalFree(block);
}

HGLOBAL dibFromBitmap(HBITMAP bitmap, DWORD compression, HPALETTE palette) {
    BITMAP bm;
    if (!bitmap || !GetObject(bitmap, sizeof bm, &bm)) return nullptr;
    WORD bits = WORD(bm.bmPlanes * bm.bmBitsPixel);
    // A 4-bit bitmap gets 16 table entries, or 64 bytes; a 24-bit one has no table, and its rows
    // follow the header at once.
    DWORD colours = bits <= 8 ? DWORD(1) << bits : 0;
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = bm.bmWidth;
    header.biHeight = bm.bmHeight;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = compression;
    size_t headerBytes = sizeof header + colours * sizeof(RGBQUAD);
    ScreenDc screen;
    if (!screen.dc) return nullptr;
    if (!palette) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    screen.old = SelectPalette(screen.dc, palette, FALSE);
    RealizePalette(screen.dc);
    GlobalBlock info;
    // A fixed block's handle is its address, so it can be used as the header without GlobalLock.
    info.block = GlobalAlloc(GMEM_FIXED, headerBytes);
    if (!info.block) return nullptr;
    BITMAPINFOHEADER* h = static_cast<BITMAPINFOHEADER*>(info.block);
    *h = header;
    // First the header alone, for the size of the rows.
    GetDIBits(screen.dc, bitmap, 0, UINT(bm.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(h), DIB_RGB_COLORS);
    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, rounded up to 256, so 32
    // bytes a row.
    if (h->biSizeImage == 0)
        h->biSizeImage = ((DWORD(bits) * DWORD(bm.bmWidth) + 31) & ~31u) / 8 * DWORD(bm.bmHeight);
    size_t total = headerBytes + h->biSizeImage;
    // If growing fails the old block is still valid and still held by `info`, which frees it.
    // After success the block may have moved, so `h` is fetched again.
    HGLOBAL grown = GlobalReAlloc(info.block, total, GMEM_MOVEABLE);
    if (!grown) return nullptr;
    info.block = grown;
    h = static_cast<BITMAPINFOHEADER*>(GlobalLock(info.block));
    if (!h) return nullptr;
    // The second call fills the colour table behind the header and then the rows.
    int rows = GetDIBits(screen.dc, bitmap, 0, UINT(bm.bmHeight), reinterpret_cast<BYTE*>(h) + headerBytes,
                         reinterpret_cast<BITMAPINFO*>(h), DIB_RGB_COLORS);
    // GetDIBits may state how many colours it used; the table holds them all.
    h->biClrUsed = 0;
    GlobalUnlock(info.block);
    if (rows != bm.bmHeight) return nullptr;
    return info.release();
}

bool OlePictureDecoder::toDib(const char* bytes, size_t size, std::vector<unsigned char>* dib, std::string* reason) {
    // A BMP file holds a DIB already. Through the loader it would come back
    // as a bitmap of the screen's depth, its palette and one-bit mask lost.
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return PictureDecoder::toDib(bytes, size, dib, reason);
    return loadPictureWithOle(bytes, size, dib, reason);
}

bool loadPictureWithOle(const char* bytes, size_t size, std::vector<unsigned char>* dib, std::string* reason) {
    IStreamWrapper stream(bytes, size);
    if (!stream.get()) {
        *reason = "the picture could not be read into memory";
        return false;
    }
    // Declared after the stream and so destroyed before it: the picture is released while its
    // source still exists.
    PictureHolder picture;
    if (FAILED(OleLoadPicture(stream.get(), 0, FALSE, IID_IPicture, reinterpret_cast<void**>(picture.out()))) ||
        !picture.get()) {
        *reason = "not a picture this system can read";
        return false;
    }
    SHORT type = 0;
    OLE_HANDLE handle = 0;
    if (FAILED(picture.get()->get_Type(&type)) || type != PICTYPE_BITMAP ||
        FAILED(picture.get()->get_Handle(&handle))) {
        // Icons and metafiles have no pixels of their own to write.
        *reason = "the picture is not a bitmap";
        return false;
    }
    // The bitmap handle still belongs to the picture, so it is only read here and not deleted.
    HGLOBAL block = dibFromBitmap(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)), BI_RGB, nullptr);
    if (!block) {
        *reason = "the picture's pixels could not be read";
        return false;
    }
    const unsigned char* p = static_cast<const unsigned char*>(GlobalLock(block));
    bool ok = p != nullptr;
    // GlobalSize may be larger than the size asked for, so the vector can end in a few bytes that
    // belong to no row.
    if (ok) dib->assign(p, p + GlobalSize(block));
    if (p) GlobalUnlock(block);
    GlobalFree(block);
    if (!ok) *reason = "the picture's pixels could not be read";
    return ok;
}

void installWin32PdfServices() {
    setPictureDecoder(&decoder);
    setNoteAuthorSource(systemUserName);
}

}  // namespace qm::pdf

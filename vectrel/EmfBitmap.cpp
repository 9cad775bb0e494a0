/*
 * Renders the page's metafile once into a memory bitmap and hands out rectangles of it as 24-bit
 * DIBs. setPage() names the metafile and drops the previous raster; the first part() with a usable
 * size then calls render(), which plays the metafile through playChecked() so that records failing
 * the engine's checks are skipped. part() takes page device pixels and subtracts the origin of
 * bounds_ to find them in the raster. The result of render(), good or bad, holds until free() or
 * the next setPage(), and the metafile must stay open until its first part has been rendered.
 */
#include "EmfBitmap.h"

#include "EmfFuncs.h"
#include "Handles.h"
#include "core/EmfRecords.h"
#include "emf2pdf.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qm::vectrel {

namespace {

const char kModule[] = "EmfBitmap";

// Logical units to device pixels of a context, as GDI maps them now.
Matrix deviceMatrix(HDC dc) {
    // Logical points go through the world transform first and the page mapping second. With window
    // extent 1000, viewport extent 500, window origin 100 and viewport origin 20, sx is 0.5 and
    // the page offset 20 - 100 * 0.5 = -30, so x = 300 lands on 120.
    XFORM x;
    Matrix world;
    if (GetWorldTransform(dc, &x)) world = Matrix{x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy};
    Mapping m = mappingOf(dc);
    // A window extent of zero would divide by zero, so the scale falls back to 1.
    double sx = m.windowExtX ? static_cast<double>(m.viewportExtX) / m.windowExtX : 1;
    double sy = m.windowExtY ? static_cast<double>(m.viewportExtY) / m.windowExtY : 1;
    Matrix page{sx, 0, 0, sy, m.viewportOrgX - m.windowOrgX * sx, m.viewportOrgY - m.windowOrgY * sy};
    return multiply(world, page);
}

// Carried through the enumeration to tell how much of the metafile is left at a record. base is
// the address of the first record seen, and bytes the total size that the header states.
struct Playback {
    const unsigned char* base = nullptr;
    size_t bytes = 0;
};

// GDI plays only records that it can play safely: each one whole, its
// coordinates within what GDI can draw, its object indexes in the table and
// its bitmaps whole.
int CALLBACK playChecked(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data) {
    Playback* p = reinterpret_cast<Playback*>(data);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(record);
    if (!p->base) p->base = r;
    // Returning 0 ends the whole playback: once a record lies outside the metafile, the place of
    // the next one cannot be relied on either.
    if (r < p->base || static_cast<size_t>(r - p->base) >= p->bytes) return 0;
    size_t available = p->bytes - static_cast<size_t>(r - p->base);
    // The first 8 bytes hold type and size, so their presence is checked before emrSize() reads
    // them. The matrix below multiplies by 2048, which is 2^11: device pixel 65536 becomes 2^27,
    // the replay's limit.
    if (available < 8 || emrSize(r) < 8 || emrSize(r) > available) return 0;
    // GDI draws into the raster, pixel by pixel: coordinates stay within
    // 2^16 device pixels (the replay's own limit is 2^27).
    Matrix scaled = multiply(deviceMatrix(dc), Matrix{2048, 0, 0, 2048, 0, 0});
    // Record types the engine has no row for are not played either.
    if (findRecordRow(emrType(r)) && recordIsWellFormed(r, available) && recordFitsDevice(r, scaled) &&
        recordIsSafeToPlay(r, objects > 0 ? static_cast<uint32_t>(objects) : 0))
        PlayEnhMetaFileRecord(dc, table, record, static_cast<UINT>(objects));
    // A record that was refused above is skipped, and playback goes on with the next.
    return 1;
}

}  // namespace

EmfBitmap::~EmfBitmap() { free(); }

// free() also clears metafile_, so it has to run before the new one is stored.
void EmfBitmap::setPage(HENHMETAFILE metafile, const ENHMETAHEADER& header) {
    free();
    metafile_ = metafile;
    header_ = header;
}

void EmfBitmap::free() {
    // The bitmap must be out of the context before it is deleted, as GDI does not delete a
    // selected bitmap.
    selection_.reset();
    dc_.reset();
    bitmap_.reset();
    metafile_ = nullptr;
    tried_ = false;
}

bool EmfBitmap::render() {
    // A failed attempt is remembered as well: dc_ is then empty, and later calls return false
    // without trying again.
    if (tried_) return static_cast<bool>(dc_);
    tried_ = true;
    if (!metafile_) return false;
    ScopedWindowDC screenDC;
    HDC screen = screenDC.get();
    if (!screen) {
        vectrelReport(kModule, __LINE__, "GetDC failed");
        return false;
    }
    double perMmX = static_cast<double>(GetDeviceCaps(screen, HORZRES)) / GetDeviceCaps(screen, HORZSIZE);
    double perMmY = static_cast<double>(GetDeviceCaps(screen, VERTRES)) / GetDeviceCaps(screen, VERTSIZE);
    const RECTL& f = header_.rclFrame;
    // The drawn bounds, inclusive; bounds beyond the page (or none) are
    // taken as the whole page. (The page may be larger than the screen.)
    long deviceWidth = std::lround((f.right - f.left) / 100.0 * perMmX);
    // rclFrame is in hundredths of a millimetre. On a screen of 1920 pixels over 508 mm, an A4
    // width of 21000 gives 210 * 3.78, rounded to 794 pixels.
    long deviceHeight = std::lround((f.bottom - f.top) / 100.0 * perMmY);
    bounds_ = {header_.rclBounds.left, header_.rclBounds.top, header_.rclBounds.right, header_.rclBounds.bottom};
    // Both edges belong to the bounds, hence the 1: left 10 and right 19 are 10 pixels.
    long width = bounds_.right - bounds_.left + 1, height = bounds_.bottom - bounds_.top + 1;
    if (width > deviceWidth || width <= 0) {
        width = deviceWidth;
        bounds_.left = 0;
        bounds_.right = width - 1;
    }
    if (height > deviceHeight || height <= 0) {
        height = deviceHeight;
        bounds_.top = 0;
        bounds_.bottom = height - 1;
    }
    dc_.reset(CreateCompatibleDC(screen));
    if (!dc_) {
        vectrelReport(kModule, __LINE__, "CreateCompatibleDC failed");
        return false;
    }
    // Made to match the screen and not dc_, because a new memory context holds a monochrome bitmap
    // and a match for that would have no colours.
    bitmap_.reset(CreateCompatibleBitmap(screen, width, height));
    if (!bitmap_) {
        char text[100];
        std::snprintf(text, sizeof text, "CreateCompatibleBitmap failed width [%ld] height [%ld]", width, height);
        vectrelReport(kModule, __LINE__, text);
        // Without this, the next render() would find a context and report success with no bitmap
        // behind it.
        dc_.reset();
        return false;
    }
    selection_.emplace(dc_.get(), bitmap_.get());
    RECT all = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    FillRect(dc_.get(), &all, GetSysColorBrush(COLOR_WINDOW));
    // The frame in raster pixels. Taking off the bounds' origin puts page pixel bounds_.left at
    // column 0, so the raster need not cover empty margins.
    RECT target = {static_cast<LONG>(std::lround(f.left / 100.0 * perMmX)) - bounds_.left,
                   static_cast<LONG>(std::lround(f.top / 100.0 * perMmY)) - bounds_.top,
                   static_cast<LONG>(std::lround(f.right / 100.0 * perMmX)) - bounds_.left,
                   static_cast<LONG>(std::lround(f.bottom / 100.0 * perMmY)) - bounds_.top};
    Playback playback;
    playback.bytes = header_.nBytes;
    // A failure, or a 0 from playChecked(), is only reported: what was drawn up to then stays in
    // use as the raster.
    if (!EnumEnhMetaFile(dc_.get(), metafile_, playChecked, &playback, &target))
        vectrelReport(kModule, __LINE__, "PlayEnhMetaFile failed");
    GdiFlush();
    return true;
}

std::vector<unsigned char> EmfBitmap::part(long left, long top, long right, long bottom) {
    std::vector<unsigned char> dib;
    long width = right - left, height = bottom - top;
    // render() stands last, so a request with a bad size does not cost a rendering. right and
    // bottom are exclusive here, unlike bounds_.
    if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000 || !render()) return dib;
    ScopedWindowDC screenDC;
    HDC screen = screenDC.get();
    ScopedCreatedDC part(CreateCompatibleDC(screen));
    ScopedGdiObj<HBITMAP> bitmap(CreateCompatibleBitmap(screen, width, height));
    if (!part || !bitmap) {
        vectrelReport(kModule, __LINE__, "CreateCompatibleBitmap failed");
    } else {
        {
            // The inner block ends this selection before GetDIBits() below, which requires that
            // the bitmap is not selected into a context.
            ScopedSelect select(part.get(), bitmap.get());
            // What lies outside the raster is the page's own colour.
            RECT all = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
            FillRect(part.get(), &all, GetSysColorBrush(COLOR_WINDOW));
            if (!BitBlt(part.get(), 0, 0, width, height, dc_.get(), left - bounds_.left, top - bounds_.top, SRCCOPY))
                vectrelReport(kModule, __LINE__, "BitBlt failed");
        }
        BITMAPINFOHEADER h;
        std::memset(&h, 0, sizeof h);
        h.biSize = sizeof h;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biCompression = BI_RGB;
        // DIB rows are padded to four bytes: 5 pixels take 120 bits, (120 + 31) / 32 = 4 words, so
        // 16 bytes. A positive biHeight means that the bottom row comes first.
        size_t stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
        dib.resize(sizeof h + stride * height);
        std::memcpy(dib.data(), &h, sizeof h);
        HGDIOBJ palette = SelectPalette(screen, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
        int rows = GetDIBits(screen, bitmap.get(), 0, static_cast<UINT>(height), dib.data() + sizeof h,
                             reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
        if (palette) SelectPalette(screen, static_cast<HPALETTE>(palette), FALSE);
        // A DIB with rows missing is not handed out; the caller gets an empty vector, as for the
        // other failures.
        if (rows != height) {
            vectrelReport(kModule, __LINE__, "getDIB returned 0");
            dib.clear();
        }
    }
    return dib;
}

}  // namespace qm::vectrel

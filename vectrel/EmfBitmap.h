// The page raster: the page's metafile as GDI itself renders it, in a
// memory context as large as the page's drawn bounds, for what PDF cannot
// express (raster operations, masks, alpha blending, inverted regions).
// It is rendered the first time a part of it is asked for.
#pragma once

#include "core/GfxPdf.h"

#include "Handles.h"

#include <windows.h>

#include <optional>
#include <vector>

namespace qm::vectrel {

class EmfBitmap : public PageRaster {
public:
    EmfBitmap() = default;
    ~EmfBitmap() override;
    EmfBitmap(const EmfBitmap&) = delete;
    EmfBitmap& operator=(const EmfBitmap&) = delete;

    // The metafile of the page now walked (kept by the caller), or none.
    void setPage(HENHMETAFILE metafile, const ENHMETAHEADER& header);
    void free();

    std::vector<unsigned char> part(long left, long top, long right, long bottom) override;

private:
    bool render();

    HENHMETAFILE metafile_ = nullptr;
    ENHMETAHEADER header_;
    bool tried_ = false;
    // Declared in the order they are made: the selection goes first, then
    // the context, then the bitmap.
    ScopedGdiObj<HBITMAP> bitmap_;
    ScopedCreatedDC dc_;
    std::optional<ScopedSelect> selection_;
    RECT bounds_ = {0, 0, 0, 0};  // device pixels the raster covers
};

}  // namespace qm::vectrel

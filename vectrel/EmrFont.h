// A font of the replay: the font-creation record it comes from, or a stock
// font's face and height, with the GDI font made on a screen context when
// first needed.
#pragma once

#include "core/GfxState.h"

#include "Handles.h"

#include <windows.h>

#include <optional>
#include <string>

namespace qm::vectrel {

// The record's LOGFONTW with the face converted to the ANSI code page (a
// face too long for 32 bytes loses whole characters at its end).
bool logFontFromRecord(const unsigned char* record, LOGFONTA* out);
// The engine's portable copy of a LOGFONTA, and back.
PdfLogFont toPdfLogFont(const LOGFONTA& font);
LOGFONTA fromPdfLogFont(const PdfLogFont& font);

class EmrFont : public GfxFont {
public:
    // An ExtCreateFontIndirectW record.
    explicit EmrFont(const unsigned char* record);
    // A stock font.
    EmrFont(const char* face, long height);
    ~EmrFont() override;
    EmrFont(const EmrFont&) = delete;
    EmrFont& operator=(const EmrFont&) = delete;

    std::unique_ptr<GfxFont> copy() const override;
    bool sameFont(const GfxFont& other) const override;
    const PdfLogFont& logFont() const override { return pdfFont; }
    bool metrics(FontMetrics* out) override;
    bool textWidth(const uint16_t* text, size_t n, long* width) override;

    // Makes the GDI font and reads its metrics; false (reported) when that fails.
    bool make();

    const unsigned char* record = nullptr;
    std::string face;
    long height = 0;
    LOGFONTA lf;
    PdfLogFont pdfFont;
    HDC dc = nullptr;  // the document's context for the font, or the font's own
    HFONT font = nullptr;
    bool own = false;  // made outside a document: freed with the font
    TEXTMETRICA tm;
    bool made = false;

private:
    // What a font made outside a document holds, given back in the reverse
    // order: the selection, the screen's context, the font.
    ScopedGdiObj<HFONT> ownFont_;
    std::optional<ScopedWindowDC> ownDc_;
    std::optional<ScopedSelect> ownSelection_;
};

}  // namespace qm::vectrel

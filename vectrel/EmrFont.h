// A font of the replay: the font-creation record it comes from, or a stock
// font's face and height, with the GDI font made on a screen context when
// first needed.
#pragma once

#include "GfxState.h"

#include <windows.h>

#include <string>

// The record's LOGFONTW with the face converted to the ANSI code page.
bool logFontFromRecord(const unsigned char* record, LOGFONTA* out);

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

    // Makes the GDI font and reads its metrics; false (reported) when that fails.
    bool make();

    const unsigned char* record = nullptr;
    std::string face;
    long height = 0;
    LOGFONTA logFont;
    HDC dc = nullptr;
    HFONT font = nullptr;
    HGDIOBJ previous = nullptr;
    TEXTMETRICA metrics;
    bool made = false;
};

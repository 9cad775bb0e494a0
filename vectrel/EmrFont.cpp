#include "EmrFont.h"

#include "emf2pdf.h"

#include <cstring>

namespace {

const char kModule[] = "EmrFont";

}  // namespace


bool logFontFromRecord(const unsigned char* record, LOGFONTA* out) {
    // ExtCreateFontIndirectW: object index, then the LOGFONTW (92 bytes).
    LOGFONTW wide;
    std::memcpy(&wide, record + 12, sizeof wide);
    std::memset(out, 0, sizeof *out);
    out->lfHeight = wide.lfHeight;
    out->lfWidth = wide.lfWidth;
    out->lfEscapement = wide.lfEscapement;
    out->lfOrientation = wide.lfOrientation;
    out->lfWeight = wide.lfWeight;
    out->lfItalic = wide.lfItalic;
    out->lfUnderline = wide.lfUnderline;
    out->lfStrikeOut = wide.lfStrikeOut;
    out->lfCharSet = wide.lfCharSet;
    out->lfOutPrecision = wide.lfOutPrecision;
    out->lfClipPrecision = wide.lfClipPrecision;
    out->lfQuality = wide.lfQuality;
    out->lfPitchAndFamily = wide.lfPitchAndFamily;
    wide.lfFaceName[LF_FACESIZE - 1] = 0;
    if (!WideCharToMultiByte(CP_ACP, 0, wide.lfFaceName, -1, out->lfFaceName, LF_FACESIZE, nullptr, nullptr))
        out->lfFaceName[0] = 0;
    out->lfFaceName[LF_FACESIZE - 1] = 0;
    return true;
}

EmrFont::EmrFont(const unsigned char* fontRecord) : record(fontRecord) {
    logFontFromRecord(record, &logFont);
    face = logFont.lfFaceName;
    height = logFont.lfHeight;
    std::memset(&metrics, 0, sizeof metrics);
}

EmrFont::EmrFont(const char* stockFace, long stockHeight) : face(stockFace), height(stockHeight) {
    std::memset(&logFont, 0, sizeof logFont);
    logFont.lfHeight = static_cast<LONG>(height);
    logFont.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    logFont.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    logFont.lfQuality = PROOF_QUALITY;
    lstrcpynA(logFont.lfFaceName, stockFace, LF_FACESIZE);
    std::memset(&metrics, 0, sizeof metrics);
}

EmrFont::~EmrFont() {
    if (dc) {
        if (previous) SelectObject(dc, previous);
        ReleaseDC(nullptr, dc);
    }
    if (font) DeleteObject(font);
}

std::unique_ptr<GfxFont> EmrFont::copy() const {
    if (record) return std::unique_ptr<GfxFont>(new EmrFont(record));
    return std::unique_ptr<GfxFont>(new EmrFont(face.c_str(), height));
}

bool EmrFont::sameFont(const GfxFont& other) const {
    const EmrFont* o = dynamic_cast<const EmrFont*>(&other);
    return o && o->record == record && o->face == face && o->height == height;
}

bool EmrFont::make() {
    if (made) return font != nullptr;
    made = true;
    dc = GetDC(nullptr);
    if (!dc) {
        vectrelReport(kModule, __LINE__, "GetDC failed");
        return false;
    }
    font = CreateFontIndirectA(&logFont);
    if (!font) {
        vectrelReport(kModule, __LINE__, "creatfont failed.");
        return false;
    }
    previous = SelectObject(dc, font);
    GetTextMetricsA(dc, &metrics);
    return true;
}

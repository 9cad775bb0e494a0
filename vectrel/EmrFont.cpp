/*
 * Converts font descriptions between the record's LOGFONTW, GDI's LOGFONTA and the engine's
 * PdfLogFont, and measures text with the resulting font. The constructors fill in only the
 * descriptions and touch no device context. metrics and textWidth both go through make, which
 * borrows a context and font from the working document if there is one and otherwise creates its
 * own. The outcome of the first make, good or bad, stays for the object's life.
 */
#include "EmrFont.h"

#include "emf2pdf.h"

#include <cstring>

namespace qm::vectrel {

namespace {

const char kModule[] = "EmrFont";

}  // namespace


// Reads 104 bytes of the record without a length test, so the record must have been checked
// before.
bool logFontFromRecord(const unsigned char* record, LOGFONTA* out) {
    // ExtCreateFontIndirectW: object index, then the LOGFONTW (92 bytes).
    LOGFONTW wide;
    // A local copy needs no alignment of the record and lets the face be terminated below without
    // writing to the record.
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
    // Character by character, so that a multi-byte code page never leaves
    // half a character at the end.
    int used = 0;
    for (int i = 0; i < LF_FACESIZE && wide.lfFaceName[i]; ++i) {
        char bytes[8];
        int n = WideCharToMultiByte(CP_ACP, 0, &wide.lfFaceName[i], 1, bytes, sizeof bytes, nullptr, nullptr);
        // At most 31 bytes are used, leaving one for the terminator. With two-byte characters 15
        // fit in 30 bytes; the 16th would make 32, so it is dropped whole.
        if (n <= 0 || used + n > LF_FACESIZE - 1) break;
        std::memcpy(out->lfFaceName + used, bytes, static_cast<size_t>(n));
        used += n;
    }
    out->lfFaceName[used] = 0;
    return true;
}

PdfLogFont toPdfLogFont(const LOGFONTA& f) {
    PdfLogFont p;
    p.height = f.lfHeight;
    p.width = f.lfWidth;
    p.escapement = f.lfEscapement;
    p.orientation = f.lfOrientation;
    p.weight = f.lfWeight;
    p.italic = f.lfItalic;
    p.underline = f.lfUnderline;
    p.strikeOut = f.lfStrikeOut;
    p.charSet = f.lfCharSet;
    p.outPrecision = f.lfOutPrecision;
    p.clipPrecision = f.lfClipPrecision;
    p.quality = f.lfQuality;
    p.pitchAndFamily = f.lfPitchAndFamily;
    // This copy needs p.face to be no larger than lfFaceName, and the one in fromPdfLogFont needs
    // it to be no smaller, so the two arrays must keep the same size.
    std::memcpy(p.face, f.lfFaceName, sizeof p.face);
    p.face[sizeof p.face - 1] = 0;
    return p;
}

LOGFONTA fromPdfLogFont(const PdfLogFont& p) {
    LOGFONTA f;
    std::memset(&f, 0, sizeof f);
    f.lfHeight = p.height;
    f.lfWidth = p.width;
    f.lfEscapement = p.escapement;
    f.lfOrientation = p.orientation;
    f.lfWeight = p.weight;
    f.lfItalic = p.italic;
    f.lfUnderline = p.underline;
    f.lfStrikeOut = p.strikeOut;
    f.lfCharSet = p.charSet;
    f.lfOutPrecision = p.outPrecision;
    f.lfClipPrecision = p.clipPrecision;
    f.lfQuality = p.quality;
    f.lfPitchAndFamily = p.pitchAndFamily;
    std::memcpy(f.lfFaceName, p.face, sizeof f.lfFaceName);
    f.lfFaceName[LF_FACESIZE - 1] = 0;
    return f;
}

// Keeps the pointer and not the bytes: the record must outlive this font and its copies, because
// copy() reads it again.
EmrFont::EmrFont(const unsigned char* fontRecord) : record(fontRecord) {
    logFontFromRecord(record, &lf);
    face = lf.lfFaceName;
    height = lf.lfHeight;
    pdfFont = toPdfLogFont(lf);
    std::memset(&tm, 0, sizeof tm);
}

EmrFont::EmrFont(const char* stockFace, long stockHeight) : face(stockFace), height(stockHeight) {
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = static_cast<LONG>(height);
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = PROOF_QUALITY;
    // Cuts a long name to 31 bytes and terminates it, while `face` keeps the full name for copy()
    // and sameFont().
    lstrcpynA(lf.lfFaceName, stockFace, LF_FACESIZE);
    pdfFont = toPdfLogFont(lf);
    std::memset(&tm, 0, sizeof tm);
}

EmrFont::~EmrFont() = default;

// Builds from the same source instead of sharing handles, so the copy runs its own make() when
// needed.
std::unique_ptr<GfxFont> EmrFont::copy() const {
    if (record) return std::unique_ptr<GfxFont>(new EmrFont(record));
    return std::unique_ptr<GfxFont>(new EmrFont(face.c_str(), height));
}

// Records are compared by address, so equal descriptions in two records count as different fonts.
// Stock fonts both have a null record, which leaves face and height to decide.
bool EmrFont::sameFont(const GfxFont& other) const {
    const EmrFont* o = dynamic_cast<const EmrFont*>(&other);
    return o && o->record == record && o->face == face && o->height == height;
}

bool EmrFont::make() {
    if (made) return font != nullptr;
    // Set before the attempt, so a failure is remembered: later calls find `font` null and return
    // false without trying again.
    made = true;
    // A document keeps one context per font: records select fonts often.
    if (Emf2Pdf* doc = vectrelWorkingDocument()) {
        const Emf2Pdf::FontContext* c = doc->fontContext(lf);
        if (!c) return false;
        // Borrowed handles: the document's context owns them, and this font must not use them
        // after it is gone.
        dc = c->dc.get();
        font = c->font.get();
        tm = c->metrics;
        return true;
    }
    own = true;
    ownDc_.emplace();
    dc = ownDc_->get();
    if (!dc) {
        vectrelReport(kModule, __LINE__, "GetDC failed");
        return false;
    }
    ownFont_.reset(CreateFontIndirectA(&lf));
    font = ownFont_.get();
    if (!font) {
        vectrelReport(kModule, __LINE__, "creatfont failed.");
        return false;
    }
    // The font must be selected before its metrics are read, and it stays selected so that
    // textWidth measures with it.
    ownSelection_.emplace(dc, font);
    GetTextMetricsA(dc, &tm);
    return true;
}

bool EmrFont::metrics(FontMetrics* out) {
    if (!make()) return false;
    out->height = tm.tmHeight;
    out->ascent = tm.tmAscent;
    out->descent = tm.tmDescent;
    out->internalLeading = tm.tmInternalLeading;
    return true;
}

bool EmrFont::textWidth(const uint16_t* text, size_t n, long* width) {
    if (!make()) return false;
    SIZE size = {0, 0};
    // The length is tested before the cast because GDI takes an int. On failure *width is left as
    // it was.
    if (n > 0x7FFFFFFF || !GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text), static_cast<int>(n), &size)) {
        vectrelReport(kModule, __LINE__, "GetTextExtent32 failed");
        return false;
    }
    *width = size.cx;
    return true;
}

}  // namespace qm::vectrel

/*
 * Hands the PDF library its Windows services: a factory for CryptoAPI signers, and a function that
 * asks GDI for the font file of Arial.
 */
#include "SigningServices.h"

#include "Handles.h"
#include "Signature.h"
#include "SignatureWidget.h"

std::string systemSignatureFont() {
    ScopedCreatedDC dc(CreateCompatibleDC(nullptr));
    if (!dc) return std::string();
    LOGFONT face = {};
    face.lfHeight = -16;
    face.lfCharSet = DEFAULT_CHARSET;
    lstrcpyn(face.lfFaceName, TEXT("Arial"), LF_FACESIZE);
    ScopedGdiObj<HFONT> font(CreateFontIndirect(&face));
    if (!font) return std::string();
    ScopedSelect selected(dc.get(), font.get());
    // Called without a buffer, GetFontData returns the size; the second call must then copy
    // exactly that many bytes.
    DWORD n = GetFontData(dc.get(), 0, 0, nullptr, 0);
    if (n == GDI_ERROR || n == 0) return std::string();
    std::string bytes(n, '\0');
    if (GetFontData(dc.get(), 0, 0, &bytes[0], n) != n) return std::string();
    return bytes;
}

void installSigningServices() {
    qm::pdf::setSignerFactory(Signature::make);
    qm::pdf::setSignatureFontSource(systemSignatureFont);
}

// The signature field's widget annotation on its page: where its box goes
// (by an anchor keyword or a stored rectangle) and the visible appearance
// (name, image and text columns).
#pragma once

#include "SignatureParams.h"

#include <string>

namespace qm::pdf {

class PdfMem;
class PdfObject;
class Signer;

// Moves the stored rectangle from the reference page onto a page of W x H,
// keeping its distance from the anchor's corner.
void anchorRect(SignatureParams& params, int pageWidth, int pageHeight);
// The box on a page of W x H from the anchor and the rectangle's size.
void placeByAnchor(SignatureParams& params, int pageWidth, int pageHeight);

// The font file shown for text that WinAnsiEncoding lacks (a TrueType font
// with a Unicode cmap); empty: such characters show as "?" in Helvetica.
using SignatureFontSource = std::string (*)();
void setSignatureFontSource(SignatureFontSource source);

class SignatureWidget {
public:
    SignatureWidget(PdfMem* document, Signer* signer) : document_(document), signer_(signer) {}
    // The widget on the chosen page, pointing at the signature dictionary;
    // its object number. Placement writes the box into `params`.
    int build(int signatureNumber, SignatureParams& params);
    // The text column's lines, each ended by a line feed.
    std::u16string buildText(const SignatureParams& params) const;
    // The appearance of a w x h box: the content stream and its form.
    int buildAppearance(const SignatureParams& params, int w, int h);

private:
    PdfMem* document_;
    Signer* signer_;
};

}  // namespace qm::pdf

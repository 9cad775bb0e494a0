/*
 * Closes pages and the whole document in the order the PDF needs. Ending a page finishes its
 * content stream, turns the collected links into annotation objects and passes their references to
 * the page object. Closing the document ends a page still open, then writes fonts, patterns and
 * trailer, stopping at the first step after which an error is counted. Closing does not release
 * the writer; pdfFree does that.
 */
#include "PdfDocument.h"

#include "PdfFonts.h"
#include "PdfImage.h"
#include "PdfText.h"

#include <cstdio>
#include <string>

namespace qm::vectrel {

namespace {

void writeLink(PdfWriter* w, const PdfLink& link, std::string& refs) {
    long number = pdfNewObject(w);
    pdfPrint(w, "<<\n/Type /Annot /Subtype /Link\n/H /N /Border [ 0 0 0 ]\n/Rect [");
    // The rectangle spans the word drawn, not a prefix the address was given.
    long length = link.drawnLength;
    pdfNumber(w, link.x);
    pdfNumber(w, link.y);
    // Each character counts as two thirds of the height: 10 characters at height 12 give a box 80
    // wide.
    pdfNumber(w, link.x + (2 * link.height / 3) * length);
    pdfNumber(w, link.y + link.height);
    pdfPrint(w, "]\n/A << /URI <");
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // Hex digits spare the address any escaping of brackets or backslashes. The unsigned type
    // keeps the table index within 0 to 15 for bytes above 127.
    for (unsigned char c : link.text) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    pdfWrite(w, hex.data(), hex.size());
    pdfPrint(w, ">/S /URI >>\n>>\nendobj\n");
    char ref[32];
    std::snprintf(ref, sizeof ref, "%ld 0 R ", number);
    refs += ref;
}

}  // namespace

void pdfPageEnd(PdfWriter* w) {
    if (!w->pageOpen) pdfPageBegin(w, w->pageWidth, w->pageHeight);
    // Text must end before the graphics state is restored, and before the links are read, because
    // ending it can add one.
    if (w->inText) pdfEndText(w);
    pdfPrint(w, "Q\n");
    pdfEndStream(w);

    std::string refs;
    for (const PdfLink& link : w->links) writeLink(w, link, refs);
    w->links.clear();
    pdfWritePageObject(w, refs);

    // A page that failed is not written on; the document end will refuse too.
    w->pageOpen = false;
    if (w->errors) return;
    pdfWritePageImages(w);
    pdfStreamFlush(w);
}

bool pdfClose(PdfWriter* w) {
    if (w->pageOpen) pdfPageEnd(w);
    if (w->errors) return false;
    pdfWriteFonts(w);
    if (w->errors) return false;
    pdfWritePatterns(w);
    if (w->errors) return false;
    return pdfWriteTrailer(w);
}

void pdfFree(PdfWriter* w) {
    if (!w) return;
    pdfImageAbandon(w);
    pdfWriterRelease(w);
}

}  // namespace qm::vectrel

// The font objects written at the document end: standard Type 1 fonts for
// the well-known faces whose text needs nothing beyond the Windows ANSI
// encoding, embedded TrueType subsets for the others, with their font
// descriptors, widths and ToUnicode maps.
#pragma once

#include "PdfWriter.h"

namespace qm::vectrel {

// Writes every font of the font list at its reserved object number.
void pdfWriteFonts(PdfWriter* w);

// The standard font of a face's family and style ("Helvetica-Bold", ...):
// Times for the Times New Roman faces and serif families, Courier for
// Courier and fixed-pitch ones, Helvetica for the rest.
std::string standardFontName(const PdfLogFont& font);

}  // namespace qm::vectrel

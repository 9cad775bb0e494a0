// The writer's text: font resources found or added by their identity, a
// single-byte code for every character (its own value, a Windows code page's
// byte, or a slot of a font-private table), the text operators, and the
// words that become link annotations.
#pragma once

#include "PdfWriter.h"

#include <cstdint>
#include <string>

namespace qm::vectrel {

// One of the eight faces that may become standard Type 1 fonts (Arial and
// Times New Roman with their styles), compared without regard to case.
bool isStandardFace(const char* face);

// Same font resource: face (without regard to case), encoding, weight,
// glyph-index, standard and italic flags.
bool sameFontResource(const PdfFont& a, const PdfFont& b);

// "AA", three letters of the face, a letter of the encoding, "+", the face
// without blanks and the style; bytes a PDF name cannot hold are #-escaped.
std::string subsetName(const PdfFont& font);

// The code the character got when it was shown in that font; -1 when the
// font's encoding has none for it.
int pdfCharCode(const PdfWriter* w, const PdfFont& font, uint16_t ch);

// Text is shown in this font (the LOGFONTA) at this size from now on.
void pdfSetTextFont(PdfWriter* w, const PdfLogFont& font, bool glyphIndex, double size);
// Finds the resource of `font` (or adds it), marks it used on the page and
// writes "Tf" unless it is already the current one at that size.
void pdfSelectFont(PdfWriter* w, const PdfFont& font, double size);
// Puts the text at (x, y) of user space: a relative "TD" when the text
// matrix is the one last written, else a whole "Tm".
void pdfTextMove(PdfWriter* w, double x, double y);
// Shows UTF-16 text at (x, y) in the current text font.
void pdfShowText(PdfWriter* w, double x, double y, const uint16_t* text, size_t n);
// A slot in a font-private code table for the character (a new table when
// none of this face has room); 0 only when no table could be had.
int pdfTextTj(PdfWriter* w, uint16_t ch);

// Text objects: BT is written with the first text shown; ending one writes
// ET and finishes the word being read. A path mark ends the text too and
// makes the next text object begin with "n" (an unpainted path ends).
void pdfBeginText(PdfWriter* w);
void pdfEndText(PdfWriter* w);
void pdfPathMark(PdfWriter* w);

// A word pending at the end of shown text becomes a link when it is an address.
void pdfFinishWord(PdfWriter* w);
// True for a word that is a web or e-mail address; `uri` gets the address as
// the annotation holds it ("http://" or "mailto:" added where needed).
bool linkAddress(const std::u16string& word, std::string* uri);

}  // namespace qm::vectrel

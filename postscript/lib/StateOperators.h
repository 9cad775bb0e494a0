// Colour, line style, fonts and the device parameters a PDF page has no use
// for. Colours and line style become PDF operators; fonts are tracked but no
// text is drawn (the driver handles text itself).
#pragma once

#include "Postscript2Pdf.h"

// Colour
PS_DECLARE_GRAPHICS_OPERATOR(SetrgbcolorOperator, "setrgbcolor");
// The colour goes to the page text as RG and rg but stays HSB in the state, so currenthsbcolor
// gives the operands back while currentrgbcolor after it fails instead of converting.
PS_DECLARE_GRAPHICS_OPERATOR(SethsbcolorOperator, "sethsbcolor");
PS_DECLARE_GRAPHICS_OPERATOR(SetcmykcolorOperator, "setcmykcolor");
PS_DECLARE_GRAPHICS_OPERATOR(SetgrayOperator, "setgray");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentrgbcolorOperator, "currentrgbcolor");
PS_DECLARE_GRAPHICS_OPERATOR(CurrenthsbcolorOperator, "currenthsbcolor");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentcmykcolorOperator, "currentcmykcolor");
// Unlike the other colour queries this one converts, from RGB, HSB and CMYK alike.
PS_DECLARE_GRAPHICS_OPERATOR(CurrentgrayOperator, "currentgray");
PS_DECLARE_GRAPHICS_OPERATOR(SetcolorspaceOperator, "setcolorspace");
// Line
PS_DECLARE_GRAPHICS_OPERATOR(SetlinewidthOperator, "setlinewidth");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentlinewidthOperator, "currentlinewidth");
PS_DECLARE_GRAPHICS_OPERATOR(SetlinecapOperator, "setlinecap");
PS_DECLARE_GRAPHICS_OPERATOR(SetlinejoinOperator, "setlinejoin");
PS_DECLARE_GRAPHICS_OPERATOR(SetmiterlimitOperator, "setmiterlimit");
// Fails without writing anything when the dash text outgrows its 370-character bound.
PS_DECLARE_GRAPHICS_OPERATOR(SetdashOperator, "setdash");
PS_DECLARE_GRAPHICS_OPERATOR(SetstrokeadjustOperator, "setstrokeadjust");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentstrokeadjustOperator, "currentstrokeadjust");
// Fonts and text
PS_DECLARE_GRAPHICS_OPERATOR(FindfontOperator, "findfont");
PS_DECLARE_GRAPHICS_OPERATOR(ScalefontOperator, "scalefont");
PS_DECLARE_GRAPHICS_OPERATOR(SetfontOperator, "setfont");
// Goes through FontDirectory by font name; a name with no entry there gets an empty dictionary,
// which is both stored and pushed.
PS_DECLARE_GRAPHICS_OPERATOR(CurrentfontOperator, "currentfont");
PS_DECLARE_GRAPHICS_OPERATOR(FontDirectoryOperator, "FontDirectory");
PS_DECLARE_GRAPHICS_OPERATOR(GlobalFontDirectoryOperator, "GlobalFontDirectory");
PS_DECLARE_GRAPHICS_OPERATOR(ShowOperator, "show");
// Answers 10 and 100 whatever the operand is, even a number, since text is not measured.
PS_DECLARE_GRAPHICS_OPERATOR(StringwidthOperator, "stringwidth");
PS_DECLARE_GRAPHICS_OPERATOR(PrintOperator, "print");
// Device parameters
PS_DECLARE_GRAPHICS_OPERATOR(SetscreenOperator, "setscreen");
// Drops twelve operands, three for each of four colour components, where setscreen drops three.
PS_DECLARE_GRAPHICS_OPERATOR(SetcolorscreenOperator, "setcolorscreen");
PS_DECLARE_GRAPHICS_OPERATOR(SethalftoneOperator, "sethalftone");
PS_DECLARE_GRAPHICS_OPERATOR(CurrenthalftoneOperator, "currenthalftone");
PS_DECLARE_GRAPHICS_OPERATOR(SetflatOperator, "setflat");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentflatOperator, "currentflat");
PS_DECLARE_GRAPHICS_OPERATOR(SetoverprintOperator, "setoverprint");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentoverprintOperator, "currentoverprint");
// Accepts an array and raises an error for other types. The value is not kept for currenttransfer,
// which pushes an empty array that is not executable.
PS_DECLARE_GRAPHICS_OPERATOR(SettransferOperator, "settransfer");
PS_DECLARE_GRAPHICS_OPERATOR(CurrenttransferOperator, "currenttransfer");
PS_DECLARE_GRAPHICS_OPERATOR(SetcolortransferOperator, "setcolortransfer");
PS_DECLARE_GRAPHICS_OPERATOR(CurrentcolortransferOperator, "currentcolortransfer");
PS_DECLARE_GRAPHICS_OPERATOR(ShowpageOperator, "showpage");

// HSB (each in [0, 1], the hue taken modulo 1) to RGB.
void hsbToRgb(double h, double s, double v, double* r, double* g, double* b);

// The published standard encoding of PostScript Level 1.
#pragma once

#include <string>

// The glyph name of a code from 0 to 255 (".notdef" where there is none).
const char* standardEncodingName(int code);
// "/StandardEncoding /name ... 256 array astore def".
std::string standardEncodingProgram();

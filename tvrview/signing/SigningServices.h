// What the PDF library's signatures need of Windows: the CryptoAPI signer
// and the font for appearance text beyond WinAnsiEncoding. The viewer
// installs them once at start-up.
#pragma once

#include <string>

// The file of the system's Arial (GetFontData), empty when there is none.
std::string systemSignatureFont();

void installSigningServices();

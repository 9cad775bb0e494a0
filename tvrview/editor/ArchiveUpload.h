// The post-print window's Archive command: the document as a file, its text
// beside it by the outside pdftotext.exe, and both handed to the archive
// client's connection module tvrmans.dll (SessionStart,
// SessionSendToServer, SessionEnd). Its Vaultry command: the document saved
// into LastDir and its path handed to that product's COM object.
#pragma once

#include "TString.h"

// The file to archive: the opened-from path, else the working file saved
// into LastDir under its own name (`saved` then true); empty when there is
// none or the save failed.
TString archiveDocumentPath(bool* saved);
// pdftotext.exe of `directory` (by name alone when it is empty) run in the
// PDF's folder with both file names quoted; true once it has ended.
bool runPdfToText(const TString& directory, const TString& pdfPath, const TString& textPath);
// tvrmans.dll of the program directory, or null.
HMODULE loadArchiveModule();
// The whole command, its boxes owned by `owner`.
void archiveDocument(HWND owner);

// The web domain of the German edition: a `clickLink` holding it gets that
// edition's Vaultry page.
extern const char kGermanEditionDomain[];
// The Vaultry command: without the product its information page (resource
// 2174, 2175 for LANG "DE", 2176 for the German edition).
void handToVaultry();

// Output processing of a newly printed document: the handed-over bookmarks
// and links, document information, stationery, N-up, the signature and the
// embedded files, each from the printer's settings. Errors of a step end
// the steps after it and are told once by the caller.
#pragma once

#include "Settings.h"
#include "TString.h"

#include <vector>

class App;
class AppPdf;
namespace qm::pdf {
struct SignatureParams;
}

// Where the signature settings come from (the signature settings page): the
// parameters of the printer's signature, and the certificate cache stored
// after a signature made without a cached key.
class SignatureSettingsSource {
public:
    virtual ~SignatureSettingsSource() = default;
    // False when there are no usable settings.
    virtual bool loadSettings(App& app, qm::pdf::SignatureParams& params) = 0;
    virtual void saveCertCache(App& app, const qm::pdf::SignatureParams& params) = 0;
};
// Installed once at start-up; null: documents cannot be signed.
void setSignatureSettingsSource(SignatureSettingsSource* source);

// The N-up settings of the printer key with the page's defaults.
NupSettings loadNupSettings(App& app);

// The pieces of an EmbedFilesList value: "@" and a path reads the list from
// that file (ANSI code page; an unreadable file gives none); pieces between
// "|", trimmed of blanks, tabs and line ends, empty ones dropped.
std::vector<TString> embedFilesListPieces(const TString& value);

// First-page stationery on page 0, all-pages stationery on the rest (or on
// every page without a first-page group). A file that does not open is told
// with 61403/61404 and the rest goes on. True when one was drawn.
bool applyStationery(App& app, AppPdf& document, const StationerySettings& settings);
// False (and told) when the library refuses the layout.
bool applyNup(App& app, AppPdf& document, const NupSettings& settings);

// Document information, stationery, N-up and, unless `appending`, the
// signature and the embedded files. `changed` is set by what changed the
// document (and then the App's modified flag); the first failing step's
// text goes to `error` and ends the processing. The result is `changed`.
bool processOutput(App& app, AppPdf& document, bool& changed, bool appending, TString& error);
// The bookmarks and links hand-over, then processOutput.
bool processNewFile(App& app, AppPdf& document, bool appending, TString& error);

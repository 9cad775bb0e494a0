/*
 * Turns a printer key's settings into changes of an open document. processNewFile imports the
 * handed-over bookmarks and links, then passes its `changed` flag to processOutput, which raises
 * it further and copies it into the App's modified flag. Failures take two ways: stationery and
 * N-up report at once and let the next step run, while document information, signature and
 * embedding throw an Ex that processOutput turns into the `error` text. Signing also needs a
 * source installed beforehand through setSignatureSettingsSource.
 */
#include "OutputProcessing.h"

#include "App.h"
#include "DocumentFiles.h"
#include "Ex.h"
#include "Handles.h"
#include "PdfBridge.h"
#include "SignatureParams.h"
#include "XmlHandOver.h"
#include "resource.h"

#include <string>

namespace {

// Not owned: the pointer is stored and never deleted here, so the source must outlive each
// processOutput call that signs.
SignatureSettingsSource* g_signatureSource = nullptr;

bool isTrimmed(TCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

TString trimmed(const TString& text) {
    // The kept text is the half-open range a to b. " C:\a.txt " gives a = 1 and b = 9, so 8
    // characters; a text of blanks only ends with a equal to b and becomes empty.
    size_t a = 0, b = text.size();
    while (a < b && isTrimmed(text[a])) ++a;
    while (b > a && isTrimmed(text[b - 1])) --b;
    return text.substr(a, b - a);
}

// The whole file as ANSI text; empty when it cannot be read.
TString readAnsiFile(const TString& path) {
    // Sharing write access lets the list be read while another program still has it open for
    // writing.
    ScopedHandle file(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return TString();
    LARGE_INTEGER size = {};
    // A list of file names: anything beyond a few megabytes is not one.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (16 << 20)) return TString();
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips the read. A short read counts as unreadable, so a cut-off list is not
    // used in part.
    if (!bytes.empty() && (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                           got != bytes.size()))
        return TString();
    return toTString(bytes.c_str(), CP_ACP);
}

TString libraryError(AppPdf& document, const char* what) {
    TString text = fromU16(document.lastError());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? toTString(what) : text;
}

// One stationery group drawn from `first` to before `end` (-1: the last page).
bool drawGroup(App& app, AppPdf& document, const StationeryGroup& group, int first, int end) {
    if (!group.enabled || group.path.empty()) return false;
    // Opened only to find out whether the file can be read as a PDF; addStationery gets the path,
    // not this object.
    AppPdf stationery;
    if (!stationery.open(toU16(group.path).c_str(), nullptr)) {
        app.showMessage(nullptr, IDS_FILE_NOT_OPENED, IDS_FILE_OPEN_ERROR, MB_OK | MB_ICONSTOP, group.path.c_str());
        return false;
    }
    stationery.close();
    if (!document.addStationery(toU16(group.path).c_str(), first, end, group.onTop != 0)) {
        SetLastError(0);
        app.reportError(TEXT("%s"), libraryError(document, "the stationery could not be drawn").c_str());
        return false;
    }
    return true;
}

}  // namespace

void setSignatureSettingsSource(SignatureSettingsSource* source) { g_signatureSource = source; }

NupSettings loadNupSettings(App& app) {
    NupSettings s;
    s.enabled = app.getIntOption(TEXT("NupEnabled"), 0);
    s.borderEnabled = app.getIntOption(TEXT("NupBorderEnabled"), 1);
    s.margin = app.getIntOption(TEXT("NupMargin"), 2);
    s.pagesPerSheet = app.getIntOption(TEXT("NupNumPages"), 2);
    s.borderSize = app.getIntOption(TEXT("NupBorderSize"), 0);
    s.paperName = app.getStringOption(TEXT("NupPageSize"), TEXT("A4"));
    return s;
}

std::vector<TString> embedFilesListPieces(const TString& value) {
    TString list = value;
    // The "@" must be the very first character, but blanks between it and the path are dropped.
    // The text read is not looked at for another "@", so lists do not nest.
    if (!list.empty() && list[0] == '@') list = readAnsiFile(trimmed(list.substr(1)));
    std::vector<TString> pieces;
    size_t start = 0;
    // With "a|b" the pieces start at 0 and 2, and start = 4 ends the loop. When start equals the
    // size, after a last "|" or for an empty list, the piece is empty and dropped.
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == TString::npos) bar = list.size();
        TString piece = trimmed(list.substr(start, bar - start));
        if (!piece.empty()) pieces.push_back(piece);
        start = bar + 1;
    }
    return pieces;
}

bool applyStationery(App& app, AppPdf& document, const StationerySettings& settings) {
    bool drawn = false;
    // Tells whether a first-page group is set up, not whether it was drawn: if its file does not
    // open, the all-pages group still begins at page 1.
    bool firstGroup = settings.firstPage.enabled != 0 && !settings.firstPage.path.empty();
    if (firstGroup && drawGroup(app, document, settings.firstPage, 0, 1)) drawn = true;
    // A one-page document with a first-page stationery has no page left for the other.
    int from = firstGroup ? 1 : 0;
    if (from < document.getPageCount() && drawGroup(app, document, settings.allPages, from, -1)) drawn = true;
    return drawn;
}

bool applyNup(App& app, AppPdf& document, const NupSettings& settings) {
    // -1 stands for no border, because 0 is a border size of its own and the default one.
    int border = settings.borderEnabled ? settings.borderSize : -1;
    if (document.nUp(toU16(settings.paperName).c_str(), settings.pagesPerSheet, settings.margin, border)) return true;
    SetLastError(0);
    app.reportError(TEXT("%s"), libraryError(document, "the pages could not be laid out").c_str());
    return false;
}

bool processOutput(App& app, AppPdf& document, bool& changed, bool appending, TString& error) {
    try {
        PrinterOptions* options = app.options();
        if (!options || !document.document()) return changed;

        DocInfoSettings info;
        loadDocInfoSettings(info, *options);
        if (info.enabled) {
            const struct {
                const char16_t* key;
                const TString& value;
            } fields[] = {{u"Author", info.author},
                          {u"Title", info.title},
                          {u"Subject", info.subject},
                          {u"Keywords", info.keywords},
                          {u"Creator", info.creator}};
            for (const auto& f : fields) {
                // False with no error text: a key that needs force (Creator).
                if (!document.setDocInfo(f.key, toU16(f.value).c_str(), false) && !document.lastError().empty())
                    throw Ex("App", 860, fromTString(libraryError(document, "").c_str()));
            }
            changed = true;
        }

        StationerySettings stationery;
        stationery.load(options->getKeyPath());
        if (applyStationery(app, document, stationery)) changed = true;

        // Comes after the stationery, so each page is laid on the sheet with its stationery
        // already drawn.
        NupSettings nup = loadNupSettings(app);
        if (nup.enabled && applyNup(app, document, nup)) changed = true;

        if (!appending) {
            if (app.getIntOption(TEXT("DSEnable"), 0) != 0) {
                SignatureParams params;
                bool loaded = g_signatureSource && g_signatureSource->loadSettings(app, params);
                // Taken before signing, so it tells whether loadSettings itself supplied the key.
                // The cache is stored only when it did not and the signature succeeded.
                bool cached = !params.keyBlob.empty();
                if (!loaded || !document.addSignature(params)) {
                    TString why = loaded ? libraryError(document, "") : TString();
                    throw Ex(".\\App", 874,
                             "failed to add signature" + (why.empty() ? std::string() : ": " + fromTString(why.c_str())));
                }
                // The source cannot be null here, since `loaded` is true only when it was there.
                if (!cached) g_signatureSource->saveCertCache(app, params);
                changed = true;
            }
            if (app.getIntOption(TEXT("EmbedFilesEnabled"), 0) != 0) {
                bool embedded = false;
                for (const TString& path : embedFilesListPieces(app.getStringOption(TEXT("EmbedFilesList"), TEXT("")))) {
                    // The attachment is named by its base name, C:\docs\a.txt as a.txt, while the
                    // error carries the full path.
                    if (!document.embedFile(toU16(path).c_str(), toU16(baseFileName(path)).c_str()))
                        throw Ex("App", 890, fromTString(libraryError(document, "").c_str()) + " (" +
                                                 fromTString(path.c_str()) + ")");
                    embedded = true;
                }
                if (embedded) changed = true;
            }
        }
    } catch (const Ex& e) {
        error = toTString(e.message());
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    }
    // Reached after a caught error too, so the changes of the steps before the failing one still
    // mark the document as modified.
    if (changed) app.modified = true;
    return changed;
}

bool processNewFile(App& app, AppPdf& document, bool appending, TString& error) {
    bool changed = false;
    if (document.document() && importXmlBookmarksAndLinks(app, *document.document())) changed = true;
    return processOutput(app, document, changed, appending, error);
}

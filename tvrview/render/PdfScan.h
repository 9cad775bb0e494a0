// The replay target of the embedded-command scan: it keeps the graphics and
// text state like the other targets and records every string shown with Tj,
// ' or TJ in its TextPage. Right after the first replay of a page (slot 1),
// runCommands joins the page's text and hands it to the command scan, which
// may blank command text in the decoded content; changed content goes back
// into the document.
//
// The caller, per page: selects the page, clears the TextPage, processPage.
// After the last page: appendQueuedFiles.
#pragma once

#include "GfxState.h"
#include "PdfCache.h"
#include "PdfDrawStreamProcessor.h"
#include "TextPage.h"

#include <string>
#include <vector>

namespace qm::pdf {
class Pdf;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class PdfScan;

// What the scan needs of the viewer.
class ScanHost {
public:
    virtual ~ScanHost() = default;
    // The current printer's option, `def` when it has none.
    virtual int getIntOption(const char* name, int def) = 0;
    // Appends the file's pages (path in the ANSI code page) to the open
    // document; true on success.
    virtual bool appendFile(const std::string& path) = 0;
    // The viewer's mark that the open document was changed.
    virtual void documentChanged() = 0;
};

// A host over the document facade: files appended with the library's
// append (no password asked, the file's name as title), the change mark a
// flag, every option its default.
class DocumentScanHost : public ScanHost {
public:
    explicit DocumentScanHost(Pdf* pdf) : pdf_(pdf) {}
    int getIntOption(const char*, int def) override { return def; }
    bool appendFile(const std::string& path) override;
    void documentChanged() override { changed = true; }

    bool changed = false;

private:
    Pdf* pdf_;
};

// The embedded commands run over a page's joined text (null when the page
// has none); they may blank text in `content` and then set the scan's
// content-changed flag.
class CommandScan {
public:
    virtual ~CommandScan() = default;
    virtual void run(PdfScan& scan, const char* text, char* content, int length) = 0;
};

class PdfScan : public PdfDrawStreamProcessor<PdfScan>, public GfxStateManager {
public:
    static constexpr bool rewritesContent = true;

    // Reads ParmParserAction from the host (0 without one).
    PdfScan(PdfCache<PdfScan>* cache, ScanHost* host);

    // A text record: a TextString at the current line's start.
    void showString(const char* bytes, int length);

    // Slot 1: the command scan of the page just compiled.
    void afterCompile(char* content, int length, int firstStream) override;
    // Joins the page's text, runs the command scan over it and writes the
    // content back when the scan changed it.
    void runCommands(char* content, int length, int firstStream);

    // Appends the queued files in order, marks the document changed when
    // one of them was appended, and empties the queue.
    void appendQueuedFiles();

    TextPage textPage;
    std::vector<std::string> queuedFiles;  // ANSI paths
    int parmParserAction = 0;
    ScanHost* host;                   // not owned; may be null
    CommandScan* commands = nullptr;  // not owned; null: text only

private:
    char16_t ansiWide_[256];  // each byte of the ANSI code page as a character
    // The text line the last string was shown on (its start and Tm) and how
    // far along it, in text space, the next string starts.
    double lineX_ = 0, lineY_ = 0, lineTm_[6] = {};
    double advance_ = 0;
};

}  // namespace qm::render

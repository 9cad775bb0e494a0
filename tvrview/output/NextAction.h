// What happens to a newly printed document after output processing: the
// one-shot instructions, the printer's next action, the parts of a document
// split by its embedded commands, documents that arrive while a window is
// open ("append" on channel tvrview), and the release of the dispatcher's
// wait. A printed file is deleted only once it was saved, sent or handed on.
#pragma once

#include "InterProcessComms.h"
#include "TString.h"

#include <memory>

class App;
class AppPdf;

// The commands embedded in one part of a document (the scan of its pages).
// Destroying it gives back the options the part's commands changed.
class DocumentCommandScan {
public:
    virtual ~DocumentCommandScan() = default;
    // Runs the commands of every page of the document; a split leaves only
    // the pages up to the split. The number of pages walked; `changed` set
    // when the document was changed.
    virtual int scan(App& app, AppPdf& document, bool& changed) = 0;
};
using DocumentCommandScanFactory = std::unique_ptr<DocumentCommandScan> (*)();
// Installed by the embedded commands at start-up; null: no commands run and
// every document is one part.
void setDocumentCommandScanFactory(DocumentCommandScanFactory factory);

// The parts of a document split by its commands: a master copy of the whole
// printed document, the next part cut from it, the commands of the current part.
class PdfParmParser {
public:
    PdfParmParser() = default;
    ~PdfParmParser();
    PdfParmParser(const PdfParmParser&) = delete;
    PdfParmParser& operator=(const PdfParmParser&) = delete;

    // Writes the whole document to a temporary master copy; false when it cannot.
    bool saveMaster(AppPdf& document);
    // The master copy again without the pages handed out so far.
    bool loadNextPart(App& app, AppPdf& document);
    // The commands of the current part.
    void parse(App& app, AppPdf& document);
    // The current part's next action is done.
    void endPart() { scan_.reset(); }
    bool morePartsLeft() const { return handedOut_ < masterPages_; }

    const TString& masterPath() const { return master_; }
    int pagesHandedOut() const { return handedOut_; }

private:
    std::unique_ptr<DocumentCommandScan> scan_;
    TString master_;
    int handedOut_ = 0;
    int masterPages_ = 0;
};

// Sets the named event "TvrmsndWaiting" when it exists.
void releaseDispatcherWait();

// The command template with the file path in its first "%s" and the
// document name in its second, "%%" as "%". The name cannot end the quotes
// around it: its own quotes become apostrophes, and a placeholder outside
// quotes gets them. False (nothing written) when the result would not fit
// 1039 characters.
bool expandExecCommandLine(const TString& pattern, const TString& path, const TString& name, TString& out);
// Expands and starts the command without waiting; false (told) when the
// expansion is too long or the start failed.
bool runExecCommandLine(App& app, const TString& pattern, const TString& path, const TString& name);

// A watched file of the dispatcher e-mailed as it is (action 4 with
// checkfile); false and nothing done otherwise.
bool mailWatchedFile(App& app, int action);

// One document part: processing (with -useRegistryParams), appended and
// inserted files, the save, then the one-shots or the action. The
// program's exit code.
int runNextAction(App& app, int action, int showCode);
// runNextAction for every part of the document.
int runDocumentParts(App& app, int action, int showCode);
// The parser of the document being run, null when its commands are off.
PdfParmParser* currentParmParser();

// The last printed file opened, processed as an appended document and put
// after the open document's pages; the file is deleted afterwards unless it
// is the working file. True when the pages were appended.
bool appendLastFile(App& app, const TString& lastFile);

// The receiver of channel tvrview: "append" takes lastfile and DocName and
// hands the document to the open window (the editor's, else the post-print
// window's) as command 32792, synchronously.
class TvrviewIpcHandler : public IpcCallback {
public:
    bool processMsg(const TCHAR* text) override;
    bool idle() override { return true; }

    // Of the last "append".
    TString lastFile() const;
    TString documentName() const;

private:
    TCHAR lastFile_[260] = {};
    TCHAR documentName_[260] = {};
};

// Starts the channel's receiver once per process, not in automation mode.
void startViewerChannel(App& app);
TvrviewIpcHandler& viewerIpcHandler();

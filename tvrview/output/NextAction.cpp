/*
 * Decides what becomes of a printed document: it is shown in a window, mailed, saved, opened or
 * handed to a program. Each part first goes through processing and page changes, is saved once if
 * anything changed, and then follows either the one-shot instructions or the next action. The
 * parser kept at file level carries a split document from one part to the next; while it is null,
 * the document is handled in a single pass. The working file is deleted only after a hand-off
 * reported success. A separate channel takes in documents that are printed while a window is open
 * and passes them to that window.
 */
#include "NextAction.h"

#include "App.h"
#include "DebugOutput.h"
#include "DocumentFiles.h"
#include "EmailSend.h"
#include "HandOffValues.h"
#include "NamedObjects.h"
#include "OutputProcessing.h"
#include "PdfBridge.h"
#include "PrinterOptions.h"
#include "RunProgram.h"
#include "WebFrame.h"
#include "XmlHandOver.h"
#include "resource.h"

#include <shellapi.h>

namespace {

// While this is null, parse takes the whole document as one part.
DocumentCommandScanFactory g_scanFactory = nullptr;
std::unique_ptr<PdfParmParser> g_parser;
std::unique_ptr<InterProcessComms> g_channel;
TvrviewIpcHandler g_ipcHandler;

// The expansion's buffer: 1040 characters with the terminator.
const size_t kExpandedLimit = 1039;

void debugLine(const TString& text) { debugOut((fromTString(text.c_str(), CP_UTF8) + "\n").c_str()); }

// A document that stays where it is: told once, the reason and the path.
void reportKept(App& app, const TCHAR* why) {
    // Clears a code left by some earlier call, so that it is not taken for the cause of this
    // report.
    SetLastError(0);
    app.reportErrorText(TString(why) + TEXT(" The printed document was kept: ") + app.workingFile);
}

TString withoutLineBreaks(const TString& path) {
    TString out;
    for (TCHAR c : path)
        if (c != 13 && c != 10) out += c;
    return out;
}

}  // namespace

void setDocumentCommandScanFactory(DocumentCommandScanFactory factory) { g_scanFactory = factory; }

// --- document parts ---------------------------------------------------------

PdfParmParser::~PdfParmParser() {
    scan_.reset();
    if (!master_.empty()) DeleteFile(master_.c_str());
}

bool PdfParmParser::saveMaster(AppPdf& document) {
    master_ = makeTempFileName(TEXT("ParmParseMaster.pdf"), TEXT(".pdf"));
    // Counted before the save can fail, because parse needs the number when there is no master.
    masterPages_ = document.getPageCount();
    if (master_.empty() || !document.save(toU16(master_).c_str(), nullptr, false)) {
        // Without a master the document is one part.
        if (!master_.empty()) DeleteFile(master_.c_str());
        master_.clear();
        return false;
    }
    return true;
}

bool PdfParmParser::loadNextPart(App& app, AppPdf& document) {
    if (master_.empty()) return false;
    document.close();
    if (!document.open(toU16(master_).c_str(), nullptr)) return false;
    // The master always holds the whole document, so the pages of earlier parts are taken off the
    // front. The rest moves up after each deletion, hence page 0 every time: with 10 pages and 4
    // handed out, pages 5 to 10 remain.
    for (int i = 0; i < handedOut_ && document.getPageCount() > 0; ++i) document.deletePage(0);
    // The working file still holds the part before.
    app.modified = true;
    return true;
}

void PdfParmParser::parse(App& app, AppPdf& document) {
    scan_.reset();
    bool changed = false;
    if (g_scanFactory) scan_ = g_scanFactory();
    // The scan reports how many pages belong to this part. If 10 pages are walked as 4 and then 6,
    // handedOut_ goes from 0 to 4 to 10.
    int walked = scan_ ? scan_->scan(app, document, changed) : document.getPageCount();
    if (!scan_) debugOut("tvrview: no embedded document commands in this build; the document is one part\n");
    // A scan that walks nothing would leave the rest for ever.
    handedOut_ += walked > 0 ? walked : document.getPageCount();
    // Without a master no later part could be loaded, so the whole document counts as handed out.
    if (master_.empty()) handedOut_ = masterPages_;
    if (changed) app.modified = true;
}

PdfParmParser* currentParmParser() { return g_parser.get(); }

// --- small pieces -------------------------------------------------------------

void releaseDispatcherWait() {
    NamedEvent waiting(TEXT("TvrmsndWaiting"), false, true);
    // A dispatcher that no longer waits left no event: nothing to tell.
    waiting.set();
}

// Puts the path in place of the first "%s" and the document name in place of the second; a third
// stays as it is. The pattern app.exe "%s" %s with the path C:\a.pdf and the name Bob "x" gives
// app.exe "C:\a.pdf" "Bob 'x'". The path gets no quotes of its own, so the pattern has to bring
// them.
bool expandExecCommandLine(const TString& pattern, const TString& path, const TString& name, TString& out) {
    TString result;
    int placeholder = 0;
    bool inQuotes = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        TCHAR c = pattern[i];
        // Tested before "%s", so that "%%s" comes out as a literal "%s" and uses up no
        // placeholder.
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            result += '%';
            ++i;
        } else if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && placeholder < 2) {
            if (placeholder == 0) {
                result += path;
            } else {
                // A quotation mark in the name would end the argument early and is therefore
                // turned into an apostrophe.
                TString safe = name;
                for (TCHAR& n : safe)
                    if (n == '"') n = '\'';
                // Quotes are added only where the pattern has none open, as a second pair would
                // close the first.
                result += inQuotes ? safe : TEXT("\"") + safe + TEXT("\"");
            }
            ++placeholder;
            ++i;
        } else {
            if (c == '"') inQuotes = !inQuotes;
            result += c;
        }
        // 1039 characters pass and 1040 do not. `out` is left untouched on failure, so no
        // shortened command can be run.
        if (result.size() > kExpandedLimit) return false;
    }
    out = result;
    return true;
}

bool runExecCommandLine(App& app, const TString& pattern, const TString& path, const TString& name) {
    TString line;
    if (!expandExecCommandLine(pattern, path, name, line)) {
        SetLastError(0);
        app.reportErrorText(TEXT("The command line of the next action would be longer than 1039 characters; it was "
                                 "not run: ") +
                            pattern.substr(0, 60));
        return false;
    }
    return runProgram(line.c_str(), nullptr, false, nullptr, 0) == 1;
}

// True means that the document has been dealt with here and the caller has nothing more to do;
// this takes action 4 together with a "checkfile" option that is not empty.
bool mailWatchedFile(App& app, int action) {
    if (action != 4 || app.getStringOption(TEXT("checkfile"), TEXT("")).empty()) return false;
    releaseDispatcherWait();
    app.openedFromPath.clear();
    emailDocument(false);
    return true;
}

// --- the next action ------------------------------------------------------------

int runNextAction(App& app, int action, int showCode) {
    AppPdf& doc = app.document();
    if (app.commandLine.registryParams) {
        bool changed = doc.document() && importXmlBookmarksAndLinks(app, *doc.document());
        if (app.getIntOption(TEXT("ParmParserEnabled"), 0) != 0) {
            if (!g_parser) {
                // The first part creates the parser and stores the whole document as master before
                // parse can change it; later parts are cut from that copy.
                g_parser.reset(new PdfParmParser);
                g_parser->saveMaster(doc);
            } else {
                g_parser->loadNextPart(app, doc);
            }
            g_parser->parse(app, doc);
            // The commands may have changed both.
            if (app.options()) app.options()->readAll();
            // Replaces the action passed in, since the commands in this part may have chosen
            // another one.
            action = app.getIntOption(TEXT("NextAction"), 0);
            app.security.load(app);
        }
        TString error;
        // `changed` tells the processing whether bookmarks or links were imported above.
        processOutput(app, doc, changed, false, error);
        if (!error.empty()) {
            SetLastError(0);
            app.reportErrorText(error);
        }
    }

    TString append = app.commandLine.appendFile;
    // A file named on the command line goes before the one in the options. The same holds for the
    // insert file below, whose page number comes from the same source as its name.
    if (append.empty()) append = app.getStringOption(TEXT("AppendFile2"), TEXT(""));
    if (!append.empty()) {
        if (doc.appendFile(toU16(append).c_str(), nullptr, nullptr)) app.modified = true;
        else app.reportFileError(IDS_FILE_NOT_OPENED, append.c_str(), fromU16(doc.lastError()).c_str());
    }
    TString insert = app.commandLine.insertFile;
    int insertPage = app.commandLine.insertPage;
    if (insert.empty()) {
        insert = app.getStringOption(TEXT("InsertFile"), TEXT(""));
        insertPage = app.getIntOption(TEXT("InsertPage"), 0);
    }
    if (!insert.empty()) {
        if (doc.insertFile(toU16(insert).c_str(), insertPage, toU16(app.documentName).c_str())) app.modified = true;
        else app.reportFileError(IDS_FILE_NOT_OPENED, insert.c_str(), fromU16(doc.lastError()).c_str());
    }
    if (app.commandLine.deletePages) {
        // Keeps the first page: with five pages, page 1 is deleted four times. The break ends the
        // loop when a deletion fails, since the count would no longer fall.
        while (doc.getPageCount() > 1)
            if (!doc.deletePage(1)) break;
        app.modified = true;
    }
    // One save covers every change made so far, so that the steps below find them in the working
    // file.
    if (app.modified) {
        app.save(app.workingFile.c_str(), false);
        app.modified = false;
    }

    // Both read before anything is sent.
    int emailOneShot = app.getIntOption(TEXT("EmailOneShot"), 0);
    bool saveOneShotSet = app.optionExists(TEXT("SaveFileOneShot"));
    TString saveOneShot = saveOneShotSet ? app.getStringOption(TEXT("SaveFileOneShot"), TEXT("")) : TString();
    if (emailOneShot || !saveOneShot.empty()) {
        bool handedOn = true;
        if (emailOneShot) {
            // Removed before the sending starts, so that a failed attempt is not repeated with the
            // next document.
            app.deleteOption(TEXT("EmailOneShot"));
            releaseDispatcherWait();
            handedOn = emailDocument(true) == 1;
        }
        if (!saveOneShot.empty()) {
            app.deleteOption(TEXT("SaveFileOneShot"));
            bool saved = app.save(withoutLineBreaks(saveOneShot).c_str(), false);
            releaseDispatcherWait();
            // Both instructions have to succeed when both are given: a good save after a failed
            // mail still keeps the working file.
            handedOn = handedOn && saved;
        }
        if (handedOn) app.deleteWorkingFile();
        else debugLine(TEXT("tvrview: the one-shot instruction failed; kept ") + app.workingFile);
        // One-shot instructions take the place of the next action, whether they succeeded or not.
        return 0;
    }

    TString exec;
    {
        PrinterOptions* options = app.options();
        TCHAR buffer[520] = {};
        if (!options || !options->getRegString(TEXT("ExecCmdLine"), buffer, 520, TEXT(""))) buffer[0] = 0;
        exec = buffer;
    }
    // A command line that names tvrview.exe would only start the viewer again, so the window is
    // opened in this process. The search is case-sensitive.
    if (action == 0 || (action == 3 && exec.find(TEXT("tvrview.exe")) != TString::npos)) {
        app.saveTemp();
        return runPostPrintWindow(showCode);
    }
    releaseDispatcherWait();
    if (action == 4) {
        if (emailDocument(true) == 1) app.deleteWorkingFile();
        else debugLine(TEXT("tvrview: the document was not sent; kept ") + app.workingFile);
        return 0;
    }
    if (action == 5) {
        if (app.saveAs(nullptr)) app.deleteWorkingFile();
        else reportKept(app, TEXT("The document was not saved under a new name."));
        return 0;
    }
    // Actions 4 and 5 have returned by now. Without a saved file there is nothing to open or run;
    // a number other than 2 or 3, such as 1, ends with this save.
    if (!app.save(app.workingFile.c_str(), false)) return 0;
    if (action == 2) {
        // Here and for action 3 the working file stays in place, because the program started reads
        // it.
        ShellExecute(nullptr, TEXT("open"), app.workingFile.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    } else if (action == 3) {
        runExecCommandLine(app, exec, app.workingFile, app.documentName);
    }
    return 0;
}

int runDocumentParts(App& app, int action, int showCode) {
    for (;;) {
        int result = runNextAction(app, action, showCode);
        // Only runNextAction creates the parser, so null here means that the document was not
        // split.
        if (!g_parser) return result;
        g_parser->endPart();
        if (!g_parser->morePartsLeft()) {
            // Deletes the master through the destructor and lets the next document start with a
            // fresh parser.
            g_parser.reset();
            return result;
        }
        // The commands of the part just finished may have changed the options, so the next part
        // starts from the stored values.
        if (app.options()) app.options()->readAll();
        action = app.getIntOption(TEXT("NextAction"), 0);
    }
}

// --- documents that arrive while a window is open --------------------------------

bool appendLastFile(App& app, const TString& lastFile) {
    if (lastFile.empty()) return false;
    bool appended = false;
    {
        // The inner block closes the arrived document before its file is deleted further down.
        AppPdf arrived;
        if (arrived.open(toU16(lastFile).c_str(), nullptr)) {
            TString error;
            // An error here is reported but does not stop the append.
            processNewFile(app, arrived, true, error);
            if (!error.empty()) {
                SetLastError(0);
                app.reportErrorText(error);
            }
            appended = app.document().appendPdf(arrived.document(), toU16(lastFile).c_str());
            if (!appended) app.reportErrorText(fromU16(app.document().lastError()));
        } else {
            app.reportFileError(IDS_FILE_NOT_OPENED, lastFile.c_str(), fromU16(arrived.lastError()).c_str());
        }
    }
    // A file of the printer that was not appended is not lost: only an
    // appended one goes.
    if (!samePath(lastFile, app.workingFile)) {
        if (appended) DeleteFile(lastFile.c_str());
        else debugLine(TEXT("tvrview: not appended, kept ") + lastFile);
    }
    return appended;
}

TString TvrviewIpcHandler::lastFile() const { return lastFile_; }
TString TvrviewIpcHandler::documentName() const { return documentName_; }

bool TvrviewIpcHandler::processMsg(const TCHAR* text) {
    static const TCHAR kAppend[] = TEXT("append");
    if (!text) return true;
    // Only the first six characters count, so text may follow "append". A shorter message fails at
    // its terminator, before anything beyond it is read.
    for (int i = 0; i < 6; ++i)
        if (text[i] != kAppend[i]) return true;
    App& a = app();
    std::unique_ptr<PrinterOptions> options(a.printerName.empty() ? new PrinterOptions()
                                                                  : new PrinterOptions(a.printerName.c_str()));
    // The message carries no file name; the path and the document name are read from the printer's
    // registry values.
    if (!options->getRegString(handoff::kLastFile, lastFile_, 260, TEXT(""))) lastFile_[0] = 0;
    if (!options->getRegString(handoff::kDocName, documentName_, 260, TEXT(""))) documentName_[0] = 0;
    // Without a stored name the path serves as the document name.
    if (!documentName_[0]) lstrcpyn(documentName_, lastFile_, 260);
    if (!lastFile_[0]) return true;
    // The editor goes first; the post-print window gets the command only when no editor is open.
    HWND target = a.editorWindow && IsWindow(a.editorWindow) ? a.editorWindow : a.postPrintWindow;
    // SendMessage returns only after the window has handled the command, so lastFile_ and
    // documentName_ hold this document's values for that whole time.
    if (target && IsWindow(target)) SendMessageW(target, WM_COMMAND, MAKEWPARAM(ID_APPEND_DOCUMENT, 0), 0);
    return true;
}

TvrviewIpcHandler& viewerIpcHandler() { return g_ipcHandler; }

void startViewerChannel(App& app) {
    // The channel is opened once per process, and not at all in automation mode.
    if (g_channel || app.automationMode) return;
    g_channel.reset(new InterProcessComms(TEXT("tvrview"), InterProcessComms::kInfinite));
    // g_channel stays set even when this fails, so a later call does not try again.
    if (!g_channel->startReceiver(&g_ipcHandler)) debugOut("tvrview: the channel tvrview could not be opened\n");
}

// The viewer's one application object: the open document and its files, the
// printer whose options it uses, the start parameters, the settings records,
// the error reporting and the main windows. The document belongs to the
// thread bound with bindToCurrentThread (the main thread): the document
// operations called on any other thread (the channel's receiver, the
// editor's thread) are handed to it and run there, one at a time.
#pragma once

#include "CommandLine.h"
#include "DebugOutput.h"
#include "DocumentFiles.h"
#include "Pdf.h"
#include "PrinterOptions.h"
#include "Settings.h"
#include "TString.h"
#include "ThreadCall.h"

#include <memory>

using namespace qm::pdf;

class AskPass;

// The viewer's document: the library's facade with what output processing
// adds to it.
class AppPdf : public Pdf {
public:
    ~AppPdf() override;
};

class App {
public:
    App();
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- start parameters (the command line) ---
    cmdline::CommandLineState<TCHAR> commandLine;
    TString rawCommandLine;

    // --- state ---
    TString printerName;
    TString documentName;
    TString workingFile;
    TString openedFromPath;
    TString defaultExtension = TEXT(".pdf");
    TString archiveClientDirectory;
    TString creditLink;
    TString driverVersion;
    SecuritySettings security;
    int xpos = 50, ypos = 50, cx = 800, cy = 400;
    bool archiveButton = false;
    bool vaultryButton = false;
    bool viewerShown = false;
    bool automationMode = false;
    bool edited = false;
    bool modified = false;
    TString lastReport;
    TString browserCopies[2];
    HWND postPrintWindow = nullptr;
    HWND editorWindow = nullptr;

    // --- option access (the printer key, read once into the map) ---
    PrinterOptions* options() { return options_.get(); }
    // The default when absent or stored as empty text; else the leading
    // decimal number (blanks skipped, one sign; no digits reads as 0).
    int getIntOption(const TCHAR* name, int def);
    // The stored text when present (empty included); the default when
    // absent; empty when absent without default.
    TString getStringOption(const TCHAR* name, const TCHAR* def = nullptr);
    // A copy the caller frees with delete[].
    TCHAR* getOptionCopy(const TCHAR* name, const TCHAR* def);
    bool setIntOption(const TCHAR* name, int value);
    bool setStringOption(const TCHAR* name, const TCHAR* text);
    bool deleteOption(const TCHAR* name);
    // Asks the registry, not the map.
    bool optionExists(const TCHAR* name);
    // The printer name, a blank and DriverVersion.
    TString getOptionsCaption() const;

    // --- start-up ---
    // Selects the printer, reads its options and the start-up settings.
    void loadSettings();
    // Builds the printer options for `name` (empty: the per-user printerName).
    void selectPrinter(const TCHAR* name);

    // --- reports ---
    // The message (at most 2000 characters) with the system text of the
    // thread's last error; a box outside automation mode, LastMsg in it.
    void reportError(const TCHAR* format, ...);
    void reportErrorText(const TString& text);
    // The string resource with the path in its "%s" and the detail after a blank.
    void reportFileError(UINT stringId, const TCHAR* path, const TCHAR* detail);
    // A box of string resources; in automation mode LastMsg and IDOK.
    int showMessage(HWND owner, int textId, int captionId, UINT flags, const TCHAR* extra = nullptr);
    // LastMsg = text " : " detail (parts as given); both null: empty.
    void setLastMsg(const TCHAR* text, const TCHAR* detail);
    // The common library's box for a failed system call (caption, system
    // text, detail), or LastMsg in automation mode.
    void showLastErrorBox(const TCHAR* caption, const TCHAR* detail = nullptr);

    // String 128, " - " and the opened-from path or the document name, and
    // " * " for the editor window.
    void setWindowTitle(HWND window);

    // --- the document and its files (DocumentFiles.cpp) ---
    AppPdf& document() { return *document_; }
    // Asked for passwords and told the ones that worked (tests put their own).
    AskPass* passwordPrompt;
    // The calling thread becomes the document's thread.
    bool bindToCurrentThread() { return appThread_.bind(); }

    // Opens the file into `target` with the password prompt; a failure other
    // than a cancelled prompt is told (61403). `reload`: the same document
    // again, whose passwords the prompt still knows.
    bool loadDocument(AppPdf& target, const TString& path, bool reload = false);
    // The user's file through a working copy of its own; the document shown
    // before stays until the new one is open and copied.
    bool openDocument(const TString& path);
    // Writes the working file (protected when the document is).
    bool saveTemp();
    // To `path` (null: the working file); with new security from the
    // settings unless `keepSecurity`.
    bool save(const TCHAR* path, bool keepSecurity);
    // The system's save dialog, then saveAsPath.
    bool saveAs(HWND owner);
    // The extension added when missing, the working file refused (160),
    // then saved; the chosen file becomes the opened-from path.
    bool saveAsPath(HWND owner, TString chosen);
    void saveToOpenedPath();
    // A file name only (no folder): the working file moves to it in its
    // folder, or to the next free "name.N.ext"; never replaces a file.
    bool renameCurrentFile(const TString& newName);
    void setLastDir(const TString& path);
    void getLastDir(TCHAR* buffer, int size);
    TString getSuggestedName() const;
    void deleteWorkingFile();
    // The working file is a copy this process made (it deletes it at the end).
    bool workingFileIsCopy() const { return workingFileIsCopy_; }

private:
    // How a protected document's working copy is written.
    struct WorkingCopyProtection {
        bool on = false;
        TString userPassword, ownerPassword;
        int permissions = -64;
        int keyLength = 5;
    };
    WorkingCopyProtection protectionFor(AppPdf& doc);
    bool writeProtectedCopy(AppPdf& doc, const TString& file, const WorkingCopyProtection& protection);
    // On another thread than the document's: runs `work` there and says so.
    template <class F>
    bool handOver(F& work) {
        if (appThread_.onOwnerThread()) return false;
        if (!appThread_.run(work)) debugOut("tvrview: the document's thread could not be reached\n");
        return true;
    }

    std::unique_ptr<PrinterOptions> options_;
    std::unique_ptr<AppPdf> document_;
    WorkingCopyProtection protection_;
    bool workingFileIsCopy_ = false;
    WorkingCopyMark workingCopyMark_;
    ThreadCall appThread_;
};

// The process's application object.
App& app();

// A string resource of the program in the current language.
TString loadResourceString(UINT id);
// The help file, "tvrhelp.chm" of the program directory, through the help
// viewer's HtmlHelpW on the desktop window, at the topic of string resource
// `topicId` (a text such as "::/config_attach.htm"; 0: the file's start).
void showHelp(HWND owner, UINT topicId);
// printf-style text (%s %d %u %x %c %%), at most `limit` characters.
TString formatText(size_t limit, const TCHAR* format, va_list args);

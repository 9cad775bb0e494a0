// The viewer's one application object: the printer whose options it uses,
// the start parameters, the settings records, the error reporting and the
// main windows. Other threads (the channel's receiver, automation calls) reach
// it only through the main thread's window messages.
#pragma once

#include "CommandLine.h"
#include "PrinterOptions.h"
#include "Settings.h"
#include "TString.h"

#include <memory>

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

private:
    std::unique_ptr<PrinterOptions> options_;
};

// The process's application object.
App& app();

// A string resource of the program in the current language.
TString loadResourceString(UINT id);
// printf-style text (%s %d %u %x %c %%), at most `limit` characters.
TString formatText(size_t limit, const TCHAR* format, va_list args);

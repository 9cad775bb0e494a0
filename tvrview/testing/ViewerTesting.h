// What the viewer's tests share: a password prompt that plays a user, the
// test documents, files by their system paths, and the Linux paths that the
// outside tools (qpdf) take.
#pragma once

#include "AskPass.h"
#include "TString.h"
#include "testing/WindowCloser.h"

#include <deque>
#include <string>
#include <vector>

std::string N(const TString& s);

// The prompt of a user who types the given entries in turn and cancels when
// they run out; it notes each prompt's text and the thread it ran on.
class ScriptedAskPass : public AskPass {
public:
    std::deque<std::string> entries;
    std::vector<std::string> prompts;
    std::vector<DWORD> threads;

protected:
    bool prompt(const TString& text, TString& entered) override;
};

// The Linux path of a drive path, and the other way round (Wine's mapping).
std::string unixPath(const TString& path);
TString drivePath(const std::string& path);
// A document of tvrview/testdata/documents by its drive path.
TString testDocument(const char* name);

// Whole files through the system's calls; "" when unreadable.
std::string fileBytes(const TString& path);
bool writeFileBytes(const TString& path, const std::string& bytes);
bool fileExists(const TString& path);
// The files of the temporary-name form in the application-data folder.
std::vector<TString> workingCopiesNow();
// The folder of makeTempFileName's names, with its "\".
TString appDataFolderForTests();

// The application object as a fresh start for `printer` finds it: the
// system's PDF files, no command line but the printer, the printer's
// settings loaded, bound to this thread, no document and nothing changed.
class App;
App& appForPrinter(const TString& printer);

// A certificate made for a test's signatures in the user's store: named
// `base` and the tick count (a name no earlier run of the prefix used),
// organisation "Quiremill Tests", country "DE". The name, or "" with the
// reason in `error`.
class SelfSigned;
std::string makeTestSigner(SelfSigned& made, const std::string& base, std::string* error);

// Watches, on a thread of its own, for dialogs with this caption until
// stop(): notes the text of the first one's control `textId` (0xFFFF: a
// message box's text; 0: none), lets `act` work on each (may be null), then ends each
// with `command`. Call stop() once the code under test has returned: a dialog
// it showed has been answered by then. `thisProcess`: only this process's
// dialogs (other tests show boxes of the same caption).
class DialogWatch {
public:
    using Action = void (*)(HWND dialog, void* context);
    explicit DialogWatch(const TCHAR* caption, int textId = 0xFFFF, WPARAM command = IDOK, bool thisProcess = false,
                         Action act = nullptr, void* context = nullptr);
    ~DialogWatch();
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;
    void stop();

    bool found = false;
    std::string text;
    int answered = 0;

private:
    static DWORD WINAPI run(LPVOID self);
    TString caption_;
    int textId_;
    WPARAM command_;
    bool thisProcess_;
    Action act_;
    void* context_;
    HANDLE thread_ = nullptr;
    volatile LONG stop_ = 0;
};

// A DialogWatch action for the system's file dialogs: types the TString
// `name` points to into the name field until it stays there (at most 5 s).
void typeFileName(HWND dialog, void* name);

// The calls that reach the stand-in help library (toolband/testing, copied
// beside the viewer's test programs as hhctrl.ocx and taken before Wine's
// own through the test's WINEDLLOVERRIDES) while this object lives: one
// line "desktop|other command target" each.
class HelpCalls {
public:
    HelpCalls();
    ~HelpCalls();
    HelpCalls(const HelpCalls&) = delete;
    HelpCalls& operator=(const HelpCalls&) = delete;
    std::vector<std::string> lines() const;

private:
    TString record_;
};

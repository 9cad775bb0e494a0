// What the viewer's tests share: a password prompt that plays a user, the
// test documents, files by their system paths, and the Linux paths that the
// outside tools (qpdf) take.
#pragma once

#include "AskPass.h"
#include "TString.h"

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
// A document of tvrview/testdata by its drive path.
TString testDocument(const char* name);

// Whole files through the system's calls; "" when unreadable.
std::string fileBytes(const TString& path);
bool writeFileBytes(const TString& path, const std::string& bytes);
bool fileExists(const TString& path);
// The files of the temporary-name form in the application-data folder.
std::vector<TString> workingCopiesNow();
// The folder of makeTempFileName's names, with its "\".
TString appDataFolderForTests();

// Looks on a thread of its own, for at most `ms`, for a dialog with this
// caption (in any process); notes the text of its control `textId` (0xFFFF:
// a message box's text), lets `act` work on it (may be null), then ends it
// with `command`. join() waits for the thread; stopAndJoin() ends the look
// first (for a dialog that is not to come: a program that ended showed none).
class DialogWatch {
public:
    using Action = void (*)(HWND dialog, void* context);
    DialogWatch(const TCHAR* caption, int textId = 0xFFFF, WPARAM command = IDOK, DWORD ms = 20000,
                Action act = nullptr, void* context = nullptr);
    ~DialogWatch();
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;
    void join();
    void stopAndJoin();

    bool found = false;
    std::string text;

private:
    static DWORD WINAPI run(LPVOID self);
    TString caption_;
    int textId_;
    WPARAM command_;
    DWORD ms_;
    Action act_;
    void* context_;
    HANDLE thread_ = nullptr;
    volatile LONG stop_ = 0;
};

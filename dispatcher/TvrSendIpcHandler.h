// The receiver of channel tvrsend: "startprint" shows the progress window,
// "progresstext" changes its text, "stopprint" hands the finished file to the
// viewer, and the quit message ends the dispatcher. Between messages it
// polls the watched files, runs the weekly update check and ends the process
// after a time without messages.
#pragma once

#include "InterProcessComms.h"
#include "ProgressThread.h"
#include "TString.h"

#include <memory>
#include <vector>

class PrinterOptions;

class TvrSendIpcHandler : public IpcCallback {
public:
    // A file that a printer watches (`checkfile`): a changed file is handled
    // like a newly printed job.
    class FilePoll {
    public:
        FilePoll(const TString& path, const TString& keyName);
        // True when the file can be opened and its last-write time differs
        // from the stored one, which it then becomes.
        bool hasChanged();
        // The next test sees the file as changed (its handling failed).
        void forget() { lastWrite_ = kForgotten; }
        const TString& path() const { return path_; }
        const TString& keyName() const { return keyName_; }

    private:
        static constexpr unsigned long long kForgotten = ~0ULL;
        TString path_;
        TString keyName_;
        unsigned long long lastWrite_;  // 0 when the file could not be opened
    };

    // Watches the `checkfile` of every printer key; `inactivityLimit` in
    // seconds (0: none) counts from now.
    explicit TvrSendIpcHandler(DWORD inactivityLimit = 0);
    ~TvrSendIpcHandler() override;

    bool processMsg(const TCHAR* text) override;
    bool idle() override;

    // Shows the progress window unless one runs; a cancelled one is replaced.
    void startCogs();
    // The "stopprint" action for the printer of the options.
    void stopCogs(PrinterOptions& options);
    void updateProgressText(const TCHAR* text);
    // Closes the progress window and forgets it.
    void closeDialog();

    bool hasWatchedFiles() const { return !polls_.empty(); }
    const std::vector<std::unique_ptr<FilePoll>>& polls() const { return polls_; }
    ProgressThread* progressThread() const { return progress_.get(); }

    // The names of the keys below the per-user "Software\Quiremill\".
    static std::vector<TString> listPrinterKeys();

private:
    // A job begins: its progress window, and the counts below.
    void beginJob();
    void startUiThread();
    void watchedFileChanged(FilePoll& poll);
    void weeklyCheck();

    std::vector<std::unique_ptr<FilePoll>> polls_;
    long long lastWeeklyCheck_ = 0;
    std::unique_ptr<ProgressThread> progress_;
    DWORD inactivityLimit_;
    long long lastMessage_;
    // Jobs that said "startprint" and not yet "stopprint", and how many of
    // them the user cancelled: jobs of two programs may overlap, and each
    // must reach the viewer once, the cancelled ones never. A cancel covers
    // the jobs that began while its window was up.
    int openJobs_ = 0;
    int windowJobs_ = 0;  // of those, begun while the current window was up
    int cancelledJobs_ = 0;
};

// The receive time-out: 555 ms with watched files, else 11000 ms with an
// inactivity limit, else 33000 ms.
DWORD receiveTimeout(bool watchedFiles, DWORD inactivityLimit);

// True when some printer key has a non-empty `PrinterShareName`.
bool hasSharedPrinters();

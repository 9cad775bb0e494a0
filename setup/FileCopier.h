// The file copier: installs files while other programs may hold them open,
// keeps the list of what it copied (the uninstallation's only record of the
// files to remove) and what it left, and whether a restart must finish
// the work.
#pragma once

#include "ProgressWindow.h"
#include "TString.h"

#include <memory>
#include <vector>

// A copy that failed, with the text the caller shows inside its own message.
class FileCopyError {
public:
    explicit FileCopyError(TString message) : message_(std::move(message)) {}
    const TString& message() const { return message_; }

private:
    TString message_;
};

class FileCopier {
public:
    // The progress window (with `title` and `range`) unless in quiet mode.
    FileCopier(const TCHAR* title, int range);
    virtual ~FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;

    void setDestination(const TString& directory) { destination_ = directory; }
    void setSource(const TString& directory) { source_ = directory; }
    const TString& destination() const { return destination_; }
    bool sourceExists(const TCHAR* name) const;

    // Copies `name` from the source to the destination folder; throws
    // FileCopyError. A newer destination is kept when the user says so (or,
    // quietly, always).
    void copyFile(const TCHAR* name);

    // The list file "uninstall_copiedFiles" in `directory`.
    bool writeList(const TString& directory) const;
    bool readList(const TString& directory);
    // Deletes every listed file (a file that cannot go is renamed with
    // ".delme" appended), then empties the list.
    void deleteListed();

    // Adds a file that another step installed to the list.
    void record(const TString& path) { copied_.push_back(path); }
    bool rebootNeeded() const { return rebootNeeded_; }
    const std::vector<TString>& copied() const { return copied_; }
    const std::vector<TString>& notCopied() const { return notCopied_; }
    ProgressWindow* progress() const { return progress_.get(); }
    void step() {
        if (progress_) progress_->advance();
    }

private:
    // "X:" and a name of the C run time's temporary-name generator.
    bool temporaryName(const TString& destination, TString& out) const;
    void replaceAtReboot(const TString& source, const TString& destination);

    std::unique_ptr<ProgressWindow> progress_;
    std::vector<TString> copied_;
    std::vector<TString> notCopied_;
    TString destination_;
    TString source_ = TEXT(".");
    bool ntFamily_;
    bool rebootNeeded_ = false;
};

// Adds "destination=temporary" to the "[Rename]" section of WinInit.Ini in
// the Windows folder, which Windows 9x carries out at its next start.
bool addWinInitRename(const TString& destination, const TString& temporary);

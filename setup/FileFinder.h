// Finds the files of a folder or a pattern, optionally in every subfolder,
// for the removal of installed files.
#pragma once

#include "TString.h"

#include <vector>

class FileFinder {
public:
    FileFinder() { found_.reserve(1000); }
    virtual ~FileFinder() = default;

    // A directory is searched for "*"; else the path is split at its last
    // "\" into folder and pattern. Directories are never listed; recursive
    // searches go on, depth first, in subfolders not beginning with ".".
    void findFiles(const TString& path, bool recursive);
    // The next path found; false at the end.
    bool nextFile(TString& out);
    const std::vector<TString>& found() const { return found_; }

private:
    void search(const TString& directory, const TString& pattern, bool recursive);

    std::vector<TString> found_;
    std::size_t next_ = 0;
};

/*
 * Gathers the paths of matching files in one list, which nextFile then hands out in order.
 * findFiles settles which folder and pattern are meant, and search adds that folder's matches
 * before it calls itself for the subfolders. Further searches append to the same list and leave
 * the reading position alone, so paths already handed out do not come again.
 */
#include "FileFinder.h"

namespace {


// A search handle: FindFirstFile's failure is INVALID_HANDLE_VALUE.
class ScopedFind {
public:
    explicit ScopedFind(HANDLE h) : h_(h) {}
    ~ScopedFind() {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    ScopedFind(const ScopedFind&) = delete;
    ScopedFind& operator=(const ScopedFind&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

}  // namespace

void FileFinder::findFiles(const TString& path, bool recursive) {
    TString p = path;
    while (p.size() > 1 && p.back() == TEXT('\\')) p.pop_back();
    DWORD attrs = GetFileAttributes(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        search(p, TEXT("*"), recursive);
        return;
    }
    // "C:\app\*.dll" becomes folder "C:\app" and pattern "*.dll"; a path without "\" is looked for
    // in the current folder.
    std::size_t slash = p.rfind(TEXT('\\'));
    if (slash == TString::npos)
        search(TEXT("."), p, recursive);
    else
        search(p.substr(0, slash), p.substr(slash + 1), recursive);
}

void FileFinder::search(const TString& directory, const TString& pattern, bool recursive) {
    WIN32_FIND_DATA data;
    {
        ScopedFind find(FindFirstFile((directory + TEXT("\\") + pattern).c_str(), &data));
        if (find.valid()) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    // Growth by half once the first room is used up.
                    if (found_.size() == found_.capacity()) found_.reserve(found_.capacity() * 3 / 2);
                    found_.push_back(directory + TEXT("\\") + data.cFileName);
                }
            } while (FindNextFile(find.get(), &data));
        }
    }
    if (!recursive) return;
    // A second pass over "*" is needed because a pattern such as "*.dll" would seldom match the
    // subfolders' names.
    ScopedFind dirs(FindFirstFile((directory + TEXT("\\*")).c_str(), &data));
    if (!dirs.valid()) return;
    do {
        // The test for "." also keeps out "." and "..", which would make the recursion endless.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName[0] != TEXT('.'))
            search(directory + TEXT("\\") + data.cFileName, pattern, true);
    } while (FindNextFile(dirs.get(), &data));
}

bool FileFinder::nextFile(TString& out) {
    if (next_ >= found_.size()) return false;
    out = found_[next_++];
    return true;
}

// Temporary names of working copies, the marks that keep a running viewer's
// working copies from being taken for a crash's leftovers, and the path
// helpers of the document files.
#pragma once

#include "NamedObjects.h"
#include "TString.h"

// A new file name in the user's application-data folder ("c:\" when that
// folder is unknown or not writable): the source's base name cut at "__tmp"
// (or its extension, or its last "."), "__tmp", a lower-case hexadecimal
// number and the extension. The base is shortened when the whole name would
// not fit MAX_PATH. Empty after 40 tries.
TString makeTempFileName(const TCHAR* source, const TCHAR* extension);
TString makeTempPdfName(const TCHAR* source);
// The part after the last "\" or "/".
TString baseFileName(const TString& path);
// The part up to and including the last "\" or "/" (empty when none).
TString folderOf(const TString& path);

// Paths compared as the file system compares them: without regard to case,
// "/" the same as "\".
bool samePath(const TString& a, const TString& b);
// Ends with `tail`, compared without regard to case.
bool endsWithNoCase(const TString& text, const TString& tail);
// A name that can only name a file in the folder it is given for: not
// empty, no folder separator or drive, no wildcard or other character that
// names cannot hold, not made only of dots.
bool isPlainFileName(const TString& name);
// The PDF library's text of a failure on `path` without that path, for a
// message that names it already: "unable to load file: P (why)" becomes
// "unable to load file (why)", "could not write P: why" "could not write:
// why". A text that does not name the path is returned as it is.
TString withoutPath(const TString& text, const TString& path);

// The mark a viewer holds on each working copy it made, for as long as the
// copy exists: a named mutex per file name, gone with the process.
class WorkingCopyMark {
public:
    WorkingCopyMark() = default;
    // Takes the mark of the file (releasing any held one); false when the
    // mutex cannot be made.
    bool take(const TString& path);
    void release();
    bool held() const { return mutex_.handle() != nullptr; }

    static TString nameFor(const TString& path);

private:
    NamedMutex mutex_;
};

// A name of the form makeTempFileName gives: base, "__tmp", one to eight
// lower-case hexadecimal digits, and an extension or none.
bool isTempFileName(const TString& fileName);
// Deletes the working copies left in the application-data folder by viewers
// that ended without removing them (a crash): files of the temporary form
// whose mark no running viewer holds. The number deleted.
int removeLeftoverWorkingCopies();

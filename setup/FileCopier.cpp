/*
 * Copies files into a destination directory and, when one is in use there, arranges for the new
 * copy to take over by a rename, now or at the next restart. copyFile tries a plain copy first; on
 * the NT family it then moves the old file aside, otherwise it hands over to replaceAtReboot.
 * Destinations collect in copied_, which writeList saves to a list file. For a removal, readList
 * fills copied_ from that file and deleteListed works through it, so the list must be read before
 * the deletion. Failed copies are thrown as FileCopyError.
 */
#include "FileCopier.h"

#include "Errors.h"
#include "OsVersion.h"
#include "SetupMessages.h"
#include "SetupRules.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

const TCHAR kListFile[] = TEXT("uninstall_copiedFiles");

bool stampOf(const TString& path, FileStamp& out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesEx(path.c_str(), GetFileExInfoStandard, &data)) return false;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined;
    // a high half of 1 and a low one of 0 give 4294967296.
    out.writeTime = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                    data.ftLastWriteTime.dwLowDateTime;
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

TString nameOf(const TString& path) {
    std::size_t slash = path.rfind(TEXT('\\'));
    return slash == TString::npos ? path : path.substr(slash + 1);
}

TString formatted(const TCHAR* format, const TString& a, const TString& b, const TCHAR* c = nullptr) {
    // wsprintf writes at most 1024 characters, so text with long paths is cut off and still fits.
    TCHAR buf[1100];
    wsprintf(buf, format, a.c_str(), b.c_str(), c ? c : TEXT(""));
    return buf;
}

// A missing file reads as empty text, which lets addWinInitRename start a new WinInit.Ini.
std::string readFileText(const TString& path) {
    std::ifstream in(fromTString(path.c_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

FileCopier::FileCopier(const TCHAR* title, int range) : ntFamily_(!isWindows9x()) {
    if (!quietMode()) progress_.reset(new ProgressWindow(title, range));
}

FileCopier::~FileCopier() = default;

bool FileCopier::sourceExists(const TCHAR* name) const {
    return GetFileAttributes((source_ + TEXT("\\") + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileCopier::temporaryName(const TString& destination, TString& out) const {
    char buf[L_tmpnam + 1];
    // The run time's names are rooted ("\s1vk."): on the destination's drive.
    if (!std::tmpnam(buf)) {
        logLine(3, "tempnam failed\n");
        return false;
    }
    // "C:\drivers\a.dll" gives "C:\s1vk.". The destination must start with a drive letter, and the
    // drive must be the same because these renames cannot cross volumes.
    out = destination.substr(0, 2) + toTString(buf);
    return true;
}

void FileCopier::copyFile(const TCHAR* name) {
    step();
    TString source = source_ + TEXT("\\") + name;
    TString destination = destination_;
    if (!destination.empty() && destination.back() != TEXT('\\')) destination += TEXT('\\');
    destination += name;

    FileStamp src, dst;
    if (!stampOf(source, src)) {
        notCopied_.push_back(name);
        throw FileCopyError(formatted(TEXT("File copy error. Source file [%s] does not exist."), source, TString()));
    }
    bool identical = false;
    if (stampOf(destination, dst)) {
        if (destinationIsNewer(src, dst)) {
            TString question = formatted(
                TEXT("The destination file [%s] is newer than the source file [%s]. Overwrite newer file with older one?"),
                destination, source);
            // Quietly the newer file stays: nobody is there to agree to an older one.
            if (askSetupQuestion(question.c_str(), MB_ICONWARNING, IDNO) == IDNO) {
                notCopied_.push_back(name);
                if (quietMode()) logLine(1, "Kept the newer file %s\n", fromTString(destination.c_str()).c_str());
                return;
            }
        }
        // Used only if the copy fails: an identical file in place makes that failure harmless, and
        // the file goes into neither list.
        identical = stampsIdentical(src, dst);
    }

    if (::CopyFile(source.c_str(), destination.c_str(), FALSE)) {
        copied_.push_back(destination);
        return;
    }
    if (identical) return;
    DWORD error = GetLastError();

    TString temp;
    if (ntFamily_) {
        // A file the system holds open can be renamed: the new copy takes its
        // place now, the old one goes at the next restart.
        rebootNeeded_ = true;
        if (!temporaryName(destination, temp))
            throw FileCopyError(formatted(
                TEXT("Error copying file [%s] to [%s]. \r\nReason: Unable to create temporary filename in root dir"),
                source, destination));
        if (MoveFile(destination.c_str(), temp.c_str())) {
            if (::CopyFile(source.c_str(), destination.c_str(), FALSE)) {
                MoveFileEx(temp.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
                copied_.push_back(destination);
                return;
            }
            // Read before the old file is moved back, as that call could replace the error code.
            error = GetLastError();
            // Put the old file back so that nothing is lost.
            MoveFile(temp.c_str(), destination.c_str());
        } else {
            error = GetLastError();
            logLine(3, "Move failed\n");
        }
        notCopied_.push_back(name);
        throw FileCopyError(formatted(TEXT("Error copying file [%s] to [%s]. \r\nReason: %s"), source, destination,
                                      systemErrorText(error)));
    }

    replaceAtReboot(source, destination);
}

// Leaves the new file under a temporary name in the root of the drive and registers its rename for
// the next restart. The destination counts as copied at once, so that the saved list names it.
void FileCopier::replaceAtReboot(const TString& source, const TString& destination) {
    TString temp;
    if (!temporaryName(destination, temp) || !::CopyFile(source.c_str(), temp.c_str(), FALSE)) {
        DWORD error = GetLastError();
        notCopied_.push_back(nameOf(destination));
        throw FileCopyError(formatted(TEXT("Error copying file [%s] to [%s]. \r\nReason: %s"), source, destination,
                                      systemErrorText(error)));
    }
    rebootNeeded_ = true;
    // Windows 9x does not implement MoveFileEx; there the rename goes into WinInit.Ini, which the
    // system works through at startup.
    if (!MoveFileEx(temp.c_str(), destination.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
        addWinInitRename(destination, temp);
    copied_.push_back(destination);
}

bool FileCopier::writeList(const TString& directory) const {
    TString path = directory;
    if (!path.empty() && path.back() != TEXT('\\')) path += TEXT('\\');
    path += kListFile;
    std::vector<std::string> lines;
    // readList puts the list file itself in copied_; it is left out here, whatever the case of its
    // letters.
    for (const TString& p : copied_)
        if (lstrcmpi(p.c_str(), path.c_str()) != 0) lines.push_back(fromTString(p.c_str()));
    std::ofstream out(fromTString(path.c_str()), std::ios::binary | std::ios::trunc);
    out << formatCopiedList(lines);
    return static_cast<bool>(out);
}

bool FileCopier::readList(const TString& directory) {
    TString path = directory;
    if (!path.empty() && path.back() != TEXT('\\')) path += TEXT('\\');
    path += kListFile;
    if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    for (const std::string& line : parseCopiedList(readFileText(path))) copied_.push_back(toTString(line.c_str()));
    // Last, so that deleteListed removes the list after the files it names.
    copied_.push_back(path);
    return true;
}

void FileCopier::deleteListed() {
    // A file that cannot be deleted but still exists is renamed, which frees its name: a.dll
    // becomes a.dll.delme. One that is already gone is passed over.
    for (const TString& path : copied_) {
        if (!DeleteFile(path.c_str()) && GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            MoveFile(path.c_str(), (path + TEXT(".delme")).c_str());
        step();
    }
    copied_.clear();
    rebootNeeded_ = false;
}

bool addWinInitRename(const TString& destination, const TString& temporary) {
    TCHAR windows[MAX_PATH];
    UINT n = GetWindowsDirectory(windows, MAX_PATH);
    // The call returns 0 on failure and the size needed when the buffer is too small.
    if (n == 0 || n >= MAX_PATH) return false;
    TString path = TString(windows) + TEXT("\\WinInit.Ini");
    std::string text = addRenameLine(readFileText(path), fromTString(destination.c_str()),
                                     fromTString(temporary.c_str()));
    std::ofstream out(fromTString(path.c_str()), std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

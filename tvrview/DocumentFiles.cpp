// The document files of the viewer: the working copy of a user's file, open,
// save, save as, rename, and the temporary names.
#include "DocumentFiles.h"

#include "App.h"
#include "AskPass.h"
#include "DebugOutput.h"
#include "Errors.h"
#include "InterProcessComms.h"
#include "PdfBridge.h"
#include "PdfSecurityHandler.h"
#include "ProgramDirectory.h"
#include "resource.h"

#include <commdlg.h>

#include <cstdlib>
#include <ctime>
#include <vector>

using namespace qm::pdf;

namespace {

// Keeps each shown document as a working copy under a temporary name, so that the user's own file
// is written only by a save. openDocument loads the user's file into a separate AppPdf, writes the
// copy, and only then replaces document_, protection_, workingFile and the mark. save later either
// writes from memory or copies the working file's bytes, depending on the edited and modified
// flags and the security in force. The loads, saves, rename and delete first offer themselves to
// handOver and return at once when it took the call. A named mutex per copy tells
// removeLeftoverWorkingCopies which temporary files still have an owner.
const TCHAR kTempMarker[] = TEXT("__tmp");

bool isFolder(const TString& path) {
    DWORD attributes = GetFileAttributes(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_READONLY);
}

TString appDataFolder() {
    // Zeroed first, as the call's result is not looked at: a buffer left untouched reads as an
    // empty folder and leads to the fallback.
    TCHAR appData[MAX_PATH] = {};
    getAppDataFolder(appData);
    TString folder = appData;
    // removeLeftoverWorkingCopies recognises this fallback by the same text, so the two must
    // change together.
    if (folder.empty() || !isFolder(folder)) folder = TEXT("c:\\");
    // Callers append file names directly and rely on the closing separator.
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

// The common form behind samePath and the mark names. It evens out only case and slashes: a
// relative path or one with ".." stays different from the full path of the same file.
TString upperPath(const TString& path) {
    TString s = path;
    for (auto& c : s)
        if (c == '/') c = '\\';
    if (!s.empty()) CharUpperBuff(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

void seedOnce() {
    static bool seeded = false;
    if (!seeded) {
        // The process id sets apart two viewers that start within the same tick.
        std::srand(GetTickCount() ^ GetCurrentProcessId());
        seeded = true;
    }
}

// 64-bit FNV-1a of the text's code units, as hexadecimal.
TString hashText(const TString& text) {
    unsigned long long h = 1469598103934665603ULL;
    for (TCHAR c : text) {
        h ^= static_cast<unsigned long long>(static_cast<unsigned>(c) & 0xFFFF);
        h *= 1099511628211ULL;
    }
    TCHAR out[20];
    // Each half is padded to eight digits, so the text has 16 characters; without the padding two
    // different hashes could read the same.
    wsprintf(out, TEXT("%08lx%08lx"), static_cast<unsigned long>(h >> 32), static_cast<unsigned long>(h & 0xFFFFFFFF));
    return out;
}

std::u16string u16(const TString& s) { return toU16(s); }

// The system's text of an error code without its closing line break.
TString systemText(DWORD code) {
    TString text = systemErrorText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// A password no one can guess, for what no one is to be given: the
// protected working copy's owner password when the document's is not known.
TString randomPassword() {
    unsigned char id[16];
    makeFileId(static_cast<int>(GetTickCount()), static_cast<int>(GetCurrentProcessId()), id);
    TString out;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : id) {
        out += static_cast<TCHAR>(digits[b >> 4]);
        out += static_cast<TCHAR>(digits[b & 15]);
    }
    return out;
}

// The copy goes beside the target and takes its place only once whole: a
// failed copy leaves the old file as it was.
bool copyReplacing(const TString& from, const TString& to) {
    seedOnce();
    TCHAR suffix[24];
    // Gives a suffix such as ".1a2b0c3d.part", 14 characters, so a target of 259 characters makes
    // a part name of 273. That is past MAX_PATH, which is why the paths below go through
    // extendedLengthPath.
    wsprintf(suffix, TEXT(".%04x%04x.part"), std::rand() & 0xFFFF, GetTickCount() & 0xFFFF);
    TString part = extendedLengthPath(to + suffix);
    // TRUE makes the copy fail when the part file exists already, so another file of that name is
    // not overwritten.
    if (!CopyFile(extendedLengthPath(from).c_str(), part.c_str(), TRUE)) return false;
    if (MoveFileEx(part.c_str(), extendedLengthPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Kept across DeleteFile, which may set a code of its own, so that the caller sees why the
    // move failed.
    DWORD code = GetLastError();
    DeleteFile(part.c_str());
    SetLastError(code);
    return false;
}

}  // namespace

// --- names ------------------------------------------------------------------

TString baseFileName(const TString& path) {
    size_t cut = path.find_last_of(TEXT("\\/"));
    return cut == TString::npos ? path : path.substr(cut + 1);
}

TString folderOf(const TString& path) {
    size_t cut = path.find_last_of(TEXT("\\/"));
    return cut == TString::npos ? TString() : path.substr(0, cut + 1);
}

bool samePath(const TString& a, const TString& b) { return upperPath(a) == upperPath(b); }

bool endsWithNoCase(const TString& text, const TString& tail) {
    // The size is tested first because the subtraction would wrap for a text shorter than the
    // tail. An empty tail matches every text.
    return text.size() >= tail.size() && samePath(text.substr(text.size() - tail.size()), tail);
}

bool isPlainFileName(const TString& name) {
    if (name.empty() || name.size() >= MAX_PATH) return false;
    // Turns down "." and "..", which name folders, while "..hidden.pdf" passes because it has
    // other characters as well.
    bool onlyDots = true;
    for (TCHAR c : name) {
        if (c < 32) return false;
        for (const TCHAR* bad = TEXT("\\/:*?\"<>|"); *bad; ++bad)
            if (c == *bad) return false;
        if (c != '.') onlyDots = false;
    }
    return !onlyDots;
}

TString withoutPath(const TString& text, const TString& path) {
    if (path.empty()) return text;
    // The path as a whole, not the start of a longer name ("x.pdf.tmp").
    auto ends = [](TCHAR c) { return c == ' ' || c == ':' || c == ')' || c == ',' || c == '\r' || c == '\n'; };
    size_t at = text.find(path);
    // A hit at the very end of the text counts as whole too, as the size test stops the loop
    // there. Otherwise the search goes on one character later.
    while (at != TString::npos && at + path.size() < text.size() && !ends(text[at + path.size()]))
        at = text.find(path, at + 1);
    if (at == TString::npos) return text;
    size_t from = at;
    // What stands before the path goes with it and what follows stays, so one separator is left.
    // In "could not write P: why" only the space before P goes, and the ": " after it remains.
    if (from >= 2 && text.compare(from - 2, 2, TEXT(": ")) == 0) from -= 2;
    else if (from >= 1 && text[from - 1] == ' ') from -= 1;
    return text.substr(0, from) + text.substr(at + path.size());
}

TString makeTempFileName(const TCHAR* source, const TCHAR* extension) {
    TString folder = appDataFolder();
    TString base = baseFileName(source ? source : TEXT(""));
    TString ext = extension ? extension : TEXT("");
    // Cutting at the marker first keeps a copy of a copy from growing: "report__tmp1a2b.pdf" gives
    // "report", not a name with two markers.
    size_t cut = base.find(kTempMarker);
    // This search minds case: "REPORT.PDF" does not contain ".pdf" and is cut at its last dot
    // instead, with the same result. "scan.pdf.bak" is cut here, to "scan".
    if (cut == TString::npos && !ext.empty()) cut = base.find(ext);
    if (cut == TString::npos) cut = base.rfind('.');
    if (cut != TString::npos) base.resize(cut);
    // A long file name still makes a working copy: the base gives way.
    const size_t fixed = folder.size() + 5 + 8 + ext.size();
    if (fixed + base.size() > MAX_PATH - 1) base.resize(fixed < MAX_PATH - 1 ? MAX_PATH - 1 - fixed : 0);

    seedOnce();
    for (int attempt = 0; attempt < 40; ++attempt) {
        unsigned number = static_cast<unsigned>(static_cast<unsigned long long>(GetTickCount()) +
                                                static_cast<unsigned>(std::time(nullptr)) +
                                                static_cast<unsigned>(std::rand() % 32768));
        TCHAR hex[16];
        wsprintf(hex, TEXT("%x"), number);
        TString name = folder + base + kTempMarker + hex + ext;
        if (GetFileAttributes(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // Created exclusively, so that two viewers cannot pick the same name.
            HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                // The file served only to prove that the name can be created. The caller gets a
                // name with no file behind it and creates the file itself.
                DeleteFile(name.c_str());
                return name;
            }
        }
        // Lets the tick count move on and puts two viewers that met on one name out of step. Forty
        // waits of at most 49 ms stay below two seconds.
        Sleep(static_cast<DWORD>(std::rand() % 50));
    }
    return TString();
}

TString makeTempPdfName(const TCHAR* source) { return makeTempFileName(source, TEXT(".pdf")); }

// --- marks and leftovers ----------------------------------------------------------

TString WorkingCopyMark::nameFor(const TString& path) {
    // The path is hashed because a mutex name may not hold backslashes freely and is limited in
    // length. Upper-casing first gives the same mark for each spelling that samePath takes as
    // equal.
    return InterProcessComms::makeBaseName((TEXT("tvrviewWorkingCopy_") + hashText(upperPath(path))).c_str());
}

bool WorkingCopyMark::take(const TString& path) {
    // The old mark goes before the new one is tried, so after a failure no mark is held.
    release();
    mutex_.setName(nameFor(path).c_str());
    if (mutex_.create(false)) return true;
    mutex_.close();
    return false;
}

void WorkingCopyMark::release() { mutex_.close(); }

bool isTempFileName(const TString& fileName) {
    // The last marker counts, since the base itself may contain the same text.
    size_t at = fileName.rfind(kTempMarker);
    if (at == TString::npos) return false;
    // 5 is the length of kTempMarker. Only lower-case digits are taken because makeTempFileName
    // writes the number with "%x".
    size_t p = at + 5, digits = 0;
    while (p < fileName.size() && ((fileName[p] >= '0' && fileName[p] <= '9') || (fileName[p] >= 'a' && fileName[p] <= 'f'))) {
        ++p;
        ++digits;
    }
    if (digits < 1 || digits > 8) return false;
    if (p == fileName.size()) return true;
    // One extension of at least one character: "a__tmp1f.pdf" passes, "a__tmp1." and
    // "a__tmp1.pdf.part" do not.
    return fileName[p] == '.' && p + 1 < fileName.size() && fileName.find('.', p + 1) == TString::npos;
}

int removeLeftoverWorkingCopies() {
    TString folder = appDataFolder();
    // Only the suite's own folder: "c:\" holds other programs' files.
    if (samePath(folder, TEXT("c:\\"))) return 0;
    WIN32_FIND_DATA found;
    HANDLE search = FindFirstFile((folder + TEXT("*__tmp*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    // Collected first and deleted after FindClose, so the folder does not change while it is being
    // listed.
    std::vector<TString> leftovers;
    do {
        // In a do loop, continue goes to the condition, so FindNextFile still moves on to the next
        // entry.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        TString path = folder + found.cFileName;
        // The search pattern is only a coarse filter; this checks the exact form. openDocument
        // takes the mark before it creates the file, so a copy still being written is spared as
        // well.
        if (isTempFileName(found.cFileName) && !NamedMutex::exists(WorkingCopyMark::nameFor(path).c_str()))
            leftovers.push_back(path);
    } while (FindNextFile(search, &found));
    FindClose(search);
    int removed = 0;
    for (const TString& path : leftovers) {
        // A file that cannot be deleted, for instance because it is open elsewhere, is passed over
        // and not counted.
        if (!DeleteFile(path.c_str())) continue;
        ++removed;
        debugOut(("tvrview: removed the leftover working copy " + fromTString(path.c_str(), CP_UTF8) + "\n").c_str());
    }
    return removed;
}

// --- the App's document files ------------------------------------------------------

AppPdf::~AppPdf() = default;

TString App::getSuggestedName() const { return baseFileName(openedFromPath.empty() ? workingFile : openedFromPath); }

void App::setLastDir(const TString& path) {
    size_t cut = path.find_last_of(TEXT("\\/"));
    // "C:\docs\out.pdf" is kept as "C:\docs". A path without a separator, or with only a leading
    // one, is stored whole, as cutting "\x.pdf" would leave nothing.
    setStringOption(TEXT("LastDir"), cut == TString::npos || cut == 0 ? path.c_str() : path.substr(0, cut).c_str());
}

void App::getLastDir(TCHAR* buffer, int size) {
    if (!buffer || size <= 0) return;
    TString last = getStringOption(TEXT("LastDir"), TEXT(""));
    // A folder that does not fit together with its closing zero is not cut short, as that would
    // name a different folder; the documents folder is given instead.
    if (!last.empty() && static_cast<int>(last.size()) < size) {
        lstrcpyn(buffer, last.c_str(), size);
        return;
    }
    getDocumentsFolder(buffer, size);
}

bool App::loadDocument(AppPdf& target, const TString& path, bool reload) {
    bool result = false;
    // The pattern of the methods below: the lambda calls the method again, and handOver returns
    // true once it has run it on the document's thread. The result is captured by reference, so
    // the lambda has to be finished by the time handOver returns.
    auto work = [&] { result = loadDocument(target, path, reload); };
    if (handOver(work)) return result;
    // Remembered passwords belong to one document.
    if (!reload) passwordPrompt->reset();
    // The system's calls take no longer path.
    bool opened = path.size() < MAX_PATH && target.open(u16(path).c_str(), passwordPrompt);
    // A refused password gets no box here: the user has just answered or cancelled the prompt.
    if (!opened && !target.passwordRefused()) {
        TString detail = path;
        if (path.size() >= MAX_PATH) detail += TEXT(" ") + systemText(ERROR_FILENAME_EXCED_RANGE);
        else if (!target.lastError().empty()) detail += TEXT(" ") + withoutPath(fromU16(target.lastError()), path);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
        showMessage(nullptr, IDS_FILE_NOT_OPENED, IDS_FILE_OPEN_ERROR, MB_ICONHAND, detail.c_str());
    }
    // The App's own document loaded anew (not the same one reloaded): its
    // working file is the file itself, protected as the file is.
    if (opened && &target == document_.get() && !reload) {
        workingFileIsCopy_ = false;
        workingCopyMark_.release();
        protection_ = protectionFor(target);
    }
    return opened;
}

// Has to run while the document still carries its encryption, before writeProtectedCopy removes
// it. An unencrypted or signed document gets the default value, and openDocument then copies its
// bytes.
App::WorkingCopyProtection App::protectionFor(AppPdf& doc) {
    WorkingCopyProtection p;
    PdfSecurityHandler* handler = doc.isEncrypted() ? doc.securityHandler() : nullptr;
    // A signed document keeps its own bytes and so its own encryption.
    if (!handler || doc.isSigned()) return p;
    // Not readable without the password the user gave: the copy keeps the
    // document's user password, permissions and key length.
    p.on = true;
    p.userPassword = fromU16(handler->getUserPassword());
    // The choice is made once per load. openDocument and loadDocument keep it in protection_, so
    // each saveTemp writes the copy with the same owner password.
    p.ownerPassword = passwordPrompt->ownerKnown ? passwordPrompt->ownerPassword : randomPassword();
    p.permissions = handler->permissions;
    p.keyLength = handler->keyLength;
    return p;
}

// Writes the document under a handler built from the protection alone. Afterwards isEncrypted no
// longer tells that the document was protected, so later code has to ask protection_.on.
bool App::writeProtectedCopy(AppPdf& doc, const TString& file, const WorkingCopyProtection& protection) {
    PdfSecurityHandler handler;
    handler.setup(u16(protection.userPassword).c_str(), u16(protection.ownerPassword).c_str(), protection.permissions,
                  protection.keyLength);
    bool saved = doc.save(u16(file).c_str(), &handler, false);
    // Success or not, the writer gave the document the copy's /Encrypt in memory.
    doc.removeEncryption();
    if (!saved) {
        // The reason is the library's own text, so a system code left by an earlier call is
        // cleared.
        SetLastError(0);
        reportError(TEXT("could not save temp file %s"), fromU16(doc.lastError()).c_str());
    }
    return saved;
}

bool App::openDocument(const TString& path) {
    bool result = false;
    auto work = [&] { result = openDocument(path); };
    if (handOver(work)) return result;

    // Each document gets a working copy of its own: the shown one stays
    // whole until the new one is open and copied.
    TString working = makeTempPdfName(path.c_str());
    if (working.empty()) {
        showLastErrorBox(TEXT("Could not create temporary file."), path.c_str());
        return false;
    }
    WorkingCopyMark mark;
    // Taken before the file exists, so no other viewer sees the copy without a mark. It is
    // released on every return, after workingCopyMark_ has taken the same name on success.
    mark.take(working);
    std::unique_ptr<AppPdf> doc(new AppPdf);
    if (!loadDocument(*doc, path)) return false;

    WorkingCopyProtection protection = protectionFor(*doc);
    // Without protection the copy is byte for byte, which keeps a signature valid and lets save
    // hand out the original bytes while nothing has changed.
    if (!protection.on) {
        if (!CopyFile(path.c_str(), working.c_str(), FALSE)) {
            showLastErrorBox(TEXT("Unable to copy to temp file"), working.c_str());
            DeleteFile(working.c_str());
            return false;
        }
    } else if (!writeProtectedCopy(*doc, working, protection)) {
        DeleteFile(working.c_str());
        return false;
    }
    // protection.on is asked as well because writeProtectedCopy has already removed the
    // encryption. The pointer outlives the swap below: the AppPdf itself does not move, only its
    // owner changes.
    PdfSecurityHandler* handler = doc->isEncrypted() || protection.on ? doc->securityHandler() : nullptr;

    // The new document takes the place of the old one.
    if (workingFileIsCopy_ && !workingFile.empty() && !samePath(workingFile, working)) DeleteFile(workingFile.c_str());
    document_.swap(doc);
    protection_ = protection;
    workingFile = working;
    workingFileIsCopy_ = true;
    workingCopyMark_.take(working);
    security.takeFromDocument(handler);
    // An owner password given at the prompt stays the saved file's.
    if (handler && passwordPrompt->ownerKnown) security.ownerPassword = passwordPrompt->ownerPassword;
    modified = false;
    edited = false;
    openedFromPath = path;
    documentName = baseFileName(path);
    return true;
}

bool App::saveTemp() {
    bool result = false;
    auto work = [&] { result = saveTemp(); };
    if (handOver(work)) return result;
    if (!document_->document()) return false;
    // A protected copy is written again under the same protection. Otherwise save runs with
    // keepSecurity, which asks for no owner password and adds no new encryption.
    if (protection_.on) {
        if (!writeProtectedCopy(*document_, workingFile, protection_)) return false;
    } else if (!save(workingFile.c_str(), true)) {
        return false;
    }
    // edited stands for changes the working file lacks, modified for changes the user's file
    // lacks. Only the first is settled here.
    edited = false;
    return true;
}

bool App::save(const TCHAR* path, bool keepSecurity) {
    bool result = false;
    auto work = [&] { result = save(path, keepSecurity); };
    if (handOver(work)) return result;
    AppPdf& doc = *document_;
    if (!doc.document()) return false;
    // A null or empty path means the working file.
    TString target = path && *path ? path : workingFile;
    if (target.empty()) return false;
    if (target.size() >= MAX_PATH) {
        SetLastError(0);
        reportFileError(IDS_ERROR_SAVING_FILE, target.c_str(), systemText(ERROR_FILENAME_EXCED_RANGE).c_str());
        return false;
    }
    // Written with its own handler and finished here, so the security settings are not applied:
    // new encryption would change the signed bytes.
    if (doc.isEncrypted() && doc.isSigned()) {
        if (!doc.save(u16(target).c_str(), doc.securityHandler(), true)) {
            SetLastError(0);
            reportFileError(IDS_ERROR_SAVING_FILE, target.c_str(), fromU16(doc.lastError()).c_str());
            return false;
        }
        return true;
    }

    std::unique_ptr<PdfSecurityHandler> fresh;
    PdfSecurityHandler* own = doc.securityHandler();
    if (security.enabled && !keepSecurity) {
        if (security.fromDocument && own && own->hasOwnerPassword() && !passwordPrompt->ownerKnown) {
            // Giving up at the prompt ends the save without a further message and before anything
            // is written.
            if (!passwordPrompt->askPassword(*own)) return false;
        }
        // Built after the question, so that it takes the passwords as they stand once the prompt
        // is done.
        fresh.reset(new PdfSecurityHandler);
        fresh->setup(u16(security.userPassword).c_str(), u16(security.ownerPassword).c_str(), security.permissions,
                     security.keyLength, own ? own->fileId : nullptr);
    }
    // The working file's bytes are the document only while nothing differs:
    // no edit, no new security, no encryption to drop, not the protected copy.
    bool rewrite = modified || edited || (!doc.isSigned() && (fresh || doc.isEncrypted() || protection_.on));
    if (rewrite) {
        bool saved = doc.save(u16(target).c_str(), fresh.get(), true);
        // The file is encrypted, the document in memory stays in the clear.
        if (fresh) doc.removeEncryption();
        if (!saved) {
            SetLastError(0);
            reportFileError(IDS_ERROR_SAVING_FILE, target.c_str(), fromU16(doc.lastError()).c_str());
            return false;
        }
    } else if (!samePath(target, workingFile)) {
        if (!copyReplacing(workingFile, target)) {
            showLastErrorBox(TEXT("Unable to save file"), target.c_str());
            return false;
        }
    }
    return true;
}

bool App::saveAs(HWND owner) {
    bool result = false;
    auto work = [&] { result = saveAs(owner); };
    if (handOver(work)) return result;
    TString ext = defaultExtension.size() > 1 ? defaultExtension.substr(1) : TString(TEXT("pdf"));
    if (!ext.empty()) CharUpperBuff(&ext[0], static_cast<DWORD>(ext.size()));
    // "PDF Files", "*.PDF", each ended by a zero, and a zero after both.
    TString filter = ext + TEXT(" Files");
    filter += TCHAR(0);
    filter += TEXT("*.") + ext;
    filter += TCHAR(0);
    filter += TCHAR(0);
    TCHAR file[MAX_PATH] = {};
    lstrcpyn(file, getSuggestedName().c_str(), MAX_PATH - 1);
    TCHAR folder[MAX_PATH] = {};
    getLastDir(folder, MAX_PATH);
    OPENFILENAME ofn = {};
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = folder;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_SHAREAWARE | OFN_EXPLORER |
                OFN_ENABLESIZING;
    // Cancel and a dialog that fails both end here, with no message and with LastDir unchanged.
    if (!GetSaveFileName(&ofn)) return false;
    return saveAsPath(owner, file);
}

bool App::saveAsPath(HWND owner, TString chosen) {
    bool result = false;
    auto work = [&] { result = saveAsPath(owner, chosen); };
    if (handOver(work)) return result;
    setLastDir(chosen);
    // Added before the comparison below, so that the working file's name typed without its
    // extension is recognised too.
    if (!endsWithNoCase(chosen, defaultExtension)) chosen += defaultExtension;
    if (samePath(chosen, workingFile)) {
        showMessage(owner, IDS_NOT_OVER_WORKING_FILE, IDS_ERROR, MB_ICONHAND);
        return false;
    }
    if (!save(chosen.c_str(), false)) return false;
    openedFromPath = chosen;
    documentName = baseFileName(chosen);
    if (owner) setWindowTitle(owner);
    // edited is left alone: the chosen file has the changes now, but the working file may still
    // lack them.
    modified = false;
    return true;
}

void App::saveToOpenedPath() {
    auto work = [&] { saveToOpenedPath(); };
    if (handOver(work)) return;
    if (workingFile.empty()) return;
    // When this fails, edited keeps its value, so changes the working file lacks still make the
    // save below write from memory.
    saveTemp();
    if (!openedFromPath.empty() && save(openedFromPath.c_str(), false)) modified = false;
}

bool App::renameCurrentFile(const TString& newName) {
    bool result = false;
    auto work = [&] { result = renameCurrentFile(newName); };
    if (handOver(work)) return result;
    TString folder = folderOf(workingFile);
    TString target = folder + newName;
    auto refuse = [&](DWORD code, const TString& tried) {
        SetLastError(code);
        reportError(TEXT("Error renaming filename from [%s] to [%s]"), workingFile.c_str(), tried.c_str());
        return false;
    };
    if (workingFile.empty()) return refuse(ERROR_FILE_NOT_FOUND, target);
    // A name only: the file stays in its folder, whatever the document says.
    if (!isPlainFileName(newName)) return refuse(ERROR_INVALID_NAME, target);
    // An exact comparison, unlike samePath, so that a mere change of case goes on to the move.
    if (target == workingFile) {
        documentName = newName;
        return true;
    }
    // A file of that name is never replaced: the next free "name.N.ext" is
    // taken instead, and a failed move leaves the working file as it was.
    TString stem = newName, ext;
    size_t dot = newName.rfind('.');
    // A name whose only dot comes first is all stem, so ".pdf" would be followed by ".pdf.1".
    if (dot != TString::npos && dot > 0) {
        stem = newName.substr(0, dot);
        ext = newName.substr(dot);
    }
    TString tried = target;
    for (int n = 1;; ++n) {
        // Tested on each round because the counter makes the name longer.
        if (tried.size() >= MAX_PATH) return refuse(ERROR_FILENAME_EXCED_RANGE, tried);
        // Only a change of case may move onto the working file itself.
        DWORD flags = samePath(tried, workingFile) ? MOVEFILE_REPLACE_EXISTING : 0;
        if (MoveFileEx(workingFile.c_str(), tried.c_str(), flags)) break;
        DWORD code = GetLastError();
        // Only a taken name leads to another try. The first round tries the name as given and
        // round n tries number n - 1, so ".999" is the last one before the refusal.
        if ((code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) || n > 999) return refuse(code, tried);
        tried = folder + stem + TEXT(".") + decimalText<TCHAR>(n) + ext;
    }
    // The mark is named after the path, so a moved copy needs a new one. A file loaded in place
    // carries none.
    if (workingFileIsCopy_) workingCopyMark_.take(tried);
    documentName = baseFileName(tried);
    workingFile = tried;
    return true;
}

void App::deleteWorkingFile() {
    auto work = [&] { deleteWorkingFile(); };
    if (handOver(work)) return;
    // Deletes the file whether or not it is a copy, and a file loaded in place is the user's own,
    // so callers have to check workingFileIsCopy first. The mark goes last: a copy that could not
    // be deleted then counts as a leftover for a later removeLeftoverWorkingCopies.
    if (!workingFile.empty()) DeleteFile(workingFile.c_str());
    workingCopyMark_.release();
}

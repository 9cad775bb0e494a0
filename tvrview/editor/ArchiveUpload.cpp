/*
 * Two commands send the shown document to outside archive software. archiveDocument loads the
 * client's DLL, settles on a file with archiveDocumentPath, has runPdfToText write the text file
 * beside it and then sends the document's path within a start, send, end session. handToVaultry
 * creates a COM object first, saves the document into the last used folder and passes it that
 * path. Both draw on the shared App state, where openedFromPath takes precedence over workingFile.
 */
#include "ArchiveUpload.h"

#include "App.h"
#include "CommandLine.h"
#include "DispatchCall.h"
#include "Handles.h"
#include "ProgramDirectory.h"
#include "RunProgram.h"
#include "UrlDialog.h"
#include "Vaultry.h"
#include "WebFrame.h"
#include "resource.h"

namespace {

// Narrow text in the system's code page, at most 259 bytes.
std::string ansi(const TString& text) {
    std::string out = fromTString(text.c_str(), CP_ACP);
    if (out.size() > 259) out.resize(259);
    return out;
}

struct ModuleCloser {
    static void close(HMODULE m) { FreeLibrary(m); }
};
using ScopedModule = ScopedOwner<HMODULE, ModuleCloser>;

// GetProcAddress matches by name alone, so these signatures and the calling convention must agree
// with what the DLL exports.
typedef void*(WINAPI* SessionStartProc)(const char* name, int flags);
typedef int(WINAPI* SessionSendProc)(void* session, const char* path);
typedef int(WINAPI* SessionEndProc)(void* session);

// Keeps the trailing separator: "C:\out\a.pdf" gives "C:\out\", while namePart gives "a.pdf". A
// path without a separator gives an empty folder here and comes back whole from namePart.
TString folderPart(const TString& path) {
    size_t cut = path.find_last_of(TEXT("\\/"));
    return cut == TString::npos ? TString() : path.substr(0, cut + 1);
}

TString namePart(const TString& path) {
    size_t cut = path.find_last_of(TEXT("\\/"));
    return cut == TString::npos ? path : path.substr(cut + 1);
}

}  // namespace

TString archiveDocumentPath(bool* saved) {
    App& a = app();
    if (saved) *saved = false;
    // A document opened from a path is used where it lies, with no new save, so `saved` stays
    // false.
    if (!a.openedFromPath.empty()) return a.openedFromPath;
    if (a.workingFile.empty()) return TString();
    TCHAR folder[MAX_PATH] = {};
    a.getLastDir(folder, MAX_PATH);
    TString path = TString(folder) + TEXT("\\") + a.getSuggestedName();
    if (!a.save(path.c_str(), false)) return TString();
    if (saved) *saved = true;
    return path;
}

bool runPdfToText(const TString& directory, const TString& pdfPath, const TString& textPath) {
    TString program = TEXT("pdftotext.exe");
    if (!directory.empty())
        program = directory + (directory.back() == '\\' ? TEXT("") : TEXT("\\")) + program;
    // The file names only: the program runs in the document's folder.
    TString line = TEXT("\"") + program + TEXT("\" \"") + namePart(pdfPath) + TEXT("\" \"") + namePart(textPath) +
                   TEXT("\"");
    TString folder = folderPart(pdfPath);
    PROCESS_INFORMATION info = {};
    // An empty folder is passed as null rather than as an empty string.
    if (!startProcess(line.c_str(), folder.empty() ? nullptr : folder.c_str(), true, SW_HIDE, info)) {
        app().showMessage(nullptr, 3, 3, MB_ICONSTOP);
        return false;
    }
    ScopedHandle process(info.hProcess), thread(info.hThread);
    // Blocks the calling thread without a time limit, since the session must not start before the
    // text file has been written.
    WaitForSingleObject(process.get(), INFINITE);
    return true;
}

HMODULE loadArchiveModule() {
    TCHAR path[MAX_PATH] = {};
    if (!getProgramFilePath(path, MAX_PATH, TEXT("tvrmans.dll"))) return nullptr;
    return LoadLibrary(path);
}

void archiveDocument(HWND owner) {
    App& a = app();
    if (a.workingFile.empty()) return;
    ScopedModule module(loadArchiveModule());
    if (!module) {
        MessageBox(owner, loadResourceString(11).c_str(), loadResourceString(12).c_str(), MB_OK);
        return;
    }
    // All three entry points are looked up before anything is saved or converted, so a DLL lacking
    // one of them leaves no new files behind.
    auto start = reinterpret_cast<SessionStartProc>(reinterpret_cast<void*>(GetProcAddress(module.get(), "SessionStart")));
    if (!start) return a.reportError(TEXT("getprocaddress SessionStart failed"));
    auto send = reinterpret_cast<SessionSendProc>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "SessionSendToServer")));
    if (!send) return a.reportError(TEXT("getprocaddress SessionSendToServer failed"));
    auto end = reinterpret_cast<SessionEndProc>(reinterpret_cast<void*>(GetProcAddress(module.get(), "SessionEnd")));
    if (!end) return a.reportError(TEXT("getprocaddress SessionEnd failed"));
    bool saved = false;
    TString path = archiveDocumentPath(&saved);
    if (path.empty()) return;
    // The suffix is added to the full name: "a.pdf" gets its text in "a.pdf.key" in the same
    // folder.
    TString text = path + TEXT(".key");
    if (!runPdfToText(a.archiveClientDirectory, path, text)) return;
    std::string name = ansi(a.documentName);
    void* session = start(name.c_str(), 0);
    if (!session) return;
    std::string file = ansi(path);
    send(session, file.c_str());
    // The session is ended before `module` goes out of scope, because its code must still be
    // loaded for this call.
    end(session);
}

const char kGermanEditionDomain[] = "quiremill.de";

void handToVaultry() {
    App& a = app();
    ScopedComPtr<IVaultryArchive> vaultry;
    HRESULT hr = CoCreateInstance(kVaultryClassId, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                  kVaultryInterfaceId, vaultry.putVoid());
    if (FAILED(hr) || !vaultry) {
        // The link is tested before LANG, so a German edition link gets its own page even when
        // LANG is "DE".
        if (cmdline::containsNoCase(a.getStringOption(TEXT("clickLink"), TEXT("")).c_str(), kGermanEditionDomain))
            showHtmlResourceDialog(IDR_VAULTRY_EDITION_DE, a.driverVersion, 700, 650);
        else if (lstrcmpi(a.getStringOption(TEXT("LANG"), TEXT("")).c_str(), TEXT("DE")) == 0)
            showHtmlResourceDialog(IDR_VAULTRY_INFO_DE, a.driverVersion, 600, 610);
        else
            showHtmlResourceDialog(IDR_VAULTRY_INFO, a.driverVersion, 600, 610);
        return;
    }
    // Nothing shown, nothing to hand over.
    TString source = !a.openedFromPath.empty() ? a.openedFromPath : a.workingFile;
    if (source.empty()) return;
    TCHAR folder[MAX_PATH] = {};
    a.getLastDir(folder, MAX_PATH);
    TString path = TString(folder) + TEXT("\\") + fileNamePart(source);
    // Unlike archiveDocumentPath, this saves a copy into the last used folder even when the
    // document was opened from a path; only the file name is taken from the source.
    if (!a.save(path.c_str(), false)) return;
    // The variant owns the BSTR and has to outlive the call that borrows it.
    Variant text = Variant::fromWide(path.c_str());
    vaultry->ArchiveDocument(V_BSTR(text.get()));
}

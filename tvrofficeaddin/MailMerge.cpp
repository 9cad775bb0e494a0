// The Word mail merge: one document per data record generated on Word's
// user-interface thread, the records in MergeInfo.xml, and a worker with its
// own Word that prints each document to its own PDF, waiting for the
// hand-off's event "FinishPrintEv", while the viewer's automation object
// shows the progress and finally sends the results.
#include "AddinSupport.h"
#include "DebugOutput.h"
#include "HandOffValues.h"
#include "Handles.h"
#include "MergeInfo.h"
#include "NamedObjects.h"
#include "OfficeAddin.h"
#include "PrintProtocol.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "Reporter.h"
#include "RunProgram.h"
#include "resource.h"

#include <shlobj.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

const char kMergeErrorCaption[] = "Quiremill Mail Merge Error";
// Set to "Y" when generation starts. Each exit of generate that starts no worker deletes it again;
// once the worker runs, the worker deletes it.
const TCHAR kMm[] = TEXT("MM");
// Holds the full path for the next PDF. The worker rewrites it before each print, so the path
// travels through the registry and not through Word.
const TCHAR kSaveFileOneShot[] = TEXT("SaveFileOneShot");

// Copies code unit by code unit, which keeps UTF-16 text intact because wchar_t has 16 bits on
// Windows.
std::u16string u16(const WString& w) { return std::u16string(w.begin(), w.end()); }

// The resource string itself is the format, so a translation may hold at most two int conversions,
// taken in the order a, b. The result is cut at 399 characters.
std::string formatted(UINT id, int a = 0, int b = 0) {
    char text[400];
    std::snprintf(text, sizeof text, fromTString(loadAddinString(id).c_str()).c_str(), a, b);
    return text;
}

// The viewer's automation object, by name; empty when it cannot be made.
Disp createViewerObject() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(toWideString("ObjModel.Quiremill").c_str(), &clsid))) return Disp();
    IDispatch* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&object))))
        return Disp();
    return Disp(object);
}

// Registers the viewer from the 32-bit system directory and tries once more.
Disp createViewerObjectRegistering() {
    Disp viewer = createViewerObject();
    if (viewer) return viewer;
    char dir[MAX_PATH] = {};
    UINT n = 0;
    auto wow = reinterpret_cast<UINT(WINAPI*)(LPSTR, UINT)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemWow64DirectoryA")));
    // The function is looked up at run time. Where it is absent, or returns 0 as on a 32-bit
    // Windows, n stays 0 and the plain system directory is used.
    if (wow) n = wow(dir, MAX_PATH);
    if (!n || n >= MAX_PATH) n = GetSystemDirectoryA(dir, MAX_PATH);
    std::string line = dir;
    if (!line.empty() && line.back() != '\\') line += '\\';
    line += "tvrview.exe -RegServer";
    // The second attempt follows directly, so it succeeds only if the registration has taken
    // effect by the time this call returns.
    runProgram(toTString(line.c_str()).c_str(), nullptr, true, nullptr, SW_HIDE);
    return createViewerObject();
}

// The viewer answers startMerge and updateMergeStatus alike: any value but zero means that the
// user cancelled.
bool cancelledBy(const Variant& v) { return v.toLong() != 0; }

// Sends the progress text and fetches the Cancel state in one round trip. A ComError passes
// through, so callers need their own try block.
bool updateStatus(const Disp& viewer, const std::string& text) {
    return cancelledBy(viewer.call("updateMergeStatus", {Variant::fromText(text.c_str())}));
}

// Catches its own ComError, so the clean-up steps that callers run after it still take place when
// Word no longer answers.
void showHost(IDispatch* host) {
    try {
        Disp word = Disp::query(host);
        word.put("Visible", Variant::fromBool(true));
        word.call("Activate");
    } catch (const ComError& e) {
        traceComError("PrintDocsThread", 0, __LINE__, e);
    }
}

// With keep the user's own folder is used as stored. Otherwise the name is built from the local
// time down to the second, which gives each merge its own folder, and the worker may delete it
// afterwards.
TString workFolderFor(PrinterOptions& options, bool keep) {
    if (keep) return options.getRegText(TEXT("MergeSaveDir"), TEXT(""));
    TCHAR base[MAX_PATH] = {};
    if (!SHGetSpecialFolderPath(nullptr, base, 12, FALSE) && !SHGetSpecialFolderPath(nullptr, base, CSIDL_PERSONAL, FALSE))
        lstrcpy(base, TEXT("c:\\"));
    SYSTEMTIME t;
    GetLocalTime(&t);
    TCHAR folder[MAX_PATH + 80];
    wsprintf(folder, TEXT("%s\\Quiremill_mail_merge_%d_%02d_%02d_%02d_%02d_%02d"), base, t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return folder;
}

// The path depends only on folder, number and extension, so generate and the worker find the same
// files without passing a list. For C:\m, 3 and pdf it gives C:\m\3.pdf. Numbers count saved
// documents from 1; they are not Word's record numbers.
TString numbered(const TString& folder, int n, const TCHAR* ext) {
    TCHAR path[MAX_PATH + 40];
    wsprintf(path, TEXT("%s\\%d.%s"), folder.c_str(), n, ext);
    return path;
}

bool fileExists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// --- the waiter of one merge print ------------------------------------------------

class FinishPrintWaiter {
public:
    explicit FinishPrintWaiter(PrinterOptions& options) : options_(options) {}
    // Has to run before PrintOut: the event must exist by the time the print side signals it, or a
    // fast job would finish unnoticed and the wait would run to its limit.
    bool begin() {
        options_.setDword(handoff::kFinishEvent, 1);
        event_.init(TEXT("FinishPrintEv"), false, true);
        return event_.create();
    }
    // Waits for the event, then runs the viewer on the finished job. True means that the event
    // came and the viewer's path was found; it says nothing about the viewer's exit code. Call it
    // once after each successful begin.
    bool waitAndShow(DWORD ms) {
        DWORD r = WaitForSingleObject(event_.handle(), ms);
        // Reset before the result is looked at, so a timeout also leaves the value at 0 and later
        // prints are not treated as awaited ones.
        options_.setDword(handoff::kFinishEvent, 0);
        if (r != WAIT_OBJECT_0) return false;
        TCHAR path[290];
        if (!getProgramFilePath(path, 290, TEXT("tvrview.exe"))) return false;
        // The quotes keep a program path with spaces in one piece. No PDF path is passed here; the
        // worker has already put it into the registry.
        TString line = TEXT("\"") + TString(path) + TEXT("\" -useRegistryParams");
        DWORD code = 0;
        runProgram(line.c_str(), nullptr, true, &code, SW_SHOWNORMAL);
        return true;
    }

private:
    // Only a reference: the PrinterOptions object must outlive the waiter, as it does in
    // runWorker, where a new waiter is made for each document.
    PrinterOptions& options_;
    NamedEvent event_;
};

// --- the worker ---------------------------------------------------------------------

struct PrintDocsThread {
    TString workFolder;
    // Serves twice: as the key for PrinterOptions and as the printer name that the worker sets as
    // ActivePrinter.
    TString keyName;
    // Files 1 to count with the extension doc exist in workFolder when the worker starts.
    int count = 0;
    IStream* hostStream = nullptr;  // the host Word, marshalled to the worker
    ScopedHandle started;           // set once the viewer's object was tried
    // When false, the worker deletes the numbered files and MergeInfo.xml after the sending call
    // and then tries to remove the folder.
    bool keepFiles = false;
};

void boxA(const std::string& text) { reportBoxA(nullptr, text.c_str(), kMergeErrorCaption, MB_OK | MB_ICONERROR); }

// Takes over where generate stops: the host Word is hidden and the merge marks are set. Each
// return before the print loop therefore shows the host again and calls endMerge, and a new early
// exit must do the same.
void runWorker(PrintDocsThread& job) {
    ScopedComPtr<IDispatch> host;
    // The host lives in the apartment of Word's user-interface thread, so the worker needs a proxy
    // of its own. This call also releases the stream, whatever its result, which is why the
    // pointer is cleared next.
    if (job.hostStream) CoGetInterfaceAndReleaseStream(job.hostStream, IID_IDispatch, host.putVoid());
    job.hostStream = nullptr;
    PrinterOptions options(job.keyName.c_str());
    Disp viewer = createViewerObject();
    // Signalled before the viewer is checked, so generate stops waiting whether or not the object
    // could be made, and does not sit behind the error box below.
    SetEvent(job.started.get());
    auto endMerge = [&] {
        options.deleteValue(kMm);
        options.deleteValue(kSaveFileOneShot);
        options.setDword(handoff::kFinishEvent, 0);
    };
    if (!viewer) {
        boxA("CoCreateInstance tvrview failed in pdocsthread");
        showHost(host.get());
        endMerge();
        return;
    }
    Disp word, documents;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(toWideString("Word.Application").c_str(), &clsid);
    IDispatch* created = nullptr;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&created));
    if (FAILED(hr) || !created) {
        char text[80];
        std::snprintf(text, sizeof text, "CreateInstance Word.Application failed %x\n", static_cast<unsigned>(hr));
        boxA(text);
        showHost(host.get());
        endMerge();
        return;
    }
    word = Disp(created);
    try {
        documents = word.object("Documents");
    } catch (const ComError& e) {
        char text[80];
        std::snprintf(text, sizeof text, "get_Documents failed %x\n", static_cast<unsigned>(e.hr));
        boxA(text);
        showHost(host.get());
        endMerge();
        return;
    }
    Variant previousPrinter;
    try {
        // This Word is invisible, so an alert would wait for an answer that nobody can give.
        word.put("DisplayAlerts", Variant::fromLong(0));
        word.put("Visible", Variant::fromBool(false));
        // Read before the next line changes it. Setting ActivePrinter in Word also changes the
        // user's default printer, so the old one is put back before this Word quits.
        previousPrinter = word.get("ActivePrinter");
        word.put("ActivePrinter", Variant::fromText(fromTString(job.keyName.c_str()).c_str()));
    } catch (const ComError& e) {
        traceComError("PrintDocsThread", 0, __LINE__, e);
    }
    bool visible = false;
    try {
        // A version text of "9.0" gives 9 and true; any other major version, or a failed read,
        // leaves false. The result is the last argument of Open below.
        visible = std::atoi(word.get("Version").toText().c_str()) == 9;
    } catch (const ComError&) {
    }

    // Remembers the user's setting, 1 if none is stored, because each pass of the loop sets the
    // value to 0. It is restored after the loop; the early returns above have not touched it.
    DWORD showStatus = 1;
    options.getDword(handoff::kShowStatusWindow, &showStatus, 1);
    bool cancelled = false;
    for (int n = 1; n <= job.count; ++n) {
        TString pdf = numbered(job.workFolder, n, TEXT("pdf")), doc = numbered(job.workFolder, n, TEXT("doc"));
        options.setString(kSaveFileOneShot, pdf.c_str());
        options.setDword(handoff::kShowStatusWindow, 0);
        try {
            // Asked before the document is opened, so a Cancel takes effect between two prints and
            // never leaves a document open.
            if (updateStatus(viewer, formatted(IDS_PRINTING_N_OF, n, job.count))) {
                cancelled = true;
                break;
            }
            // Declared outside the inner try so that a failed Open can be told from later errors:
            // it names the file in a box and skips just this record.
            Disp opened;
            try {
                // The arguments are positional: path, no conversion prompt, read-only, eight left
                // out, then visibility as the twelfth. Dropping one of the missing values would
                // shift the last into another parameter.
                opened = documents.callObject("Open", {Variant::fromText(fromTString(doc.c_str()).c_str()),
                                                       Variant::fromBool(false), Variant::fromBool(true),
                                                       Variant::missing(), Variant::missing(), Variant::missing(),
                                                       Variant::missing(), Variant::missing(), Variant::missing(),
                                                       Variant::missing(), Variant::missing(),
                                                       Variant::fromBool(visible)});
            } catch (const ComError& e) {
                char text[MAX_PATH + 80];
                std::snprintf(text, sizeof text, "unable to open file [%s] for printing. Error %x\n",
                              fromTString(doc.c_str()).c_str(), static_cast<unsigned>(e.hr));
                boxA(text);
                continue;
            }
            opened.call("Activate");
            FinishPrintWaiter waiter(options);
            if (!waiter.begin()) {
                boxA("could not create finishPrintEvent");
                break;
            }
            writePsApp();
            // True asks for background printing, so the call can return before the job is done.
            // Only the event tells when the document may be closed.
            opened.call("PrintOut", {Variant::fromBool(true)});
            // Allows 180000 ms, three minutes, for each document. A failure ends the loop, since
            // the same wait would probably follow for each remaining record.
            if (!waiter.waitAndShow(180000)) {
                boxA("waitForPrintToFinish failed");
                try {
                    opened.call("Close", {Variant::fromInt(0)});
                } catch (const ComError&) {
                }
                break;
            }
            opened.call("Close", {Variant::fromInt(0)});
        } catch (const ComError& e) {
            // Caught inside the loop, so a COM error on one record is traced and the next record
            // still gets its turn.
            traceComError("PrintDocsThread", 0, 228, e);
        }
    }
    // A one-shot path left behind would take the user's next print.
    options.deleteValue(kSaveFileOneShot);
    // Only the user's Cancel holds the sending back. After a failed print the call is still made.
    if (!cancelled) {
        try {
            // The files may be deleted as soon as this returns, so the viewer has to be finished
            // with them by then.
            viewer.call("sendMergeEmails");
        } catch (const ComError& e) {
            traceComError("PrintDocsThread", 0, __LINE__, e);
        }
    }
    if (!job.keepFiles) {
        for (int n = 1; n <= job.count; ++n) {
            DeleteFile(numbered(job.workFolder, n, TEXT("doc")).c_str());
            DeleteFile(numbered(job.workFolder, n, TEXT("pdf")).c_str());
        }
        DeleteFile((job.workFolder + TEXT("\\MergeInfo.xml")).c_str());
        // Removes only an empty folder, so the files have to go first; a folder that still holds
        // anything else stays.
        RemoveDirectory(job.workFolder.c_str());
    }
    endMerge();
    // Not part of endMerge, because the early exits run before the old value has been read.
    options.setDword(handoff::kShowStatusWindow, static_cast<int>(showStatus));
    showHost(host.get());
    try {
        word.put("ActivePrinter", previousPrinter);
        word.call("Quit", {Variant::fromInt(0)});
    } catch (const ComError& e) {
        traceComError("PrintDocsThread", 0, __LINE__, e);
    }
}

DWORD WINAPI workerMain(LPVOID p) {
    // The worker owns the job from here and frees it on every path. After a successful
    // CreateThread, generate must not touch it again.
    std::unique_ptr<PrintDocsThread> job(static_cast<PrintDocsThread*>(p));
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    try {
        // The COM pointers are locals of runWorker, so they are released on its return, before
        // CoUninitialize below.
        runWorker(*job);
    } catch (...) {
        debugOut("PrintDocsThread: the worker failed\n");
        PrinterOptions options(job->keyName.c_str());
        options.deleteValue(kMm);
        options.deleteValue(kSaveFileOneShot);
    }
    // Setting the event twice does no harm. This call matters when runWorker threw before reaching
    // its own.
    SetEvent(job->started.get());
    CoUninitialize();
    return 0;
}

// The new document of one merge: the active one when it is new, else the
// first not among `before`.
Disp findNewDocument(const Disp& word, const std::set<std::string>& before) {
    // Tries every 250 ms for up to 30 seconds and returns an empty Disp after that. A ComError
    // inside a pass, for instance while no document is active, only leads to the next try.
    DWORD start = GetTickCount();
    for (;;) {
        try {
            Disp active = word.object("ActiveDocument");
            // Documents are told apart by name alone, so `before` must be collected right before
            // the merge is executed.
            if (!before.count(active.get("Name").toText())) return active;
            Disp docs = word.object("Documents");
            long count = docs.get("Count").toLong();
            for (long i = 1; i <= count; ++i) {
                Disp d = docs.callObject("Item", {Variant::fromLong(i)});
                if (!before.count(d.get("Name").toText())) return d;
            }
        } catch (const ComError&) {
        }
        // The unsigned subtraction stays right when the tick count wraps around to zero.
        if (GetTickCount() - start >= 30000) return Disp();
        Sleep(250);
    }
}

// Empties the queue without blocking. WM_QUIT is posted again, because taking it out here would
// hide it from Word's own message loop.
void pumpMessages() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

// Runs on Word's user-interface thread and blocks it through the generation, then hands the
// printing to a worker. Until that thread exists, every way out has to call stop, and also show
// Word once it has been hidden.
void generate(PrintActionButton& button) {
    PrinterOptions options(button.keyName.c_str());
    options.setString(kMm, TEXT("Y"));
    auto stop = [&] {
        options.deleteValue(kMm);
        options.deleteValue(kSaveFileOneShot);
    };
    Disp viewer = createViewerObjectRegistering();
    if (!viewer) {
        stop();
        reportBoxA(nullptr, "CoCreateInstance tvrview failed. ", "error", MB_OK | MB_ICONERROR);
        return;
    }
    Disp word = Disp::query(button.owner->application);
    // Tells the catch block at the end whether Word needs to be shown again; errors before the
    // hiding leave its window alone.
    bool hidden = false;
    try {
        Disp document = word.object("ActiveDocument");
        std::string name = document.get("Name").toText();
        // Only the last extension is replaced: "letter.v2.doc" becomes "letter.v2.pdf", and a name
        // without a dot just gets ".pdf" added.
        std::size_t dot = name.rfind('.');
        std::string attachment = (dot == std::string::npos ? name : name.substr(0, dot)) + ".pdf";

        Disp merge = document.object("MailMerge");
        long state = merge.get("State").toLong();
        if (state != 2 && state != 4) {
            reportBox(nullptr, loadAddinString(IDS_NO_DATASOURCE).c_str(), loadAddinString(IDS_ERROR).c_str(),
                      MB_OK | MB_ICONERROR);
            stop();
            return;
        }
        Disp source = merge.object("DataSource");
        // Writing -5 moves Word to the last record, and reading the property back gives that
        // record's number, taken as the record count. Writing -4 returns to the first.
        source.put("ActiveRecord", Variant::fromLong(-5));
        long records = source.get("ActiveRecord").toLong();
        source.put("ActiveRecord", Variant::fromLong(-4));
        options.storePrinterName();
        Disp fields = source.object("DataFields");
        long fieldCount = fields.get("Count").toLong();
        std::vector<WString> fieldNames;
        std::string mergeFields;
        for (long i = 1; i <= fieldCount; ++i) {
            WString fieldName = fields.callObject("Item", {Variant::fromLong(i)}).get("Name").toWide();
            fieldNames.push_back(fieldName);
            // The names as the user knows them; MergeInfo.xml keeps the
            // ones that are no XML names under their escaped element name.
            mergeFields += toNarrowString(fieldName.c_str()) + ";";
        }
        // Each name is followed by a semicolon, the last one too: "First Name;City;". Stored
        // before startMerge gives control to the viewer.
        options.setString(TEXT("MergeFields"), toTString(mergeFields.c_str()).c_str());
        {
            RegistryAccesser mergeKey(HKEY_CURRENT_USER, (options.getKeyPath() + TEXT("\\merge")).c_str(), KEY_WRITE);
            mergeKey.setString(TEXT("EmailAttachmentName"), toTString(attachment.c_str()).c_str());
        }
        if (cancelledBy(viewer.call("startMerge", {Variant::fromLong(records)}))) {
            stop();
            return;
        }
        // Read after startMerge, so a change made to the setting during that call already counts
        // for this merge.
        DWORD keep = 0;
        options.getDword(TEXT("MergeSaveFiles"), &keep, 0);
        TString folder = workFolderFor(options, keep != 0);
        if (keep) {
            // The user's kept files of an earlier merge go only with the user's word.
            bool existing = fileExists(folder + TEXT("\\MergeInfo.xml"));
            // Looks only at the numbers this merge could write and stops at the first file found.
            for (long n = 1; n <= records && !existing; ++n)
                existing = fileExists(numbered(folder, n, TEXT("doc"))) || fileExists(numbered(folder, n, TEXT("pdf")));
            if (existing) {
                TString text = TEXT("The folder ") + folder +
                               TEXT(" already holds the files of a mail merge.\n\nReplace them?");
                if (reportBox(nullptr, text.c_str(), TEXT("Quiremill"), MB_YESNO | MB_ICONQUESTION) != IDYES) {
                    stop();
                    return;
                }
            }
        }
        // Hidden only after the last question, so a user who declines has Word in view throughout.
        word.put("Visible", Variant::fromBool(false));
        hidden = true;
        source.put("ActiveRecord", Variant::fromLong(-4));
        // A folder that already exists is accepted, which is the usual case when the user keeps
        // the files in a fixed place.
        if (!CreateDirectory(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            SetLastError(GetLastError());
            reportBoxA(nullptr, ("cannot create the folder " + fromTString(folder.c_str())).c_str(), kMergeErrorCaption,
                       MB_OK | MB_ICONERROR);
            word.put("Visible", Variant::fromBool(true));
            stop();
            return;
        }
        // None of the calls to the viewer carries the folder; this value records it in the
        // registry.
        options.setString(TEXT("MergeWorkDir"), folder.c_str());

        addin::MergeInfoWriter xml;
        // The loop ends when a move to the next record brings no new number, not by counting up to
        // `records`. With 20 records, ActiveRecord still reads 20 after the twentieth, which is in
        // the set already, so the loop breaks.
        std::set<long> generated;
        long previous = -1;
        // The number of the next file. It goes up only after a document has been saved and closed,
        // so the files have no gaps.
        int n = 1;
        bool cancelled = false;
        std::string errorText;
        for (;;) {
            if (updateStatus(viewer, fromTString(loadAddinString(IDS_GENERATING).c_str()))) {
                cancelled = true;
                break;
            }
            long r = source.get("ActiveRecord").toLong();
            if (r == previous || generated.count(r)) break;
            generated.insert(r);
            previous = r;
            // With the first and last record both set to r, Execute merges this one record into a
            // document of its own.
            source.put("FirstRecord", Variant::fromLong(r));
            source.put("LastRecord", Variant::fromLong(r));
            xml.beginRecord();
            Disp recordFields = source.object("DataFields");
            for (long i = 1; i <= fieldCount; ++i) {
                Disp f = recordFields.callObject("Item", {Variant::fromLong(i)});
                // Word counts the items from 1 and the vector from 0, hence i - 1. The names were
                // collected once, before the loop.
                xml.addField(u16(fieldNames[i - 1]), u16(f.get("Value").toWide()));
            }
            std::set<std::string> before;
            Disp docs = word.object("Documents");
            long open = docs.get("Count").toLong();
            for (long i = 1; i <= open; ++i) before.insert(docs.callObject("Item", {Variant::fromLong(i)}).get("Name").toText());
            merge.put("Destination", Variant::fromLong(0));
            merge.call("Execute");
            Disp created = findNewDocument(word, before);
            // Ends the generation but not the merge: documents saved so far still go to the
            // worker, and the text goes to the viewer's log.
            if (!created) {
                errorText = fromTString(loadAddinString(IDS_NO_OUTPUT_DOC).c_str());
                break;
            }
            // Saved under its number and closed here, so that the worker's own Word can open the
            // file later. The 0 passed to Close prevents a question about saving.
            created.call("SaveAs", {Variant::fromText(fromTString(numbered(folder, n, TEXT("doc")).c_str()).c_str())});
            created.call("Close", {Variant::fromInt(0)});
            ++n;
            pumpMessages();
            source.put("ActiveRecord", Variant::fromLong(-2));
        }
        std::string text = xml.text();
        TString path = folder + TEXT("\\MergeInfo.xml");
        ScopedHandle file(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD put = 0;
        // A short write counts as a failure too. The message is appended, so an earlier error text
        // is kept.
        if (!file || !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) ||
            put != text.size())
            errorText += "saveToFile - Could not open " + fromTString(path.c_str());
        // The file was opened without sharing, so it must be closed before the worker and the
        // viewer start on the folder.
        file.reset();

        if (cancelled) {
            showHost(word.get());
            stop();
            return;
        }
        if (!errorText.empty()) viewer.call("appendToLog", {Variant::fromText(errorText.c_str()), Variant::fromInt(1)});
        auto* job = new PrintDocsThread;
        job->workFolder = folder;
        job->keyName = button.keyName;
        // n is already one ahead: after 20 saved documents it is 21, so count becomes 20.
        job->count = n - 1;
        job->keepFiles = keep != 0;
        job->started.reset(CreateEvent(nullptr, TRUE, FALSE, nullptr));
        HANDLE started = nullptr;
        // The worker deletes the job together with its event handle, possibly while this thread is
        // still waiting, so the wait uses a duplicate of its own.
        DuplicateHandle(GetCurrentProcess(), job->started.get(), GetCurrentProcess(), &started, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        ScopedHandle startedHolder(started);
        CoMarshalInterThreadInterfaceInStream(IID_IDispatch, word.get(), &job->hostStream);
        ScopedHandle thread(CreateThread(nullptr, 0, workerMain, job, 0, nullptr));
        if (!thread) {
            // The marshalled host goes with its holder.
            ScopedComPtr<IStream> unused(job->hostStream);
            delete job;
            showHost(word.get());
            stop();
            return;
        }
        // The worker reaches Word through this thread's messages: pump while
        // it comes up, for as long as it takes.
        HANDLE waits[] = {startedHolder.get(), thread.get()};
        for (;;) {
            DWORD r = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
            // The event or the end of the thread finishes the wait, so a worker that dies early
            // cannot block Word. Any other result leads to pumping, which the worker's calls to
            // the host depend on.
            if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) break;
            pumpMessages();
        }
    } catch (const ComError& e) {
        traceComError(".\\MailMerge", 0, __LINE__, e);
        if (hidden) showHost(word.get());
        stop();
    }
}

}  // namespace

// Returns once the worker is up or the merge has been given up; printing and sending go on after
// that.
void mailMerge(PrintActionButton& button) { generate(button); }

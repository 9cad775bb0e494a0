/*
 * Plays both Words of a mail merge with scripted COM objects, around the real programs that do the
 * merging and viewing. MergeDocument gives the host a letter whose Execute makes a document of the
 * active record, and saving that document writes the record's number to disk. WorkerWord opens
 * such a file and prints it through the driver with a bar as wide as the number demands, which
 * barWidthOf later measures in the PDF. MergeFixture has to set up printer, values and
 * registration before runMerge clicks the button. The objects live on the test's thread, so
 * waiting always means pumping messages there.
 */
#include "MergeHost.h"

#include "AddinSupport.h"
#include "HandOffValues.h"
#include "OfficeAddin.h"
#include "PrinterOptions.h"
#include "RunProgram.h"
#include "resource.h"

#include "testing/ChildProcess.h"
#include "testing/OutsideTools.h"
#include "testing/Raster.h"
#include "testing/DispatcherFixture.h"
#include "testing/RegistryFixture.h"
#include "testing/TestPrinter.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace mergetest {

using Args = ScriptedObject::Args;

const TCHAR kPrinter[] = TEXT("Quiremill Addin Merge");

namespace {

// The worker's Word, served by the test under the ProgID "Word.Application".
// {6D1C0B52-44F7-4E8B-9C51-2A7E0D3B1F60}
const CLSID kWorkerWordClsid = {0x6d1c0b52, 0x44f7, 0x4e8b, {0x9c, 0x51, 0x2a, 0x7e, 0x0d, 0x3b, 0x1f, 0x60}};

// The code units are copied one by one, which loses nothing on Windows, where both string types
// hold UTF-16.
Variant wide(const std::u16string& s) {
    WString w(s.begin(), s.end());
    return Variant::fromWide(w.c_str());
}

// The record number of a merged document's text ("merged record N").
int recordOf(const std::string& text) {
    std::size_t at = text.find("merged record ");
    // 14 is the length of "merged record ", so "merged record 12" gives 12. Text without the
    // phrase gives 0, and with it a bar of no width.
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 14);
}

}  // namespace

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the line ends as they are on disk.
std::string readFile(const TString& path) {
    std::ifstream in(utf8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Variant argAt(const Args& args, std::size_t i) {
    Variant v;
    // VariantCopyInd follows a by-reference argument to its value, so handlers need not care how
    // the caller passed it. An index past the end leaves the Variant empty instead of failing.
    if (i < args.size()) VariantCopyInd(v.get(), const_cast<VARIANT*>(args[i]));
    return v;
}

std::vector<Record> records() {
    const char16_t* names[] = {u"J\u00fcrgen", u"Zo\u00eb", u"Ren\u00e9", u"\u0141ukasz", u"Ana & Bo"};
    const char16_t* cities[] = {u"K\u00f6ln", u"M\u00e1laga", u"Z\u00fcrich", u"\u0141\u00f3d\u017a", u"Paris"};
    std::vector<Record> out;
    for (int n = 1; n <= 20; ++n) {
        std::string mail = "r" + std::to_string(n) + "@example.test";
        out.push_back({names[n % 5], cities[n % 5], std::u16string(mail.begin(), mail.end())});
    }
    return out;
}

std::string utf8Of(const std::u16string& s) {
    WString w(s.begin(), s.end());
    return toNarrowString(w.c_str(), CP_UTF8);
}

std::string toolPath(const TString& path) {
    std::string p = utf8(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Returns the bar's width in points, or -1 when there is no page or the row lies outside it; 0
// means a page without a bar. At 36 dpi a pixel covers two points, so the width is exact to about
// that much.
int barWidthOf(const TString& pdf) {
    const int dpi = 36;
    std::vector<std::string> pages = renderPages(toolPath(pdf), "", dpi, true);
    if (pages.empty()) return -1;
    Raster page = Raster::parse(pages[0]);
    // PDF heights count from the bottom and raster rows from the top, on a page 792 points high. A
    // bar centred at 400 points would be looked for in row (792 - 400) * 36 / 72 = 196.
    int row = (792 - (kBarBottom + kBarHeight / 2)) * dpi / 72;
    if (page.width == 0 || row >= page.height) return -1;
    int dark = 0;
    // Dark pixels are counted across the full row, so other drawing at this height would add to
    // the width.
    for (int x = 0; x < page.width; ++x)
        if (page.at(x, row) < 128) ++dark;
    return dark * 72 / dpi;
}

namespace {

// This thread's messages served for at most `ms`.
void pumpFor(DWORD ms) {
    // The wait ends at the first message, so this can return well before `ms` has passed. Callers
    // therefore loop against a clock of their own.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

}  // namespace

// Waits up to 30 seconds for the viewers to end. On failure it appends the remaining processes,
// their windows and the texts in them to `left`, which must not be null and is not cleared first.
bool noViewerLeft(std::string* left) {
    // The worker's last releases (its Word, then the viewer's object, whose
    // last release ends the viewer) reach this thread's objects: served.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
        if (processesNamed(TEXT("tvrview.exe")).empty()) return true;
        // Sleeping here would block the very releases the viewer is waiting for, since calls from
        // other processes are delivered through this thread's message queue.
        pumpFor(100);
    }
    for (DWORD pid : processesNamed(TEXT("tvrview.exe"))) {
        *left += "tvrview.exe " + std::to_string(pid) + ":\n";
        for (HWND w : visibleWindowsOf(pid)) {
            *left += "  window \"" + windowText(w) + "\"\n";
            for (const std::string& child : childTexts(w)) *left += "    " + child + "\n";
        }
    }
    return false;
}

// A viewer still running is a test failure, but it is ended all the same so that it cannot disturb
// the tests that follow.
void endViewersLeft() {
    std::string left;
    if (noViewerLeft(&left)) return;
    ADD_FAILURE() << "viewers left running, now ended:\n" << left;
    for (DWORD pid : processesNamed(TEXT("tvrview.exe"))) {
        ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        // The viewer may have ended by itself since the list was made, and then there is nothing
        // to open.
        if (!process) continue;
        TerminateProcess(process.get(), 1);
        // TerminateProcess returns before the process is really gone, and until then its program
        // file stays in use.
        WaitForSingleObject(process.get(), 10000);
    }
}

// No reference is counted here: the factory is a member of WorkerWord, and its lifetime is that of
// its owner.
STDMETHODIMP ObjectFactory::QueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP ObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (outer) return CLASS_E_NOAGGREGATION;
    // Clients get the same object, not a new one, so what the worker does shows up in the one
    // WorkerWord the test holds.
    return object_->QueryInterface(iid, out);
}

// The handlers keep `this` and plain pointers to the application, the documents and the letter, so
// this object and the host must outlive the calls made to them. Counted pointers would form
// cycles, such as documents, merged document, its Close handler and back to documents.
MergeDocument::MergeDocument(OfficeHost& host, const std::vector<Record>& data) {
    Transcript* t = &host.transcript();
    ScriptedObject* app = host.application();
    app->set("Visible", Variant::fromBool(true));
    app->on("Activate", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
    // The main document and its data source.
    ScopedComPtr<ScriptedObject> letter = ScriptedObject::make(t, "Letter");
    letter->set("Name", Variant::fromText("letter.doc"));
    ScopedComPtr<ScriptedObject> merge = ScriptedObject::make(t, "MailMerge");
    merge->set("State", Variant::fromLong(2));
    ScopedComPtr<ScriptedObject> source = ScriptedObject::make(t, "DataSource");
    // Shared by the handlers below, which run long after this constructor has returned. Records
    // count from 1.
    auto active = std::make_shared<long>(1);
    source->on("ActiveRecord", [active](ScriptedObject&, const Args&, Variant& out) {
        out = Variant::fromLong(*active);
        return S_OK;
    });
    long count = static_cast<long>(data.size());
    source->onPut("ActiveRecord", [active, count](ScriptedObject&, const Args& args, Variant&) {
        long v = argAt(args, 0).toLong();
        // Negative values are moves: -5 to the last record, -4 to the first, -2 to the next. A
        // next move on the last record stays there, so with 20 records 20 remains 20 and a caller
        // sees the end by the unchanged number. Other values are taken as they are and must lie
        // between 1 and the count, as DataFields indexes with them directly.
        if (v == -5) *active = count;
        else if (v == -4) *active = 1;
        else if (v == -2) *active = *active < count ? *active + 1 : *active;
        else *active = v;
        return S_OK;
    });
    // `data` is captured by copy, so the caller's vector may go. The fields are made afresh at
    // each read for the record active then; fields fetched earlier keep the old values.
    source->on("DataFields", [t, active, data](ScriptedObject&, const Args&, Variant& out) {
        const Record& r = data[static_cast<std::size_t>(*active - 1)];
        ScopedComPtr<ScriptedObject> fields = ScriptedObject::make(t, "DataFields");
        std::pair<const char*, std::u16string> values[] = {{"First Name", r.first}, {"City", r.city}, {"Email", r.email}};
        for (auto& v : values) {
            ScopedComPtr<ScriptedObject> f = ScriptedObject::make(t, std::string("Field[") + v.first + "]");
            f->set("Name", Variant::fromText(v.first));
            f->set("Value", wide(v.second));
            fields->items.push_back(f);
        }
        fields->on("Count", [](ScriptedObject& self, const Args&, Variant& o) {
            o = Variant::fromLong(static_cast<long>(self.items.size()));
            return S_OK;
        });
        fields->on("Item", [](ScriptedObject& self, const Args& a, Variant& o) {
            // COM collections count from 1 and the vector from 0.
            o = Variant::fromDispatch(self.items[static_cast<std::size_t>(argAt(a, 0).toLong() - 1)].get());
            return S_OK;
        });
        out = Variant::fromDispatch(fields.get());
        return S_OK;
    });
    merge->set("DataSource", Variant::fromDispatch(source.get()));
    letter->set("MailMerge", Variant::fromDispatch(merge.get()));
    app->set("ActiveDocument", Variant::fromDispatch(letter.get()));

    // The open documents; Execute adds the merged one and makes it active.
    ScopedComPtr<ScriptedObject> documents = ScriptedObject::make(t, "Documents");
    documents->items.push_back(letter);
    documents->on("Count", [](ScriptedObject& self, const Args&, Variant& o) {
        o = Variant::fromLong(static_cast<long>(self.items.size()));
        return S_OK;
    });
    documents->on("Item", [](ScriptedObject& self, const Args& a, Variant& o) {
        o = Variant::fromDispatch(self.items[static_cast<std::size_t>(argAt(a, 0).toLong() - 1)].get());
        return S_OK;
    });
    app->set("Documents", Variant::fromDispatch(documents.get()));
    ScriptedObject* docs = documents.get();
    ScriptedObject* main = letter.get();
    merge->on("Execute", [this, t, docs, app, active, main](ScriptedObject&, const Args&, Variant&) {
        ++executed;
        ScopedComPtr<ScriptedObject> merged = ScriptedObject::make(t, "Letters" + std::to_string(executed));
        merged->set("Name", Variant::fromText(("Letters" + std::to_string(executed)).c_str()));
        // Copied now because the active record moves on during the merge, while SaveAs may come
        // later and must still write the number of this record.
        long record = *active;
        merged->on("SaveAs", [record](ScriptedObject&, const Args& a, Variant&) {
            std::ofstream(argAt(a, 0).toText(), std::ios::binary) << "merged record " << record << "\n";
            return S_OK;
        });
        // A plain pointer, used just for comparing addresses: a counted one inside the document's
        // own handler would keep the document alive for good.
        ScriptedObject* self = merged.get();
        merged->on("Close", [docs, app, self, main](ScriptedObject&, const Args&, Variant&) {
            for (auto it = docs->items.begin(); it != docs->items.end(); ++it)
                if (it->get() == self) {
                    // Erasing invalidates the iterator, so the loop has to stop right here.
                    docs->items.erase(it);
                    break;
                }
            app->set("ActiveDocument", Variant::fromDispatch(main));
            return S_OK;
        });
        app->set("ActiveDocument", Variant::fromDispatch(merged.get()));
        docs->items.push_back(merged);
        // The test's hook runs last, when the merged document is already listed and active, so it
        // sees the state the merge code will see.
        if (onExecute) onExecute(static_cast<int>(record));
        return S_OK;
    });
}

WorkerWord::WorkerWord()
    : word(ScriptedObject::make(&log, "WorkerWord")), docs(ScriptedObject::make(&log, "WorkerDocuments")),
      factory(word.get()) {
    // A printer unlike the test's own, so that a test can see whether the worker put the earlier
    // one back.
    word->set("ActivePrinter", Variant::fromText("Office Laser on LPT2:"));
    word->set("Version", Variant::fromText("12.0"));
    word->on("Quit", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
    ScriptedObject* w = word.get();
    docs->on("Open", [this, w](ScriptedObject&, const Args& a, Variant& out) {
        std::string path = argAt(a, 0).toText();
        ScopedComPtr<ScriptedObject> doc = ScriptedObject::make(&log, "Opened[" + path + "]");
        doc->on("Activate", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
        doc->on("Close", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
        // The text is read when the document is opened, so printing still works if the file has
        // been deleted by then.
        std::string text = readFile(toTString(path.c_str()));
        doc->on("PrintOut", [this, w, path, text](ScriptedObject&, const Args&, Variant&) {
            PrintRequest r;
            // Asked at print time, so the job goes to the printer the worker has switched to and
            // not to the one set when the document was opened.
            r.printer = w->value("ActivePrinter").toText();
            // "C:\out\3.doc" becomes "3.doc". Without a backslash rfind gives npos, adding 1 wraps
            // it to 0, and the whole path is kept.
            r.document = path.substr(path.rfind('\\') + 1);
            PrintedPage page;
            page.texts.push_back(text);
            // PostScript for a black bar whose width grows with the record number, which lets a
            // test tell from the PDF alone which record was printed.
            page.graphics = "0 setgray " + std::to_string(kBarLeft) + " " + std::to_string(kBarBottom) + " " +
                            std::to_string(kBarWidthPerRecord * recordOf(text)) + " " + std::to_string(kBarHeight) +
                            " rectfill\n";
            r.pages.push_back(page);
            // Counted before the driver runs, so a job that fails is included.
            ++printedJobs;
            // The printer's values are noted at the moment of printing, as they may change between
            // jobs. An entry joins file name, finish event, status window and MM with bars; a
            // status of 9 means the value was not there.
            PrinterOptions values(kPrinter);
            DWORD finish = 0, status = 9;
            values.getDword(handoff::kFinishEvent, &finish, 0);
            values.getDword(handoff::kShowStatusWindow, &status, 9);
            atPrint.push_back(fromTString(values.getRegText(TEXT("SaveFileOneShot"), TEXT("")).c_str()) + "|" +
                              std::to_string(finish) + "|" + std::to_string(status) + "|" +
                              fromTString(values.getRegText(TEXT("MM"), TEXT("")).c_str()));
            std::string printLog;
            bool ok = printThroughDriver(r, &printLog);
            driverLog += printLog;
            return ok ? S_OK : scriptedError("The printer is not available");
        });
        out = Variant::fromDispatch(doc.get());
        return S_OK;
    });
    word->set("Documents", Variant::fromDispatch(docs.get()));
    // Registered as a local server so that another process can reach this object, and for multiple
    // use so that one registration serves repeated requests. A cookie of 0 marks a failed
    // registration, which revoke then passes over.
    if (FAILED(CoRegisterClassObject(kWorkerWordClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
        cookie = 0;
}

// May be called twice, since the cleared cookie turns the second call into nothing. It should come
// before this object is destroyed, because COM holds a pointer to its factory.
void WorkerWord::revoke() {
    if (cookie) CoRevokeClassObject(cookie);
    cookie = 0;
}

// The worker prints while messages are pumped until MM is gone, for at most
// the jobs' time; its last steps (the host shown, its own Word given back
// and quit) reach this thread's objects after that.
::testing::AssertionResult runMerge(OfficeHost& host, const std::vector<std::string>& path, WorkerWord& worker,
                                    bool prints) {
    if (!host.click(path)) return ::testing::AssertionFailure() << "the merge button was not clicked";
    auto pump = [] { pumpFor(100); };
    PrinterOptions options(kPrinter);
    bool ended = false;
    for (DWORD start = GetTickCount(); !ended && GetTickCount() - start < 240000;) {
        pump();
        // The merge counts as ended once the MM value has gone from the printer's key. The limit
        // of 240000 ms is four minutes for the whole merge.
        ended = !options.valueExists(TEXT("MM"));
    }
    if (!ended)
        return ::testing::AssertionFailure() << "the merge did not end; printed " << worker.printedJobs << "\n"
                                             << worker.driverLog;
    // Skipped when no printing is expected, as Quit may then never be called. Running out of the
    // 20 seconds is not a failure here; a test that needs the Quit must check the log itself.
    for (DWORD start = GetTickCount(); prints && worker.log.count("WorkerWord.Quit") == 0 && GetTickCount() - start < 20000;)
        pump();
    return ::testing::AssertionSuccess();
}

void MergeFixture::SetUp() {
    CoInitialize(nullptr);
    // A failed ASSERT leaves SetUp at once, but TearDown still runs, so the clean-up there has to
    // cope with a partial setup.
    ASSERT_TRUE(endDispatcher());
    removeProgram(TEXT("tvrmsnd.exe"));
    ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
    folder_ = tempPath(TEXT("qmaddin merge"));
    // Files of an earlier run that broke off would otherwise pass for results of this one.
    deleteFolder();
    PrinterOptions options(kPrinter);
    options.setDword(TEXT("MergeSaveFiles"), 1);
    options.setString(TEXT("MergeSaveDir"), folder_.c_str());
    options.setDword(TEXT("MergeTestModeEnabled"), 1);
    options.setDword(handoff::kShowStatusWindow, 1);
    options.setDword(TEXT("NextAction"), 0);
    // One-shot values left by an earlier test would show up in what WorkerWord notes at print
    // time, and a leftover MM would keep runMerge waiting.
    for (const TCHAR* name : {TEXT("MM"), TEXT("SaveFileOneShot"), handoff::kFinishEvent, handoff::kPassThrough,
                              TEXT("BookmarksXml"), TEXT("LinksXml")})
        options.deleteValue(name);
    ASSERT_TRUE(options.storePrinterName());
    options.setString(TEXT("DefaultSaveDir"), tempPath(TEXT("")).c_str());
    options.setDword(TEXT("SaveFilenameAction"), 4);
    // The real viewer beside the test registers the automation class.
    viewer_ = testProgramFolder() + TEXT("tvrview.exe");
    // The start value is not 0, so a viewer that could not be started at all does not look like a
    // successful registration.
    DWORD code = 99;
    runProgram((TEXT("\"") + viewer_ + TEXT("\" -RegServer")).c_str(), nullptr, true, &code, SW_HIDE);
    ASSERT_EQ(code, 0u);
    // Points the ProgID at the class WorkerWord registers. The text must equal kWorkerWordClsid;
    // if just one of the two is changed, the worker no longer reaches the scripted Word.
    rawSetString(HKEY_CLASSES_ROOT, TEXT("Word.Application\\CLSID"), nullptr,
                 TEXT("{6D1C0B52-44F7-4E8B-9C51-2A7E0D3B1F60}"));
}

void MergeFixture::TearDown() {
    runProgram((TEXT("\"") + viewer_ + TEXT("\" -UnregServer")).c_str(), nullptr, true, nullptr, SW_HIDE);
    removeProgram(TEXT("tvrview.exe"));
    deleteKeyTree(HKEY_CLASSES_ROOT, TEXT("Word.Application"));
    endDispatcher();
    removeTestPrinter(kPrinter);
    CoUninitialize();
}

// Deletes the files directly in the folder and then the folder. Subfolders are passed over, and
// with one present RemoveDirectory fails and the folder stays. A folder that does not exist is no
// error.
void MergeFixture::deleteFolder() {
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile((folder_ + TEXT("\\*")).c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFile((folder_ + TEXT("\\") + fd.cFileName).c_str());
        while (FindNextFile(h, &fd));
        // The search has to be closed first, as an open search handle keeps the folder in use.
        FindClose(h);
    }
    RemoveDirectory(folder_.c_str());
}

std::vector<std::string> MergeFixture::mergeButtonPath() {
    TvrPrintersList printers;
    std::vector<std::string> path = {"Quiremill", "Quiremill"};
    std::string caption = fromTString(loadAddinString(IDS_MAIL_MERGE).c_str());
    for (std::size_t i = 0; i < printers.size(); ++i)
        if (printers.names[i] == kPrinter) {
            // With a single printer its buttons stand directly in the menu; with several, each
            // printer has a submenu with numbered captions. If the test printer is not listed the
            // path stops at the menu.
            if (printers.size() == 1) {
                path.push_back(caption);
            } else {
                path.push_back(fromTString(kPrinter));
                // The number is the printer's place in the list counted from 1, so the second
                // printer's caption begins with "2: ".
                path.push_back(std::to_string(i + 1) + ": " + caption);
            }
        }
    return path;
}

// Output files are named by number alone: file(3, TEXT(".pdf")) is "3.pdf" in the merge folder.
TString MergeFixture::file(int n, const TCHAR* ext) {
    return folder_ + TEXT("\\") + toTString(std::to_string(n).c_str()) + ext;
}

}  // namespace mergetest

// The Word mail merge end to end under Wine: the stand-in Word with a data
// source of 20 records generates the documents on this thread; the worker's
// own Word (a class object of this test, reached across apartments like a
// second Word) prints each one for real through the stand-in driver into
// tvrumpd2k.dll with FinishPrintEv set; the real viewer, run after each job,
// saves the job's PDF under SaveFileOneShot. The viewer's automation object
// is registered by the real viewer and answered here (see below). The
// viewer run after each job is the recording stand-in, or the real viewer,
// whose one-shot save writes each record's PDF.
#include "AddinSupport.h"
#include "HandOffValues.h"
#include "Handles.h"
#include "InterProcessComms.h"
#include "OfficeAddin.h"
#include "PrinterOptions.h"
#include "RunProgram.h"
#include "StandInPrint.h"
#include "WordFixture.h"
#include "resource.h"

#include "testing/ChildProcess.h"
#include "testing/Corpus.h"
#include "testing/DispatcherFixture.h"
#include "testing/RecordingReporter.h"
#include "testing/RegistryFixture.h"
#include "testing/ScriptedObject.h"
#include "testing/TestPrinter.h"

#include "OfficeHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using Args = ScriptedObject::Args;

const TCHAR kPrinter[] = TEXT("Quiremill Addin Merge");
// The worker's Word, served by this test under the ProgID "Word.Application".
// {6D1C0B52-44F7-4E8B-9C51-2A7E0D3B1F60}
const CLSID kWorkerWordClsid = {0x6d1c0b52, 0x44f7, 0x4e8b, {0x9c, 0x51, 0x2a, 0x7e, 0x0d, 0x3b, 0x1f, 0x60}};

std::string readFile(const TString& path) {
    std::ifstream in(utf8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Variant argAt(const Args& args, std::size_t i) {
    Variant v;
    if (i < args.size()) VariantCopyInd(v.get(), const_cast<VARIANT*>(args[i]));
    return v;
}

// Twenty records; non-ASCII values and a field name with a blank.
struct Record {
    std::u16string first, city, email;
};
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

Variant wide(const std::u16string& s) {
    WString w(s.begin(), s.end());
    return Variant::fromWide(w.c_str());
}

// A class object whose every CreateInstance gives the one object (the
// worker's Word; the viewer's automation object).
class ObjectFactory : public IClassFactory {
public:
    explicit ObjectFactory(ScriptedObject* word) : word_(word) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return word_->QueryInterface(iid, out);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    ScriptedObject* word_;
};

// The main document of a merge and its data source, in the host Word: the
// records' fields, the merge that makes each record's document active, and
// the open documents.
struct MergeDocument {
    MergeDocument(OfficeHost& host, const std::vector<Record>& data) {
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
        auto active = std::make_shared<long>(1);
        source->on("ActiveRecord", [active](ScriptedObject&, const Args&, Variant& out) {
            out = Variant::fromLong(*active);
            return S_OK;
        });
        long count = static_cast<long>(data.size());
        source->onPut("ActiveRecord", [active, count](ScriptedObject&, const Args& args, Variant&) {
            long v = argAt(args, 0).toLong();
            if (v == -5) *active = count;
            else if (v == -4) *active = 1;
            else if (v == -2) *active = *active < count ? *active + 1 : *active;
            else *active = v;
            return S_OK;
        });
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
        merge->on("Execute", [&, t, docs, app, active, main](ScriptedObject&, const Args&, Variant&) {
            ++executed;
            ScopedComPtr<ScriptedObject> merged = ScriptedObject::make(t, "Letters" + std::to_string(executed));
            merged->set("Name", Variant::fromText(("Letters" + std::to_string(executed)).c_str()));
            long record = *active;
            merged->on("SaveAs", [record](ScriptedObject&, const Args& a, Variant&) {
                std::ofstream(argAt(a, 0).toText(), std::ios::binary) << "merged record " << record << "\n";
                return S_OK;
            });
            ScriptedObject* self = merged.get();
            merged->on("Close", [docs, app, self, main](ScriptedObject&, const Args&, Variant&) {
                for (auto it = docs->items.begin(); it != docs->items.end(); ++it)
                    if (it->get() == self) {
                        docs->items.erase(it);
                        break;
                    }
                app->set("ActiveDocument", Variant::fromDispatch(main));
                return S_OK;
            });
            app->set("ActiveDocument", Variant::fromDispatch(merged.get()));
            docs->items.push_back(merged);
            return S_OK;
        });

    }
    int executed = 0;
};

// The viewer's automation object as the add-in calls it, by the class the
// real viewer registered, answered here so that the calls are recorded
// (the real object's run shows its wizard and mails the records).
struct ViewerObject {
    ViewerObject()
        : object(ScriptedObject::make(&calls, "Quiremill")), factory(object.get()),
          serverMark(CreateMutex(nullptr, FALSE, InterProcessComms::makeBaseName(TEXT("tvrviewAutomationServer")).c_str())) {
        for (const char* method : {"startMerge", "updateMergeStatus"})
            object->on(method, [](ScriptedObject&, const Args&, Variant& out) {
                out = Variant::fromLong(0);
                return S_OK;
            });
        for (const char* method : {"sendMergeEmails", "appendToLog"})
            object->on(method, [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
        CLSID clsid;
        if (SUCCEEDED(CLSIDFromProgID(toWideString("ObjModel.Quiremill").c_str(), &clsid)) &&
            FAILED(CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
            cookie = 0;
    }
    ~ViewerObject() {
        if (cookie) CoRevokeClassObject(cookie);
    }
    bool registered() const { return cookie != 0; }
    Transcript calls;
    ScopedComPtr<ScriptedObject> object;
    ObjectFactory factory;
    // What a viewer started for a job finds while the merge's server runs:
    // the merge is live, its mark MM stays.
    ScopedHandle serverMark;
    DWORD cookie = 0;
};

// The worker's Word, served by this test: opens each saved document and
// prints it for real, noting the printer's values as the hand-off and the
// viewer find them at each job.
struct WorkerWord {
    WorkerWord() : word(ScriptedObject::make(&log, "WorkerWord")), docs(ScriptedObject::make(&log, "WorkerDocuments")),
                   factory(word.get()) {
        word->set("ActivePrinter", Variant::fromText("Office Laser on LPT2:"));
        word->set("Version", Variant::fromText("12.0"));
        word->on("Quit", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
        ScriptedObject* w = word.get();
        docs->on("Open", [this, w](ScriptedObject&, const Args& a, Variant& out) {
            std::string path = argAt(a, 0).toText();
            ScopedComPtr<ScriptedObject> doc = ScriptedObject::make(&log, "Opened[" + path + "]");
            doc->on("Activate", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
            doc->on("Close", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
            std::string text = readFile(toTString(path.c_str()));
            doc->on("PrintOut", [this, w, path, text](ScriptedObject&, const Args&, Variant&) {
                PrintRequest r;
                r.printer = w->value("ActivePrinter").toText();
                r.document = path.substr(path.rfind('\\') + 1);
                r.pages.push_back({{text}});
                ++printedJobs;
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
        if (FAILED(CoRegisterClassObject(kWorkerWordClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
            cookie = 0;
    }
    ~WorkerWord() { revoke(); }
    WorkerWord(const WorkerWord&) = delete;
    WorkerWord& operator=(const WorkerWord&) = delete;
    bool registered() const { return cookie != 0; }
    void revoke() {
        if (cookie) CoRevokeClassObject(cookie);
        cookie = 0;
    }

    Transcript log;
    ScopedComPtr<ScriptedObject> word, docs;
    std::string driverLog;
    int printedJobs = 0;
    std::vector<std::string> atPrint;
    ObjectFactory factory;
    DWORD cookie = 0;
};

// Clicks the merge button and serves the worker's calls on this thread: the
// worker prints while messages are pumped until MM is gone, for at most the
// jobs' time; its last steps (the host shown, its own Word given back and
// quit) reach this thread's objects after that.
::testing::AssertionResult runMerge(OfficeHost& host, const std::vector<std::string>& path, WorkerWord& worker) {
    if (!host.click(path)) return ::testing::AssertionFailure() << "the merge button was not clicked";
    auto pump = [] {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    };
    PrinterOptions options(kPrinter);
    bool ended = false;
    for (DWORD start = GetTickCount(); !ended && GetTickCount() - start < 240000;) {
        pump();
        ended = !options.valueExists(TEXT("MM"));
    }
    if (!ended)
        return ::testing::AssertionFailure() << "the merge did not end; printed " << worker.printedJobs << "\n"
                                             << worker.driverLog;
    for (DWORD start = GetTickCount(); worker.log.count("WorkerWord.Quit") == 0 && GetTickCount() - start < 20000;)
        pump();
    return ::testing::AssertionSuccess();
}

class MailMergePrint : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_TRUE(endDispatcher());
        removeProgram(TEXT("tvrmsnd.exe"));
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        folder_ = tempPath(TEXT("qmaddin merge"));
        deleteFolder();
        PrinterOptions options(kPrinter);
        options.setDword(TEXT("MergeSaveFiles"), 1);
        options.setString(TEXT("MergeSaveDir"), folder_.c_str());
        options.setDword(TEXT("MergeTestModeEnabled"), 1);
        options.setDword(handoff::kShowStatusWindow, 1);
        options.setDword(TEXT("NextAction"), 0);
        for (const TCHAR* name : {TEXT("MM"), TEXT("SaveFileOneShot"), handoff::kFinishEvent, handoff::kPassThrough,
                                  TEXT("BookmarksXml"), TEXT("LinksXml")})
            options.deleteValue(name);
        ASSERT_TRUE(options.storePrinterName());
        // The real viewer registers the automation class; the program each
        // job runs is the viewer's recording stand-in, since the one-shot
        // save belongs to the viewer's output processing.
        viewer_ = testProgramFolder() + TEXT("tvrview.exe");
        ASSERT_TRUE(installProgram(TEXT("qm_standin_viewer.exe"), TEXT("tvrview.exe")));
        record_ = tempPath(TEXT("qmaddin-merge-viewer.log"));
        DeleteFile(record_.c_str());
        SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), record_.c_str());
        SetEnvironmentVariable(TEXT("QM_VIEWER_DELAY"), TEXT("0"));
        PrinterOptions(kPrinter).setString(TEXT("DefaultSaveDir"), tempPath(TEXT("")).c_str());
        PrinterOptions(kPrinter).setDword(TEXT("SaveFilenameAction"), 4);
        DWORD code = 99;
        runProgram((TEXT("\"") + viewer_ + TEXT("\" -RegServer")).c_str(), nullptr, true, &code, SW_HIDE);
        ASSERT_EQ(code, 0u);
        rawSetString(HKEY_CLASSES_ROOT, TEXT("Word.Application\\CLSID"), nullptr,
                     TEXT("{6D1C0B52-44F7-4E8B-9C51-2A7E0D3B1F60}"));
    }
    void TearDown() override {
        runProgram((TEXT("\"") + viewer_ + TEXT("\" -UnregServer")).c_str(), nullptr, true, nullptr, SW_HIDE);
        removeProgram(TEXT("tvrview.exe"));
        SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), nullptr);
        deleteKeyTree(HKEY_CLASSES_ROOT, TEXT("Word.Application"));
        endDispatcher();
        removeTestPrinter(kPrinter);
        CoUninitialize();
    }
    void deleteFolder() {
        WIN32_FIND_DATA fd;
        HANDLE h = FindFirstFile((folder_ + TEXT("\\*")).c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFile((folder_ + TEXT("\\") + fd.cFileName).c_str());
            while (FindNextFile(h, &fd));
            FindClose(h);
        }
        RemoveDirectory(folder_.c_str());
    }
    std::vector<std::string> mergeButtonPath() {
        TvrPrintersList printers;
        std::vector<std::string> path = {"Quiremill", "Quiremill"};
        std::string caption = fromTString(loadAddinString(IDS_MAIL_MERGE).c_str());
        for (std::size_t i = 0; i < printers.size(); ++i)
            if (printers.names[i] == kPrinter) {
                if (printers.size() == 1) {
                    path.push_back(caption);
                } else {
                    path.push_back(fromTString(kPrinter));
                    path.push_back(std::to_string(i + 1) + ": " + caption);
                }
            }
        return path;
    }
    TString file(int n, const TCHAR* ext) { return folder_ + TEXT("\\") + toTString(std::to_string(n).c_str()) + ext; }

    RecordingReporter boxes_;
    TString folder_, viewer_, record_;
};

TEST_F(MailMergePrint, TwentyRecordsGiveTwentyPdfsAndTheMergeInfo) {
    const std::vector<Record> data = records();
    OfficeHost host(HostKind::word);
    Transcript* t = &host.transcript();
    ScriptedObject* app = host.application();
    MergeDocument letterDoc(host, data);
    const int& executed = letterDoc.executed;

    WorkerWord worker;
    ASSERT_TRUE(worker.registered());
    Transcript& workerLog = worker.log;
    const std::string& driverLog = worker.driverLog;
    const int& printedJobs = worker.printedJobs;
    const std::vector<std::string>& atPrint = worker.atPrint;

    ViewerObject viewer;
    ASSERT_TRUE(viewer.registered());
    Transcript& viewerCalls = viewer.calls;

    WordAddin addin(app);
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(runMerge(host, mergeButtonPath(), worker));
    worker.revoke();

    std::string lines;
    for (const auto& l : t->lines)
        if (l.find("Bar[") == std::string::npos && l.find("Popup#") == std::string::npos &&
            l.find("Button#") == std::string::npos)
            lines += l + "\n";
    EXPECT_EQ(executed, 20) << lines;
    EXPECT_EQ(printedJobs, 20) << driverLog;
    // Each job: its own PDF name as the one-shot path, the event instead of
    // "stopprint", no progress window, the merge marked; then one viewer run.
    ASSERT_EQ(atPrint.size(), 20u);
    std::vector<ViewerRun> starts = viewerStarts(record_);
    ASSERT_EQ(starts.size(), 20u) << driverLog;
    std::set<std::string> pdfs;
    for (int n = 1; n <= 20; ++n) {
        EXPECT_EQ(atPrint[n - 1], fromTString(file(n, TEXT(".pdf")).c_str()) + "|1|0|Y") << n;
        EXPECT_EQ(readFile(file(n, TEXT(".doc"))), "merged record " + std::to_string(n) + "\n");
        const ViewerRun& run = starts[static_cast<std::size_t>(n - 1)];
        EXPECT_NE(run.args.find("-useRegistryParams"), std::string::npos) << run.args;
        EXPECT_EQ(run.docName, std::to_string(n) + ".doc");
        EXPECT_EQ(readFile(toTString(run.lastfile.c_str(), CP_UTF8)).compare(0, 5, "%PDF-"), 0) << run.lastfile;
        pdfs.insert(run.lastfile);
    }
    EXPECT_EQ(pdfs.size(), 20u) << "one PDF per record";
    std::string xml = readFile(folder_ + TEXT("\\MergeInfo.xml"));
    EXPECT_EQ(xml.rfind("<xml>\n<data>\n<First_x0020_Name>", 0), 0u) << xml;
    EXPECT_NE(xml.find("<data>\n<First_x0020_Name>Zo%u00EB</First_x0020_Name><City>M%u00E1laga</City>"
                       "<Email>r6@example.test</Email></data>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<First_x0020_Name>Ana %26 Bo</First_x0020_Name><City>Paris</City>"), std::string::npos);
    std::size_t dataCount = 0;
    for (std::size_t at = xml.find("<data>"); at != std::string::npos; at = xml.find("<data>", at + 1)) ++dataCount;
    EXPECT_EQ(dataCount, 20u);

    // Every way out clears the merge's marks and gives the values back.
    PrinterOptions options(kPrinter);
    EXPECT_FALSE(options.valueExists(TEXT("SaveFileOneShot")));
    DWORD v = 99;
    options.getDword(handoff::kFinishEvent, &v, 0);
    EXPECT_EQ(v, 0u);
    options.getDword(handoff::kShowStatusWindow, &v, 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(options.getRegText(TEXT("MergeFields"), TEXT("")), TEXT("First Name;City;Email;"));
    EXPECT_EQ(fromTString(options.getRegText(TEXT("MergeWorkDir"), TEXT("")).c_str()), fromTString(folder_.c_str()));
    EXPECT_TRUE(app->value("Visible").toBool()) << "the host Word is shown again";
    EXPECT_EQ(worker.word->value("ActivePrinter").toText(), "Office Laser on LPT2:");
    EXPECT_EQ(workerLog.count("WorkerWord.Quit(0)"), 1u);
    EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes[0].text;

    // The viewer's side: started with the count, one step per record and
    // per print, then the mails.
    EXPECT_EQ(viewerCalls.count("Quiremill.startMerge(20)"), 1u);
    EXPECT_EQ(viewerCalls.count("Quiremill.updateMergeStatus(\"Generating merged documents...\")"), 21u)
        << "once per record and once more to find the end";
    EXPECT_EQ(viewerCalls.count("Quiremill.updateMergeStatus(\"Printing 7 of 20 merged documents\")"), 1u);
    EXPECT_EQ(viewerCalls.count("Quiremill.sendMergeEmails()"), 1u);
    EXPECT_EQ(viewerCalls.count("Quiremill.appendToLog"), 0u);
}

// The same merge with the real viewer run after each job: it saves each
// record's PDF under the one-shot name and lets the hand-off go on, so every
// record's file is there, whole, and nothing of the merge's marks is left.
TEST_F(MailMergePrint, TheRealViewerSavesEachRecordsPdfUnderItsOneShotName) {
    ASSERT_TRUE(installProgram(TEXT("tvrview.exe"), TEXT("tvrview.exe")));
    const std::vector<Record> data = records();
    OfficeHost host(HostKind::word);
    MergeDocument letterDoc(host, data);
    WorkerWord worker;
    ASSERT_TRUE(worker.registered());
    ViewerObject viewer;
    ASSERT_TRUE(viewer.registered());
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(runMerge(host, mergeButtonPath(), worker));
    worker.revoke();
    EXPECT_TRUE(waitUntil([] { return processesNamed(TEXT("tvrview.exe")).empty(); }, 30000))
        << "a viewer is still running";

    EXPECT_EQ(worker.printedJobs, 20) << worker.driverLog;
    for (int n = 1; n <= 20; ++n) {
        std::string pdf = readFile(file(n, TEXT(".pdf")));
        ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0) << "record " << n << "\n" << worker.driverLog;
        std::string path = utf8(file(n, TEXT(".pdf")));
        for (char& c : path)
            if (c == '\\') c = '/';
        EXPECT_TRUE(qpdfCheckFile(path)) << "record " << n;
    }
    PrinterOptions options(kPrinter);
    EXPECT_FALSE(options.valueExists(TEXT("SaveFileOneShot")));
    EXPECT_FALSE(options.valueExists(TEXT("MM")));
    EXPECT_EQ(viewer.calls.count("Quiremill.sendMergeEmails()"), 1u);
    EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes[0].text;
}

// Files of an earlier merge in the folder that keeps them go only with the
// user's word: without it nothing is generated and the merge's marks go.
TEST_F(MailMergePrint, KeptFilesOfAnEarlierMergeAreNotReplacedWithoutTheUsersWord) {
    CreateDirectory(folder_.c_str(), nullptr);
    const std::string earlier = "<xml>earlier merge</xml>";
    std::ofstream(utf8(folder_ + TEXT("\\MergeInfo.xml")), std::ios::binary) << earlier;
    OfficeHost host(HostKind::word);
    std::vector<Record> data = records();
    data.resize(3);
    MergeDocument letterDoc(host, data);
    ViewerObject viewer;
    ASSERT_TRUE(viewer.registered());
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    boxes_.answer = IDNO;
    ASSERT_TRUE(host.click(mergeButtonPath()));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_NE(boxes_.boxes[0].text.find("already holds the files of a mail merge"), std::string::npos)
        << boxes_.boxes[0].text;
    EXPECT_EQ(letterDoc.executed, 0);
    EXPECT_EQ(readFile(folder_ + TEXT("\\MergeInfo.xml")), earlier);
    PrinterOptions options(kPrinter);
    EXPECT_FALSE(options.valueExists(TEXT("MM")));
    EXPECT_FALSE(options.valueExists(TEXT("SaveFileOneShot")));
    EXPECT_TRUE(host.application()->value("Visible").toBool()) << "the host was never hidden";
    EXPECT_EQ(viewer.calls.count("Quiremill.startMerge(3)"), 1u);
    EXPECT_EQ(viewer.calls.count("Quiremill.updateMergeStatus"), 0u);
}

}  // namespace

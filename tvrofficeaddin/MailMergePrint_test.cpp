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

#include "MergeHost.h"
#include "OfficeHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace mergetest;
using Args = ScriptedObject::Args;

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

// The viewer each job runs is the viewer's recording stand-in, since the
// one-shot save belongs to the viewer's output processing; the real viewer
// beside the test has registered the automation class.
class MailMergePrint : public MergeFixture {
protected:
    void SetUp() override {
        MergeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(installProgram(TEXT("qm_standin_viewer.exe"), TEXT("tvrview.exe")));
        record_ = tempPath(TEXT("qmaddin-merge-viewer.log"));
        DeleteFile(record_.c_str());
        SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), record_.c_str());
        SetEnvironmentVariable(TEXT("QM_VIEWER_DELAY"), TEXT("0"));
    }
    void TearDown() override {
        SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), nullptr);
        MergeFixture::TearDown();
    }
    TString record_;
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
// record's file is there, whole, its own record's page, and nothing of the
// merge's marks is left.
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
    std::string left;
    EXPECT_TRUE(noViewerLeft(&left)) << "a viewer is still running:\n" << left;

    EXPECT_EQ(worker.printedJobs, 20) << worker.driverLog;
    for (int n = 1; n <= 20; ++n) {
        std::string pdf = readFile(file(n, TEXT(".pdf")));
        ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0) << "record " << n << "\n" << worker.driverLog;
        EXPECT_TRUE(qpdfCheckFile(toolPath(file(n, TEXT(".pdf"))))) << "record " << n;
        // The record's own page: its bar, as wide as its number says.
        EXPECT_NEAR(barWidthOf(file(n, TEXT(".pdf"))), kBarWidthPerRecord * n, 2) << "record " << n;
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

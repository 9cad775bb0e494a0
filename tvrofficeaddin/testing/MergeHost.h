// The Word mail merge as the merge tests drive it: the host Word's main
// document with a data source of records, the worker's Word (served by the
// test under the ProgID "Word.Application") that prints each merged
// document for real through the stand-in driver, the merge button's click
// with this thread's messages served, and the printer set up for a merge.
#pragma once

#include "OfficeHost.h"
#include "StandInPrint.h"
#include "TString.h"

#include "testing/RecordingReporter.h"
#include "testing/ScriptedObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mergetest {

extern const TCHAR kPrinter[];

std::string readFile(const TString& path);
Variant argAt(const ScriptedObject::Args& args, std::size_t i);

// One record of the data source: the fields "First Name", "City", "Email".
struct Record {
    std::u16string first, city, email;
};
// Twenty records; non-ASCII values (Latin-1 and beyond) and "&".
std::vector<Record> records();
// UTF-8 of a record's value.
std::string utf8Of(const std::u16string& s);

// A class object whose every CreateInstance gives the one object.
class ObjectFactory : public IClassFactory {
public:
    explicit ObjectFactory(ScriptedObject* object) : object_(object) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    ScriptedObject* object_;
};

// The main document of a merge and its data source, in the host Word: the
// records' fields, the merge that makes each record's document active (its
// SaveAs writes "merged record N"), and the open documents. `onExecute`,
// when set, runs at each record's merge with the record's number.
struct MergeDocument {
    MergeDocument(OfficeHost& host, const std::vector<Record>& data);
    int executed = 0;
    std::function<void(int record)> onExecute;
};

// The worker's Word, served by the test: opens each saved document and
// prints it for real, noting the printer's values as the hand-off and the
// viewer find them at each job. Each record's page carries a black bar
// 20 pt wide per record number (the driver's output has no text), so each
// record's PDF is its own.
struct WorkerWord {
    WorkerWord();
    ~WorkerWord() { revoke(); }
    WorkerWord(const WorkerWord&) = delete;
    WorkerWord& operator=(const WorkerWord&) = delete;
    bool registered() const { return cookie != 0; }
    void revoke();

    Transcript log;
    ScopedComPtr<ScriptedObject> word, docs;
    std::string driverLog;
    int printedJobs = 0;
    std::vector<std::string> atPrint;
    ObjectFactory factory;
    DWORD cookie = 0;
};

// Where a record's bar lies on its page (points from the bottom-left corner).
const int kBarLeft = 72, kBarBottom = 600, kBarHeight = 40, kBarWidthPerRecord = 20;

// The path of a file as the outside tools (qpdf, pdftoppm) take it.
std::string toolPath(const TString& path);
// The width in points of the bar on the first page of the PDF, measured on
// pdftoppm's rendering; -1 when it cannot be rendered.
int barWidthOf(const TString& pdf);

// Waits (bounded) until no viewer runs; false with what the ones left
// show (their windows and the windows' texts) in `left`.
bool noViewerLeft(std::string* left);
// Ends the viewers still running (a test that failed half-way leaves its
// server waiting for a client that is gone; its output would hold the
// test's run open): a failure naming what they showed.
void endViewersLeft();

// Clicks the merge button and serves the worker's calls on this thread
// until the merge's mark MM is gone (bounded), then, when the merge
// `prints`, until the worker's Word has quit.
::testing::AssertionResult runMerge(OfficeHost& host, const std::vector<std::string>& path, WorkerWord& worker,
                                    bool prints = true);

// The printer of the merge tests, its merge settings (files kept in the
// test's folder, test mode on), the real viewer registered for its
// automation class, and the worker's Word registered under its ProgID.
class MergeFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void deleteFolder();
    std::vector<std::string> mergeButtonPath();
    TString file(int n, const TCHAR* ext);

    RecordingReporter boxes_;
    TString folder_, viewer_;
};

}  // namespace mergetest

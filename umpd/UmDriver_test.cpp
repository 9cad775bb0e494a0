// The hand-off in process, on the scriptable spooler: the job states Wine's
// spooler never reports, the name-only and spooler-hook starts.
#include "Handles.h"
#include "HandOffValues.h"
#include "NamedObjects.h"
#include "OsVersion.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "UmDriver.h"
#include "testing/FakeClock.h"
#include "testing/FakeSpooler.h"
#include "testing/RecordingReporter.h"
#include "testing/RunValue.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <type_traits>

extern "C" {
// Declared by hand, since the tests call the exports as an outside program would. The types and
// calling convention have to follow the exports exactly: with C linkage a difference is not
// noticed at link time.
HANDLE WINAPI DocStart2K(HANDLE printer, DWORD jobId, const WCHAR* printerName, const WCHAR* docName);
HANDLE WINAPI DocStart(const WCHAR* printerName);
BOOL WINAPI DocWrite(HANDLE handle, const void* buf, DWORD len);
BOOL WINAPI DocEnd(HANDLE handle);
int WINAPI getIntVal(HANDLE handle, const WCHAR* name, int def);
BOOL WINAPI getStringVal(HANDLE handle, const WCHAR* name, WCHAR* buf, DWORD len, const WCHAR* def);
HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId);
BOOL WINAPI DrvSplWritePrinter(HANDLE handle, void* buf, DWORD len, DWORD* written);
BOOL WINAPI DrvSplStartPage(HANDLE handle);
BOOL WINAPI DrvSplEndPage(HANDLE handle);
BOOL WINAPI DrvSplEndDoc(HANDLE handle);
BOOL WINAPI DrvSplAbort(HANDLE handle);
void WINAPI DrvSplClose(HANDLE handle);
}

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill Fake");

std::string narrow(const TCHAR* s) { return fromTString(s); }

class Job : public ::testing::Test {
protected:
    // Gives the fake spooler a single printer, the one that handle 0 in the tests means, and sets
    // the options so that a job names its file after the document and saves it in dir_.
    void SetUp() override {
        FakePrinter p;
        p.name = kPrinter;
        p.port = TEXT("PDFPORT1:");
        p.driver = TEXT("Talvora Quiremill");
        fake_.printers = {p};
        TCHAR tmp[MAX_PATH];
        GetTempPath(MAX_PATH, tmp);
        dir_ = TString(tmp) + TEXT("qmjob\\");
        CreateDirectory(dir_.c_str(), nullptr);
        PrinterOptions o(kPrinter);
        o.setString(TEXT("DefaultSaveDir"), dir_.c_str());
        o.setDword(TEXT("SaveFilenameAction"), 0);
        o.setDword(handoff::kFinishEvent, 1);  // no dispatcher in these tests
        // A marker: a job that records its end replaces it, with a path or with an empty text, so
        // reading "old" later means that nothing was recorded.
        o.setString(handoff::kLastFile, TEXT("old"));
        o.setString(TEXT("Greeting"), TEXT("hello"));
        // Another test turns pass-through on; left over, it would keep the jobs from making files.
        o.deleteValue(handoff::kPassThrough);
    }
    // Tells a missing value from an empty one, which matters because a job whose file was dropped
    // stores an empty text.
    std::string option(const TCHAR* name) {
        PrinterOptions o(kPrinter);
        o.readAll();
        const TCHAR* v = o.map().get(name);
        return v ? narrow(v) : "<absent>";
    }
    bool exists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    FakeSpooler fake_;
    RecordingReporter boxes_;
    TString dir_;
};

WString wide(const char* s) { return toWideString(s); }

TEST_F(Job, FailedSpooledJobLosesItsFileAndEveryJobLeavesTheQueue) {
    // A job being deleted counts as completed, just like one with no status, and keeps its file.
    // Paused, out of paper and blocked do not.
    struct {
        DWORD status;
        bool kept;
    } cases[] = {{0, true}, {JOB_STATUS_DELETING, true}, {JOB_STATUS_PAUSED, false}, {JOB_STATUS_PAPEROUT, false},
                 {JOB_STATUS_BLOCKED_DEVQ, false}};
    for (const auto& c : cases) {
        fake_.printers[0].jobs = {{5, TEXT("x"), c.status, 1}};
        fake_.setJobCalls.clear();
        DeleteFile((dir_ + TEXT("spooled.pdf")).c_str());
        // The file is named after the document given here, "App - spooled", not after the queue's
        // "x". The number 5 ties the job to the queue entry.
        HANDLE job = DocStart2K(FakeSpooler::handleOf(0), 5, nullptr, wide("App - spooled").c_str());
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(DocWrite(job, "%PDF-1.3\n", 9), TRUE);
        // The end succeeds even when the file is dropped: the spooler's status decides about the
        // file, while the result tells only of failed writes and aborts.
        EXPECT_EQ(DocEnd(job), TRUE);
        EXPECT_EQ(exists(dir_ + TEXT("spooled.pdf")), c.kept) << c.status;
        EXPECT_EQ(option(handoff::kLastFile), c.kept ? narrow((dir_ + TEXT("spooled.pdf")).c_str()) : "") << c.status;
        ASSERT_EQ(fake_.setJobCalls.size(), 1u);
        EXPECT_EQ(fake_.setJobCalls[0].second, static_cast<DWORD>(JOB_CONTROL_DELETE));
        EXPECT_TRUE(fake_.printers[0].jobs.empty());
    }
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(Job, StartByNameTakesTheCurrentJobAndReadsOptions) {
    // Of the two queued jobs the start by name has to pick number 8: the document name, the file
    // name and the deleted job below all show which one it took.
    fake_.printers[0].jobs = {{3, TEXT("older"), 0, 1}, {8, TEXT("Word - letter.doc"), 0, 2}};
    HANDLE job = DocStart(wide("Quiremill Fake").c_str());
    ASSERT_NE(job, nullptr);
    WCHAR buf[32];
    EXPECT_EQ(getStringVal(job, wide("Greeting").c_str(), buf, 32, wide("none").c_str()), TRUE);
    EXPECT_EQ(toNarrowString(buf), "hello");
    EXPECT_EQ(getStringVal(job, wide("Missing").c_str(), buf, 32, wide("none").c_str()), TRUE);
    EXPECT_EQ(toNarrowString(buf), "none");
    // The stored value 1 differs from the default 7, so this cannot pass by falling back to the
    // default.
    EXPECT_EQ(getIntVal(job, wide("FinishPrintEv").c_str(), 7), 1);
    EXPECT_EQ(getIntVal(job, wide("Missing").c_str(), 7), 7);
    EXPECT_EQ(DocWrite(job, "abc", 3), TRUE);
    EXPECT_EQ(DocWrite(job, "def", 3), TRUE);
    EXPECT_EQ(DocEnd(job), TRUE);
    EXPECT_EQ(option(handoff::kDocName), "Word - letter.doc");
    EXPECT_EQ(option(handoff::kLastFile), narrow((dir_ + TEXT("letter.pdf")).c_str()));
    ASSERT_EQ(fake_.setJobCalls.size(), 1u);
    EXPECT_EQ(fake_.setJobCalls[0].first, 8u);
    // Checked after the job has ended: each printer opened for it must have been closed again.
    EXPECT_EQ(fake_.closeCount, fake_.openCount);

    // An unknown printer name fails the start with its text.
    EXPECT_EQ(DocStart(wide("nobody").c_str()), nullptr);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "umpd - Could not open printer [nobody]");
    EXPECT_EQ(boxes_.boxes[0].caption, "Error");
}

TEST_F(Job, SpoolerHooksRunAJobAndPassThroughGoesBackToTheSpooler) {
    fake_.printers[0].jobs = {{11, TEXT("hooked"), 0, 1}};
    // The hook start gets no document name, so the recorded name and the file name below must come
    // from queue entry 11.
    HANDLE job = DrvSplStartDoc(FakeSpooler::handleOf(0), 11);
    ASSERT_NE(job, nullptr);
    char data[] = "0123456789";
    DWORD written = 0;
    EXPECT_EQ(DrvSplWritePrinter(job, data, 10, &written), TRUE);
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(DrvSplWritePrinter(job, data, 0, &written), TRUE);  // nothing, successfully
    EXPECT_EQ(written, 0u);
    // A write that fails reports nothing written.
    written = 99;
    // The 99 set before must be overwritten even though the handle is refused, or a caller would
    // take an old count for data written.
    EXPECT_EQ(DrvSplWritePrinter(nullptr, data, 10, &written), FALSE);
    EXPECT_EQ(written, 0u);
    boxes_.boxes.clear();  // the bad handle's box
    // The hooks end a job in two steps: this finishes it, and the handle goes only with
    // DrvSplClose. DocEnd does both at once.
    EXPECT_EQ(DrvSplEndDoc(job), TRUE);
    DrvSplClose(job);
    EXPECT_EQ(option(handoff::kDocName), "hooked");
    EXPECT_TRUE(exists(dir_ + TEXT("hooked.pdf")));

    {
        PrinterOptions o(kPrinter);
        o.setDword(handoff::kPassThrough, 1);
        o.setString(handoff::kLastFile, TEXT("old"));
    }
    job = DocStart2K(FakeSpooler::handleOf(0), 12, nullptr, wide("through").c_str());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(DocWrite(job, "abc", 3), TRUE);
    EXPECT_EQ(DocWrite(job, "de", 2), TRUE);
    fake_.failWrite = true;
    EXPECT_EQ(DocWrite(job, "f", 1), FALSE);
    EXPECT_EQ(DocWrite(job, "g", 1), FALSE);  // the job stays failed
    // The failed write is remembered to the end, so the end reports it too.
    EXPECT_EQ(DocEnd(job), FALSE);
    // Only the first two writes arrived, and in their order.
    EXPECT_EQ(fake_.written, "abcde");
    // A pass-through job leaves finishJob before anything is recorded, so the marker is still
    // there.
    EXPECT_EQ(option(handoff::kLastFile), "old");
    EXPECT_FALSE(exists(dir_ + TEXT("through.pdf")));
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(Job, MissingDispatcherIsStartedTenTimesThenReported) {
    {
        PrinterOptions o(kPrinter);
        // Undoes the fixture's setting for this test: only a job without the finish event looks
        // for the dispatcher.
        o.setDword(handoff::kFinishEvent, 0);
    }
    // A program directory without tvrmsnd.exe: no start comes up.
    setProgramDirectoryForTesting(dir_.c_str());
    // Notes the waits instead of sleeping, which would take 10 * 540 ms, or 5.4 seconds.
    FakeClock clock;
    HANDLE job = DocStart2K(FakeSpooler::handleOf(0), 0, nullptr, wide("lost").c_str());
    ASSERT_NE(job, nullptr);
    // The failed search ends the write before a file is named, so no file can be left over.
    EXPECT_EQ(DocWrite(job, "x", 1), FALSE);
    DocEnd(job);
    setProgramDirectoryForTesting(nullptr);
    // Each start is given 540 ms to come up.
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>(10, 540));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    // Texts given to showLastErrorBox show up as the box's caption, unlike those of umpdError,
    // which are its text.
    EXPECT_EQ(boxes_.boxes[0].caption, "Error:tvrmsnd.exe is not running - and attempt to start it failed.");
    EXPECT_FALSE(exists(dir_ + TEXT("lost.pdf")));
}

TEST_F(Job, DocumentNameCommandLineGuardAndEvent) {
    // The "FinishPrintEv" event is set at the end of a job that asks for it.
    NamedEvent finished(TEXT("FinishPrintEv"), true, true);
    ASSERT_TRUE(finished.create());
    // "%41" is character 65, "A", and "+" stands for a space. The recorded name keeps the space,
    // while the file name gets an underscore.
    HANDLE job = DocStart2K(FakeSpooler::handleOf(0), 0, nullptr, wide("a%41+b").c_str());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(DocWrite(job, "x", 1), TRUE);
    // A wait of 0 ms only asks for the state: the event must still be unset after the write and
    // set after the end.
    EXPECT_EQ(WaitForSingleObject(finished.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(DocEnd(job), TRUE);
    EXPECT_EQ(WaitForSingleObject(finished.handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Both the recorded name and the file name are decoded; "+" is no file name character.
    EXPECT_EQ(option(handoff::kDocName), "aA b");
    EXPECT_EQ(option(handoff::kLastFile), narrow((dir_ + TEXT("aA_b.pdf")).c_str()));
}

}  // namespace

TEST_F(Job, QuoteInPrinterNameKeepsItOffTheSetupCommandLine) {
    // Put between quotes, this name would make the command read -printer="Bad" -uninstall "x",
    // with an option of its own.
    fake_.printers[0].name = TEXT("Bad\" -uninstall \"x");
    // Contains 2\tvrmsnd, so the upgrade check goes past its first return and reaches the printer
    // name.
    setRunValue(TEXT("C:\\drivers\\2\\tvrmsnd.exe"));
    HANDLE job = DocStart2K(FakeSpooler::handleOf(0), 0, nullptr, wide("doc").c_str());
    // Taken back before the assertions, because a failed one leaves the test and the value would
    // stay for others.
    setRunValue(nullptr);
    ASSERT_NE(job, nullptr);  // the job itself goes on
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "umpd - printer name [Bad\" -uninstall \"x] cannot be passed to tvrsetup.exe");
    DocEnd(job);
}

TEST_F(Job, JobLockThatCannotBeHadFailsTheStart) {
    // An object of another kind holds the lock's name.
    TString name;
    makeGlobalName(name, TEXT("umdriver"));
    // Named kernel objects of different kinds share one set of names, so a mutex cannot be created
    // or opened while an event has the name.
    ScopedHandle squatter(CreateEvent(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(squatter.valid());
    HANDLE job = DocStart2K(FakeSpooler::handleOf(0), 0, nullptr, wide("doc").c_str());
    // Let go before the assertions, so that later jobs can have their lock whatever comes of this
    // test.
    squatter.reset();
    EXPECT_EQ(job, nullptr);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].caption, "umpd - Could not take the job lock \"umdriver\"");
}

namespace {

// A reporter that cannot show its box: building or showing it runs out of memory.
class OutOfMemoryReporter : public MessageReporter {
public:
    // Puts itself in as the reporter for as long as it lives and hands back the one before, so it
    // must not outlive a reporter installed later.
    OutOfMemoryReporter() : previous_(setMessageReporter(this)) {}
    ~OutOfMemoryReporter() override { setMessageReporter(previous_); }
    // Both widths throw, so the failure comes whichever of them a build uses.
    int showW(HWND, const WCHAR*, const WCHAR*, UINT) override { throw std::bad_alloc(); }
    int showA(HWND, const char*, const char*, UINT) override { throw std::bad_alloc(); }

private:
    MessageReporter* previous_;
};

}  // namespace

// An exception that got out of an export would end this test at that call, so reaching the later
// lines is itself part of the check.
TEST(Exports, NoExceptionLeavesAnExport) {
    OutOfMemoryReporter reporter;
    char data[] = "x";
    WCHAR buf[8];
    DWORD written = 5;
    // Each call below reports a bad handle, and the report throws.
    EXPECT_EQ(DocStart(nullptr), nullptr);
    EXPECT_EQ(DocWrite(nullptr, data, 1), FALSE);
    EXPECT_EQ(DocEnd(nullptr), FALSE);
    // The caller's default comes back even for a bad handle, here 7.
    EXPECT_EQ(getIntVal(nullptr, nullptr, 7), 7);
    EXPECT_EQ(getStringVal(nullptr, nullptr, buf, 8, nullptr), FALSE);
    EXPECT_EQ(DrvSplWritePrinter(nullptr, data, 1, &written), FALSE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(DrvSplStartPage(nullptr), FALSE);
    EXPECT_EQ(DrvSplEndPage(nullptr), FALSE);
    EXPECT_EQ(DrvSplEndDoc(nullptr), FALSE);
    EXPECT_EQ(DrvSplAbort(nullptr), FALSE);
    // Returns nothing to compare: the check is that it comes back at all.
    DrvSplClose(nullptr);
}

namespace {

// The answer when the specialization below does not fit. The unused second parameter gives the
// specialization a place to test its expression.
template <class Job, class = void>
struct StartsByPrinterName : std::false_type {};
// Chosen only if init can be called with a handle, a number and null. If that call does not
// compile, this form is dropped without an error and the false one above stands.
template <class Job>
struct StartsByPrinterName<Job, std::void_t<decltype(std::declval<Job&>().init(HANDLE(), DWORD(), nullptr))>>
    : std::true_type {};

}  // namespace

// DocStart2K's job takes a document name where the base start takes a printer
// name: a call meant for the one must not compile against the other.
static_assert(StartsByPrinterName<UmDriver>::value, "the base job starts by printer name");
// UmDriver2k declares init as deleted, which also hides the base's version. Without that
// declaration the inherited start would be found and this line would stop the build.
static_assert(!StartsByPrinterName<UmDriver2k>::value, "a 2000 job starts only by its document name");

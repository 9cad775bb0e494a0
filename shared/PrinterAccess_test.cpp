/*
 * Checks the printer and job functions, mostly against FakeSpooler, whose printers, jobs and
 * failure switches are plain data that a test sets before a call and inspects after it. Its
 * printers are addressed by handleOf(index), and setJobCalls, openCount and closeCount record what
 * was asked of it. Two tests work without the fake: one installs a printer in Wine's spooler and
 * the other tries the identity switch through spoolss.dll. Texts go in as TCHAR and are mostly
 * compared as narrow strings, so the same cases serve the wide and the narrow build.
 */
#include "PrinterAccess.h"

#include "OsVersion.h"
#include "PrinterOptions.h"
#include "testing/FakeSpooler.h"
#include "testing/RecordingReporter.h"
#include "testing/TestPrinter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

FakePrinter suitePrinter(const TCHAR* name, const TCHAR* port) {
    FakePrinter p;
    p.name = name;
    p.port = port;
    // Written out rather than taken from kSuiteDriverName, so a change of that constant makes the
    // port lookups fail.
    p.driver = TEXT("Talvora Quiremill");
    return p;
}

std::string narrow(const TCHAR* s) { return fromTString(s); }

// Logs the names it is shown and stops the walk at the stopAfter-th printer. With 2, the first
// call compares 1 >= 2 and goes on, the second compares 2 >= 2 and stops.
class CallbackNames : public PrinterIteratorCallback {
public:
    explicit CallbackNames(std::size_t stopAfter) : stopAfter_(stopAfter) {}
    bool callback(const PRINTER_INFO_2* p) override {
        names += narrow(p->pPrinterName) + ";";
        return ++seen_ >= stopAfter_;
    }
    std::string names;

private:
    std::size_t stopAfter_;
    std::size_t seen_ = 0;
};

}  // namespace

TEST(PrinterAccess, IteratePrintersStopsWhereTheCallbackSays) {
    FakeSpooler fake;
    fake.printers = {suitePrinter(TEXT("a"), TEXT("P1:")), suitePrinter(TEXT("b"), TEXT("P2:")),
                     suitePrinter(TEXT("c"), TEXT("P3:"))};
    // 99 is beyond the three printers, so this walk runs to its end and returns false.
    CallbackNames all(99), two(2);
    EXPECT_FALSE(iteratePrinters(all));
    EXPECT_EQ(all.names, "a;b;c;");
    EXPECT_TRUE(iteratePrinters(two));
    EXPECT_EQ(two.names, "a;b;");
    // A failed enumeration returns false like a full walk; the empty name list shows that the
    // callback was not reached.
    fake.failEnumPrinters = true;
    CallbackNames none(1);
    EXPECT_FALSE(iteratePrinters(none));
    EXPECT_EQ(none.names, "");
}

TEST(PrinterAccess, FindPortTable) {
    FakeSpooler fake;
    FakePrinter other = suitePrinter(TEXT("Other"), TEXT("\\\\srv\\PDFPORT1:"));
    other.driver = TEXT("Generic PostScript");
    fake.printers = {other, suitePrinter(TEXT("Net"), TEXT("\\\\srv\\PDFPORT1:")),
                     suitePrinter(TEXT("Local"), TEXT("PDFPORT2:")), suitePrinter(TEXT("Local2"), TEXT("PDFPORT2:"))};
    fake.printers[2].driver = TEXT("TALVORA quiremill");
    struct {
        const TCHAR* port;
        const char* found;
    } cases[] = {
        {TEXT("\\\\srv\\PDFPORT1:"), "Net"},  // the other driver's printer on the port is skipped
        {TEXT(",,srv,PDFPORT1:"), "Net"},     // "," stands for "\"
        {TEXT(",,SRV,pdfport1:"), "Net"},     // case ignored
        {TEXT("PDFPORT2:"), "Local"},         // driver name case ignored, first wins
        {TEXT("PDFPORT3:"), ""},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that the next check proves the constructor empties it.
        TCHAR out[260] = TEXT("junk");
        FindPort find(c.port, out, 260);
        EXPECT_EQ(narrow(out), "");
        // The walk must report a stop exactly when the row expects a name.
        EXPECT_EQ(iteratePrinters(find), *c.found != 0) << narrow(c.port);
        EXPECT_EQ(narrow(out), c.found) << narrow(c.port);
    }
}

TEST(PrinterAccess, OpenPrinterUsesTheDefaultDeviceMode) {
    FakeSpooler fake;
    // The device name field holds 32 characters with the terminator. The expected text is
    // therefore the first 31 characters after the server part.
    fake.printers = {suitePrinter(TEXT("\\\\server\\A very long printer name beyond 31 chars"), TEXT("P1:"))};
    HANDLE h = nullptr;
    ASSERT_TRUE(openPrinterFor(fake.printers[0].name.c_str(), PRINTER_ACCESS_USE, &h));
    EXPECT_EQ(h, FakeSpooler::handleOf(0));
    const DEVMODEW& dm = fake.lastDevMode;
    EXPECT_EQ(toNarrowString(dm.dmDeviceName), "A very long printer name beyond");
    EXPECT_EQ(dm.dmSpecVersion, 0x401);
    EXPECT_EQ(dm.dmDriverVersion, 0x400);
    EXPECT_EQ(dm.dmSize, 220);
    EXPECT_EQ(dm.dmDriverExtra, 180);
    EXPECT_EQ(dm.dmFields, 0x14F13u);
    EXPECT_EQ(dm.dmOrientation, 1);
    EXPECT_EQ(dm.dmPaperSize, 1);
    EXPECT_EQ(dm.dmScale, 100);
    EXPECT_EQ(dm.dmCopies, 1);
    EXPECT_EQ(dm.dmDefaultSource, 15);
    EXPECT_EQ(dm.dmPrintQuality, 300);
    EXPECT_EQ(dm.dmColor, 2);
    EXPECT_EQ(dm.dmDuplex, 1);
    EXPECT_EQ(dm.dmTTOption, 3);
    EXPECT_EQ(toNarrowString(dm.dmFormName), "A4");
    EXPECT_EQ(dm.dmPelsWidth, 0u);
    EXPECT_EQ(toNarrowString(fake.lastDatatype.c_str()), "RAW");
    EXPECT_EQ(fake.lastAccess, static_cast<DWORD>(PRINTER_ACCESS_USE));

    // h still holds the handle from the successful open, so the null check below shows that a
    // failure clears it.
    EXPECT_FALSE(openPrinterFor(TEXT("missing"), PRINTER_ACCESS_USE, &h));
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(openPrinterFor(TEXT(""), PRINTER_ACCESS_USE, &h));
}

TEST(PrinterAccess, PrinterInfo) {
    FakeSpooler fake;
    fake.printers = {suitePrinter(TEXT("Quiremill"), TEXT("PDFPORT1:")), suitePrinter(TEXT("Broken"), TEXT("P:"))};
    fake.printers[1].failGetPrinter = true;

    // A container without a handle gives null and the empty name without asking the spooler.
    PrinterInfoContainer none;
    EXPECT_EQ(none.readPrinterInfo2(), nullptr);
    TCHAR name[260] = TEXT("junk");
    none.getPrinterName(name, 260);
    EXPECT_EQ(narrow(name), "");

    PrinterInfoContainer reader(FakeSpooler::handleOf(0));
    PRINTER_INFO_2* info = reader.readPrinterInfo2();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(narrow(info->pPortName), "PDFPORT1:");
    // This call frees the record that info points to, so the port is checked before it.
    reader.getPrinterName(name, 260);
    EXPECT_EQ(narrow(name), "Quiremill");
    // The length includes the terminator, so 5 leaves room for four letters.
    reader.getPrinterName(name, 5);  // cut to the buffer
    EXPECT_EQ(narrow(name), "Quir");

    PrinterInfoContainer broken(FakeSpooler::handleOf(1));
    // name still holds "Quir" here; a failed read has to replace it with the empty text.
    broken.getPrinterName(name, 260);
    EXPECT_EQ(narrow(name), "");

    PRINTER_INFO_2* copy = PrinterInfoContainer::getPrinterInfo2(TEXT("Quiremill"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(narrow(copy->pPrinterName), "Quiremill");
    freePrinterInfo2(copy);
    // The handle used for the copy was closed again, although the copy itself lived on until it
    // was freed.
    EXPECT_EQ(fake.openCount, fake.closeCount);
    EXPECT_EQ(PrinterInfoContainer::getPrinterInfo2(TEXT("nobody")), nullptr);
}

TEST(PrinterAccess, JobCompletedTableOfStatusBits) {
    FakeSpooler fake;
    fake.printers = {suitePrinter(TEXT("Q"), TEXT("P:"))};
    struct {
        DWORD status;
        bool completed;
    } cases[] = {
        {0, true},
        {JOB_STATUS_DELETING, true},
        {JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING, true},
        {JOB_STATUS_PRINTED, true},
        {JOB_STATUS_PAUSED, false},
        {JOB_STATUS_ERROR, false},
        {JOB_STATUS_OFFLINE, false},
        {JOB_STATUS_PAPEROUT, false},
        {JOB_STATUS_BLOCKED_DEVQ, false},
        {JOB_STATUS_DELETING | JOB_STATUS_PAUSED, false},
    };
    for (const auto& c : cases) {
        // Job 7 is paused and listed first, so code that judged the wrong job would fail the rows
        // that expect true.
        fake.printers[0].jobs = {{7, TEXT("other"), JOB_STATUS_PAUSED, 1}, {9, TEXT("doc"), c.status, 2}};
        EXPECT_EQ(jobCompleted(FakeSpooler::handleOf(0), 9), c.completed) << std::hex << c.status;
    }
    EXPECT_TRUE(jobCompleted(FakeSpooler::handleOf(0), 12345));  // not listed
    fake.failEnumJobs = true;
    // Job 7 is paused and would count as not completed if the list could be read.
    EXPECT_TRUE(jobCompleted(FakeSpooler::handleOf(0), 7));  // list cannot be read
    fake.failEnumJobs = false;
    fake.printers[0].jobs.clear();
    EXPECT_TRUE(jobCompleted(FakeSpooler::handleOf(0), 7));

    // Starts at 5 to show that getAllJobs sets the count to 0 when it returns null.
    DWORD count = 5;
    EXPECT_EQ(getAllJobs(FakeSpooler::handleOf(0), &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(PrinterAccess, CurrentJobIsTheOneWithTheHighestPosition) {
    FakeSpooler fake;
    fake.printers = {suitePrinter(TEXT("Q"), TEXT("P:"))};
    TCHAR doc[260] = TEXT("junk");
    EXPECT_EQ(getCurrentPrintJobDocName(FakeSpooler::handleOf(0), doc, 260), 0u);
    EXPECT_EQ(narrow(doc), "");

    fake.printers[0].jobs = {{4, TEXT("first"), 0, 1}, {6, TEXT("second"), 0, 2}};
    EXPECT_EQ(getCurrentPrintJobDocName(FakeSpooler::handleOf(0), doc, 260), 6u);
    EXPECT_EQ(narrow(doc), "second");
    // The same two jobs in reverse order: the position decides, not the place in the list.
    fake.printers[0].jobs = {{6, TEXT("second"), 0, 2}, {4, TEXT("first"), 0, 1}};
    EXPECT_EQ(getCurrentPrintJobDocName(FakeSpooler::handleOf(0), doc, 260), 6u);
    // A job without a document name still gives its id, which tells it apart from an empty queue,
    // where the id is 0.
    fake.printers[0].jobs = {{8, TEXT(""), 0, 1}};
    EXPECT_EQ(getCurrentPrintJobDocName(FakeSpooler::handleOf(0), doc, 260), 8u);
    EXPECT_EQ(narrow(doc), "");
}

namespace {
// What fixedVersion reports. The test sets it before each deletion, because the platform is asked
// anew every time.
OsVersionInfo g_version;
bool fixedVersion(OsVersionInfo& out) {
    out = g_version;
    return true;
}
}  // namespace

TEST(PrinterAccess, CancelAllJobsByFilterAndDeleteByPlatform) {
    FakeSpooler fake;
    fake.printers = {suitePrinter(TEXT("Q"), TEXT("P:"))};
    HANDLE h = FakeSpooler::handleOf(0);
    // An empty queue gives false even with filter 0, which would match any job.
    EXPECT_FALSE(cancelAllJobs(h, 0));

    fake.printers[0].jobs = {{1, TEXT("printed"), JOB_STATUS_PRINTED, 1}, {2, TEXT("spooling"), JOB_STATUS_SPOOLING, 2}};
    // Job 2 shares no bit with the filter, so it stays and no call is made for it.
    EXPECT_TRUE(cancelAllJobs(h, JOB_STATUS_PRINTED));
    ASSERT_EQ(fake.printers[0].jobs.size(), 1u);
    EXPECT_EQ(fake.printers[0].jobs[0].id, 2u);
    ASSERT_EQ(fake.setJobCalls.size(), 1u);
    EXPECT_EQ(fake.setJobCalls[0].first, 1u);
    // The system's own version source is still in use here, so this expects a platform other than
    // Windows 9x.
    EXPECT_EQ(fake.setJobCalls[0].second, static_cast<DWORD>(JOB_CONTROL_DELETE));

    fake.printers[0].jobs = {{1, TEXT("printed"), JOB_STATUS_PRINTED, 1}, {2, TEXT("spooling"), JOB_STATUS_SPOOLING, 2}};
    EXPECT_TRUE(cancelAllJobs(h, 0));
    EXPECT_TRUE(fake.printers[0].jobs.empty());

    // From here on the version is fixed, so both control codes can be tested on one machine.
    OsVersionSource old = setOsVersionSource(fixedVersion);
    g_version = {1, 4, 10, 0};  // Windows 98
    // Drops the calls recorded above, so that index 0 is the next deletion.
    fake.setJobCalls.clear();
    fake.printers[0].jobs = {{3, TEXT("x"), 0, 1}};
    EXPECT_TRUE(deletePrintJob(h, 3));
    EXPECT_EQ(fake.setJobCalls.at(0).second, static_cast<DWORD>(JOB_CONTROL_CANCEL));
    g_version = {2, 5, 1, 2600};
    // The cancel above already removed job 3, so this fails, yet the call is still recorded with
    // its control code.
    EXPECT_FALSE(deletePrintJob(h, 3));  // already gone
    EXPECT_EQ(fake.setJobCalls.at(1).second, static_cast<DWORD>(JOB_CONTROL_DELETE));
    // Put back so that later tests see the real system again.
    setOsVersionSource(old);
}

// A shared printer keeps the other users' jobs; names match without regard
// to case, and a job without a user name is nobody's.
TEST(PrinterAccess, CancelAllJobsOfOneUser) {
    FakeSpooler fake;
    fake.printers = {suitePrinter(TEXT("Q"), TEXT("P:"))};
    fake.printers[0].jobs = {{1, TEXT("mine"), JOB_STATUS_PRINTING, 1, TEXT("anna")},
                             {2, TEXT("theirs"), JOB_STATUS_SPOOLING, 2, TEXT("bert")},
                             {3, TEXT("mine too"), JOB_STATUS_PAUSED, 3, TEXT("ANNA")},
                             {4, TEXT("nobody's"), 0, 4}};
    // "Anna" matches "anna" and "ANNA", so jobs 1 and 3 go while 2 and 4 stay.
    EXPECT_TRUE(cancelAllJobs(FakeSpooler::handleOf(0), 0, TEXT("Anna")));
    ASSERT_EQ(fake.setJobCalls.size(), 2u);
    EXPECT_EQ(fake.setJobCalls[0].first, 1u);
    EXPECT_EQ(fake.setJobCalls[1].first, 3u);
    ASSERT_EQ(fake.printers[0].jobs.size(), 2u);
    EXPECT_EQ(fake.printers[0].jobs[0].id, 2u);

    // Status and user filters together.
    fake.setJobCalls.clear();
    // Only job 5 passes both filters: 6 is anna's but not paused, and 7 is paused but bert's.
    fake.printers[0].jobs = {{5, TEXT("a"), JOB_STATUS_PAUSED, 1, TEXT("anna")},
                             {6, TEXT("b"), JOB_STATUS_PRINTING, 2, TEXT("anna")},
                             {7, TEXT("c"), JOB_STATUS_PAUSED, 3, TEXT("bert")}};
    EXPECT_TRUE(cancelAllJobs(FakeSpooler::handleOf(0), JOB_STATUS_PAUSED, TEXT("anna")));
    ASSERT_EQ(fake.setJobCalls.size(), 1u);
    EXPECT_EQ(fake.setJobCalls[0].first, 5u);
}

// The same calls against Wine's own spooler with a printer of the suite's
// driver name on a real port.
TEST(PrinterAccess, WineSpoolerPrintersAndJobs) {
    // One printer per build: the wide and narrow tests run at the same time.
    const TCHAR* name = sizeof(TCHAR) > 1 ? TEXT("Quiremill Access Test W") : TEXT("Quiremill Access Test A");
    // The ports differ as well as the names, since FindPort takes the first suite printer on a
    // port and could otherwise find the other build's.
    const TCHAR* port = sizeof(TCHAR) > 1 ? TEXT("LPT2:") : TEXT("LPT3:");
    ASSERT_TRUE(installTestPrinter(name, port)) << GetLastError();

    // Needs no initial text, because the FindPort constructor empties it.
    TCHAR found[260];
    FindPort find(port, found, 260);
    EXPECT_TRUE(iteratePrinters(find));
    EXPECT_EQ(narrow(found), narrow(name));

    HANDLE h = nullptr;
    ASSERT_TRUE(openPrinterFor(name, PRINTER_ACCESS_USE, &h));
    PrinterInfoContainer reader(h);
    TCHAR got[260];
    reader.getPrinterName(got, 260);
    EXPECT_EQ(narrow(got), narrow(name));
    PRINTER_INFO_2* copy = PrinterInfoContainer::getPrinterInfo2(name);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(narrow(copy->pDriverName), "Talvora Quiremill");
    freePrinterInfo2(copy);

    // startTestJob hands back an open handle with its document still in progress; both are ended
    // at the bottom of the test.
    HANDLE jobPrinter = nullptr;
    DWORD id = startTestJob(name, TEXT("Wine job doc"), &jobPrinter);
    ASSERT_NE(id, 0u) << GetLastError();
    // Wine keeps a process's jobs to itself: GetJob and SetJob serve them,
    // EnumJobs lists nothing and PRINTER_INFO_2 counts no jobs, so the job
    // list reads as empty and every job counts as completed.
    BYTE buf[4096];
    DWORD needed = 0;
    ASSERT_TRUE(GetJob(jobPrinter, id, 2, buf, sizeof buf, &needed)) << GetLastError();
    EXPECT_EQ(narrow(reinterpret_cast<JOB_INFO_2*>(buf)->pDocument), "Wine job doc");
    DWORD count = 0;
    JOB_INFO_2* jobs = getAllJobs(h, &count);
    TCHAR doc[260];
    DWORD current = getCurrentPrintJobDocName(h, doc, 260);
    // Either outcome is accepted, but the two functions must agree: a list has to show this one
    // job, and no list has to mean count 0 and id 0.
    if (jobs) {
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(current, id);
        EXPECT_EQ(narrow(doc), "Wine job doc");
        freeJobs(jobs);
    } else {
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(current, 0u);
        std::printf("Wine lists no jobs (EnumJobs)\n");
    }
    // Holds in both cases, since a job that is not listed counts as completed.
    EXPECT_TRUE(jobCompleted(h, id));
    // Wine accepts the delete; the job of a document still open stays listed.
    EXPECT_TRUE(deletePrintJob(jobPrinter, id)) << GetLastError();

    // The document is ended while its handle is still open. The handle h was opened separately and
    // needs a close of its own.
    EndDocPrinter(jobPrinter);
    ClosePrinter(jobPrinter);
    ClosePrinter(h);
}

TEST(PrinterAccess, SpoolerIdentityUnderWine) {
    // Created before the switches, so that it is in place when they report a failure.
    RecordingReporter boxes;
    SpoolerIdentity id;
    bool reverted = id.revertToPrinterSelf();
    // Called even if the first switch failed. The library is then already released and this
    // returns true, so the report has to come from the first switch.
    bool back = id.impersonatePrinterClient();
    // Either both switches work or the failure was reported; never silence.
    if (!reverted || !back) {
        EXPECT_FALSE(boxes.boxes.empty());
    }
    std::printf("RevertToPrinterSelf %s, ImpersonatePrinterClient %s\n", reverted ? "works" : "fails",
                back ? "works" : "fails");
}

TEST(PrinterAccess, PrinterOptionsOpenItsPrinterForJobs) {
    FakeSpooler fake;
    fake.printers = {suitePrinter(TEXT("Q"), TEXT("PDFPORT7:"))};
    fake.printers[0].jobs = {{4, TEXT("first"), JOB_STATUS_PRINTED, 1}, {6, TEXT("second"), 0, 2}};
    {
        // The inner block destroys the options before the close count is checked.
        PrinterOptions options(TEXT("Q"));
        TCHAR doc[260];
        EXPECT_EQ(options.getCurrentPrintJobDocName(doc), 6u);
        EXPECT_EQ(narrow(doc), "second");
        EXPECT_EQ(options.printerHandle(), FakeSpooler::handleOf(0));
        EXPECT_TRUE(options.cancelAllJobs(JOB_STATUS_PRINTED));
        // Job 4 was printed and is gone; job 6 has no status bits and stays.
        EXPECT_EQ(fake.printers[0].jobs.size(), 1u);
        // The three calls above that need the printer share a single open handle.
        EXPECT_EQ(fake.openCount, 1);
    }
    EXPECT_EQ(fake.closeCount, 1);  // the store closes its handle

    // A port name finds the suite's printer on it.
    fake.printers[0].port = TEXT("\\PDFPORT7:");
    PrinterOptions byPort3(TEXT(",PDFPORT7:"));
    EXPECT_EQ(narrow(byPort3.printerName()), "Q");

    // An unknown name is no error at construction; the job calls then answer as for an empty
    // queue.
    PrinterOptions missing(TEXT("nobody"));
    TCHAR doc[260];
    EXPECT_EQ(missing.getCurrentPrintJobDocName(doc), 0u);
    EXPECT_FALSE(missing.cancelAllJobs(0));
}

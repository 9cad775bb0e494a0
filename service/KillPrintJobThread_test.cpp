// The job-cleanup thread on the scriptable spooler (Wine's spooler lists no
// jobs) and the test clock (the schedule runs without real time passing).
#include "KillPrintJobThread.h"

#include "testing/FakeClock.h"
#include "testing/FakeSpooler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

FakePrinter printer(const char* name, const char* driver, std::vector<FakeJob> jobs) {
    FakePrinter p;
    p.name = name;
    p.port = "PDFPORT1:";
    p.driver = driver;
    p.jobs = std::move(jobs);
    return p;
}

FakeJob job(DWORD id, DWORD status) { return FakeJob{id, "doc", status, id}; }

std::vector<DWORD> jobIds(const FakePrinter& p) {
    std::vector<DWORD> ids;
    for (const FakeJob& j : p.jobs) ids.push_back(j.id);
    return ids;
}

TEST(CleanupPass, CancelsThePrintedJobsOfTheSuitesPrintersOnly) {
    FakeSpooler spooler;
    spooler.printers = {
        printer("Quiremill", "Talvora Quiremill",
                {job(1, JOB_STATUS_PRINTED), job(2, JOB_STATUS_SPOOLING), job(3, JOB_STATUS_PRINTING), job(4, 0),
                 job(5, JOB_STATUS_PAUSED), job(6, JOB_STATUS_PRINTED | JOB_STATUS_DELETING)}),
        // Its jobs cannot be listed: skipped, and the walk goes on.
        printer("Broken", "Talvora Quiremill", {job(7, JOB_STATUS_PRINTED)}),
        printer("Quiremill v2", "Talvora Quiremill PDF", {job(8, JOB_STATUS_PRINTED), job(9, JOB_STATUS_SPOOLING)}),
        // A connection: its name begins with "\", yet it is no port name.
        printer("\\\\server\\Quiremill", "Talvora Quiremill", {job(10, JOB_STATUS_PRINTED)}),
        printer("Lower case", "talvora quiremill", {job(11, JOB_STATUS_PRINTED)}),
        printer("Shorter", "Talvora Quiremil", {job(12, JOB_STATUS_PRINTED)}),
        printer("Other", "Other Driver", {job(13, JOB_STATUS_PRINTED)}),
    };
    spooler.printers[1].failGetPrinter = true;
    KillPrintJobThread::cleanupPass();

    std::map<std::string, std::vector<DWORD>> left;
    for (const FakePrinter& p : spooler.printers) left[p.name] = jobIds(p);
    std::map<std::string, std::vector<DWORD>> expected = {
        {"Quiremill", {2, 3, 4, 5}}, {"Broken", {7}}, {"Quiremill v2", {9}}, {"\\\\server\\Quiremill", {}},
        {"Lower case", {11}},        {"Shorter", {12}}, {"Other", {13}},
    };
    EXPECT_EQ(left, expected);
    for (const auto& call : spooler.setJobCalls) EXPECT_EQ(call.second, static_cast<DWORD>(JOB_CONTROL_DELETE));
    EXPECT_EQ(spooler.setJobCalls.size(), 4u);
    // Each printer of the suite was opened for use once and closed again.
    EXPECT_EQ(spooler.openCount, 4);
    EXPECT_EQ(spooler.closeCount, 4);
    EXPECT_EQ(spooler.lastAccess, static_cast<DWORD>(PRINTER_ACCESS_USE));
}

TEST(CleanupPass, NoPrintersOrNoListOfJobsIsNothingToDo) {
    FakeSpooler spooler;
    KillPrintJobThread::cleanupPass();
    spooler.printers = {printer("Quiremill", "Talvora Quiremill", {job(1, JOB_STATUS_PRINTED)})};
    spooler.failEnumJobs = true;
    KillPrintJobThread::cleanupPass();
    spooler.failEnumJobs = false;
    spooler.failEnumPrinters = true;
    KillPrintJobThread::cleanupPass();
    EXPECT_TRUE(spooler.setJobCalls.empty());
    EXPECT_EQ(spooler.printers[0].jobs.size(), 1u);
}

TEST(CleanupThread, PassesTwoSecondsAfterTheStartThenEveryTenAndAPrintedJobGoesWithinTen) {
    FakeSpooler spooler;
    spooler.printers = {printer("Quiremill", "Talvora Quiremill",
                                {job(1, JOB_STATUS_PRINTED), job(2, JOB_STATUS_SPOOLING), job(3, JOB_STATUS_SPOOLING)}),
                        printer("Other", "Other Driver", {job(4, JOB_STATUS_PRINTED)})};
    FakeClock clock;
    const DWORD start = clock.now();
    KillPrintJobThread cleanup;
    std::vector<DWORD> passTimes;  // when each pass had run, as the next sleep saw it
    int passesSeen = 0;
    DWORD printedAt = 0;
    std::map<DWORD, DWORD> goneAt;
    clock.beforeWait = [&](FakeClock& c) {
        DWORD t = c.now() - start;
        if (spooler.openCount > passesSeen) {
            passesSeen = spooler.openCount;
            passTimes.push_back(t);
        }
        for (DWORD id : {1u, 2u}) {
            bool listed = false;
            for (const FakeJob& j : spooler.printers[0].jobs) listed = listed || j.id == id;
            if (!listed && !goneAt.count(id)) goneAt[id] = t;
        }
        // Job 2 finishes printing just after the first pass.
        if (t == 4000) {
            for (FakeJob& j : spooler.printers[0].jobs)
                if (j.id == 2) j.status = JOB_STATUS_PRINTED;
            printedAt = t;
        }
        if (t == 30000) cleanup.requestStop();
    };
    cleanup.run();

    // The stop flag is read after the sleep in which it was set.
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>(16, 2000));
    EXPECT_EQ(passTimes, (std::vector<DWORD>{2000, 12000, 22000}));
    EXPECT_EQ(goneAt[1], 2000u);
    ASSERT_TRUE(goneAt.count(2));
    EXPECT_LE(goneAt[2] - printedAt, 10000u);
    EXPECT_EQ(jobIds(spooler.printers[0]), std::vector<DWORD>{3});
    EXPECT_EQ(jobIds(spooler.printers[1]), std::vector<DWORD>{4});
}

TEST(CleanupThread, AStopRequestEndsTheThreadWithinASleep) {
    FakeSpooler spooler;
    KillPrintJobThread cleanup;
    ASSERT_TRUE(cleanup.start());
    EXPECT_FALSE(cleanup.stopRequested());
    cleanup.requestStop();
    EXPECT_EQ(WaitForSingleObject(cleanup.handle(), 10000), WAIT_OBJECT_0);
    // It can be started again after a stop.
    ASSERT_TRUE(cleanup.start());
    cleanup.requestStop();
    EXPECT_EQ(WaitForSingleObject(cleanup.handle(), 10000), WAIT_OBJECT_0);
}

}  // namespace

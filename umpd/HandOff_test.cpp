// The hand-off end to end under Wine: the test driver (qmtestdrv.exe) loads
// tvrumpd2k.dll and plays jobs on a real printer of Wine's spooler while this
// test receives on channel tvrsend and stand-ins play tvrmsnd and tvrsetup.
#include "Handles.h"
#include "HandOffValues.h"
#include "NamedObjects.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "TString.h"
#include "testing/ChildProcess.h"
#include "testing/JobTesting.h"
#include "testing/TestPrinter.h"
#include "testing/RunValue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fixture installs a printer of this name for each test, and the first test expects the same
// name back under the product key. It contains spaces, so command lines that carry it need quotes.
const TCHAR kPrinter[] = TEXT("Quiremill Hand-off");

std::string narrow(const TString& s) { return fromTString(s.c_str()); }

// Printer options, the run value, the log and the output folder live outside the process, so they
// would carry over from one test to the next. SetUp brings them back to a known state each time
// instead of relying on the last test's cleanup.
class HandOff : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        TCHAR dir[MAX_PATH];
        ASSERT_TRUE(getProgramDirectory(dir, MAX_PATH));
        programDir_ = dir;
        // The directory ends in a backslash, which is cut off for this call and kept in
        // programDir_ so that file names can be appended directly. The result is not checked,
        // because an existing directory also makes the call fail.
        CreateDirectory(programDir_.substr(0, programDir_.size() - 1).c_str(), nullptr);
        TCHAR tmp[MAX_PATH];
        GetTempPath(MAX_PATH, tmp);
        outDir_ = TString(tmp) + TEXT("qmhandoff\\");
        CreateDirectory(outDir_.c_str(), nullptr);
        clearFolder(outDir_);
        logPath_ = TString(tmp) + TEXT("qmhandoff.log");
        // Tests count log lines and read some by position from the first line on, so lines of an
        // earlier run must not be there.
        DeleteFile(logPath_.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_LOG"), logPath_.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), logPath_.c_str());
        removeStandIns();

        prepareJobOptions(kPrinter, outDir_);
        // The value must be absent, not zero: the first test expects the caller's default of -1,
        // while a stored 0 is a case of its own in OptionCases.
        PrinterOptions(kPrinter).deleteValue(handoff::kShowStatusWindow);
        setRunValue(nullptr);
    }
    // This also runs after tests that never started receiver_, so stopping it must be harmless in
    // that state.
    void TearDown() override {
        receiver_.stop();
        removeStandIns();
    }

    // The pattern is made by plain appending, so dir must end in a backslash. Subfolders are
    // skipped, and a folder that cannot be listed is left as it is.
    static void clearFolder(const TString& dir) {
        WIN32_FIND_DATA fd;
        HANDLE h = FindFirstFile((dir + TEXT("*")).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return;
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFile((dir + fd.cFileName).c_str());
        } while (FindNextFile(h, &fd));
        FindClose(h);
    }
    // Gives bare file names in the order the file system lists them, so callers must not count on
    // a position.
    std::vector<std::string> outFiles() {
        std::vector<std::string> names;
        WIN32_FIND_DATA fd;
        HANDLE h = FindFirstFile((outDir_ + TEXT("*")).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fromTString(fd.cFileName));
        } while (FindNextFile(h, &fd));
        FindClose(h);
        return names;
    }
    // A stand-in still running keeps its file: its replacement and its
    // removal wait until it has gone (the channel's own tests copy theirs to
    // the same place afterwards).
    void installStandIn(const TCHAR* from, const TCHAR* as) {
        // A failed assertion leaves only this helper; the calling test carries on after it.
        ASSERT_TRUE(copyWhenFree(testProgramFolder() + from, programDir_ + as)) << GetLastError();
    }
    void removeStandIns() {
        for (const TCHAR* name : {TEXT("tvrmsnd.exe"), TEXT("tvrsetup.exe")}) deleteWhenFree(programDir_ + name);
    }
    // A generator with a fixed start value gives the same bytes on every run, and a shorter input
    // is the beginning of a longer one. The top byte is used because the low bits of such a
    // generator repeat after a few steps. inputData_ keeps only the latest input, so a test has to
    // compare its output before it writes another.
    TString writeInput(const std::string& name, std::size_t size) {
        std::string data;
        unsigned v = 12345;
        for (std::size_t i = 0; i < size; ++i) {
            v = v * 1103515245u + 12345u;
            data += static_cast<char>(v >> 24);
        }
        // The input goes into the parent of outDir_, so outFiles() does not list it.
        TString path = outDir_ + TEXT("..\\") + toTString(name.c_str());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a driver opens it. Binary mode keeps newline bytes from growing into two and changing
        // the size.
        std::ofstream(narrow(path), std::ios::binary) << data;
        inputData_ = data;
        return path;
    }
    // Returns without waiting for the driver; the caller waits on the handle. The leading colons
    // are needed because the member's own name hides the free function.
    ScopedHandle startDriver(const std::string& extra, const TString& log) {
        return ::startDriver(testProgramFolder() + TEXT("qmtestdrv.exe"), log, kPrinter, extra);
    }
    std::vector<std::string> runDriver(const std::string& extra) {
        return ::runDriver(testProgramFolder() + TEXT("qmtestdrv.exe"), logPath_, kPrinter, extra);
    }
    std::string option(const TCHAR* name) { return printerOption(kPrinter, name); }
    std::string productValue(const TCHAR* name) {
        RegistryAccesser key;
        key.openUserKey(KEY_READ, productKey());
        return fromTString(key.getText(name, TEXT("<absent>")).c_str());
    }

    RecordingReceiver receiver_;
    // Both folders are kept with their trailing backslash; logPath_ names a file.
    TString programDir_, outDir_, logPath_;
    std::string inputData_;
};

TEST_F(HandOff, JobBecomesTheOutputFileAndTheDispatcherHearsOfIt) {
    ASSERT_TRUE(receiver_.start());
    TString in = writeInput("in1.bin", 10000);
    auto log = runDriver("\"doc=Notepad - report.txt\" \"in=" + narrow(in) + "\" chunk=999");
    EXPECT_TRUE(contains(log, "start ok"));
    EXPECT_TRUE(contains(log, "int showPrintStatusWin -1"));  // absent: the caller's default
    // 10000 bytes in chunks of 999 make ten full writes (9990 bytes) and a last one of 10.
    EXPECT_EQ(countOf(log, "write "), 11);
    EXPECT_EQ(countOf(log, "box "), 0);
    EXPECT_TRUE(contains(log, "end 1"));
    TString expected = outDir_ + TEXT("report.pdf");
    EXPECT_EQ(readAll(expected), inputData_);
    EXPECT_EQ(option(handoff::kLastFile), narrow(expected));
    // The recorded document name stays whole, while the file name above has lost the "Notepad - "
    // prefix and the .txt ending.
    EXPECT_EQ(option(handoff::kDocName), "Notepad - report.txt");
    EXPECT_EQ(productValue(handoff::kPrinterName), narrow(kPrinter));
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"startprint", "stopprint"}));
}

// The three runs share one printer, so each block of options also removes what the run before had
// set and the next one must not see.
TEST_F(HandOff, OptionCases) {
    ASSERT_TRUE(receiver_.start());
    TString in = writeInput("in2.bin", 3000);
    {
        PrinterOptions o(kPrinter);
        o.setDword(handoff::kShowStatusWindow, 0);
    }
    auto log = runDriver("doc=quiet \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "int showPrintStatusWin 0"));
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_EQ(readAll(outDir_ + TEXT("quiet.pdf")), inputData_);
    // A stored 0 suppresses "startprint" only; "stopprint" is still sent.
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"stopprint"}));

    // FinishPrintEv: no dispatcher, no messages, the event is set.
    {
        PrinterOptions o(kPrinter);
        o.deleteValue(handoff::kShowStatusWindow);
        o.setDword(handoff::kFinishEvent, 1);
    }
    // With nobody on the channel, a job that looked for the dispatcher would fail with a box, as
    // in MissingDispatcherIsStartedOrReported. Success without a box shows that this one did not
    // look.
    receiver_.stop();
    NamedEvent finished(TEXT("FinishPrintEv"), true, true);
    // The event is created before the driver runs, and the handle held here keeps it alive after
    // the driver has exited, so its state can still be read.
    ASSERT_TRUE(finished.create());
    DeleteFile(logPath_.c_str());
    log = runDriver("doc=merge \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_EQ(countOf(log, "box "), 0);
    // A timeout of zero only reads the state: the driver is done by now, so the event must already
    // be set.
    EXPECT_EQ(WaitForSingleObject(finished.handle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(readAll(outDir_ + TEXT("merge.pdf")), inputData_);
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"stopprint"}));

    // passthru: the bytes go back to the spooler, nothing on disk or recorded.
    {
        PrinterOptions o(kPrinter);
        o.deleteValue(handoff::kFinishEvent);
        o.setDword(handoff::kPassThrough, 1);
        // A known old value shows whether the job touches the entry; an empty one could not be
        // told from a value that was cleared.
        o.setString(handoff::kLastFile, TEXT("old"));
    }
    ASSERT_TRUE(receiver_.start());
    DeleteFile(logPath_.c_str());
    log = runDriver("doc=through \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_EQ(countOf(log, "write "), 3);
    EXPECT_EQ(countOf(log, "box "), 0);
    EXPECT_EQ(readAll(outDir_ + TEXT("through.pdf")), "");
    EXPECT_EQ(option(handoff::kLastFile), "old");
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"stopprint"}));
}

TEST_F(HandOff, MissingDispatcherIsStartedOrReported) {
    TString in = writeInput("in3.bin", 2000);
    installStandIn(TEXT("qm_standin_recorder.exe"), TEXT("tvrmsnd.exe"));
    auto log = runDriver("doc=lost \"in=" + narrow(in) + "\"");
    // Ten tries 540 ms apart; the stand-in takes 800 ms to end, and a start
    // still under way is waited for, never doubled: starts one after another.
    std::vector<std::string> starts;
    // "tvrmsnd.exe " is 12 characters long, and the next five hold "begin", or just "end" where
    // the line stops sooner.
    for (const std::string& line : log)
        if (line.compare(0, 12, "tvrmsnd.exe ") == 0) starts.push_back(line.substr(12, 5));
    int begins = countOf(log, "tvrmsnd.exe begin");
    EXPECT_GE(begins, 1);
    // Ten tries allow ten starts at most. The exact number depends on timing, since 800 ms
    // outlasts one gap of 540 ms and some tries find the last start still running.
    EXPECT_LE(begins, 10);
    // Even positions must be begins and odd ones ends, so two begins in a row mean an overlap. A
    // last begin without its end passes.
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], i % 2 == 0 ? "begin" : "end") << "two dispatchers at once\n" << ::testing::PrintToString(log);
    EXPECT_EQ(countOf(log, "box Error:tvrmsnd.exe is not running - and attempt to start it failed.|"), 1);
    EXPECT_TRUE(contains(log, "write 0 1000 0"));
    EXPECT_TRUE(contains(log, "write 1 1000 0"));
    EXPECT_TRUE(contains(log, "end 0"));
    EXPECT_TRUE(outFiles().size() <= 2u);  // only the inputs' folder neighbours
    EXPECT_EQ(readAll(outDir_ + TEXT("lost.pdf")), "");

    // A dispatcher that starts a receiver lets the job through.
    installStandIn(TEXT("qm_standin.exe"), TEXT("tvrmsnd.exe"));
    DeleteFile(logPath_.c_str());
    log = runDriver("doc=found \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_EQ(countOf(log, "box "), 0);
    EXPECT_TRUE(contains(log, "<start>"));
    EXPECT_TRUE(contains(log, "startprint"));
    EXPECT_TRUE(contains(log, "stopprint"));
    InterProcessComms quit(TEXT("tvrsend"), 10000);
    quit.sendMsg(TEXT("standin-exit"));
    for (int i = 0; i < 100 && quit.isReceiverReady(); ++i) Sleep(50);
    EXPECT_EQ(readAll(outDir_ + TEXT("found.pdf")), inputData_);
}

TEST_F(HandOff, UpgradeRunsSetupAndWaitsForIt) {
    ASSERT_TRUE(receiver_.start());
    installStandIn(TEXT("qm_standin_recorder.exe"), TEXT("tvrsetup.exe"));
    setRunValue(TEXT("C:\\windows\\system32\\spool\\drivers\\w32x86\\2\\tvrmsnd.exe"));
    TString in = writeInput("in4.bin", 100);
    auto log = runDriver("doc=up \"in=" + narrow(in) + "\"");
    // Cleared before the first assertion that can leave the test, so the value does not stay in
    // the user's registry.
    setRunValue(nullptr);
    ASSERT_GE(log.size(), 3u);
    // Positions matter here: setup's end standing before "start ok" shows that the start waited
    // for setup to finish.
    EXPECT_EQ(log[0], "tvrsetup.exe begin -printer=\"" + narrow(kPrinter) + "\" -installStartmenu");
    EXPECT_EQ(log[1], "tvrsetup.exe end");
    EXPECT_EQ(log[2], "start ok");
    EXPECT_TRUE(contains(log, "end 1"));
}

TEST_F(HandOff, TwoDriversAtOnceWriteTwoCompleteFiles) {
    ASSERT_TRUE(receiver_.start());
    TString in = writeInput("in5.bin", 6000);
    NamedEvent go(TEXT("qm_handoff_go"), true, false);
    ASSERT_TRUE(go.create());
    // Each driver counts itself in here just before it waits for the go.
    ScopedHandle ready(CreateSemaphore(nullptr, 0, 2, TEXT("qm_handoff_ready")));
    ASSERT_TRUE(ready.valid());
    // Separate logs let each driver's "end 1" be checked on its own.
    TString log2 = logPath_ + TEXT(".2");
    DeleteFile(log2.c_str());
    // Both jobs use the same document name, so they compete for the same file name. 6000 bytes in
    // chunks of 500 make twelve writes each, which gives the jobs many points at which to
    // interleave.
    std::string args =
        "doc=same \"in=" + narrow(in) + "\" chunk=500 sleep=20 go=qm_handoff_go ready=qm_handoff_ready";
    ScopedHandle a = startDriver(args, logPath_);
    ScopedHandle b = startDriver(args, log2);
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    // What the drivers logged, for a wait that gives up.
    auto logs = [&] { return "first driver:\n" + readAll(logPath_) + "second driver:\n" + readAll(log2); };
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(WaitForSingleObject(ready.get(), 60000), WAIT_OBJECT_0) << i << " drivers ready\n" << logs();
    // Released only after both have reported, so a driver that is slow to load cannot let the
    // other finish alone.
    SetEvent(go.handle());
    EXPECT_EQ(WaitForSingleObject(a.get(), 120000), WAIT_OBJECT_0) << logs();
    EXPECT_EQ(WaitForSingleObject(b.get(), 120000), WAIT_OBJECT_0) << logs();
    EXPECT_TRUE(contains(lines(readAll(logPath_)), "end 1"));
    EXPECT_TRUE(contains(lines(readAll(log2)), "end 1"));
    std::vector<std::string> files = outFiles();
    int complete = 0;
    for (const std::string& f : files) {
        // Only the beginning of the name is compared, because the name the second job falls back
        // to is not fixed here.
        if (f.compare(0, 4, "same") != 0) continue;
        EXPECT_EQ(readAll(outDir_ + toTString(f.c_str())), inputData_) << f;
        ++complete;
    }
    EXPECT_EQ(complete, 2);
    // Both starts come before the first stop, which shows that the jobs really overlapped; one
    // after the other would give start, stop, start, stop.
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"startprint", "startprint", "stopprint", "stopprint"}));
}

TEST_F(HandOff, BadHandlesGiveTheirTexts) {
    auto log = runDriver("mode=badhandles");
    EXPECT_TRUE(contains(log, "DocWrite 0 0"));
    EXPECT_TRUE(contains(log, "DocEnd 0 0"));
    // 77 is the caller's default, handed back because the handle was refused.
    EXPECT_TRUE(contains(log, "getIntVal 77"));
    EXPECT_TRUE(contains(log, "getStringVal 0"));
    EXPECT_TRUE(contains(log, "DocStart 0"));
    EXPECT_TRUE(contains(log, "DrvSplWritePrinter 0 0"));  // nothing written
    EXPECT_TRUE(contains(log, "DrvSpl 0 0 0 0"));
    EXPECT_EQ(countOf(log, "box Error|DocWrite invalid parms"), 2);
    EXPECT_EQ(countOf(log, "box Error|DocEnd invalid parms"), 2);
    // One box comes from getIntVal and one from getStringVal, as intOption and stringOption share
    // this text.
    EXPECT_EQ(countOf(log, "box Error|getPrinterName invalid parms"), 2);
    EXPECT_EQ(countOf(log, "box Error|DocStart - invalid printer name (null)"), 1);
    EXPECT_EQ(countOf(log, "box Error|DrvSplWritePrinter - invalid parms"), 1);
    EXPECT_EQ(countOf(log, "box Error|DrvSplStartPage invalid parms"), 1);
    EXPECT_EQ(countOf(log, "box Error|DrvSplEndPage invalid parms"), 1);
    EXPECT_EQ(countOf(log, "box Error|DrvSplEndDoc - invalid parms"), 1);
    EXPECT_EQ(countOf(log, "box Error|DrvSplAbort invalid parms"), 1);
    EXPECT_EQ(countOf(log, "box Error|DrvSplClose - invalid parms"), 1);

    DeleteFile(logPath_.c_str());
    log = runDriver("mode=badprinter doc=x in=none");
    EXPECT_TRUE(contains(log, "start failed"));
    // The total is checked along with the text, so a second box of any wording fails the test.
    EXPECT_EQ(countOf(log, "box "), 1);
    EXPECT_EQ(countOf(log, "box Error|umpd - Could not retrieve printer info"), 1);
}

TEST_F(HandOff, FailedWritesLeaveNothingHalfWritten) {
    ASSERT_TRUE(receiver_.start());
    TString in = writeInput("in6.bin", 3000);
    // A write of nothing is a write of nothing.
    auto log = runDriver("mode=zerowrite doc=zero \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "write zero 1"));
    // The write of nothing did not mark the job as failed: the third block of 1000 bytes still
    // goes out.
    EXPECT_TRUE(contains(log, "write 2 1000 1"));
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_EQ(readAll(outDir_ + TEXT("zero.pdf")), inputData_);

    // A null buffer fails the job: later writes fail, the cut file goes, the
    // dispatcher's window still closes.
    DeleteFile(logPath_.c_str());
    log = runDriver("mode=nullbuffer doc=cut \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "write 0 1000 1"));
    EXPECT_TRUE(contains(log, "write null 0"));
    EXPECT_TRUE(contains(log, "write 1 1000 0"));
    EXPECT_TRUE(contains(log, "end 0"));
    // DocWrite passes no text for the refused writes of a failed job, so they stay silent.
    EXPECT_EQ(countOf(log, "box "), 0);
    EXPECT_EQ(GetFileAttributes((outDir_ + TEXT("cut.pdf")).c_str()), INVALID_FILE_ATTRIBUTES);
    // The job before this one succeeded, so the empty value shows that a failed job does not leave
    // the earlier file name standing.
    EXPECT_EQ(option(handoff::kLastFile), "");
    // The list covers both jobs of this test so far, the good one and the failed one.
    EXPECT_EQ(receiver_.messages(),
              (std::vector<std::string>{"startprint", "stopprint", "startprint", "stopprint"}));

    // A save folder that does not exist: the creation fails with its box.
    {
        PrinterOptions o(kPrinter);
        o.setString(TEXT("DefaultSaveDir"), (outDir_ + TEXT("missing")).c_str());
    }
    DeleteFile(logPath_.c_str());
    log = runDriver("doc=nowhere \"in=" + narrow(in) + "\"");
    std::string path = narrow(outDir_) + "missing\\nowhere.pdf";
    // The check stops at the bar, so the text after the path is left open.
    EXPECT_EQ(countOf(log, "box " + path + "|"), 1);
    EXPECT_TRUE(contains(log, "write 0 1000 0"));
    EXPECT_TRUE(contains(log, "end 0"));
    EXPECT_EQ(option(handoff::kLastFile), "");
}

TEST_F(HandOff, AwkwardDocumentNames) {
    ASSERT_TRUE(receiver_.start());
    TString in = writeInput("in7.bin", 500);
    std::string longName(300, 'L');
    auto log = runDriver("doc=" + longName + " \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "end 1"));
    std::string last = option(handoff::kLastFile);
    // 259 characters are MAX_PATH (260) less the terminating null.
    EXPECT_LE(last.size(), 259u);
    EXPECT_EQ(readAll(toTString(last.c_str())), inputData_);
    EXPECT_EQ(option(handoff::kDocName), std::string(259, 'L'));

    DeleteFile(logPath_.c_str());
    log = runDriver("\"doc=a<b>c:d|e?f*g;h,i=j[k]l\" \"in=" + narrow(in) + "\"");
    EXPECT_TRUE(contains(log, "end 1"));
    // Each of the eleven special characters becomes one underscore, so the letters keep their
    // places.
    EXPECT_EQ(option(handoff::kLastFile), narrow(outDir_) + "a_b_c_d_e_f_g_h_i_j_k_l.pdf");
}

}  // namespace

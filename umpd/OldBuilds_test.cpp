// The NT 4.0 and 9x builds of the hand-off end to end under 32-bit Wine: the
// test driver loads tvrumpd.dll (from the folder it shares with the stand-in
// of the spooler's router spoolss) or tvrumpd9.dll, calls every export by its
// exported name through a stack-measuring call, and plays jobs on a printer
// of Wine's spooler while this test receives on channel tvrsend.
#include "HandOffValues.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "TString.h"
#include "testing/ChildProcess.h"
#include "testing/JobTesting.h"
#include "testing/RunValue.h"
#include "testing/TestPrinter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The printer every test here prints on. The fixture, the driver and the option reads must name
// the same one, or the tests would look at another printer's options.
const TCHAR kPrinter[] = TEXT("Quiremill Old Builds");

// A job's calls after its end: its handle went with it.
const std::vector<std::string> kEndedJobRefused = {"debug DocWrite invalid parms\\n", "debug DocEnd invalid parms\\n"};

std::string narrow(const TString& s) { return fromTString(s.c_str()); }

// Keeps the order and the repeats of the matching lines, so a comparison with a vector checks how
// often and in which order the lines came. A line shorter than the prefix does not match.
std::vector<std::string> withPrefix(const std::vector<std::string>& v, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& x : v)
        if (x.compare(0, prefix.size(), prefix) == 0) out.push_back(x);
    return out;
}

class OldBuilds : public ::testing::Test {
protected:
    // Clears what an earlier run may have left (logs, options, output files), so that an
    // expectation can only be met by the job just played. The receiver starts last, yet before any
    // job can send.
    void SetUp() override {
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        TCHAR tmp[MAX_PATH];
        GetTempPath(MAX_PATH, tmp);
        outDir_ = TString(tmp) + TEXT("qmoldbuilds\\");
        CreateDirectory(outDir_.c_str(), nullptr);
        logPath_ = TString(tmp) + TEXT("qmoldbuilds.log");
        DeleteFile(logPath_.c_str());
        spoolssLog_ = TString(tmp) + TEXT("qmoldbuilds.spoolss");
        DeleteFile(spoolssLog_.c_str());
        // Must be set before play starts the driver: a child process gets its copy of the
        // environment when it is created.
        SetEnvironmentVariable(TEXT("QM_SPOOLSS_LOG"), spoolssLog_.c_str());
        setRunValue(nullptr);
        prepareJobOptions(kPrinter, outDir_);
        PrinterOptions options(kPrinter);
        // The by-name test stores this value for the same printer. Left in place, it could name
        // the files of the tests that follow.
        options.deleteValue(TEXT("DefaultSaveFilename"));
        // A marker no job uses as its name: a test that then reads another name knows that its own
        // job recorded it.
        options.setString(handoff::kDocName, TEXT("old"));
        for (const char* name : {"report.pdf", "hooks.pdf", "aborted.pdf", "failed.pdf"})
            DeleteFile((outDir_ + toTString(name)).c_str());
        ASSERT_TRUE(receiver_.start());
    }
    void TearDown() override { receiver_.stop(); }

    // Fills data_ with a pattern and writes it to a file for the driver to read, and the tests
    // later compare the output with data_. Byte 1 is 131 and byte 7 is (917 + 1) & 0xFF = 150. The
    // i / 7 term keeps the pattern from repeating every 256 bytes: byte 256 is 36 where byte 0 is
    // 0, so a lost, doubled or swapped chunk shows.
    TString input(std::size_t size) {
        data_.clear();
        for (std::size_t i = 0; i < size; ++i) data_ += static_cast<char>((i * 131 + i / 7) & 0xFF);
        // The ".." puts the input beside the output folder, not among the files the jobs create.
        TString path = outDir_ + TEXT("..\\qmoldbuilds.in");
        // Binary mode, because text mode would turn each byte 10 into two bytes. The unnamed
        // stream closes at the end of the statement, so the file is complete before the driver is
        // started.
        std::ofstream(narrow(path), std::ios::binary) << data_;
        return path;
    }
    // The NT 4.0 build is played from its own folder, the 9x build from this one.
    std::vector<std::string> play(bool nineX, const std::string& extra) {
        TString driver = testProgramFolder() + (nineX ? TEXT("qmtestdrv.exe") : TEXT("nt4\\qmtestdrv.exe"));
        std::vector<std::string> log = runDriver(driver, logPath_, kPrinter,
                                                 std::string(nineX ? "dll=tvrumpd9.dll " : "dll=tvrumpd.dll ") + extra);
        // Held for every run of either build, so the tests themselves check only what is special
        // to their mode.
        EXPECT_EQ(countOf(log, "box "), 0) << "a box inside the spooler";
        EXPECT_EQ(countOf(log, "missing export"), 0);
        EXPECT_EQ(countOf(log, "unexpected export"), 0);
        return log;
    }
    std::string option(const TCHAR* name) { return printerOption(kPrinter, name); }
    // A set, because the tests ask only whether a call was made, not how often or when. SetUp
    // alone deletes the file, so a test that plays twice has to look before its second run if it
    // means the first.
    std::set<std::string> spoolssCalls() {
        std::vector<std::string> l = lines(readAll(spoolssLog_));
        return std::set<std::string>(l.begin(), l.end());
    }
    // Every stack line of the run shows the given effect per argument.
    void expectStacks(const std::vector<std::string>& log, const std::map<std::string, int>& bytes) {
        // The map hands out its names in sorted order and the vectors are compared whole. The run
        // must therefore report exactly these exports, once each and sorted by name: an export
        // that was never called fails the test just as a wrong byte count does.
        std::vector<std::string> stacks = withPrefix(log, "stack ");
        std::vector<std::string> want;
        for (const auto& b : bytes) want.push_back("stack " + b.first + " " + std::to_string(b.second));
        EXPECT_EQ(stacks, want);
    }

    RecordingReceiver receiver_;
    TString outDir_, logPath_, spoolssLog_;
    // The bytes of the latest input call, which the output file must equal.
    std::string data_;
};

TEST_F(OldBuilds, Nt4JobByDecoratedExportsGoesThroughTheRouter) {
    TString in = input(10000);
    // Arguments holding spaces are wrapped in quotes whole, name and value together, so that each
    // reaches the driver as one argument.
    auto log = play(false, "\"doc=Notepad - report.txt\" \"in=" + narrow(in) + "\" chunk=999");
    EXPECT_TRUE(contains(log, "start ok"));
    // 10000 bytes in chunks of 999 make ten full writes, 9990 bytes, and an eleventh of the 10
    // bytes left.
    EXPECT_EQ(countOf(log, "write "), 11);
    EXPECT_EQ(countOf(log, "write 10 10 1"), 1);
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_TRUE(contains(log, "ended write 0"));
    EXPECT_TRUE(contains(log, "ended end 0"));
    EXPECT_EQ(withPrefix(log, "debug "), kEndedJobRefused);
    // Zero bytes left on the stack: each export has removed its own arguments.
    expectStacks(log, {{"DocEnd", 0}, {"DocStart2K", 0}, {"DocWrite", 0}});
    // The file name drops the application's part and the extension, so "Notepad - report.txt"
    // gives report.pdf, while the recorded document name below stays whole.
    TString out = outDir_ + TEXT("report.pdf");
    EXPECT_EQ(readAll(out), data_);
    EXPECT_EQ(option(handoff::kLastFile), narrow(out));
    EXPECT_EQ(option(handoff::kDocName), "Notepad - report.txt");
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"startprint", "stopprint"}));
    // The printer's record and the program folder came from the router.
    std::set<std::string> calls = spoolssCalls();
    EXPECT_TRUE(calls.count("spoolss GetPrinterW"));
    EXPECT_TRUE(calls.count("spoolss GetPrinterDriverDirectoryW"));
}

TEST_F(OldBuilds, Nt4HooksPlayAJobOfTheSpooler) {
    TString in = input(3000);
    auto log = play(false, "\"doc=Notepad - hooks.txt\" \"in=" + narrow(in) + "\" mode=hooks");
    EXPECT_TRUE(contains(log, "start ok"));
    // The 3000 input bytes go out as three pages, 0 to 2, of 1000 bytes each.
    for (const char* page : {"page 0 1 1 1000 1", "page 1 1 1 1000 1", "page 2 1 1 1000 1"})
        EXPECT_TRUE(contains(log, page)) << page;
    EXPECT_TRUE(contains(log, "enddoc 1"));
    // The ended job is refused, then the closed one, which is no longer read.
    EXPECT_TRUE(contains(log, "write after end 0 0"));
    EXPECT_TRUE(contains(log, "startpage after close 0"));
    EXPECT_EQ(withPrefix(log, "debug "),
              (std::vector<std::string>{"debug DrvSplWritePrinter - invalid parms\\n",
                                        "debug DrvSplStartPage invalid parms\\n",
                                        "debug DrvSplClose - invalid parms\\n"}));
    // The decorated job exports are absent from this list because the hook mode starts, feeds and
    // ends its job through the DrvSpl calls alone.
    expectStacks(log, {{"DrvSplClose", 0}, {"DrvSplEndDoc", 0}, {"DrvSplEndPage", 0}, {"DrvSplStartDoc", 0},
                       {"DrvSplStartPage", 0}, {"DrvSplWritePrinter", 0}});
    TString out = outDir_ + TEXT("hooks.pdf");
    EXPECT_EQ(readAll(out), data_);
    EXPECT_EQ(option(handoff::kLastFile), narrow(out));
    // The document's name is the spooled job's, read through the router.
    EXPECT_EQ(option(handoff::kDocName), "Notepad - hooks.txt");
    EXPECT_TRUE(spoolssCalls().count("spoolss GetJobW"));
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"startprint", "stopprint"}));
}

TEST_F(OldBuilds, Nt4AbortEndsTheJobAndDropsItsFile) {
    TString in = input(5000);
    auto log = play(false, "doc=aborted \"in=" + narrow(in) + "\" mode=hookabort");
    EXPECT_TRUE(contains(log, "page 0 1 1 1000 1"));
    EXPECT_TRUE(contains(log, "page 1 1 1 1000 1"));
    EXPECT_TRUE(contains(log, "aborted"));
    // The abort has already ended the job, so the end call after it is refused. That is why the
    // debug lines below begin with DrvSplEndDoc, a line the undisturbed hook job does not have.
    EXPECT_TRUE(contains(log, "enddoc 0"));
    EXPECT_TRUE(contains(log, "write after end 0 0"));
    EXPECT_EQ(withPrefix(log, "debug "),
              (std::vector<std::string>{"debug DrvSplEndDoc - invalid parms\\n",
                                        "debug DrvSplWritePrinter - invalid parms\\n",
                                        "debug DrvSplStartPage invalid parms\\n",
                                        "debug DrvSplClose - invalid parms\\n"}));
    // An abort reaches finishJob with discard set, which deletes the file although two pages had
    // been written to it.
    EXPECT_EQ(GetFileAttributes((outDir_ + TEXT("aborted.pdf")).c_str()), INVALID_FILE_ATTRIBUTES);
    // For a file that was dropped, recordDocument stores an empty text, so no reader of the option
    // is led to a missing file.
    EXPECT_EQ(option(handoff::kLastFile), "");
    // The dispatcher's window still closes.
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"startprint", "stopprint"}));
}

TEST_F(OldBuilds, Nt4FailedWriteFailsEveryLaterWrite) {
    TString in = input(3000);
    // A null buffer, then a length far beyond the buffer.
    for (const char* fail : {"null", "huge"}) {
        // Each turn starts with no log, so lines of the "null" run cannot satisfy the checks of
        // the "huge" run.
        DeleteFile(logPath_.c_str());
        auto log = play(false, "doc=failed \"in=" + narrow(in) + "\" mode=hookfail fail=" + fail);
        // The first page succeeds, so the output file exists by the time the bad write comes. Its
        // absence at the end then proves a deletion, not a file that was never made.
        EXPECT_TRUE(contains(log, "page 0 1 1 1000 1")) << fail;
        EXPECT_TRUE(contains(log, std::string("write ") + fail + " 0 0")) << fail;
        // Refused with nothing reported written.
        EXPECT_TRUE(contains(log, "page 1 1 0 0 1")) << fail;
        EXPECT_TRUE(contains(log, "page 2 1 0 0 1")) << fail;
        // A job marked kWriteFailed is finished like an aborted one: finishJob deletes the file,
        // returns false and still sends the closing message.
        EXPECT_TRUE(contains(log, "enddoc 0")) << fail;
        EXPECT_EQ(countOf(log, "debug DrvSplWritePrinter returning FALSE\\n"), 2) << fail;
        EXPECT_EQ(GetFileAttributes((outDir_ + TEXT("failed.pdf")).c_str()), INVALID_FILE_ATTRIBUTES) << fail;
        EXPECT_EQ(option(handoff::kLastFile), "") << fail;
    }
    // One receiver listens through both turns, so the pairs of the two jobs add up to four
    // messages.
    EXPECT_EQ(receiver_.messages(), (std::vector<std::string>{"startprint", "stopprint", "startprint", "stopprint"}));
}

TEST_F(OldBuilds, Nt4RefusalsSayWhatTheyRefused) {
    // No input file and no document: this mode makes only calls that are to be refused, besides
    // the assignment.
    auto log = play(false, "mode=badhandles");
    EXPECT_TRUE(contains(log, "DocWrite 0 0"));
    EXPECT_TRUE(contains(log, "DocEnd 0 0"));
    EXPECT_TRUE(contains(log, "DocStart 0"));
    EXPECT_EQ(countOf(log, "DrvSplWritePrinter 0 0"), 2);  // refused: nothing written
    EXPECT_TRUE(contains(log, "DrvSplStartPage 0"));
    EXPECT_TRUE(contains(log, "DrvSplEndPage 0"));
    EXPECT_TRUE(contains(log, "DrvSplEndDoc 0"));
    EXPECT_TRUE(contains(log, "foreign intact 1"));
    EXPECT_TRUE(contains(log, "DrvSplStartDoc 0"));
    EXPECT_TRUE(contains(log, "assign 1"));
    // The refusals come in the order of the calls, and DocWrite, DocEnd and DrvSplWritePrinter are
    // each refused twice. The handle is printed in decimal and in hex, 0x4242 being 16962. The
    // empty brackets after it stand for the printer name, which a start by handle does not have.
    EXPECT_EQ(withPrefix(log, "debug "),
              (std::vector<std::string>{
                  "debug DocWrite invalid parms\\n", "debug DocWrite invalid parms\\n",
                  "debug DocEnd invalid parms\\n", "debug DocEnd invalid parms\\n",
                  "debug DocStart - invalid printer name (null)\\n",
                  "debug DrvSplWritePrinter - invalid parms\\n", "debug DrvSplWritePrinter - invalid parms\\n",
                  "debug DrvSplStartPage invalid parms\\n", "debug DrvSplEndPage invalid parms\\n",
                  "debug DrvSplEndDoc - invalid parms\\n", "debug DrvSplAbort invalid parms\\n",
                  "debug DrvSplClose - invalid parms\\n",
                  "debug umpd - Could not retrieve printer info - handle [16962](0x4242), []\\n",
                  "debug DrvSplStartDoc driver init failed\\n"}));
    // Every standard-call export removes its own arguments, and so does the
    // member operator.
    expectStacks(log, {{"CUmpd::operator=", 0}, {"DocEnd", 0}, {"DocStart", 0}, {"DocWrite", 0},
                       {"DrvSplAbort", 0}, {"DrvSplClose", 0}, {"DrvSplEndDoc", 0}, {"DrvSplEndPage", 0},
                       {"DrvSplStartDoc", 0}, {"DrvSplStartPage", 0}, {"DrvSplWritePrinter", 0}});
}

// The document name's "%E9" stands for the character 233: kept by the wide
// NT 4.0 build, replaced by the narrow 9x build.
TEST_F(OldBuilds, ByNameBothBuildsNameTheFileByTheirWidth) {
    {
        PrinterOptions options(kPrinter);
        // With action 1 the file is named by DefaultSaveFilename, not by the document, so both
        // builds start from the same stored text.
        options.setDword(TEXT("SaveFilenameAction"), 1);
        options.setString(TEXT("DefaultSaveFilename"), TEXT("R%E9sum%E9.pdf"));
    }
    TString in = input(2500);
    // The bytes C3 A9 encode 3 * 64 + 41 = 233. A hex escape runs on as long as hex digits follow;
    // here "s" and "." end it, but a name going on with a letter from a to f would need the
    // literal split.
    std::string wideName = "R\xC3\xA9sum\xC3\xA9.pdf";  // UTF-8 of the name with the character kept
    TString wideOut = outDir_ + toTString(wideName.c_str(), CP_UTF8);
    TString narrowOut = outDir_ + TEXT("R_sum_.pdf");
    // Both names are cleared, so the file found after a run was made by that run.
    DeleteFile(wideOut.c_str());
    DeleteFile(narrowOut.c_str());

    auto log = play(false, "\"in=" + narrow(in) + "\" mode=docstart");
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_EQ(readAll(wideOut), data_);
    {
        // Read as a TString and not through option(), whose narrow text may have no place for
        // character 233, depending on the code page.
        PrinterOptions options(kPrinter);
        options.readAll();
        const TCHAR* last = options.map().get(handoff::kLastFile);
        EXPECT_EQ(last ? TString(last) : TString(), wideOut);
    }
    EXPECT_EQ(withPrefix(log, "debug "), kEndedJobRefused);
    // Asked before the 9x build runs, so the call can only be the NT 4.0 build's.
    EXPECT_TRUE(spoolssCalls().count("spoolss OpenPrinterW"));
    expectStacks(log, {{"DocEnd", 0}, {"DocStart", 0}, {"DocWrite", 0}});

    // The second run needs a fresh log, or the counts of its writes and stack lines would take in
    // the first run's.
    DeleteFile(logPath_.c_str());
    log = play(true, "\"in=" + narrow(in) + "\" mode=docstart");
    EXPECT_TRUE(contains(log, "start ok"));
    EXPECT_EQ(countOf(log, "write "), 3);
    EXPECT_TRUE(contains(log, "end 1"));
    EXPECT_EQ(withPrefix(log, "debug "), kEndedJobRefused);
    EXPECT_EQ(readAll(narrowOut), data_);
    EXPECT_EQ(option(handoff::kLastFile), narrow(narrowOut));
    // The C convention: the caller removes the arguments, 4 bytes each.
    expectStacks(log, {{"DocEnd", 4}, {"DocStart", 4}, {"DocWrite", 12}});
    // The narrow build's channel lengths count bytes.
    EXPECT_EQ(receiver_.messages(),
              (std::vector<std::string>{"startprint", "stopprint", "startprint", "stopprint"}));
    // "startprint" has 10 characters and "stopprint" 9, without a terminating zero. The first pair
    // comes from the wide build and shows the same numbers: wide text counted in bytes would give
    // 20 and 18.
    EXPECT_EQ(receiver_.storedLengths(), (std::vector<long long>{10, 9, 10, 9}));
}

TEST_F(OldBuilds, NineXRefusalsAndNoDocStart2K) {
    auto log = play(true, "mode=badhandles");
    EXPECT_TRUE(contains(log, "DocWrite 0 0"));
    EXPECT_TRUE(contains(log, "DocEnd 0 0"));
    EXPECT_TRUE(contains(log, "DocStart 0"));
    EXPECT_TRUE(contains(log, "assign 1"));
    EXPECT_EQ(withPrefix(log, "debug "),
              (std::vector<std::string>{"debug DocWrite invalid parms\\n", "debug DocWrite invalid parms\\n",
                                        "debug DocEnd invalid parms\\n", "debug DocEnd invalid parms\\n",
                                        "debug DocStart - invalid printer name (null)\\n"}));
    // The assignment operator removes its own arguments in this build too; only the plain exports
    // leave theirs to the caller.
    expectStacks(log, {{"CUmpd::operator=", 0}, {"DocEnd", 4}, {"DocStart", 4}, {"DocWrite", 12}});
    // Looked up by name, the NT entry points are not there.
    HMODULE dll = LoadLibrary((testProgramFolder() + TEXT("tvrumpd9.dll")).c_str());
    // Has to stop the test: with a null module the lookups below would not be asking this library,
    // and their failures would prove nothing.
    ASSERT_TRUE(dll);
    // GetProcAddress matches the exact spelling, so DocStart2K is tried both plain and decorated.
    for (const char* name : {"DocStart2K", "?DocStart2K@@YGKPAXKPA_W1@Z", "DrvSplStartDoc", "DrvSplClose"})
        EXPECT_FALSE(GetProcAddress(dll, name)) << name;
    FreeLibrary(dll);
}

}  // namespace

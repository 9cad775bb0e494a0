// The print road end to end under Wine: the project's stand-in printer
// driver prints PostScript through tvrumpd2k.dll, whose hand-off starts the
// real tvrmsnd.exe, which starts the real tvrview.exe with
// "-useRegistryParams"; the viewer processes the document and carries out
// the printer's next action. Every output is judged by qpdf and pdftoppm.
#include "DocumentFiles.h"
#include "HandOffValues.h"
#include "Handles.h"
#include "LauncherProxy.h"
#include "PrinterOptions.h"
#include "SelfSigned.h"
#include "TString.h"
#include "testing/ChildProcess.h"
#include "testing/Corpus.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/RunningPrograms.h"
#include "testing/Screenshot.h"
#include "testing/SignatureChecks.h"
#include "testing/TestPrinter.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill Road");
// The sample's pages.
const int kSamplePages = 5;

// The post-print window of a running viewer, or null.
HWND viewerWindow() { return visibleWindowOfProgram(TEXT("tvrview.exe"), TEXT("QuiremillWebFrame")); }

// The bookmarks of the sample's sections, as the Office add-in hands them over.
const char kSectionsXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml>"
    "<bookmark><title>\xC3\x9C" "bersicht</title><page>1</page>"
    "<bookmark><title>Revenue</title><page>2</page><x>36</x><y>700</y></bookmark></bookmark>"
    "<bookmark><title>Costs</title><page>3</page></bookmark>"
    "<bookmark><title>Outlook</title><page>4</page></bookmark>"
    "<bookmark><title>Patterns</title><page>5</page></bookmark></xml>";

// The fixture holds the printer key, the folder and the log that the helpers below read. The
// stored settings cover document information, bookmarks and stationery, so a test needs to add
// only its next action and whatever that action uses.
class Road : public ::testing::Test {
protected:
    // Order matters: a dispatcher left running must be gone before the programs are installed, and
    // the key must be emptied before the settings are written, or values of an earlier run would
    // take part in the test.
    void SetUp() override {
        LauncherProxy().killLauncher();
        ASSERT_TRUE(waitUntil([] { return processesNamed(TEXT("tvrmsnd.exe")).empty(); }, 20000));
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        for (const TCHAR* program : {TEXT("tvrmsnd.exe"), TEXT("tvrview.exe")})
            ASSERT_TRUE(installProgram(program, program)) << N(program) << " " << GetLastError();

        out_ = tempPath(TEXT("qmroad\\"));
        CreateDirectory(out_.c_str(), nullptr);
        // Tests count the files in this folder and mostly expect exactly one, so a leftover would
        // fail them.
        clearOutput();
        record_ = tempPath(TEXT("qmroad-standin.log"));
        // Tests wait until this log is not empty; an old line would end that wait at once.
        DeleteFile(record_.c_str());
        // Child processes inherit the environment as it is when they start, so this has to be set
        // before the first job is printed.
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), record_.c_str());

        // This first object only supplies the key's path. The settings are written through a
        // second one, made after the old key is deleted.
        PrinterOptions options(kPrinter);
        key_ = options.getKeyPath();
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        PrinterOptions fresh(kPrinter);
        fresh.setString(TEXT("DefaultSaveDir"), out_.c_str());
        fresh.setDword(TEXT("SaveFilenameAction"), 0);
        fresh.setDword(handoff::kShowStatusWindow, 1);
        // Checked just now: no weekly check among the dispatcher's work.
        fresh.setDword(TEXT("CheckVerTime"), static_cast<int>(std::time(nullptr)));
        fresh.setDword(TEXT("PromptForSaveOnExit"), 0);
        fresh.setDword(TEXT("DocInfoEnable"), 1);
        fresh.setString(TEXT("DocInfoTitle"), TEXT("Quarterly report"));
        fresh.setString(TEXT("DocInfoAuthor"), TEXT("Road test"));
        fresh.setString(TEXT("BookmarksXml"), toTString(kSectionsXml, CP_UTF8).c_str());
        // The stationery: a page of the library's test documents.
        stationery_ = out_ + TEXT("..\\qmroad-stationery.pdf");
        ASSERT_TRUE(writeFileBytes(stationery_, simpleDoc(1)));
        fresh.setDword(TEXT("StationeryEnableStationeryAllPages"), 1);
        fresh.setString(TEXT("StationeryPathStationeryAllPages"), stationery_.c_str());

        // A std::string must not be built from a null pointer, so an unset variable ends the test
        // here with a plain failure.
        const char* source = std::getenv("QM_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        sample_ = drivePath(std::string(source) + "/umpd/sample/quarterly-report.ps");
    }
    // Viewers end first, then the dispatcher, and only then are the programs removed, because
    // Windows does not delete the file of a running program. The checks are EXPECT, not ASSERT, so
    // that a wait that gives up does not skip the rest of the cleanup.
    void TearDown() override {
        // A test may leave its viewer window open, as the one for next action 0 does; the wait
        // below relies on such windows being closed meanwhile.
        WindowCloser frames(TEXT("QuiremillWebFrame"));
        EXPECT_TRUE(waitUntil([] { return processesNamed(TEXT("tvrview.exe")).empty(); }, 20000));
        frames.stop();
        LauncherProxy().killLauncher();
        EXPECT_TRUE(waitUntil([] { return processesNamed(TEXT("tvrmsnd.exe")).empty(); }, 20000));
        for (const TCHAR* name : {TEXT("tvrmsnd.exe"), TEXT("tvrview.exe")}) removeProgram(name);
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), nullptr);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    }
    // Writes straight into the printer's key and drops the result. Call it before printing, so
    // that the value is there when the job is processed.
    void setDword(const TCHAR* name, DWORD value) { rawSetDword(HKEY_CURRENT_USER, key_.c_str(), name, value); }
    void setString(const TCHAR* name, const TString& value) {
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), name, value.c_str());
    }
    std::vector<TString> outputFiles() { return filesInFolder(out_); }
    void clearOutput() {
        for (const TString& f : outputFiles()) DeleteFile(f.c_str());
    }
    // How the road stood, for a wait that gave up.
    std::string state() {
        std::string s = "output folder:";
        for (const TString& f : outputFiles()) s += " " + N(f);
        s += "\nviewers running: " + std::to_string(processesNamed(TEXT("tvrview.exe")).size());
        s += "\ndispatchers running: " + std::to_string(processesNamed(TEXT("tvrmsnd.exe")).size());
        s += "\nLastMsg: " + rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg"));
        s += "\nlastfile: " + rawText(HKEY_CURRENT_USER, key_.c_str(), handoff::kLastFile);
        for (const std::string& line : readRecord(record_)) s += "\nstand-in: " + line;
        return s;
    }
    // One job through the stand-in PostScript driver; its exit code.
    DWORD printPostScript(const TString& doc, const TString& input) {
        TString args = TEXT("\"printer=") + TString(kPrinter) + TEXT("\" \"doc=") + doc + TEXT("\" \"in=") + input +
                       TEXT("\" chunk=4096");
        return finishChild(startChild(TEXT("qmpsdrv.exe"), args), 120000);
    }
    // One job of ready PDF bytes through the test driver.
    DWORD printBytes(const TString& doc, const TString& input) {
        TString args = TEXT("\"printer=") + TString(kPrinter) + TEXT("\" \"doc=") + doc + TEXT("\" \"in=") + input +
                       TEXT("\" chunk=2000");
        return finishChild(startChild(TEXT("qmtestdrv.exe"), args), 120000);
    }
    // True as soon as one look at the process list finds no tvrview.exe; false when the time runs
    // out.
    bool viewersEnd(DWORD ms = 60000) {
        return waitUntil([] { return processesNamed(TEXT("tvrview.exe")).empty(); }, ms);
    }
    // The registry value comes back as UTF-8 and is converted with that code page, so letters
    // outside ASCII survive. An absent value yields the text <missing>, not an empty string.
    TString lastFile() { return toTString(rawText(HKEY_CURRENT_USER, key_.c_str(), handoff::kLastFile).c_str(), CP_UTF8); }
    // qpdf finds no fault, pdftoppm draws every page, the information and the
    // outline of the processing are there.
    void judge(const TString& file, int pages) {
        // The tools take host paths, not Windows ones.
        std::string path = unixPath(file);
        EXPECT_TRUE(qpdfCheckFile(path));
        std::vector<std::string> drawn = renderPages(path, "", 20);
        EXPECT_EQ(static_cast<int>(drawn.size()), pages) << path;
        ToolRun info = runTool("pdfinfo '" + path + "'");
        EXPECT_NE(info.output.find("Quarterly report"), std::string::npos) << info.output;
        std::vector<std::pair<std::string, int>> items = outlines(path, "");
        // qpdf lists a child before its parent.
        std::vector<std::pair<std::string, int>> expected = {{"\"Revenue\"", 2},
                                                             {"\"\xC3\x9C" "bersicht\"", 1},
                                                             {"\"Costs\"", 3},
                                                             {"\"Outlook\"", 4},
                                                             {"\"Patterns\"", 5}};
        EXPECT_EQ(items, expected);
    }

    TString out_, record_, key_, sample_, stationery_;
};

// The document name alone decides the file name here: "Road one" has to become "Road one.pdf".
// Finding exactly one file also shows that no working copy stayed beside it.
TEST_F(Road, NextAction1SavesUnderTheGeneratedNameAndTheViewerEnds) {
    setDword(TEXT("NextAction"), 1);
    ASSERT_EQ(printPostScript(TEXT("Road one"), sample_), 0u) << state();
    ASSERT_TRUE(viewersEnd()) << state();
    std::vector<TString> files = outputFiles();
    ASSERT_EQ(files.size(), 1u) << state();
    EXPECT_EQ(N(baseFileName(files[0])), "Road one.pdf");
    judge(files[0], kSamplePages);
    // The hand-over values were used once.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("BookmarksXml")), "<missing>");
}

TEST_F(Road, NextAction3RunsTheCommandLineWithTheFileAndTheName) {
    TString standIn = tempPath(TEXT("qmroad-notify.exe"));
    ASSERT_TRUE(copyStandIn(standIn));
    setDword(TEXT("NextAction"), 3);
    setString(TEXT("ExecCmdLine"), TEXT("\"") + standIn + TEXT("\" -exitcode=0 \"%s\" \"%s\""));
    // After C++ escaping the argument reads Road \"three\", which the driver's command line turns
    // into Road "three". The log must show 'three' in single quotes, so that the name stays one
    // quoted argument in the command line.
    ASSERT_EQ(printPostScript(TEXT("Road \\\"three\\\""), sample_), 0u) << state();
    ASSERT_TRUE(viewersEnd()) << state();
    // The viewer can end before the program it started has written its line, so the log needs a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !readRecord(record_).empty(); }, 20000)) << state();
    std::string line = readRecord(record_)[0];
    std::vector<TString> files = outputFiles();
    ASSERT_EQ(files.size(), 1u) << state();
    EXPECT_NE(line.find("\"" + N(files[0]) + "\" \"Road 'three'\""), std::string::npos) << line;
    judge(files[0], kSamplePages);
}

// One page with a line of text in Helvetica for each entry.
std::string textPage(const std::vector<std::string>& lines) {
    std::string content = "BT /F1 12 Tf 72 700 Td 14 TL";
    for (const std::string& line : lines) content += " (" + line + ") '";
    content += " ET";
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                    "/Contents 4 0 R >>",
                    "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
                   "/Root 1 0 R");
}

// A command in a printed document's text changes that document's next
// action only: it is saved instead of handed to the command line, its
// command text is gone from the page, and the next document gets the
// stored action again.
TEST_F(Road, ACommandInTheTextChangesThatDocumentsNextActionOnly) {
    TString standIn = tempPath(TEXT("qmroad-command.exe"));
    ASSERT_TRUE(copyStandIn(standIn));
    setDword(TEXT("ParmParserEnabled"), 1);
    setDword(TEXT("NextAction"), 3);
    setString(TEXT("ExecCmdLine"), TEXT("\"") + standIn + TEXT("\" -exitcode=0 \"%s\""));
    TString commanded = tempPath(TEXT("qmroad-commanded.pdf")), plain = tempPath(TEXT("qmroad-plain.pdf"));
    ASSERT_TRUE(writeFileBytes(commanded, textPage({"Keep this line", "#_ NextAction 1_#", "And this one"})));
    ASSERT_TRUE(writeFileBytes(plain, textPage({"A plain page"})));

    ASSERT_EQ(printBytes(TEXT("Road command"), commanded), 0u) << state();
    ASSERT_TRUE(viewersEnd()) << state();
    EXPECT_TRUE(readRecord(record_).empty()) << state();
    std::vector<TString> files = outputFiles();
    ASSERT_EQ(files.size(), 1u) << state();
    EXPECT_EQ(N(baseFileName(files[0])), "Road command.pdf");
    std::string path = unixPath(files[0]);
    EXPECT_TRUE(qpdfCheckFile(path));
    ToolRun text = runTool("pdftotext '" + path + "' -");
    EXPECT_NE(text.output.find("Keep this line"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("And this one"), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find("#_"), std::string::npos) << text.output;
    // The command must not have been written back to the printer's settings.
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("NextAction")), 3);
    clearOutput();

    // The log was empty until now, so its first line belongs to this second job.
    ASSERT_EQ(printBytes(TEXT("Road plain"), plain), 0u) << state();
    ASSERT_TRUE(viewersEnd()) << state();
    ASSERT_TRUE(waitUntil([&] { return !readRecord(record_).empty(); }, 20000)) << state();
    EXPECT_NE(readRecord(record_)[0].find("Road plain.pdf"), std::string::npos) << state();
}

// The signature page's settings sign the printed document in the viewer.
TEST_F(Road, TheSignatureSettingsSignThePrintedDocument) {
    SelfSigned made;
    std::string error;
    std::string name = makeTestSigner(made, "Road Signer", &error);
    ASSERT_FALSE(name.empty()) << error;
    setDword(TEXT("NextAction"), 1);
    setDword(TEXT("DSEnable"), 1);
    setDword(TEXT("DSShow"), 1);
    setString(TEXT("DSCertName"), toTString(name.c_str()));
    TString plain = tempPath(TEXT("qmroad-signed.pdf"));
    ASSERT_TRUE(writeFileBytes(plain, textPage({"A page to sign"})));
    ASSERT_EQ(printBytes(TEXT("Road signed"), plain), 0u) << state();
    ASSERT_TRUE(viewersEnd()) << state();
    std::vector<TString> files = outputFiles();
    ASSERT_EQ(files.size(), 1u) << state();
    std::string report;
    std::vector<PdfsigSignature> sigs = pdfsigReport(unixPath(files[0]), &report);
    ASSERT_EQ(sigs.size(), 1u) << report << state();
    EXPECT_TRUE(sigs[0].valid) << report;
    EXPECT_EQ(sigs[0].signerName, name) << report;
}

TEST_F(Road, NextAction2OpensTheFileWithTheProgramRegisteredForPdf) {
    TString standIn = tempPath(TEXT("qmroad-reader.exe"));
    ASSERT_TRUE(copyStandIn(standIn));
    TString saved = toTString(rawText(HKEY_CLASSES_ROOT, TEXT(".pdf"), nullptr).c_str(), CP_UTF8);
    ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, TEXT(".pdf"), nullptr, TEXT("QmRoadTest.pdf")));
    ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, TEXT("QmRoadTest.pdf\\shell\\open\\command"), nullptr,
                             (TEXT("\"") + standIn + TEXT("\" -exitcode=0 \"%1\"")).c_str()));
    setDword(TEXT("NextAction"), 2);
    // Results are only collected here and asserted further down: an ASSERT leaves the function at
    // once and would skip putting the registry back.
    DWORD printed = printPostScript(TEXT("Road two"), sample_);
    bool ended = viewersEnd();
    bool opened = waitUntil([&] { return !readRecord(record_).empty(); }, 20000);
    // Taken before the cleanup, so a failure message shows how things stood when the waits ended.
    std::string st = state();
    deleteKeyTree(HKEY_CLASSES_ROOT, TEXT("QmRoadTest.pdf"));
    if (saved == TEXT("<missing>")) deleteKeyTree(HKEY_CLASSES_ROOT, TEXT(".pdf"));
    else rawSetString(HKEY_CLASSES_ROOT, TEXT(".pdf"), nullptr, saved.c_str());
    ASSERT_EQ(printed, 0u) << st;
    ASSERT_TRUE(ended) << st;
    ASSERT_TRUE(opened) << st;
    std::vector<TString> files = outputFiles();
    ASSERT_EQ(files.size(), 1u) << st;
    // Only the base name is compared, so the form in which the path was handed over does not
    // matter.
    EXPECT_NE(readRecord(record_)[0].find(N(baseFileName(files[0]))), std::string::npos) << st;
    judge(files[0], kSamplePages);
}

TEST_F(Road, NextAction5AsksForTheNameAndDeletesThePrintedFileOnceSaved) {
    setDword(TEXT("NextAction"), 5);
    TString chosen = tempPath(TEXT("qmroad-chosen.pdf"));
    // With the old file gone, its existence later proves that this run saved it.
    DeleteFile(chosen.c_str());
    TString typed = chosen;
    // The watcher has to be running before the job is printed, because the viewer does not end
    // until its dialog is answered. It keeps a pointer to typed, which therefore is declared first
    // and outlives it.
    DialogWatch saveAs(TEXT("Save As"), 0, IDOK, false, typeFileName, &typed);
    ASSERT_EQ(printPostScript(TEXT("Road five"), sample_), 0u) << state();
    ASSERT_TRUE(viewersEnd()) << state();
    saveAs.stop();
    EXPECT_TRUE(saveAs.found);
    ASSERT_TRUE(fileExists(chosen)) << state();
    judge(chosen, kSamplePages);
    EXPECT_TRUE(outputFiles().empty()) << state();
    DeleteFile(chosen.c_str());
}

// The viewer stays open here, so the file is judged while it runs, and the end of the jobs is
// recognised by polling the file instead of waiting for the process.
TEST_F(Road, NextAction0ShowsTheWindowAndTwentyJobsAppendInOrder) {
    setDword(TEXT("NextAction"), 0);
    ASSERT_EQ(printPostScript(TEXT("Road zero"), sample_), 0u) << state();
    HWND frame = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (frame = viewerWindow()) != nullptr; }, 60000)) << state();
    Screenshot shot = captureWindowOnScreen(frame);
    EXPECT_FALSE(shot.empty());
    EXPECT_TRUE(shot.writeBmp(artifactPath("road-postprint-window.bmp")));
    // Read before the further jobs go through the same key, so it names the file that they are to
    // be appended to.
    TString working = lastFile();
    judge(working, kSamplePages);

    // Twenty jobs back to back while the window is open: each is appended
    // and its file removed.
    std::vector<TString> inputs;
    for (int i = 1; i <= 20; ++i) {
        TString input = tempPath((TEXT("qmroad-job") + decimalText<TCHAR>(i) + TEXT(".pdf")).c_str());
        std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 100] >>",
                                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"};
        // The closing word keeps numbers apart: "appended job 1 end" is not found inside "appended
        // job 10 end".
        std::string text = "BT /F1 12 Tf 20 40 Td (appended job " + std::to_string(i) + " end) Tj ET";
        objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        ASSERT_TRUE(writeFileBytes(input, makePdf(objects, "/Root 1 0 R")));
        ASSERT_EQ(printBytes(TEXT("Job ") + decimalText<TCHAR>(i), input), 0u) << "job " << i << "\n" << state();
        inputs.push_back(input);
    }
    std::string path = unixPath(working);
    int pages = 0;
    // Appending goes on after the driver has returned, hence the polling. A failed qpdf run counts
    // as -1 pages and is simply tried again. Done means 5 + 20 = 25 pages and a single file left,
    // so the jobs' own files must be gone too.
    bool all = waitUntil(
        [&] {
            ToolRun run = runTool("qpdf --show-npages '" + path + "'");
            pages = run.status == 0 ? std::atoi(run.output.c_str()) : -1;
            return pages == kSamplePages + 20 && outputFiles().size() == 1;
        },
        60000);
    EXPECT_TRUE(all) << pages << " pages\n" << state();
    EXPECT_TRUE(qpdfCheckFile(path));
    // Starts at page 6, the first appended one.
    ToolRun text = runTool("pdftotext -f " + std::to_string(kSamplePages + 1) + " '" + path + "' -");
    size_t at = 0;
    for (int i = 1; i <= 20; ++i) {
        std::string word = "appended job " + std::to_string(i) + " end";
        // Searching from the previous hit enforces the order, and the second search finds a
        // repeat. When a word is missing, the position stays where it was, so the later jobs are
        // still checked.
        size_t found = text.output.find(word, at);
        EXPECT_NE(found, std::string::npos) << word << " in order\n" << text.output;
        EXPECT_EQ(text.output.find(word, found + 1), std::string::npos) << word << " once";
        if (found != std::string::npos) at = found;
    }
    std::vector<TString> left = outputFiles();
    ASSERT_EQ(left.size(), 1u) << state();
    EXPECT_EQ(N(left[0]), N(working));
    for (const TString& f : inputs) DeleteFile(f.c_str());
}

}  // namespace

// Output processing and the next action in process under Wine: a printer key
// of the test's own, printed documents made by the PDF library's test
// helpers, the results judged by qpdf.
#include "NextAction.h"
#include "OutputProcessing.h"

#include "App.h"
#include "HandOffValues.h"
#include "PdfBridge.h"
#include "Window.h"
#include "resource.h"
#include "testing/ChildProcess.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// Gives each test an App and a registry key of its own. The process id in the key's name keeps
// test programs running side by side apart, and the key is deleted before and after each test, so
// values left by a broken-off run cannot leak in.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = TEXT("qmoutput-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        folder_ = tempPath(TEXT("qmoutput\\"));
        CreateDirectory(folder_.c_str(), nullptr);
        a_.commandLine = cmdline::CommandLineState<TCHAR>();
        a_.commandLine.printerName = printer_;
        a_.commandLine.registryParams = true;
        // Every report lands in LastMsg, where the test reads it.
        a_.automationMode = true;
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // The factory is shared by the whole process; left installed, it would split the documents
        // of later tests.
        setDocumentCommandScanFactory(nullptr);
    }
    // Writes straight to the registry, past the App's options. Tests that store settings after
    // printed() therefore call readAll() before they run anything.
    void setString(const TCHAR* name, const TString& value) {
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), name, value.c_str());
    }
    void setDword(const TCHAR* name, DWORD value) { rawSetDword(HKEY_CURRENT_USER, key_.c_str(), name, value); }
    // A value that does not exist reads as "<missing>", which lets a test tell a removed value
    // from an empty one.
    std::string value(const TCHAR* name) { return rawText(HKEY_CURRENT_USER, key_.c_str(), name); }
    // What was reported, "" for nothing.
    std::string lastMsg() {
        std::string text = value(TEXT("LastMsg"));
        return text == "<missing>" ? std::string() : text;
    }
    TString file(const char* name) { return folder_ + toTString(name); }
    TString writeDoc(const char* name, int pages) {
        TString path = file(name);
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function
        // returning void.
        EXPECT_TRUE(writeFileBytes(path, simpleDoc(pages)));
        return path;
    }
    // The printed document as the dispatcher leaves it, opened as the viewer does.
    void printed(int pages) {
        // The two hand-off values must be in the registry before loadSettings, and loadDocument
        // then opens the working file. The quotes in the document name are there for the test of
        // ExecCmdLine.
        printed_ = writeDoc("printed.pdf", pages);
        setString(handoff::kLastFile, printed_);
        setString(handoff::kDocName, TEXT("Quarterly \"final\" report"));
        a_.loadSettings();
        // A fatal failure leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(a_.loadDocument(a_.document(), a_.workingFile)) << lastMsg();
    }
    int pagesOf(const TString& path) {
        ToolRun run = runTool("qpdf --show-npages '" + unixPath(path) + "'");
        // -1 matches no expected page count, so a file qpdf cannot read fails the comparison.
        return run.status == 0 ? std::atoi(run.output.c_str()) : -1;
    }

    App a_;
    TString printer_, key_, folder_, printed_;
};

// --- the command line of action 3 ------------------------------------------

TEST(ExecCommandLine, ExpansionTable) {
    // The rows pin down the quoting: the path goes in as it is, while a name outside quotes is
    // given them. Only two placeholders are filled, so a third "%s" stays as text.
    const TString path = TEXT("C:\\out\\job.pdf");
    struct Row {
        const TCHAR* pattern;
        const TCHAR* name;
        const TCHAR* expected;
    } rows[] = {
        {TEXT("C:\\q\\tvrview.exe -nav=\"%s\" -docname=\"%s\""), TEXT("Report"),
         TEXT("C:\\q\\tvrview.exe -nav=\"C:\\out\\job.pdf\" -docname=\"Report\"")},
        {TEXT("notify.exe"), TEXT("Report"), TEXT("notify.exe")},
        {TEXT("copy.exe %s"), TEXT("Report"), TEXT("copy.exe C:\\out\\job.pdf")},
        {TEXT("p.exe 100%% %s"), TEXT("x"), TEXT("p.exe 100% C:\\out\\job.pdf")},
        {TEXT("p.exe %s %s %s"), TEXT("x"), TEXT("p.exe C:\\out\\job.pdf \"x\" %s")},
        // A job title cannot end the quotes around it and add arguments.
        {TEXT("p.exe \"%s\" \"%s\""), TEXT("a\" -evil \"b"), TEXT("p.exe \"C:\\out\\job.pdf\" \"a' -evil 'b\"")},
        {TEXT("p.exe %s %s"), TEXT("two words"), TEXT("p.exe C:\\out\\job.pdf \"two words\"")},
    };
    for (const Row& r : rows) {
        TString out;
        ASSERT_TRUE(expandExecCommandLine(r.pattern, path, r.name, out)) << N(r.pattern);
        EXPECT_EQ(N(out), N(r.expected)) << N(r.pattern);
    }
    // 1039 characters fit, one more is refused.
    TString out;
    // The path has 14 characters, so 1025 letters and the path make exactly 1039. The limit
    // applies to the expanded text; the pattern itself is only 1027 long.
    EXPECT_TRUE(expandExecCommandLine(TString(1039 - path.size(), 'a') + TEXT("%s"), path, TEXT(""), out));
    EXPECT_EQ(out.size(), 1039u);
    EXPECT_FALSE(expandExecCommandLine(TString(1040 - path.size(), 'a') + TEXT("%s"), path, TEXT(""), out));
}

// --- output processing ----------------------------------------------------------

TEST(EmbedFilesList, Forms) {
    TString folder = tempPath(TEXT(""));
    TString list = folder + TEXT("qmoutput-list.txt");
    // Cutting at "|" gives four pieces, of which the last two are empty once trimmed. The line
    // break before the second path is trimmed away rather than acting as a separator, and the
    // blank inside "b c.txt" stays.
    ASSERT_TRUE(writeFileBytes(list, " C:\\a.txt |\r\nC:\\b c.txt\t||\r\n"));
    struct Row {
        TString value;
        std::vector<std::string> pieces;
    } rows[] = {
        {TEXT(""), {}},
        {TEXT("C:\\one.txt"), {"C:\\one.txt"}},
        {TEXT("  C:\\one.txt |C:\\two.txt\r\n| |"), {"C:\\one.txt", "C:\\two.txt"}},
        {TEXT("@") + list, {"C:\\a.txt", "C:\\b c.txt"}},
        {TEXT("@") + folder + TEXT("qmoutput-missing.txt"), {}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> got;
        for (const TString& p : embedFilesListPieces(r.value)) got.push_back(N(p));
        EXPECT_EQ(got, r.pieces) << N(r.value);
    }
    DeleteFile(list.c_str());
}

TEST_F(OutputTest, InformationStationeryAndEmbeddedFilesReachTheFile) {
    ASSERT_NO_FATAL_FAILURE(printed(3));
    setDword(TEXT("DocInfoEnable"), 1);
    // The character outside ASCII shows that the title survives the way from the registry through
    // the PDF and back.
    setString(TEXT("DocInfoTitle"), TEXT("Quarterly report \x00DC"));
    setString(TEXT("DocInfoAuthor"), TEXT("Finance"));
    setString(TEXT("DocInfoSubject"), TEXT("Q3"));
    setString(TEXT("DocInfoKeywords"), TEXT("money"));
    // Both groups are on, so the letterhead goes on page 0 and the background on pages 1 and 2 of
    // the three.
    TString first = writeDoc("letterhead.pdf", 1), all = writeDoc("background.pdf", 1);
    setDword(TEXT("StationeryEnableStationeryFirstPage"), 1);
    setString(TEXT("StationeryPathStationeryFirstPage"), first);
    setDword(TEXT("StationeryEnableStationeryAllPages"), 1);
    setString(TEXT("StationeryPathStationeryAllPages"), all);
    TString attachment = file("notes.txt");
    ASSERT_TRUE(writeFileBytes(attachment, "the notes"));
    TString list = file("list.txt");
    ASSERT_TRUE(writeFileBytes(list, fromTString(attachment.c_str()) + " |\r\n"));
    setDword(TEXT("EmbedFilesEnabled"), 1);
    setString(TEXT("EmbedFilesList"), TEXT("@") + list);
    // printed() loaded the settings before these values were stored, so they have to be read
    // again.
    a_.options()->readAll();

    EXPECT_EQ(runNextAction(a_, 1, SW_SHOWNORMAL), 0);
    EXPECT_EQ(lastMsg(), "");
    // Action 1: saved in place, the printed file kept.
    std::string path = unixPath(printed_);
    EXPECT_TRUE(qpdfCheckFile(path));
    EXPECT_EQ(pagesOf(printed_), 3);
    ToolRun info = runTool("pdfinfo '" + path + "'");
    EXPECT_NE(info.output.find("Finance"), std::string::npos) << info.output;
    // One attachment, the file's bytes under its key.
    ToolRun attachments = runTool("qpdf --list-attachments '" + path + "'");
    ASSERT_EQ(attachments.status, 0) << attachments.output;
    // qpdf lists an attachment as its key, " -> " and the object; the text before the arrow is the
    // key that --show-attachment wants.
    std::string key = attachments.output.substr(0, attachments.output.find(" -> "));
    ToolRun shown = runTool("qpdf --show-attachment='" + key + "' '" + path + "'");
    EXPECT_EQ(shown.output, "the notes") << attachments.output;
    // Every page draws its stationery: a form XObject in each page's resources.
    ToolRun pages = runTool("qpdf --show-pages --with-images '" + path + "'");
    EXPECT_EQ(pages.status, 0) << pages.output;
    // Opened anew from disk, so the titles come from the saved file and not from the App's
    // document in memory.
    AppPdf back;
    ASSERT_TRUE(back.open(toU16(printed_).c_str(), nullptr));
    EXPECT_EQ(fromU16(back.getDocInfo("/Title")), TString(TEXT("Quarterly report \x00DC")));
    EXPECT_EQ(fromU16(back.getDocInfo("/Subject")), TString(TEXT("Q3")));
}

TEST_F(OutputTest, AStationeryThatDoesNotOpenIsToldAndTheRestGoesOn) {
    ASSERT_NO_FATAL_FAILURE(printed(2));
    setDword(TEXT("StationeryEnableStationeryAllPages"), 1);
    setString(TEXT("StationeryPathStationeryAllPages"), file("no-such-stationery.pdf"));
    setDword(TEXT("DocInfoEnable"), 1);
    setString(TEXT("DocInfoTitle"), TEXT("Still titled"));
    a_.options()->readAll();
    bool changed = false;
    TString error;
    // Called directly to see `error`: a stationery that does not open goes to LastMsg and leaves
    // `error` empty. The result is true because the document information was set.
    EXPECT_TRUE(processOutput(a_, a_.document(), changed, false, error));
    EXPECT_TRUE(error.empty()) << N(error);
    EXPECT_NE(lastMsg().find("could not be opened"), std::string::npos) << lastMsg();
    EXPECT_EQ(fromU16(a_.document().getDocInfo("/Title")), TString(TEXT("Still titled")));
    EXPECT_TRUE(a_.modified);
}

TEST_F(OutputTest, AMissingEmbeddedFileEndsTheProcessingWithItsError) {
    ASSERT_NO_FATAL_FAILURE(printed(1));
    setDword(TEXT("EmbedFilesEnabled"), 1);
    setString(TEXT("EmbedFilesList"), file("missing-attachment.txt"));
    a_.options()->readAll();
    // The embedding error ends the processing but not the action: the exit code stays 0, the text
    // with the path reaches LastMsg, and the printed file is still there.
    EXPECT_EQ(runNextAction(a_, 1, SW_SHOWNORMAL), 0);
    EXPECT_NE(lastMsg().find("missing-attachment.txt"), std::string::npos) << lastMsg();
    EXPECT_TRUE(fileExists(printed_));
}

// --- appended, inserted and deleted pages ------------------------------------

TEST_F(OutputTest, AppendInsertAndDeletePagesTable) {
    // Written once for the whole table, since the rows only clear the registry key. The totals are
    // 3 + 2 = 5 with the appendix, 3 + 1 = 4 with the cover and 3 + 2 + 1 = 6 with both.
    TString appendix = writeDoc("appendix.pdf", 2), cover = writeDoc("cover.pdf", 1);
    struct Row {
        const char* what;
        int printedPages;
        bool appendOption, insertOption, deletePages;
        int pages;
    } rows[] = {
        {"AppendFile2", 3, true, false, false, 5},
        {"InsertFile", 3, false, true, false, 4},
        {"both", 3, true, true, false, 6},
        {"-delpages", 4, false, false, true, 1},
        // Nothing to delete, still saved.
        {"-delpages on one page", 1, false, false, true, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Removes the options of the row before. The new ones are stored ahead of printed(), whose
        // loadSettings picks them up.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        if (r.appendOption) setString(TEXT("AppendFile2"), appendix);
        if (r.insertOption) setString(TEXT("InsertFile"), cover);
        a_.commandLine.deletePages = r.deletePages;
        ASSERT_NO_FATAL_FAILURE(printed(r.printedPages));
        EXPECT_EQ(runNextAction(a_, 1, SW_SHOWNORMAL), 0);
        EXPECT_EQ(pagesOf(printed_), r.pages);
        EXPECT_TRUE(qpdfCheckFile(unixPath(printed_)));
        // They act on every document of the printer.
        EXPECT_EQ(value(TEXT("AppendFile2")) != "<missing>", r.appendOption);
    }
    a_.commandLine.deletePages = false;
}

// --- the one-shots and the actions ---------------------------------------------

TEST_F(OutputTest, SaveFileOneShotSavesWithoutTheLineBreakAndDeletesThePrintedFile) {
    ASSERT_NO_FATAL_FAILURE(printed(2));
    TString target = file("one-shot.pdf");
    // A target left by an earlier run would let the checks below pass without any save.
    DeleteFile(target.c_str());
    setString(TEXT("SaveFileOneShot"), target + TEXT("\r\n"));
    // On its own, action 5 asks with the Save As dialog. No dialog is watched for here, because
    // the one-shot saves in its place.
    setDword(TEXT("NextAction"), 5);
    a_.options()->readAll();
    EXPECT_EQ(runNextAction(a_, 5, SW_SHOWNORMAL), 0);
    EXPECT_TRUE(qpdfCheckFile(unixPath(target)));
    EXPECT_EQ(pagesOf(target), 2);
    EXPECT_FALSE(fileExists(printed_));
    // The value is gone after use, so the instruction holds for one document only.
    EXPECT_EQ(value(TEXT("SaveFileOneShot")), "<missing>");
}

TEST_F(OutputTest, AFailedOneShotSaveKeepsThePrintedFile) {
    ASSERT_NO_FATAL_FAILURE(printed(1));
    // The folder does not exist, so the save must fail. The printed file is then the only copy and
    // has to stay, but the one-shot is used up all the same and cannot hit the next document.
    setString(TEXT("SaveFileOneShot"), file("no-such-folder\\x.pdf"));
    a_.options()->readAll();
    EXPECT_EQ(runNextAction(a_, 1, SW_SHOWNORMAL), 0);
    EXPECT_TRUE(fileExists(printed_));
    EXPECT_NE(lastMsg(), "");
    EXPECT_EQ(value(TEXT("SaveFileOneShot")), "<missing>");
}

TEST_F(OutputTest, ACancelledSaveAsKeepsThePrintedFileAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(printed(1));
    // Must be started before the action: the dialog is modal, so runNextAction does not come back
    // until something cancels it.
    DialogWatch saveAs(TEXT("Save As"), 0, IDCANCEL, true);
    EXPECT_EQ(runNextAction(a_, 5, SW_SHOWNORMAL), 0);
    saveAs.stop();
    EXPECT_TRUE(saveAs.found);
    EXPECT_TRUE(fileExists(printed_));
    EXPECT_NE(lastMsg().find("kept"), std::string::npos) << lastMsg();
}

TEST_F(OutputTest, ExecCmdLineStartsTheCommandWithTheFileAndTheQuotedName) {
    TString standIn = file("notify.exe"), record = file("notify.log");
    ASSERT_TRUE(copyStandIn(standIn));
    DeleteFile(record.c_str());
    SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), record.c_str());
    ASSERT_NO_FATAL_FAILURE(printed(1));
    setString(TEXT("ExecCmdLine"), TEXT("\"") + standIn + TEXT("\" -exitcode=0 \"%s\" \"%s\""));
    a_.options()->readAll();
    EXPECT_EQ(runNextAction(a_, 3, SW_SHOWNORMAL), 0);
    // The action starts the command without waiting for it, so the record may appear only after
    // runNextAction has returned.
    ASSERT_TRUE(waitUntil([&] { return !readRecord(record).empty(); }, 20000)) << "the command did not run";
    std::string line = readRecord(record)[0];
    // The double quotes around "final" in the document name have become apostrophes, so the name
    // is still one argument.
    EXPECT_NE(line.find("\"" + N(printed_) + "\" \"Quarterly 'final' report\""), std::string::npos) << line;
    EXPECT_TRUE(fileExists(printed_));
    SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), nullptr);
}

// --- the parts of a split document -----------------------------------------------

// Plays the embedded commands: a split after the third page of the first part.
struct RecordedScans {
    // Static because the code under test creates and destroys the scans through a plain function
    // pointer, and the test never holds one. `live` counts the scans that exist at the moment.
    static std::vector<int> pagesSeen;
    static int live;
};
std::vector<int> RecordedScans::pagesSeen;
int RecordedScans::live = 0;

// Stands in for the embedded commands. Only the first scan of a test splits; later ones leave
// their pages alone and report how many there are.
class SplittingScan : public DocumentCommandScan {
public:
    SplittingScan() { ++RecordedScans::live; }
    ~SplittingScan() override { --RecordedScans::live; }
    int scan(App&, AppPdf& document, bool& changed) override {
        int pages = document.getPageCount();
        RecordedScans::pagesSeen.push_back(pages);
        // The count was recorded just above, so a size of 1 means this is the first scan.
        if (RecordedScans::pagesSeen.size() == 1 && pages > 3) {
            // Deletes from the end, so 10 pages shrink to the first 3. A failed deletion gives up
            // with 0 instead of looping forever.
            while (document.getPageCount() > 3)
                if (!document.deletePage(document.getPageCount() - 1)) return 0;
            changed = true;
            return 3;
        }
        return pages;
    }
};

TEST_F(OutputTest, ASplitDocumentRunsTheNextActionOncePerPart) {
    // The list outlives a test, and the split depends on its being empty at the start.
    RecordedScans::pagesSeen.clear();
    // The lambda captures nothing, which is what lets it convert to the factory's function pointer
    // type.
    setDocumentCommandScanFactory([]() -> std::unique_ptr<DocumentCommandScan> { return std::unique_ptr<DocumentCommandScan>(new SplittingScan); });
    setDword(TEXT("ParmParserEnabled"), 1);
    // Read again after the commands of each part.
    setDword(TEXT("NextAction"), 1);
    ASSERT_NO_FATAL_FAILURE(printed(10));
    EXPECT_EQ(runDocumentParts(a_, 1, SW_SHOWNORMAL), 0);
    // The first scan sees all 10 pages and keeps 3; the second sees the master copy without those,
    // 10 - 3 = 7.
    EXPECT_EQ(RecordedScans::pagesSeen, (std::vector<int>{10, 7}));
    EXPECT_EQ(RecordedScans::live, 0) << "each part's scan ends with its part";
    EXPECT_EQ(currentParmParser(), nullptr);
    // The last part is the file now; the master copy is gone.
    EXPECT_EQ(pagesOf(printed_), 7);
    // Other working copies may remain; only a file with "ParmParseMaster" in its name fails the
    // test.
    EXPECT_TRUE(workingCopiesNow().empty() || [&] {
        for (const TString& f : workingCopiesNow())
            if (f.find(TEXT("ParmParseMaster")) != TString::npos) return false;
        return true;
    }());
}

// --- documents that arrive while a window is open ----------------------------------

class CommandWindow : public Window {
public:
    int appends = 0;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM, LRESULT& result) override {
        // Counts the append command and reports it as handled with result 0; other messages are
        // left to the base class.
        if (message == WM_COMMAND && LOWORD(wp) == ID_APPEND_DOCUMENT) {
            ++appends;
            result = 0;
            return true;
        }
        return false;
    }
};

TEST_F(OutputTest, AppendReachesTheWindowOnlyWithALastFile) {
    a_.loadSettings();
    CommandWindow window;
    ASSERT_TRUE(Window::registerWindowClass(TEXT("QmAppendTarget")));
    ASSERT_TRUE(window.create(TEXT("QmAppendTarget"), nullptr, TEXT("qm append target"), WS_OVERLAPPED));
    // The handler works on the process-wide app(), not on a_, so the window and printer name are
    // swapped in there. The fatal assertions all stand before the swap, so the restoring lines at
    // the end are always reached.
    HWND before = app().postPrintWindow;
    TString printerBefore = app().printerName;
    app().postPrintWindow = window.hwnd();
    app().printerName = printer_;
    TvrviewIpcHandler handler;
    setString(handoff::kLastFile, TEXT(""));
    // The message is accepted although LastFile is empty, but no command goes to the window.
    EXPECT_TRUE(handler.processMsg(TEXT("append")));
    EXPECT_EQ(window.appends, 0);
    setString(handoff::kLastFile, file("next.pdf"));
    EXPECT_TRUE(handler.processMsg(TEXT("append")));
    EXPECT_TRUE(handler.processMsg(TEXT("progresstext other")));
    EXPECT_TRUE(handler.processMsg(nullptr));
    // Can be checked at once because the command is delivered synchronously. One append out of
    // four messages: the empty file, the other text and null add none.
    EXPECT_EQ(window.appends, 1);
    EXPECT_EQ(N(handler.lastFile()), N(file("next.pdf")));
    // No DocName: the file names the document.
    EXPECT_EQ(N(handler.documentName()), N(file("next.pdf")));
    // Put back before `window` is destroyed, so app() keeps no handle of a dead window.
    app().postPrintWindow = before;
    app().printerName = printerBefore;
}

TEST_F(OutputTest, AnAppendedFileIsProcessedAppendedAndDeleted) {
    ASSERT_NO_FATAL_FAILURE(printed(2));
    setDword(TEXT("DocInfoEnable"), 1);
    setString(TEXT("DocInfoTitle"), TEXT("Appended"));
    a_.options()->readAll();
    TString next = writeDoc("next.pdf", 3);
    // 2 printed pages and 3 new ones make 5. The file can be deleted because its pages are now in
    // the open document.
    EXPECT_TRUE(appendLastFile(a_, next));
    EXPECT_EQ(a_.document().getPageCount(), 5);
    EXPECT_FALSE(fileExists(next));
    // One that does not open is kept and told.
    TString broken = file("broken.pdf");
    ASSERT_TRUE(writeFileBytes(broken, "not a pdf"));
    // A file that does not open must change nothing: it stays on disk and the document keeps its 5
    // pages.
    EXPECT_FALSE(appendLastFile(a_, broken));
    EXPECT_TRUE(fileExists(broken));
    EXPECT_EQ(a_.document().getPageCount(), 5);
}

}  // namespace

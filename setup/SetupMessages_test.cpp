// The message routine, the error reports, the log and the numbered strings
// in the four languages.
#include "SetupMessages.h"

#include "resource.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingReporter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace {

// One log for the whole test program, new for each run.
const bool g_log = [] {
    // Runs during static initialisation, before a test can write the line that fixes the log's
    // name. The old file is deleted so that lines of an earlier run cannot satisfy logHas.
    TString path = tempPath(TEXT("qmsetup-tools.log"));
    DeleteFile(path.c_str());
    setupLog().setFileName(path);
    return true;
}();

std::string readLog() {
    // The log is still open here; this works because write() flushes every line.
    std::ifstream in(fromTString(setupLog().fileName().c_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Searches the whole file, earlier tests' lines included, so each expected text should be unique
// to its test.
bool logHas(const std::string& text) { return readLog().find(text) != std::string::npos; }

// The destructor ends quiet mode even when a failed ASSERT leaves the test early.
struct Quiet {
    Quiet() { setQuietMode(true); }
    ~Quiet() { setQuietMode(false); }
};

TEST(SetupMessages, AMessageIsABoxOrQuietlyALogLine) {
    RecordingReporter boxes;
    showSetupMessage(TEXT("Printer [%s] is %d"), TEXT("P"), 7);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Printer [P] is 7");
    EXPECT_EQ(boxes.boxes[0].caption, "Message");
    EXPECT_EQ(boxes.boxes[0].style & MB_TYPEMASK, static_cast<UINT>(MB_OK));
    {
        Quiet quiet;
        showSetupMessage(TEXT("quiet message %s"), TEXT("one"));
    }
    EXPECT_EQ(boxes.boxes.size(), 1u);
    // One line end comes from setupBox, the other from the formatting of the log line.
    EXPECT_TRUE(logHas(",-1, quiet message one\n\n"));
}

TEST(SetupMessages, ErrorReportsCarryTheSystemTextAndTheDetail) {
    RecordingReporter boxes;
    // With code 0 the report falls back on the last error, which must be clear for the plain form
    // to appear.
    SetLastError(0);
    reportSetupError(TEXT("Plain failure"), 0);
    SetLastError(0);
    reportSetupError(TEXT("Coded failure"), ERROR_ACCESS_DENIED);
    // The detail holds for both reports that follow, until it is cleared below.
    setErrorDetail(TEXT("WriteProfileString DisplayName failed."));
    SetLastError(0);
    reportSetupError(TEXT("Detailed failure"), 0);
    reportSetupError(TEXT("Detailed coded failure"), ERROR_FILE_NOT_FOUND);
    setErrorDetail(nullptr);
    SetLastError(ERROR_INVALID_HANDLE);
    reportFunctionFailure(TEXT("EnumMonitors()"));

    ASSERT_EQ(boxes.boxes.size(), 5u);
    EXPECT_EQ(boxes.boxes[0].text, "Plain failure");
    // rfind with position 0 tests for a prefix. The system's own wording after the number is not
    // compared, as it varies with the Windows language.
    EXPECT_EQ(boxes.boxes[1].text.rfind("Coded failure Code - 5 : ", 0), 0u) << boxes.boxes[1].text;
    EXPECT_EQ(boxes.boxes[2].text, "Detailed failure WriteProfileString DisplayName failed.");
    EXPECT_EQ(boxes.boxes[3].text.rfind("Detailed coded failure WriteProfileString DisplayName failed. System Messasge: 2 : ", 0),
              0u)
        << boxes.boxes[3].text;
    // ERROR_INVALID_HANDLE is 6, which shows that the last error set above reached the report.
    EXPECT_EQ(boxes.boxes[4].text.rfind("The function [EnumMonitors()] failed. Code - 6 : ", 0), 0u)
        << boxes.boxes[4].text;
    EXPECT_TRUE(logHas(",0, Error: Plain failure"));
    EXPECT_TRUE(logHas(",0, Error: Coded failure System Message: 5 : "));
    // The line end straight after the text proves that the detail stays out of the level 0 line.
    EXPECT_TRUE(logHas(",0, Error: Detailed failure\n"));
}

TEST(SetupMessages, QuietReportsGoToTheLogOnly) {
    RecordingReporter boxes;
    Quiet quiet;
    SetLastError(0);
    reportSetupString(IDS_INSTALL_FAILED);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(logHas(",-1, The install failed. Please quit all other applications"));
    // A question asked quietly is logged and takes the quiet answer.
    EXPECT_EQ(askSetupQuestion(TEXT("Overwrite it?"), MB_ICONWARNING, IDNO), IDNO);
    EXPECT_TRUE(logHas(",-1, Overwrite it?\n"));
}

TEST(SetupMessages, LinesOfLevelThreeAndAboveNeverReachTheLog) {
    logLine(3, "tempnam failed\n");
    logLine(4, "Move failed\n");
    // This line must be found, which shows the other two were filtered and not lost with a log
    // that failed to open.
    logLine(2, "kept at two\n");
    std::string text = readLog();
    EXPECT_EQ(text.find("tempnam failed"), std::string::npos);
    EXPECT_EQ(text.find("Move failed"), std::string::npos);
    std::smatch m;
    // Checks the digit counts of the stamp, not whether day or month comes first.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("(\\d\\d)/(\\d\\d)/(\\d{4})-\\d\\d:\\d\\d:\\d\\d,2, kept at two\n")))
        << text;
}

// A removal for good deletes its own log: the file goes, and nothing
// written afterwards makes it again.
TEST(SetupMessages, ADiscardedLogIsDeletedAndStaysDeleted) {
    TString path = tempPath(TEXT("qmsetup-discarded.log"));
    DeleteFile(path.c_str());
    // A log of its own, because discarding is permanent and would silence setupLog() for the later
    // tests.
    LogManager log;
    log.setFileName(path);
    log.write(0, "removing\n");
    ASSERT_NE(GetFileAttributes(path.c_str()), INVALID_FILE_ATTRIBUTES);
    log.discard();
    EXPECT_EQ(GetFileAttributes(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // discard() leaves no open file, so without its flag this write would open and create the log
    // anew.
    log.write(0, "after the removal\n");
    EXPECT_EQ(GetFileAttributes(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // The look-ups' "not found" is no error of the reports that follow.
    SetLastError(0);
}

TEST(SetupMessages, NumberedStringsInTheFourLanguages) {
    struct Case {
        const TCHAR* code;
        const char* text;
    } cases[] = {
        {TEXT("EN"), "The install was successful."},
        {TEXT("de"), "Die Installation war erfolgreich."},
        {TEXT("FR"), "L'installation a r\xe9ussi."},
        {TEXT("ES"), "La instalaci\xf3n se realiz\xf3 correctamente."},
    };
    // The lower-case "de" among the cases shows that the code's case is ignored.
    for (const Case& c : cases) {
        setSetupLanguage(c.code);
        // The expected texts are bytes of code page 1252, where \xe9 is an e with acute accent, so
        // the conversion names that page.
        EXPECT_EQ(fromTString(setupString(IDS_INSTALL_OK).c_str(), 1252), c.text) << fromTString(c.code);
    }
    // Any other code keeps the system's language, English here.
    setSetupLanguage(TEXT("IT"));
    EXPECT_EQ(fromTString(setupString(IDS_FUNCTION_FAILED).c_str()), "The function [%s] failed.");
    // The language is process-wide; this returns later tests to the system's.
    setSetupLanguage(nullptr);
}

}  // namespace

#include "RunProgram.h"

#include "ProgramDirectory.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingReporter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TString T(const std::string& s) { return toTString(s.c_str()); }

// A program directory with a blank in its path holding the stand-in as the
// viewer, and a decoy where an unquoted path would lead CreateProcess.
class ViewerDir : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder per test: a viewer of an earlier test may still run.
        static int n = 0;
        root = tempPath(T("qm run " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n)).c_str());
        dir = root + TEXT("\\3\\");
        record = tempPath(T("qm_run_" + std::to_string(GetCurrentProcessId()) + ".txt").c_str());
        decoy = tempPath(TEXT("qm.exe"));
        ASSERT_TRUE(createDirectoryPath(dir.c_str()));
        ASSERT_TRUE(copyStandIn(dir + TEXT("tvrview.exe")));
        ASSERT_TRUE(copyStandIn(decoy));
        DeleteFile(record.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), record.c_str());
        setProgramDirectoryForTesting(dir.c_str());
    }
    void TearDown() override {
        setProgramDirectoryForTesting(nullptr);
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), nullptr);
        DeleteFile((dir + TEXT("tvrview.exe")).c_str());
        DeleteFile(decoy.c_str());
        DeleteFile(record.c_str());
        RemoveDirectory(dir.c_str());
        RemoveDirectory(root.c_str());
    }
    TString root, dir, record, decoy;
};

LRESULT CALLBACK countingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
        ++*reinterpret_cast<int*>(GetWindowLongPtr(w, GWLP_USERDATA));
        return 0;
    }
    return DefWindowProc(w, msg, wp, lp);
}

}  // namespace

TEST_F(ViewerDir, RunProgramWaitsForTheExitCode) {
    RecordingReporter rec;
    TString line = TEXT("\"") + dir + TEXT("tvrview.exe\" -exitcode=7");
    DWORD code = 0;
    EXPECT_EQ(runProgram(line.c_str(), nullptr, true, &code, 0), 1);
    EXPECT_EQ(code, 7u);
    line = TEXT("\"") + dir + TEXT("tvrview.exe\" -exitcode=3 -sleep=300");
    EXPECT_EQ(runProgram(line.c_str(), dir.c_str(), false, nullptr, SW_SHOWNORMAL), 1);
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_TRUE(waitUntil([&] { return readRecord(record).size() == 2; }, 10000));
}

TEST_F(ViewerDir, RunProgramReportsAProgramThatDoesNotExist) {
    RecordingReporter rec;
    TString line = TEXT("\"") + dir + TEXT("missing.exe\" -x");
    DWORD code = 1234;
    EXPECT_EQ(runProgram(line.c_str(), nullptr, true, &code, 0), 0);
    EXPECT_EQ(code, 1234u);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "CreateProcess failed");
    std::string text = rec.boxes[0].text;
    std::string tail = "\r\n" + fromTString(line.c_str());
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(runProgram(TEXT(""), nullptr, false, nullptr, 0), 0);
    EXPECT_EQ(rec.boxes.size(), 2u);
}

TEST_F(ViewerDir, ViewerRunsQuotedWhilePumpingMessages) {
    WNDCLASS wc = {};
    wc.lpfnWndProc = countingProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = TEXT("qm_pump_test");
    RegisterClass(&wc);
    HWND w = CreateWindow(TEXT("qm_pump_test"), TEXT(""), 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(w, nullptr);
    int count = 0;
    SetWindowLongPtr(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&count));
    PostMessage(w, WM_APP, 0, 0);

    EXPECT_EQ(runViewerAndWait(TEXT("-exitcode=5 -sleep=700 -nav=\"a b\"")), 5);
    EXPECT_EQ(count, 1) << "messages were dispatched while waiting";
    std::vector<std::string> lines = readRecord(record);
    ASSERT_EQ(lines.size(), 1u) << "the decoy must not run";
    std::string expected = fromTString((dir + TEXT("tvrview.exe")).c_str());
    std::string self = lines[0].substr(0, lines[0].find('|'));
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, self.c_str(), -1, expected.c_str(), -1), CSTR_EQUAL)
        << self;
    EXPECT_NE(lines[0].find("tvrview.exe\" -exitcode=5 -sleep=700 -nav=\"a b\""), std::string::npos) << lines[0];
    DestroyWindow(w);
}

TEST_F(ViewerDir, ViewerResultsWhenItCannotRun) {
    RecordingReporter rec;
    DeleteFile((dir + TEXT("tvrview.exe")).c_str());
    EXPECT_EQ(runViewerAndWait(TEXT("-x")), -998);
    TString longDir = TEXT("C:\\") + TString(790, TEXT('d')) + TEXT("\\");
    setProgramDirectoryForTesting(longDir.c_str());
    EXPECT_EQ(runViewerAndWait(TEXT("-x")), -999);
    setProgramDirectoryForTesting(dir.c_str());
    EXPECT_EQ(runViewerAndWait(TString(780, TEXT('x')).c_str()), -999) << "the line beyond 780 characters";
    EXPECT_TRUE(rec.boxes.empty());
}

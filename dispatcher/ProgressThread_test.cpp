// The progress window in process: dialog 101 and its controls, the progress
// line, Cancel on the scriptable spooler, and the dialog in the language the
// system picks (one ctest run per language, see CMakeLists.txt).
#include "ProgressThread.h"

#include "HandOffValues.h"
#include "Identity.h"
#include "TvrSendIpcHandler.h"
#include "res/resource.h"
#include "testing/DispatcherTest.h"
#include "testing/FakeSpooler.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool hasText(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string controlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? windowText(control) : "<none>";
}

// The handler runs in the test's own process, so its windows are looked up by the current process
// id.
class ProgressWindow : public DispatcherTest {};

// Follows one window from "startprint" to closeDialog: its controls, its owner, a repeated start,
// the progress texts and what is left afterwards.
TEST_F(ProgressWindow, Dialog101WithItsControlsAndTheProgressLine) {
    TvrSendIpcHandler handler;
    handler.processMsg(TEXT("startprint"));
    HWND dialog = progressDialogOf(GetCurrentProcessId());
    ASSERT_NE(dialog, nullptr);
    std::vector<std::string> texts = childTexts(dialog);
    EXPECT_TRUE(hasText(texts, "-1:Static:Your PDF file is being generated...")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(hasText(texts, "2:Button:Cancel"));
    EXPECT_TRUE(hasText(texts, "1009:Static:"));
    EXPECT_TRUE(hasText(texts, "1002:SysAnimate32:"));
    EXPECT_EQ(texts.size(), 4u);
    // Owned by the hidden window of the progress thread.
    HWND owner = GetWindow(dialog, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(windowText(owner), "my win");
    EXPECT_FALSE(IsWindowVisible(owner));
    // The window lives on another thread than the one that handles the messages.
    EXPECT_NE(GetWindowThreadProcessId(dialog, nullptr), GetCurrentThreadId());

    // Two in a row leave one window.
    handler.processMsg(TEXT("startprint"));
    // The second "startprint" keeps the very same window and does not replace it.
    EXPECT_EQ(progressDialogOf(GetCurrentProcessId()), dialog);
    EXPECT_EQ(visibleWindowsOf(GetCurrentProcessId()).size(), 1u);

    struct Case {
        const TCHAR* message;
        std::string shown;
    };
    const Case cases[] = {
        {TEXT("progresstext Page 3 of 7"), "Page 3 of 7"},
        {TEXT("progresstext "), ""},
        {TEXT("progresstext  two blanks"), " two blanks"},
        {TEXT("progresstext"), ""},
        {TEXT("progresstextX"), ""},
    };
    // All cases write to the same control in this order, so an empty result after "Page 3 of 7"
    // proves that the old text was cleared. Exactly one blank separates word and text: of two
    // blanks the second is shown. "progresstextX" has no blank there and gives an empty line.
    for (const Case& c : cases) {
        EXPECT_TRUE(handler.processMsg(c.message));
        EXPECT_EQ(controlText(dialog, IDC_PROGRESS_TEXT), c.shown) << utf8(c.message);
    }
    // An over-long text is cut, and said so.
    TString longText = TEXT("progresstext ") + TString(2000, TEXT('p'));
    handler.processMsg(longText.c_str());
    // Of the 2000 characters sent the first 259 are shown.
    EXPECT_EQ(controlText(dialog, IDC_PROGRESS_TEXT), std::string(259, 'p'));
    EXPECT_NE(debug.text().find("tvrmsnd: a progress text cut to its first 259 characters"), std::string::npos);

    handler.closeDialog();
    // Looked at without a wait: closeDialog returns only when the dialog and its owner are gone.
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_EQ(productDword(handoff::kProgressDialog), -1);
    // No window: the text goes nowhere.
    EXPECT_TRUE(handler.processMsg(TEXT("progresstext late")));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Plays Cancel through to the following job: which print jobs go, which values change, and how
// long the cancelled mark lasts.
TEST_F(ProgressWindow, CancelRemovesThePrintingUsersJobsAndTellsTheOthers) {
    FakeSpooler spooler;
    TString me = currentUserName();
    ASSERT_FALSE(me.empty());
    FakePrinter printer{kPrinter, TEXT("PDFPORT1:"), TEXT("Talvora Quiremill"), {}};
    // The colleague's job stands between two of the user's own, so removal has to go by user: 11
    // and 13 go, 12 stays.
    printer.jobs = {{11, TEXT("mine"), JOB_STATUS_PRINTING, 1, me},
                    {12, TEXT("a colleague's"), JOB_STATUS_SPOOLING, 2, TEXT("qm-colleague")},
                    {13, TEXT("mine too"), JOB_STATUS_SPOOLING, 3, me}};
    spooler.printers = {printer};

    TvrSendIpcHandler handler;
    handler.processMsg(TEXT("startprint"));
    HWND dialog = progressDialogOf(GetCurrentProcessId());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(productDword(handoff::kProgressDialog), 1);
    // SendMessage returns when the dialog's thread has dealt with the click, so the results can be
    // checked at once.
    SendMessage(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);

    EXPECT_FALSE(IsWindow(dialog));
    ASSERT_EQ(spooler.printers[0].jobs.size(), 1u);
    EXPECT_EQ(spooler.printers[0].jobs[0].id, 12u);
    // One call for each of the user's two jobs and none for the colleague's.
    EXPECT_EQ(spooler.setJobCalls.size(), 2u);
    EXPECT_EQ(productDword(handoff::kProgressDialog), -1);
    EXPECT_EQ(productDword(handoff::kProgressDialogCancelled), 1);
    // The object outlives its window, because the "stopprint" still to come has to learn from it
    // that the job was cancelled.
    ASSERT_NE(handler.progressThread(), nullptr);
    EXPECT_TRUE(handler.progressThread()->cancelled());

    // After Cancel: the progress line is gone, "stopprint" shows nothing.
    EXPECT_TRUE(handler.processMsg(TEXT("progresstext after")));
    // With a file set there is something to show, so the missing start below is due to the
    // cancellation.
    setOption(handoff::kLastFile, jobFile.c_str());
    EXPECT_TRUE(handler.processMsg(TEXT("stopprint")));
    EXPECT_TRUE(starter.started().empty());
    EXPECT_EQ(handler.progressThread(), nullptr);
    // The value stays although the thread object is gone; the constructor of the next one removes
    // it.
    EXPECT_EQ(productDword(handoff::kProgressDialogCancelled), 1);

    // The next job starts afresh.
    handler.processMsg(TEXT("startprint"));
    EXPECT_EQ(productDword(handoff::kProgressDialogCancelled), -1);
    EXPECT_NE(progressDialogOf(GetCurrentProcessId()), nullptr);
    handler.processMsg(TEXT("stopprint"));
    EXPECT_EQ(starter.started().size(), 1u);
}

// Three jobs begin, and the first two share the cancelled window. The handler has to count: two
// "stopprint" messages are used up by the cancellation, and only the third starts the viewer.
TEST_F(ProgressWindow, ACancelCoversTheJobsOfItsWindowWhicheverWayTheyEnd) {
    setOption(handoff::kLastFile, jobFile.c_str());
    TvrSendIpcHandler handler;
    handler.processMsg(TEXT("startprint"));
    handler.processMsg(TEXT("startprint"));  // a second program's job, same window
    SendMessage(GetDlgItem(progressDialogOf(GetCurrentProcessId()), IDCANCEL), BM_CLICK, 0, 0);
    // A third job begins before the first two end: a window of its own.
    handler.processMsg(TEXT("startprint"));
    EXPECT_NE(progressDialogOf(GetCurrentProcessId()), nullptr);
    // These two count for the cancelled window although a newer window is already open.
    handler.processMsg(TEXT("stopprint"));
    handler.processMsg(TEXT("stopprint"));
    EXPECT_TRUE(starter.started().empty());
    handler.processMsg(TEXT("stopprint"));
    EXPECT_EQ(starter.started().size(), 1u);
}

// The language of the dialog is the system's choice: each ctest run sets the
// locale through the environment and names the language it expects.
TEST(ProgressLanguage, DialogInTheLanguageTheSystemPicks) {
    // Without the variable the English dialog, 1033, is expected.
    const char* expected = std::getenv("QM_EXPECT_LANGUAGE");
    LANGID language = static_cast<LANGID>(expected ? std::atoi(expected) : 1033);
    struct Case {
        LANGID language;
        const char* staticText;  // null: none
        const char* button;
        bool progressLine;
    };
    // The layouts differ in more than language: the French one has no static text, and only the
    // English one has the progress line. The Spanish text is written as UTF-8 bytes, where C3 B3
    // is the accented o.
    const Case cases[] = {
        {1033, "Your PDF file is being generated...", "Cancel", true},
        {1031, "Die PDF Datei wird erzeugt...", "Abbruch", false},
        {1036, nullptr, "Annuler", false},
        {2058, "Generaci\xC3\xB3n del PDF...", "Cancelar", false},
    };
    const Case* c = nullptr;
    for (const Case& x : cases)
        if (x.language == language) c = &x;
    // A language outside the table stops the test here, before `c` is used.
    ASSERT_NE(c, nullptr) << "no such language " << language;

    // Declared before the thread and so destroyed after it: boxes are recorded for as long as the
    // thread can show any.
    RecordingReporter boxes;
    ProgressThread thread;
    ASSERT_TRUE(thread.start());
    HWND dialog = thread.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(windowText(dialog), "Quiremill");
    EXPECT_EQ(controlText(dialog, IDCANCEL), c->button);
    std::vector<std::string> texts = childTexts(dialog);
    bool staticShown = hasText(texts, std::string("-1:Static:") + (c->staticText ? c->staticText : ""));
    // Where no text is expected, an empty static is looked for and must not be there.
    EXPECT_EQ(staticShown, c->staticText != nullptr) << ::testing::PrintToString(texts);
    // Button and animation are always there, the other two depend on the layout: four children in
    // English, three in German, two in French.
    EXPECT_EQ(texts.size(), 2u + (c->staticText ? 1 : 0) + (c->progressLine ? 1 : 0));
    EXPECT_NE(GetDlgItem(dialog, IDC_ANIMATION), nullptr);

    // The progress line exists only in the English layout.
    EXPECT_EQ(thread.setProgressText(TEXT("Page 2")), c->progressLine);
    if (c->progressLine) {
        EXPECT_EQ(controlText(dialog, IDC_PROGRESS_TEXT), "Page 2");
    } else {
        // Without the control, setProgressText returns false and must leave the other controls as
        // they were.
        EXPECT_EQ(childTexts(dialog), texts);  // nothing visible changed
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

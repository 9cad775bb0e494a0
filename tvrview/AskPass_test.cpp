/*
 * Tests the password prompts in two ways. Most tests use ScriptedAskPass, which answers from a
 * prepared list and records the prompt texts, so the decisions can be checked without a window.
 * The dialog tests open the real modal dialog while a second thread finds it, types into it and
 * closes it. In both, the box for a wrong entry goes to a RecordingReporter and so does not block.
 */
#include "App.h"
#include "AskPass.h"
#include "PdfSecurityHandler.h"
#include "resource.h"

#include "testing/RecordingReporter.h"
#include "testing/Screenshot.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// A handler as the reader makes it for a document saved with these passwords.
PdfSecurityHandler documentHandler(const char16_t* user, const char16_t* owner, int keyLength) {
    // The writer only derives the stored keys. The handler returned is built from those values
    // alone, so it has to check a password just as for a document read from a file.
    PdfSecurityHandler writer;
    writer.setup(user, owner, -64, keyLength);
    return PdfSecurityHandler(writer.userKey, writer.ownerKey, writer.fileId, writer.permissions, writer.keyLength,
                              keyLength == 5 ? 2 : 3);
}

class AskPassTest : public ::testing::Test {
protected:
    // The security record belongs to the process-wide App, so passwords accepted in one test would
    // otherwise still be there in the next.
    void SetUp() override { app().security.reset(); }
    RecordingReporter boxes;
    ScriptedAskPass ask;
};

TEST_F(AskPassTest, EmptyOwnerPasswordOpensAndEditsWithoutPrompt) {
    PdfSecurityHandler h = documentHandler(u"", u"", 5);
    EXPECT_TRUE(ask.askOpenPassword(&h));
    EXPECT_TRUE(ask.askPassword(h));
    EXPECT_TRUE(ask.prompts.empty());
}

TEST_F(AskPassTest, UserPasswordAtOpenThenThePermissionsPrompt) {
    PdfSecurityHandler h = documentHandler(u"user", u"owner", 16);
    // "wrong" fails both checks and causes the one box; "user" then fails as owner password and
    // passes as user password. That makes two prompts with the same text.
    ask.entries = {"wrong", "user"};
    ASSERT_TRUE(ask.askOpenPassword(&h));
    EXPECT_EQ(ask.prompts, (std::vector<std::string>{"The document is protected. Please enter a Password.",
                                                     "The document is protected. Please enter a Password."}));
    ASSERT_EQ(boxes.boxes.size(), 1u) << "the wrong entry is told, then the dialog comes again";
    EXPECT_EQ(boxes.boxes[0].text.rfind("The password is incorrect.", 0), 0u);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_TRUE(ask.userKnown);
    EXPECT_EQ(N(app().security.userPassword), "user");
    // Asked again for the same document, nothing is asked.
    EXPECT_TRUE(ask.askOpenPassword(&h));
    // The user password does not satisfy a permissions request.
    ask.entries = {"user", "owner"};
    // Forgets the two prompts from opening, so the count of 2 below belongs to askPassword alone.
    ask.prompts.clear();
    ASSERT_TRUE(ask.askPassword(h));
    EXPECT_EQ(ask.prompts.size(), 2u);
    EXPECT_EQ(ask.prompts[0], "Please confirm the document permissions password");
    EXPECT_EQ(N(app().security.ownerPassword), "owner");
}

TEST_F(AskPassTest, OwnerPasswordAtOpenSatisfiesLaterRequests) {
    PdfSecurityHandler h = documentHandler(u"user", u"owner", 5);
    ask.entries = {"owner"};
    ASSERT_TRUE(ask.askOpenPassword(&h));
    // The entry was accepted as owner password at opening, so this returns from the remembered one
    // and the prompt count stays at 1.
    EXPECT_TRUE(ask.askPassword(h));
    EXPECT_EQ(ask.prompts.size(), 1u);
    EXPECT_EQ(N(app().security.ownerPassword), "owner");
}

TEST_F(AskPassTest, CancelGivesFalseWithoutAnyBox) {
    PdfSecurityHandler h = documentHandler(u"user", u"owner", 5);
    // No entries are scripted, which the prompt treats as a cancel.
    EXPECT_FALSE(ask.askOpenPassword(&h));
    EXPECT_FALSE(ask.askPassword(h));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(AskPassTest, RememberedPasswordsBelongToOneDocument) {
    PdfSecurityHandler first = documentHandler(u"alpha", u"alpha-owner", 5);
    ask.entries = {"alpha"};
    ASSERT_TRUE(ask.askOpenPassword(&first));
    // Another document with other passwords is not opened by the remembered one.
    PdfSecurityHandler second = documentHandler(u"beta", u"beta-owner", 5);
    // "alpha" is remembered but the second handler rejects it, so a second prompt appears and,
    // with the entries used up, is cancelled.
    EXPECT_FALSE(ask.askOpenPassword(&second));
    EXPECT_EQ(ask.prompts.size(), 2u);
    ask.reset();
    EXPECT_FALSE(ask.userKnown);
    EXPECT_TRUE(ask.userPassword.empty());
}

TEST_F(AskPassTest, PromptIdIsUsedOnceThenTheDefault) {
    PdfSecurityHandler h = documentHandler(u"u", u"o", 5);
    ask.promptId = IDS_CONFIRM_PERMISSIONS_PASSWORD;
    // Both calls end in a cancel. The first still uses up promptId, so the second shows the
    // default text.
    ask.askOpenPassword(&h);
    ask.askOpenPassword(&h);
    ASSERT_EQ(ask.prompts.size(), 2u);
    EXPECT_EQ(ask.prompts[0], "Please confirm the document permissions password");
    EXPECT_EQ(ask.prompts[1], "The document is protected. Please enter a Password.");
}

// --- the real dialog ---

struct Driver {
    std::vector<std::string> prompts;
    std::vector<std::string> entries;  // "" cancels
    bool shot = false;
};

void typeText(const std::string& text) {
    for (char c : text) {
        INPUT in[2] = {};
        in[0].type = in[1].type = INPUT_KEYBOARD;
        // The cast through unsigned char keeps a byte above 127 from being sign-extended into a
        // different character code.
        in[0].ki.wScan = in[1].ki.wScan = static_cast<WORD>(static_cast<unsigned char>(c));
        in[0].ki.dwFlags = KEYEVENTF_UNICODE;
        in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        SendInput(2, in, sizeof(INPUT));
    }
}

// Sends Enter as a virtual key, unlike typeText, so that the dialog takes it as its default button
// and not as text.
void pressEnter() {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_RETURN;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

// Runs on its own thread because askOpenPassword does not return while the dialog is open. Each
// entry answers one dialog, in order.
DWORD WINAPI drive(LPVOID arg) {
    auto* d = static_cast<Driver*>(arg);
    for (size_t i = 0; i < d->entries.size(); ++i) {
        HWND dlg = nullptr;
        // Waits up to 200 x 50 ms = 10 seconds. If no dialog comes the thread ends, and the test
        // sees too few prompts.
        for (int t = 0; t < 200 && !dlg; ++t) {
            dlg = FindWindow(TEXT("#32770"), TEXT("Password Required"));
            if (!dlg) Sleep(50);
        }
        if (!dlg) return 1;
        Sleep(200);
        TCHAR text[256] = {};
        GetDlgItemText(dlg, IDC_PASSWORD_PROMPT, text, 256);
        d->prompts.push_back(N(text));
        if (d->entries[i].empty()) {
            // Posted, not sent, so this thread does not wait while the dialog handles the cancel.
            PostMessage(dlg, WM_COMMAND, IDCANCEL, 0);
        } else {
            SetForegroundWindow(dlg);
            SetFocus(GetDlgItem(dlg, IDC_PASSWORD));
            // The dialog belongs to the other thread, so it is asked to move the focus itself. The
            // typed keys go to whichever control has the focus.
            SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, IDC_PASSWORD)), TRUE);
            Sleep(100);
            typeText(d->entries[i]);
            Sleep(200);
            // Taken once, after typing and before Enter closes the dialog.
            if (!d->shot) d->shot = captureWindowOnScreen(dlg).writeBmp(artifactPath("password-dialog.bmp"));
            pressEnter();
        }
        // Let the dialog close before looking for the next one.
        for (int t = 0; t < 100 && IsWindow(dlg); ++t) Sleep(50);
    }
    return 0;
}

TEST(AskPassDialog, RealDialogTypedIntoAndEnterOpens) {
    RecordingReporter boxes;
    app().security.reset();
    PdfSecurityHandler h = documentHandler(u"user", u"owner", 16);
    Driver d;
    d.entries = {"wrong", "user"};
    HANDLE t = CreateThread(nullptr, 0, drive, &d, 0, nullptr);
    AskPass ask;
    bool opened = ask.askOpenPassword(&h);
    // The thread writes into d, a local of this test, so it must have ended before the prompts are
    // read and d goes out of scope.
    WaitForSingleObject(t, 30000);
    CloseHandle(t);
    EXPECT_TRUE(opened);
    ASSERT_EQ(d.prompts.size(), 2u);
    EXPECT_EQ(d.prompts[0], "The document is protected. Please enter a Password.");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.rfind("The password is incorrect.", 0), 0u);
    EXPECT_EQ(N(app().security.userPassword), "user");
    EXPECT_TRUE(d.shot) << "screenshot of the dialog";
}

TEST(AskPassDialog, RealDialogCancel) {
    RecordingReporter boxes;
    PdfSecurityHandler h = documentHandler(u"user", u"owner", 5);
    Driver d;
    d.entries = {""};
    HANDLE t = CreateThread(nullptr, 0, drive, &d, 0, nullptr);
    AskPass ask;
    EXPECT_FALSE(ask.askOpenPassword(&h));
    WaitForSingleObject(t, 30000);
    CloseHandle(t);
    EXPECT_EQ(d.prompts.size(), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

/*
 * Drives real dialogs made from template 100 and checks what the exchange leaves in the members.
 * doModal blocks, so each modal test puts its user actions into a callback, which a message posted
 * from onInitDialog starts once the modal loop runs. The callback ends the dialog through OK or
 * Cancel, and the checks on the members follow after doModal returns. A callback that never ends
 * the dialog would hang the test.
 */
#include "Dialog.h"
#include "MessageMap.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The radio ids must stay consecutive (1004 to 1006), because DataExchange::radio computes the
// index from them.
enum { IDC_NAME = 1001, IDC_COUNT, IDC_FLAG, IDC_RADIO1, IDC_RADIO2, IDC_RADIO3 };

// The test dialog: its members, and a script that plays the user once the
// dialog is up.
class ExchangeDialog : public Dialog {
public:
    ExchangeDialog() : Dialog(100) {}
    TString name = TEXT("first");
    int count = 12;
    bool flag = true;
    int choice = 1;
    std::function<void(ExchangeDialog&)> user;
    int okCalls = 0;

protected:
    // The order matters when a field fails: with a bad count the name has already been read, but
    // flag and choice are not.
    void exchangeData(DataExchange& dx) override {
        dx.text(IDC_NAME, name, 20);
        dx.number(IDC_COUNT, count);
        dx.check(IDC_FLAG, flag);
        dx.radio(IDC_RADIO1, IDC_RADIO3, choice);
    }
    BOOL onInitDialog() override {
        // Posted, not sent, so the script runs only after WM_INITDIALOG has been handled.
        PostMessage(hwnd(), WM_APP, 0, 0);
        return TRUE;
    }
    void onOk() override {
        ++okCalls;
        Dialog::onOk();
    }
    bool processMessage(UINT m, WPARAM wp, LPARAM lp, LRESULT& result) override {
        if (m == WM_APP) {
            if (user) user(*this);
            return true;
        }
        return Dialog::processMessage(m, wp, lp, result);
    }
};

// SendMessage returns after the button's WM_COMMAND has been handled, so a script can look at the
// outcome in its next line.
void click(HWND dialog, int id) { SendMessage(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The limit of 20 cuts the new name to "a name longer than t", the click turns the checked flag
// off, and the third radio button gives index 1006 - 1004 = 2.
TEST(Dialog, MembersReachTheControlsAndComeBackOnOk) {
    ExchangeDialog d;
    TString seenName;
    int seenRadio = 0;
    UINT seenFlag = 0;
    d.user = [&](ExchangeDialog& dlg) {
        seenName = dlg.itemText(IDC_NAME);
        seenFlag = IsDlgButtonChecked(dlg, IDC_FLAG);
        seenRadio = IsDlgButtonChecked(dlg, IDC_RADIO2);
        dlg.setItemText(IDC_NAME, TEXT("a name longer than twenty characters"));
        dlg.setItemText(IDC_COUNT, TEXT("-7"));
        click(dlg, IDC_FLAG);
        click(dlg, IDC_RADIO3);
        click(dlg, IDOK);
    };
    EXPECT_EQ(d.doModal(nullptr), IDOK);
    EXPECT_EQ(seenName, TEXT("first"));
    EXPECT_EQ(seenFlag, static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(seenRadio, BST_CHECKED);
    EXPECT_EQ(d.name, TEXT("a name longer than t"));
    EXPECT_EQ(d.count, -7);
    EXPECT_FALSE(d.flag);
    EXPECT_EQ(d.choice, 2);
    EXPECT_EQ(d.hwnd(), nullptr);
}

// The first OK fails at the x of "12x", so onOk runs without ending the dialog. The second reads 5
// and ends it, which makes two calls.
TEST(Dialog, BadNumberKeepsTheDialogOpen) {
    ExchangeDialog d;
    bool stillOpen = false;
    d.user = [&](ExchangeDialog& dlg) {
        dlg.setItemText(IDC_COUNT, TEXT("12x"));
        click(dlg, IDOK);
        stillOpen = IsWindow(dlg) != FALSE;
        // Members before the failing one may have been read; the result is not given.
        dlg.setItemText(IDC_COUNT, TEXT("5"));
        click(dlg, IDOK);
    };
    EXPECT_EQ(d.doModal(nullptr), IDOK);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(d.okCalls, 2);
    EXPECT_EQ(d.count, 5);
}

// onCancel starts no exchange, so the edited text never reaches the member.
TEST(Dialog, CancelLeavesTheMembersAlone) {
    ExchangeDialog d;
    d.user = [](ExchangeDialog& dlg) {
        dlg.setItemText(IDC_NAME, TEXT("changed"));
        click(dlg, IDCANCEL);
    };
    EXPECT_EQ(d.doModal(nullptr), IDCANCEL);
    EXPECT_EQ(d.name, TEXT("first"));
}

TEST(Dialog, EnterKeyIsOk) {
    ExchangeDialog d;
    d.user = [](ExchangeDialog& dlg) {
        SetFocus(dlg.item(IDC_NAME));
        // The dialog manager turns Enter into the default button's command.
        SendMessage(dlg, DM_SETDEFID, IDOK, 0);
        // The command is sent directly with the button's handle in lParam, so it passes
        // processMessage by its BN_CLICKED code.
        SendMessage(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(dlg.item(IDOK)));
    };
    EXPECT_EQ(d.doModal(nullptr), IDOK);
}

TEST(Dialog, ModelessDialogAndMissingTemplate) {
    ExchangeDialog d;
    HWND w = d.create(nullptr);
    ASSERT_TRUE(w);
    // No message loop is needed here: the controls are filled during WM_INITDIALOG, inside create.
    EXPECT_EQ(d.itemText(IDC_NAME), TEXT("first"));
    EXPECT_FALSE(d.isModal());
    d.endDialog(IDOK);
    EXPECT_FALSE(IsWindow(w));

    Dialog missing(4242);
    EXPECT_EQ(missing.doModal(nullptr), -1);
}

}  // namespace

/*
 * Gets the password of an encrypted document by trying the remembered ones first and then
 * prompting until the document's handler accepts an entry or the user cancels. An accepted entry
 * is remembered in the object and copied to the security record, so later requests for the same
 * document need no dialog. Call reset before turning to another document.
 */
#include "AskPass.h"

#include "App.h"
#include "PdfBridge.h"
#include "PdfSecurityHandler.h"
#include "Window.h"
#include "resource.h"

using namespace qm::pdf;

namespace {

std::u16string u16(const TString& text) { return toU16(text); }

// Overwrites the characters first, because clear alone may leave them in the string's buffer.
void wipe(TString& s) {
    for (auto& c : s) c = 0;
    s.clear();
}

}  // namespace

AskPass& askPass() {
    static AskPass instance;
    return instance;
}

ConfirmPassword::ConfirmPassword(const TString& text) : Dialog(IDD_CONFIRM_PASSWORD), prompt(text) {}

BOOL ConfirmPassword::onInitDialog() {
    centerWindow(hwnd(), GetParent(hwnd()));
    return TRUE;
}

void ConfirmPassword::exchangeData(DataExchange& dx) {
    // The exchange runs in both directions; the prompt is only ever written to the dialog, while
    // the password is also read back.
    if (!dx.saving()) setItemText(IDC_PASSWORD_PROMPT, prompt.c_str());
    dx.text(IDC_PASSWORD, password);
}

AskPass::~AskPass() { reset(); }

void AskPass::reset() {
    ownerKnown = userKnown = false;
    wipe(ownerPassword);
    wipe(userPassword);
    promptId = 0;
}

bool AskPass::prompt(const TString& text, TString& entered) {
    ConfirmPassword dialog(text);
    INT_PTR r = dialog.doModal(GetActiveWindow());
    // Filled on cancel too, so callers must go by the result.
    entered = dialog.password;
    wipe(dialog.password);
    return r == IDOK;
}

bool AskPass::askOpenPassword(PdfSecurityHandler* security) {
    if (!security) return false;
    PdfSecurityHandler& handler = *security;
    SecuritySettings& record = settings ? *settings : app().security;
    if (handler.checkOwnerPassword(u"") && handler.checkUserPassword(u"")) return true;
    // A remembered password counts only when this document's handler takes it.
    if (ownerKnown && handler.checkOwnerPassword(u16(ownerPassword).c_str())) return true;
    if (userKnown && handler.checkUserPassword(u16(userPassword).c_str())) return true;
    TString text = loadResourceString(promptId ? static_cast<UINT>(promptId) : IDS_DOCUMENT_PROTECTED);
    // Cleared before the loop, so a special prompt serves one request, including its retries, even
    // if that is cancelled.
    promptId = 0;
    for (;;) {
        TString entered;
        if (!prompt(text, entered)) return false;
        std::u16string e = u16(entered);
        // The owner check comes first, so an entry that fits both is remembered as the owner
        // password and also satisfies askPassword later.
        if (handler.checkOwnerPassword(e.c_str())) {
            ownerKnown = true;
            ownerPassword = entered;
            record.ownerPassword = entered;
            return true;
        }
        if (handler.checkUserPassword(e.c_str())) {
            userKnown = true;
            userPassword = entered;
            record.userPassword = entered;
            return true;
        }
        wipe(entered);
        app().showMessage(nullptr, IDS_PASSWORD_INCORRECT, IDS_ERROR, MB_ICONHAND);
    }
}

bool AskPass::askPassword(PdfSecurityHandler& handler) {
    SecuritySettings& record = settings ? *settings : app().security;
    // Without an owner password there is nothing to confirm. A remembered user password is not
    // considered here.
    if (!handler.hasOwnerPassword()) return true;
    if (ownerKnown && handler.checkOwnerPassword(u16(ownerPassword).c_str())) return true;
    TString text = loadResourceString(promptId ? static_cast<UINT>(promptId) : IDS_CONFIRM_PERMISSIONS_PASSWORD);
    promptId = 0;
    for (;;) {
        TString entered;
        if (!prompt(text, entered)) return false;
        if (handler.checkOwnerPassword(u16(entered).c_str())) {
            ownerKnown = true;
            ownerPassword = entered;
            record.ownerPassword = entered;
            return true;
        }
        wipe(entered);
        app().showMessage(nullptr, IDS_PASSWORD_INCORRECT, IDS_ERROR, MB_ICONHAND);
    }
}

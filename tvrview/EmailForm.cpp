/*
 * Turns the form's argument text into dialog controls and the controls back into result text. The
 * constructor decodes the argument into values_, onInitDialog fills the controls from that map,
 * and onOk builds the result from what the controls then hold. The kEdits table drives both
 * directions, while the route and the body's line ends need their own conversion.
 */
#include "EmailForm.h"

#include "App.h"
#include "NextActionPage.h"
#include "Window.h"
#include "resource.h"

namespace {

const struct {
    int id;
    const TCHAR* name;
} kEdits[] = {{IDC_MF_TO, TEXT("EmailTo")},
              {IDC_MF_CC, TEXT("EmailCC")},
              {IDC_MF_BCC, TEXT("EmailBCC")},
              {IDC_MF_SUBJECT, TEXT("EmailSubject")},
              {IDC_MF_BODY, TEXT("EmailBody")},
              {IDC_MF_ATTACHMENT_NAME, TEXT("EmailAttachmentName")},
              {IDC_MF_ATTACHMENTS, TEXT("EmailAttachmentsList")},
              {IDC_MF_SMTP_FROM, TEXT("EmailSmtpFrom")},
              {IDC_MF_SMTP_SERVER, TEXT("EmailSmtpServer")},
              {IDC_MF_SMTP_USER, TEXT("EmailSmtpUser")},
              {IDC_MF_SMTP_PASS, TEXT("EmailSmtpPass")}};
// The order matters: a route's number is its place here plus kFirstRoute, so 183 selects the third
// entry, IDS_ROUTE_OUTLOOK.
const UINT kRoutes[] = {IDS_ROUTE_SIMPLE_MAPI, IDS_ROUTE_EXTENDED_MAPI, IDS_ROUTE_OUTLOOK, IDS_ROUTE_SMTP};
const int kFirstRoute = 181;

// The stored body keeps its line ends as the two characters "\n"; the
// edit control shows them as lines.
TString bodyForEdit(const TString& stored) {
    TString out;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\\' && i + 1 < stored.size() && stored[i + 1] == 'n') {
            out += TEXT("\r\n");
            ++i;
        } else if (stored[i] == '\n') {
            out += TEXT("\r\n");
        } else if (stored[i] != '\r') {
            // A carriage return is dropped, since the line feed after it already adds the full
            // pair.
            out += stored[i];
        }
    }
    return out;
}

TString bodyFromEdit(const TString& shown) {
    TString out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\r') {
            // Takes a CR LF pair as one break, so it is not stored as two.
            if (i + 1 < shown.size() && shown[i + 1] == '\n') ++i;
            out += TEXT("\\n");
        } else if (shown[i] == '\n') {
            out += TEXT("\\n");
        } else {
            out += shown[i];
        }
    }
    return out;
}

// Separators count as blank, so a text such as " ; , " does not pass for an address; empty text is
// blank too.
bool isBlankText(const TString& s) {
    for (TCHAR c : s)
        if (c != ' ' && c != '\t' && c != ',' && c != ';' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

EmailFormDialog::EmailFormDialog(const TString& argument) : Dialog(IDD_EMAIL_FORM) {
    // If a name occurs twice, the later value replaces the earlier one.
    for (const auto& piece : splitFormText(argument)) values_[piece.first] = decodeFormValue(piece.second);
}

TString EmailFormDialog::field(const TCHAR* name) const {
    auto it = values_.find(name);
    return it == values_.end() ? TString() : it->second;
}

BOOL EmailFormDialog::onInitDialog() {
    for (UINT id : kRoutes)
        SendDlgItemMessage(hwnd(), IDC_MF_ROUTE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(loadResourceString(id).c_str()));
    shownMethod_ = 0;
    // Reads leading digits only; an absent or non-numeric value leaves 0, which selects no route.
    for (TCHAR c : field(TEXT("EmailSendMethod"))) {
        if (c < '0' || c > '9') break;
        shownMethod_ = shownMethod_ * 10 + (c - '0');
    }
    // A route the list does not hold stays as it was unless the user picks one.
    int index = shownMethod_ - kFirstRoute;
    SendDlgItemMessage(hwnd(), IDC_MF_ROUTE, CB_SETCURSEL, index >= 0 && index < 4 ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1), 0);
    for (const auto& e : kEdits) {
        TString value = field(e.name);
        setItemText(e.id, e.id == IDC_MF_BODY ? bodyForEdit(value).c_str() : value.c_str());
    }
    TString save = field(TEXT("SaveButtonName"));
    if (!save.empty()) setItemText(IDOK, save.c_str());
    centerWindow(hwnd(), GetParent(hwnd()));
    return TRUE;
}

void EmailFormDialog::onOk() {
    if (field(TEXT("ToAddressMand")) == TEXT("1") && isBlankText(itemText(IDC_MF_TO))) {
        TCHAR caption[256] = {};
        GetWindowText(hwnd(), caption, 256);
        MessageBox(hwnd(), loadResourceString(IDS_EMAIL_TO_REQUIRED).c_str(), caption, MB_OK | MB_ICONWARNING);
        SetFocus(item(IDC_MF_TO));
        // The dialog stays open and result is left untouched.
        return;
    }
    LRESULT sel = SendDlgItemMessage(hwnd(), IDC_MF_ROUTE, CB_GETCURSEL, 0, 0);
    // With nothing selected the number that came in goes back out, so 250 stays 250, while picking
    // the first entry gives 181.
    int method = sel == CB_ERR ? shownMethod_ : kFirstRoute + static_cast<int>(sel);
    result = TEXT("EmailSendMethod=") + decimalText<TCHAR>(method);
    for (const auto& e : kEdits) {
        TString value = itemText(e.id);
        // Line ends are converted before encoding, mirroring the load, where decoding comes first.
        if (e.id == IDC_MF_BODY) value = bodyFromEdit(value);
        result += TEXT("&");
        result += e.name;
        result += TEXT("=");
        result += encodeFormValue(value);
    }
    endDialog(IDOK);
}

/*
 * Lets the user choose what happens after a new document arrives and edit the stored e-mail
 * settings. The settings dialog gathers registry values into one text of "name=value" pairs, hands
 * it to a form host, then splits the text that comes back and writes its fields to the same key.
 * Values are encoded on the way out and decoded on the way back, so the text between can be cut at
 * "&" and "=" without harming them. The page remembers for its check boxes both the stored number
 * and the state shown, and an untouched box writes its stored number back.
 */
#include "NextActionPage.h"

#include "App.h"
#include "EmailForm.h"
#include "Handles.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "RunProgram.h"
#include "Settings.h"
#include "resource.h"

#include <vector>

DWORD g_formUnpackWait = 60000;

namespace {

// The position in this array is the value of the NextAction option: onInitDialog fills the box in
// this order and save writes the selected index. Reordering changes the meaning of settings
// already stored, and a new entry also needs the range test in onInitDialog widened.
const UINT kActionItems[] = {IDS_NA_VIEWER, IDS_NA_NONE, IDS_NA_DEFAULT_VIEWER, IDS_NA_COMMAND, IDS_NA_MAIL, IDS_NA_SAVE_AS};
// Index of IDS_NA_COMMAND in kActionItems; the two must move together, since updateEnables
// compares it with the selection.
const int kCommandItem = 3;

bool isWhite(TCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

TString stripped(const TString& s) {
    // For a text of white space alone b runs up to e, the second loop does nothing and the result
    // is empty.
    size_t b = 0, e = s.size();
    while (b < e && isWhite(s[b])) ++b;
    while (e > b && isWhite(s[e - 1])) --e;
    return s.substr(b, e - b);
}

int hexDigit(TCHAR c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal number of `count` digits at `at`; -1 when one is missing.
int hexAt(const TString& s, size_t at, int count) {
    // Tested before any digit is read, so an escape cut off by the end of the text fails cleanly:
    // for "%4" the caller asks for 2 digits at 1, and 1 + 2 exceeds the size 2.
    if (at + static_cast<size_t>(count) > s.size()) return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        int d = hexDigit(s[at + static_cast<size_t>(i)]);
        if (d < 0) return -1;
        // For "2F" value goes 0, 2, then 2 * 16 + 15 = 47, the code of "/".
        value = value * 16 + d;
    }
    return value;
}

EmailFormHost g_formHost = nullptr;

// The text fields in the order the argument carries them.
const TCHAR* const kArgumentFields[] = {TEXT("EmailSubject"),         TEXT("EmailBody"),      TEXT("EmailTo"),
                                        TEXT("EmailCC"),              TEXT("EmailBCC"),       TEXT("EmailAttachmentsList"),
                                        TEXT("EmailSmtpFrom"),        TEXT("EmailSmtpServer"), TEXT("EmailSmtpUser"),
                                        TEXT("EmailSmtpPass")};
// ... and the order the result is written in.
const TCHAR* const kResultFields[] = {TEXT("EmailBody"),       TEXT("EmailSubject"),        TEXT("EmailTo"),
                                      TEXT("EmailCC"),         TEXT("EmailBCC"),            TEXT("EmailAttachmentName"),
                                      TEXT("EmailAttachmentsList"), TEXT("EmailSmtpFrom"), TEXT("EmailSmtpServer"),
                                      TEXT("EmailSmtpUser"),   TEXT("EmailSmtpPass")};
const TCHAR kPassword[] = TEXT("EmailSmtpPass");

// This field is kept in the registry in another form than in the argument, so doModal converts it
// after reading and again before writing. The comparison is by content, which lets one test serve
// both field lists.
bool isPassword(const TCHAR* name) { return lstrcmp(name, kPassword) == 0; }

// Each field brings its own leading "&", so the argument must already hold its first pair. The
// name goes in unencoded and must not contain "&" or "=".
void appendField(TString& argument, const TCHAR* name, const TString& value) {
    argument += TEXT("&");
    argument += name;
    argument += TEXT("=");
    argument += encodeFormValue(value);
}

bool fileExists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Unpacks the form files into the data folder with the program of the
// program directory; false when its path cannot be formed. Whatever the
// program did, the dialog goes on; a program that hangs is not waited for
// longer than g_formUnpackWait.
bool unpackForm(const TString& dataFolder) {
    TString line;
    if (!buildProgramCommandLine(line, TEXT("tvrhtma.exe"), TEXT("-y"), MAX_PATH * 2, MAX_PATH * 2 + 8)) return false;
    PROCESS_INFORMATION pi = {};
    // A program that does not start counts as success too; only a command line that cannot be
    // built stops the dialog.
    if (!startProcess(line.c_str(), dataFolder.c_str(), true, SW_SHOWMINIMIZED, pi)) return true;
    ScopedHandle thread(pi.hThread), process(pi.hProcess);
    // The outcome of the wait is not looked at, because finished and timed out lead to the same
    // return. A program that timed out goes on running.
    WaitForSingleObject(process.get(), g_formUnpackWait);
    return true;
}

}  // namespace

// --- the protocol --------------------------------------------------------------

TString encodeFormValue(const TString& value) {
    static const TCHAR hex[] = TEXT("0123456789ABCDEF");
    TString out;
    for (TCHAR c : value) {
        unsigned u = static_cast<unsigned>(c) & 0xFFFF;
        // "&", "=", "%" and "+" are not in this set. That keeps an encoded value whole in
        // splitFormText and makes decodeFormValue give back the same text.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                     c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
        if (plain) {
            out += c;
        } else if (u < 256) {
            out += '%';
            // The high half comes first: "&" is 0x26, so 0x26 >> 4 gives "2", 0x26 & 15 gives "6"
            // and the output is "%26".
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += TEXT("%u");
            // Four digits from the highest down: 0x20AC gives 2, 0, A, C at shifts 12, 8, 4 and 0,
            // so "%u20AC".
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 15];
        }
    }
    return out;
}

TString decodeFormValue(const TString& value) {
    TString out;
    for (size_t i = 0; i < value.size(); ++i) {
        TCHAR c = value[i];
        if (c == '+') {
            out += ' ';
            continue;
        }
        if (c == '%') {
            // The long form is tried first. When its four digits are incomplete the two-digit test
            // below fails as well, since "u" is no hexadecimal digit, and the "%" is copied as it
            // stands.
            if (i + 1 < value.size() && value[i + 1] == 'u') {
                int code = hexAt(value, i + 2, 4);
                if (code >= 0) {
                    out += static_cast<TCHAR>(code);
                    // Five here and one from the loop header step over the six characters of
                    // "%u20AC"; the short form needs 2 + 1 in the same way.
                    i += 5;
                    continue;
                }
            }
            int code = hexAt(value, i + 1, 2);
            if (code >= 0) {
                out += static_cast<TCHAR>(code);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::map<TString, TString> splitFormText(const TString& text) {
    std::map<TString, TString> pieces;
    size_t start = 0;
    // The "<=" lets start equal the size once, for an empty text or one ending in "&". The piece
    // is then empty and skipped, and start moves past the size, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == TString::npos) end = text.size();
        TString piece = text.substr(start, end - start);
        size_t eq = piece.find('=');
        if (!piece.empty()) {
            // A name without "=" is kept with an empty value. To doModal that is a field the form
            // did send, so the stored value is overwritten with an empty one.
            if (eq == TString::npos) pieces[piece] = TString();
            else pieces[piece.substr(0, eq)] = piece.substr(eq + 1);
        }
        start = end + 1;
    }
    return pieces;
}

// --- the e-mail settings dialog ------------------------------------------------

EmailFormHost setEmailFormHost(EmailFormHost host) {
    EmailFormHost previous = g_formHost;
    g_formHost = host;
    return previous;
}

TString showEmailForm(HWND owner, const TString& formPath, const TString& argument, int width, int height) {
    // An installed host gets the form's path and size; the built-in dialog below works from the
    // argument alone.
    if (g_formHost) return g_formHost(owner, formPath, argument, width, height);
    // The form's own fields stand for the scripted page, which this system
    // cannot show: its file is only looked for, as the page would be loaded.
    EmailFormDialog form(argument);
    if (form.doModal(owner) != IDOK) return TString();
    return form.result;
}

// Answers 2 when it stops early (no key path, no data folder, an empty result) and also when a
// write failed. In the second case the fields that could be written stay written, so 2 does not
// mean that the registry is unchanged.
INT_PTR EmailConfigDialog::doModal(HWND owner) {
    App& a = app();
    TString argument = TEXT("IsMailMergeDlg=") + decimalText<TCHAR>(mergeDialog ? 1 : 0) + TEXT("&ToAddressMand=") +
                       decimalText<TCHAR>(recipientRequired ? 1 : 0);
    // Replaces whatever the caller preset, and has to come before storedMethod is set below, where
    // sendMethod serves as the default for a missing value.
    if (mergeDialog) sendMethod = 182;

    TString path = keyPath;
    if (path.empty() && a.options()) path = a.options()->getKeyPath();
    if (path.empty()) return 2;
    RegistryAccesser root(getHKCU(KEY_READ | KEY_WRITE), nullptr, KEY_READ | KEY_WRITE);
    // Both keys are opened but only the one picked by mergeDialog is read and written. If it stays
    // closed, the form still appears with empty fields, and each field it returns is then listed
    // as failed.
    RegistryAccesser printerKey, mergeKey;
    if (root.isOpen()) {
        printerKey.open(root.key(), path.c_str(), KEY_READ | KEY_WRITE);
        mergeKey.open(root.key(), (path + TEXT("\\merge")).c_str(), KEY_READ | KEY_WRITE);
    }
    RegistryAccesser& settings = mergeDialog ? mergeKey : printerKey;

    DWORD storedMethod = static_cast<DWORD>(sendMethod);
    if (settings.isOpen()) settings.getDword(TEXT("EmailSendMethod"), &storedMethod, static_cast<DWORD>(sendMethod));
    argument += TEXT("&EmailSendMethod=") + decimalText<TCHAR>(static_cast<int>(storedMethod));
    for (const TCHAR* name : kArgumentFields) {
        TString value = settings.isOpen() ? settings.getText(name, TEXT("")) : TString();
        if (isPassword(name)) value = decodeStoredPassword(value);
        appendField(argument, name, value);
    }
    TString name = attachmentName;
    // A name given by the caller goes before the stored one.
    if (name.empty() && settings.isOpen()) name = settings.getText(TEXT("EmailAttachmentName"), TEXT(""));
    appendField(argument, TEXT("EmailAttachmentName"), name);
    if (saveButtonTextId) appendField(argument, TEXT("SaveButtonName"), loadResourceString(saveButtonTextId));

    TCHAR folder[MAX_PATH] = {};
    getAppDataFolder(folder);
    TString dataFolder = folder;
    if (dataFolder.empty()) return 2;
    // The parts appended below start with a backslash, so one at the end of the folder is dropped.
    if (dataFolder.back() == '\\') dataFolder.pop_back();
    TString form = dataFolder + (a.getStringOption(TEXT("LANG"), TEXT("")) == TEXT("DE")
                                     ? TEXT("\\htmlarea\\emailConfig_de.html")
                                     : TEXT("\\htmlarea\\emailConfig.html"));
    // Unpacking is tried only when the form file is missing, so files already in place are not
    // unpacked again.
    if (!fileExists(form) && !unpackForm(dataFolder)) return 2;

    TString result = showEmailForm(owner, form, argument, 850, 600);
    // Nothing has been written up to here, so a cancelled form leaves all settings as they were.
    if (result.empty()) return 2;
    std::map<TString, TString> pieces = splitFormText(result);

    // A field the form left out keeps its stored value; every write is tried
    // and the ones that failed are named together.
    TString failed;
    auto note = [&failed](const TCHAR* field) {
        if (!failed.empty()) failed += TEXT(", ");
        failed += field;
    };
    // Stays in force when the form sends no method at all; one that is sent replaces it.
    int chosen = static_cast<int>(storedMethod);
    auto method = pieces.find(TEXT("EmailSendMethod"));
    if (method != pieces.end()) {
        TString digits = decodeFormValue(method->second);
        chosen = 0;
        // "182" builds up as 1, 18, 182. One character that is no digit makes the whole value 0,
        // and an empty text leaves it at 0.
        for (TCHAR c : digits) {
            if (c < '0' || c > '9') {
                chosen = 0;
                break;
            }
            chosen = chosen * 10 + (c - '0');
        }
        if (!settings.isOpen() || !settings.setDword(TEXT("EmailSendMethod"), static_cast<DWORD>(chosen)))
            note(TEXT("EmailSendMethod"));
    }
    for (const TCHAR* field : kResultFields) {
        auto piece = pieces.find(field);
        if (piece == pieces.end()) continue;
        TString value = decodeFormValue(piece->second);
        if (isPassword(field)) value = encodeStoredPassword(value);
        if (!settings.isOpen() || !settings.setString(field, value.c_str())) note(field);
    }
    if (!failed.empty()) {
        TString text = loadResourceString(IDS_EMAIL_WRITE_FAILED);
        // The placeholder is replaced by hand; a text without one is shown as it is, without the
        // field names.
        size_t at = text.find(TEXT("%s"));
        if (at != TString::npos) text.replace(at, 2, failed);
        a.reportErrorText(text);
        return 2;
    }
    // Set only after every write succeeded. The two ask functions copy it to their callers on
    // answer 1 alone.
    sendMethod = chosen;
    return 1;
}

// `route` works both ways: its value is the default for a missing stored method, and it receives
// the chosen one after answer 1. Null is allowed and leaves the dialog's own default.
int askEmailSettings(HKEY, const TString& attachmentName, int* route) {
    EmailConfigDialog dialog;
    dialog.attachmentName = attachmentName;
    dialog.recipientRequired = true;
    dialog.saveButtonTextId = IDS_EMAIL_SEND;
    if (route) dialog.sendMethod = *route;
    INT_PTR answer = dialog.doModal(GetActiveWindow());
    if (answer == 1 && route) *route = dialog.sendMethod;
    return static_cast<int>(answer);
}

// Here `sendMethod` only receives the result, because doModal sets its own starting value for the
// merge. Null is allowed.
int askMergeEmailSettings(const TString& attachmentName, int* sendMethod) {
    EmailConfigDialog dialog;
    dialog.attachmentName = attachmentName;
    dialog.mergeDialog = true;
    dialog.saveButtonTextId = IDS_EMAIL_START_MERGE;
    INT_PTR answer = dialog.doModal(GetActiveWindow());
    if (answer == 1 && sendMethod) *sendMethod = dialog.sendMethod;
    return static_cast<int>(answer);
}

// --- the next-action page ------------------------------------------------------

NextActionPropPage::NextActionPropPage() : OptionsPage(IDD_PAGE_NEXTACTION, IDS_HELP_NEXTACTION) {}

BOOL NextActionPropPage::onInitDialog() {
    App& a = app();
    // Emptied first so that the index of each entry equals its position in kActionItems.
    SendDlgItemMessage(hwnd(), IDC_NA_ACTION, CB_RESETCONTENT, 0, 0);
    for (UINT id : kActionItems) addComboItem(IDC_NA_ACTION, loadResourceString(id).c_str());
    int action = a.getIntOption(TEXT("NextAction"), 0);
    TString command = a.getStringOption(TEXT("ExecCmdLine"), TEXT(""));
    storedConfirm_ = a.getIntOption(TEXT("UserConfirmAttachmentName"), 1);
    storedAutoSend_ = a.getIntOption(TEXT("AutomatedMapiSend"), 0);
    // A stored action no entry stands for leaves the box without a selection. canLeave then
    // refuses until the user picks one.
    if (action < 0 || action > 5 ||
        SendDlgItemMessage(hwnd(), IDC_NA_ACTION, CB_SETCURSEL, static_cast<WPARAM>(action), 0) == CB_ERR) {
        SendDlgItemMessage(hwnd(), IDC_NA_ACTION, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        refuse(IDC_NA_ACTION);
    }
    setItemText(IDC_NA_COMMAND, command.c_str());
    showFlag(IDC_NA_CONFIRM_NAME, storedConfirm_);
    showFlag(IDC_NA_AUTO_SEND, storedAutoSend_);
    // Read back from the control instead of copied from the stored value: a stored 7 shows as
    // unticked, so 0 is remembered here and flagToWrite can return the 7 while the box is
    // untouched.
    shownConfirm_ = static_cast<int>(IsDlgButtonChecked(hwnd(), IDC_NA_CONFIRM_NAME));
    shownAutoSend_ = static_cast<int>(IsDlgButtonChecked(hwnd(), IDC_NA_AUTO_SEND));
    updateEnables();
    return TRUE;
}

void NextActionPropPage::updateEnables() { enable(IDC_NA_COMMAND, comboSelection(IDC_NA_ACTION) == kCommandItem); }

bool NextActionPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND) {
        if (LOWORD(wp) == IDC_NA_ACTION && HIWORD(wp) == CBN_SELCHANGE) {
            updateEnables();
            return true;
        }
        if (LOWORD(wp) == IDC_NA_EMAIL_SETTINGS && HIWORD(wp) == BN_CLICKED) {
            // Works on the printer key with the dialog's defaults. doModal writes the registry
            // itself, so its answer is not needed, and cancelling the options sheet later does not
            // undo what was confirmed here.
            EmailConfigDialog dialog;
            dialog.doModal(hwnd());
            result = TRUE;
            return true;
        }
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

bool NextActionPropPage::canLeave() {
    // CB_GETCURSEL answers -1 while nothing is selected.
    if (comboSelection(IDC_NA_ACTION) < 0) {
        refuse(IDC_NA_ACTION);
        return false;
    }
    setItemText(IDC_NA_COMMAND, stripped(itemText(IDC_NA_COMMAND)).c_str());
    return true;
}

int NextActionPropPage::save() {
    App& a = app();
    int action = comboSelection(IDC_NA_ACTION);
    // Stripped here as well, so the stored command does not depend on canLeave having run before.
    a.setStringOption(TEXT("ExecCmdLine"), stripped(itemText(IDC_NA_COMMAND)).c_str());
    a.setIntOption(TEXT("AutomatedMapiSend"), flagToWrite(IDC_NA_AUTO_SEND, storedAutoSend_, shownAutoSend_));
    a.setIntOption(TEXT("UserConfirmAttachmentName"), flagToWrite(IDC_NA_CONFIRM_NAME, storedConfirm_, shownConfirm_));
    // Without a selection the stored action is left alone.
    if (action >= 0) a.setIntOption(TEXT("NextAction"), action);
    return 1;
}

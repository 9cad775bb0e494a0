/*
 * Runs the security and watermark pages of the options sheet and the text measuring the watermark
 * needs. The security page edits either the stored defaults or, in document mode, the open
 * document's settings; its controls are mirrored in shown_, changes to an encrypted document pass
 * through ownerCheck, and save turns the controls into a permission number. The watermark page
 * reads its fields out of a stored piece of PDF drawing code and writes them back as one, placed
 * according to the measured width. Both pages keep the values last loaded or saved and compare
 * against them, so an unchanged page stores nothing.
 */
#include "SecurityPages.h"

#include "App.h"
#include "AskPass.h"
#include "Handles.h"
#include "PdfBridge.h"
#include "PdfSecurityHandler.h"
#include "resource.h"

#include <cmath>
#include <cstdlib>

namespace {

// The permission checks and the P bit each stands for.
const struct {
    // The bit is a mask, not a position: 4 is the third bit of the PDF's P value. The print and
    // extract boxes count for 40-bit keys only; with 128 bits the combo boxes take their place.
    int id, bit;
} kPermissionChecks[] = {{IDC_SEC_CHANGE, 8},  {IDC_SEC_ASSEMBLY, 1024}, {IDC_SEC_COMMENT, 32},
                         {IDC_SEC_FORMS, 256}, {IDC_SEC_PRINT, 4},       {IDC_SEC_EXTRACT, 16}};

struct ComboItem {
    UINT text;
    int value;
};
// High quality is 2048 + 4, so it contains the low-quality bit. It has to come first, because the
// dialog selects the first entry whose bits are all set.
const ComboItem kPrinting[] = {{IDS_SEC_NOT_ALLOWED, 0}, {IDS_SEC_HIGH_QUALITY, 2052}, {IDS_SEC_LOW_QUALITY, 4}};
const ComboItem kExtraction[] = {{IDS_SEC_NOT_ALLOWED, 0}, {IDS_SEC_ALLOWED, 16}, {IDS_SEC_ACCESSIBILITY, 512}};

// clear() only resets the length and would leave the characters in the buffer, so they are
// overwritten first.
void wipe(TString& s) {
    for (auto& c : s) c = 0;
    s.clear();
}

}  // namespace

// --- security page ---------------------------------------------------------------

SecurityPropPage::SecurityPropPage() : OptionsPage(IDD_PAGE_SECURITY, IDS_HELP_SECURITY) {}

// In document mode this is the application's own record, not a copy; otherwise it is the page's,
// which onInitDialog fills from the options.
SecuritySettings& SecurityPropPage::record() { return documentMode ? app().security : settings_; }

// Null means that there is no existing encryption to respect: the page edits the defaults, or the
// document is not encrypted.
PdfSecurityHandler* SecurityPropPage::handler() const {
    if (!documentMode) return nullptr;
    AppPdf& doc = document ? *document : app().document();
    return doc.isEncrypted() ? doc.securityHandler() : nullptr;
}

// Tells whether protection may be changed, asking for the password if needed. A handler that
// accepts an empty owner password has nothing to ask for. ownerKnown is tested again after the
// prompt, since a password may be accepted without being the owner's. The owner password found is
// kept, so that save writes it back.
bool SecurityPropPage::ownerCheck() {
    if (!documentMode) return true;
    PdfSecurityHandler* h = handler();
    if (!h || h->checkOwnerPassword(u"")) return true;
    AskPass& prompt = app().passwordPrompt ? *app().passwordPrompt : askPass();
    if (!prompt.ownerKnown && !prompt.askPassword(*h)) return false;
    if (!prompt.ownerKnown) return false;
    permissionsPassword_ = prompt.ownerPassword;
    return true;
}

// Answers without prompting. When no owner password guards the document, the permissions count as
// locked until one has been entered on this page.
bool SecurityPropPage::locked() const {
    if (!documentMode) return false;
    PdfSecurityHandler* h = handler();
    if (!h || h->checkOwnerPassword(u"")) return permissionsPassword_.empty();
    AskPass& prompt = app().passwordPrompt ? *app().passwordPrompt : askPass();
    return !prompt.ownerKnown;
}

BOOL SecurityPropPage::onInitDialog() {
    settings_.reset();
    if (!documentMode) settings_.load(app());
    SecuritySettings& r = record();
    for (const auto& c : kPermissionChecks) CheckDlgButton(hwnd(), c.id, (r.permissions & c.bit) ? BST_CHECKED : BST_UNCHECKED);
    openPassword_ = r.userPassword;
    permissionsPassword_ = r.ownerPassword;
    PdfSecurityHandler* h = handler();
    // The record may hold no password although the document has one. A handler that refuses the
    // empty password shows that one is set.
    bool ownerSet = !permissionsPassword_.empty() || (h && !h->checkOwnerPassword(u""));
    bool userSet = !openPassword_.empty() || (h && !h->checkUserPassword(u""));
    CheckDlgButton(hwnd(), IDC_SEC_PERM_PW, ownerSet ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd(), IDC_SEC_OPEN_PW, userSet ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd(), IDC_SEC_ENABLED, r.enabled ? BST_CHECKED : BST_UNCHECKED);
    struct Combo {
        int id;
        const ComboItem* items;
    } combos[] = {{IDC_SEC_PRINTING, kPrinting}, {IDC_SEC_EXTRACTION, kExtraction}};
    for (const Combo& c : combos) {
        SendDlgItemMessage(hwnd(), c.id, CB_RESETCONTENT, 0, 0);
        int select = -1;
        for (int i = 0; i < 3; ++i) {
            LRESULT at = SendDlgItemMessage(hwnd(), c.id, CB_ADDSTRING, 0,
                                            reinterpret_cast<LPARAM>(loadResourceString(c.items[i].text).c_str()));
            // The permission bits travel with the entry, so permissionsFromControls can add them
            // without knowing the lists.
            if (at >= 0) SendDlgItemMessage(hwnd(), c.id, CB_SETITEMDATA, static_cast<WPARAM>(at), c.items[i].value);
            int v = c.items[i].value;
            // Permissions with 4 but not 2048 give 4 for the 2052 entry, which is no match, and
            // then match the entry for 4. Zero would match anything, so it is passed over and
            // serves as the fallback below.
            if (select < 0 && v != 0 && (r.permissions & v) == v) select = i;
        }
        SendDlgItemMessage(hwnd(), c.id, CB_SETCURSEL, static_cast<WPARAM>(select < 0 ? 0 : select), 0);
    }
    confirmOpen_ = confirmPermissions_ = false;
    // The key length is in bytes: 16 for 128 bits, 5 for 40.
    bool bits128 = r.keyLength == 16;
    CheckRadioButton(hwnd(), IDC_SEC_40BIT, IDC_SEC_128BIT, bits128 ? IDC_SEC_128BIT : IDC_SEC_40BIT);
    signed_ = false;
    if (documentMode) {
        AppPdf& doc = document ? *document : app().document();
        signed_ = doc.isSigned();
    }
    readControls();
    // A signed document cannot be protected from here: the box is cleared, and further down both
    // it and the sheet's OK button are disabled. The controls are read again so that shown_
    // follows the cleared box.
    if (signed_) {
        CheckDlgButton(hwnd(), IDC_SEC_ENABLED, BST_UNCHECKED);
        readControls();
    }
    updateControls();
    if (signed_) {
        enable(IDC_SEC_ENABLED, false);
        if (HWND ok = GetDlgItem(GetParent(hwnd()), IDOK)) EnableWindow(ok, FALSE);
        app().showMessage(hwnd(), IDS_SEC_SIGNED, IDS_ERROR, MB_OK | MB_ICONINFORMATION);
    }
    // The baseline that save compares with and copies from.
    loaded_ = r;
    return TRUE;
}

void SecurityPropPage::readControls() {
    shown_.protect = checked(IDC_SEC_ENABLED);
    shown_.openPassword = checked(IDC_SEC_OPEN_PW);
    shown_.permissionsPassword = checked(IDC_SEC_PERM_PW);
    shown_.bits128 = checked(IDC_SEC_128BIT);
}

// The reverse of readControls, used to put the screen back after a refused change.
void SecurityPropPage::showControls() {
    CheckDlgButton(hwnd(), IDC_SEC_ENABLED, shown_.protect ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd(), IDC_SEC_OPEN_PW, shown_.openPassword ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd(), IDC_SEC_PERM_PW, shown_.permissionsPassword ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(hwnd(), IDC_SEC_40BIT, IDC_SEC_128BIT, shown_.bits128 ? IDC_SEC_128BIT : IDC_SEC_40BIT);
}

// Derives the state of every dependent control from the four main choices, so it has to run after
// each change to them or to the passwords.
void SecurityPropPage::updateControls() {
    readControls();
    bool on = shown_.protect;
    for (int id : {IDC_SEC_OPEN_PW, IDC_SEC_PERM_PW, IDC_SEC_40BIT, IDC_SEC_128BIT, IDC_SEC_CHANGE_OPEN, IDC_SEC_CHANGE_PERM})
        enable(id, on);
    ShowWindow(item(IDC_SEC_CHANGE_OPEN), shown_.openPassword ? SW_SHOW : SW_HIDE);
    ShowWindow(item(IDC_SEC_CHANGE_PERM), shown_.permissionsPassword ? SW_SHOW : SW_HIDE);
    // Permissions can be edited only with protection on, a permissions password chosen and the
    // owner password known or not needed. Otherwise the unlock button appears, enabled only if a
    // permissions password is chosen.
    bool editable = on && shown_.permissionsPassword && !locked();
    ShowWindow(item(IDC_SEC_UNLOCK), editable ? SW_HIDE : SW_SHOW);
    enable(IDC_SEC_UNLOCK, !editable && shown_.permissionsPassword);
    for (const auto& c : kPermissionChecks) enable(c.id, editable);
    for (int id : {IDC_SEC_PRINTING, IDC_SEC_PRINTING_LABEL, IDC_SEC_EXTRACTION, IDC_SEC_EXTRACTION_LABEL})
        enable(id, editable);
    // The longer key has separate rights for assembly and forms and graded ones for printing and
    // extraction; the shorter has plain boxes for the last two. The boxes for changing and
    // commenting stay visible for both.
    int show128 = shown_.bits128 ? SW_SHOW : SW_HIDE, show40 = shown_.bits128 ? SW_HIDE : SW_SHOW;
    for (int id : {IDC_SEC_ASSEMBLY, IDC_SEC_FORMS, IDC_SEC_PRINTING, IDC_SEC_PRINTING_LABEL, IDC_SEC_EXTRACTION,
                   IDC_SEC_EXTRACTION_LABEL})
        ShowWindow(item(id), show128);
    for (int id : {IDC_SEC_PRINT, IDC_SEC_EXTRACT}) ShowWindow(item(id), show40);
}

// The text is copied out even when the dialog is cancelled, so callers must check the result and
// wipe their copy either way.
bool SecurityPropPage::askNew(UINT promptId, TString& entered) {
    ConfirmPassword dialog(loadResourceString(promptId));
    INT_PTR r = dialog.doModal(hwnd());
    entered = dialog.password;
    wipe(dialog.password);
    return r == IDOK;
}

void SecurityPropPage::passwordCheck(int checkId) {
    bool open = checkId == IDC_SEC_OPEN_PW;
    readControls();
    if (!ownerCheck()) {
        CheckDlgButton(hwnd(), checkId, BST_CHECKED);
        updateControls();
        return;
    }
    TString& password = open ? openPassword_ : permissionsPassword_;
    // The old password goes in both directions: clearing the box removes it, and checking the box
    // asks for a new one.
    wipe(password);
    if (checked(checkId)) {
        TString entered;
        // A cancelled or empty entry clears the box again. An accepted one is marked, so that save
        // asks for it a second time.
        if (askNew(open ? IDS_SEC_NEW_OPEN : IDS_SEC_NEW_PERMISSIONS, entered) && !entered.empty()) {
            password = entered;
            (open ? confirmOpen_ : confirmPermissions_) = true;
        } else {
            CheckDlgButton(hwnd(), checkId, BST_UNCHECKED);
        }
        wipe(entered);
    }
    updateControls();
}

// Replaces a password while its box stays checked. Cancelling keeps the old password and does not
// ask for a confirmation later.
void SecurityPropPage::passwordButton(int checkId) {
    if (!ownerCheck()) return;
    bool open = checkId == IDC_SEC_OPEN_PW;
    TString entered;
    if (askNew(open ? IDS_SEC_NEW_OPEN : IDS_SEC_NEW_PERMISSIONS, entered)) {
        (open ? openPassword_ : permissionsPassword_) = entered;
        (open ? confirmOpen_ : confirmPermissions_) = true;
        updateControls();
    }
    wipe(entered);
}

bool SecurityPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    // The clicked control has already changed when this arrives, so a refusal must set it back.
    // CheckDlgButton and CheckRadioButton send no click, so doing that does not lead back here.
    if (message == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        switch (LOWORD(wp)) {
        case IDC_SEC_ENABLED: {
            // Saved first because readControls overwrites shown_. Turning protection on needs no
            // password; turning it off does, and a refusal restores the earlier state with the box
            // checked.
            Shown before = shown_;
            readControls();
            if (shown_.protect || ownerCheck()) {
                updateControls();
            } else {
                shown_ = before;
                shown_.protect = true;
                showControls();
            }
            return true;
        }
        case IDC_SEC_40BIT:
        case IDC_SEC_128BIT: {
            // shown_ still holds the choice from before the click. Clicking the option already
            // selected changes nothing and so asks for no password.
            bool was128 = shown_.bits128;
            bool now128 = checked(IDC_SEC_128BIT);
            if (was128 != now128 && !ownerCheck()) {
                CheckRadioButton(hwnd(), IDC_SEC_40BIT, IDC_SEC_128BIT, was128 ? IDC_SEC_128BIT : IDC_SEC_40BIT);
                return true;
            }
            updateControls();
            return true;
        }
        case IDC_SEC_OPEN_PW:
        case IDC_SEC_PERM_PW:
            passwordCheck(LOWORD(wp));
            return true;
        case IDC_SEC_CHANGE_OPEN:
            passwordButton(IDC_SEC_OPEN_PW);
            return true;
        case IDC_SEC_CHANGE_PERM:
            passwordButton(IDC_SEC_PERM_PW);
            return true;
        case IDC_SEC_UNLOCK:
            if (ownerCheck()) updateControls();
            return true;
        default:
            break;
        }
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

// Repeats until the entry matches or the user cancels. The typed copy is wiped before either way
// out.
bool SecurityPropPage::confirm(UINT promptId, const TString& password) {
    for (;;) {
        TString entered;
        bool ok = askNew(promptId, entered);
        bool same = ok && entered == password;
        wipe(entered);
        if (!ok) return false;
        if (same) return true;
        app().showMessage(hwnd(), IDS_SEC_NOT_CONFIRMED, IDS_SEC_NOT_CONFIRMED, MB_OK | MB_ICONERROR);
    }
}

int SecurityPropPage::permissionsFromControls(int keyLength) const {
    // The starting value has the bits without a control already set. With 40 bits only the low six
    // are open, so printing alone gives 0xFFFFFFC4, or -60. With 128 bits those from 256 to 2048
    // are open as well: changing and low-quality printing give 0xFFFFF0CC.
    unsigned p = keyLength == 16 ? 0xFFFFF0C0u : 0xFFFFFFC0u;
    for (const auto& c : kPermissionChecks) {
        if (c.bit == 4 || c.bit == 16) {
            // These two boxes are hidden for the longer key and may hold an old state; the combo
            // boxes below supply their bits.
            if (keyLength == 16) continue;
        }
        if (checked(c.id)) p |= static_cast<unsigned>(c.bit);
    }
    if (keyLength == 16) {
        for (int id : {IDC_SEC_PRINTING, IDC_SEC_EXTRACTION}) {
            LRESULT sel = SendDlgItemMessage(hwnd(), id, CB_GETCURSEL, 0, 0);
            if (sel == CB_ERR) continue;
            LRESULT v = SendDlgItemMessage(hwnd(), id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
            if (v != CB_ERR) p |= static_cast<unsigned>(v);
        }
    }
    return static_cast<int>(p);
}

// Returns 1 when the page is done, also when nothing changed, and 0 to keep the sheet open.
int SecurityPropPage::save() {
    readControls();
    if (shown_.protect) {
        // A cancelled confirmation keeps the sheet open: nothing of the
        // protection would otherwise be what the user believes it is.
        if ((confirmOpen_ && shown_.openPassword && !confirm(IDS_SEC_CONFIRM_OPEN, openPassword_)) ||
            (confirmPermissions_ && shown_.permissionsPassword &&
             !confirm(IDS_CONFIRM_PERMISSIONS_PASSWORD, permissionsPassword_))) {
            app().showMessage(hwnd(), IDS_SEC_CONFIRM_CANCELLED, IDS_SEC_NOT_CONFIRMED, MB_OK | MB_ICONINFORMATION);
            return 0;
        }
    }
    // Starting from the loaded record keeps the fields that have no control on this page.
    SecuritySettings next = loaded_;
    next.keyLength = shown_.bits128 ? 16 : 5;
    next.permissions = permissionsFromControls(next.keyLength);
    next.enabled = shown_.protect;
    next.userPassword = openPassword_;
    next.ownerPassword = permissionsPassword_;
    // Cleared once confirmed, so saving again without a new password does not ask again.
    confirmOpen_ = confirmPermissions_ = false;
    // An unchanged page leaves here, so a document that was only looked at is not marked as
    // modified.
    if (next.enabled == loaded_.enabled && next.userPassword == loaded_.userPassword &&
        next.ownerPassword == loaded_.ownerPassword && next.permissions == loaded_.permissions &&
        next.keyLength == loaded_.keyLength)
        return 1;
    if (documentMode) {
        // The flag is taken from the live record, not from the copy made when the page opened.
        next.fromDocument = app().security.fromDocument;
        app().security = next;
        app().modified = true;
    } else {
        next.fromDocument = false;
        next.save(app());
    }
    loaded_ = next;
    return 1;
}

// The mode and the document are set before the sheet runs, because onInitDialog depends on them. A
// result of 2 means that the page could not be added.
INT_PTR runDocumentSecurity(HWND owner) {
    OptionsPropSheet sheet(false);
    sheet.securityPage.documentMode = true;
    sheet.securityPage.document = &app().document();
    if (!sheet.addPage(&sheet.securityPage)) return 2;
    return sheet.run(owner);
}

// --- text measuring ----------------------------------------------------------------

void TextMeasure::setFont(const TCHAR* faceName, int pointSize) {
    LOGFONT lf = {};
    // Measured at a size of about 1600 points: the font engine rounds each
    // advance to whole pixels of the size it draws, which at the real size
    // of a watermark adds up to points over a line; renderers place the
    // glyphs with their unrounded advances.
    int scale = pointSize > 0 && pointSize < 1600 ? 1600 / pointSize : 1;
    // The height is in twentieths of a point, matching the map mode in textWidth; negative asks
    // for the character height without internal leading. For 35 points the scale is 45 and the
    // height -31500.
    lf.lfHeight = -20 * pointSize * scale;
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    lf.lfQuality = PROOF_QUALITY;
    // The page's names of the styled faces ("Arial Bold Italic") are the
    // family with its weight and slant: a font mapper that knows only the
    // family names would otherwise measure in some other face.
    TString face = faceName ? faceName : TEXT("");
    // Strips style words from the end in any order: "Arial Bold Italic" loses " Italic" in the
    // first round and " Bold" in the second, and the third finds nothing and ends the loop. A name
    // consisting only of a style word is kept.
    for (bool found = true; found;) {
        found = false;
        for (const TCHAR* style : {TEXT(" Bold"), TEXT(" Italic")}) {
            size_t n = static_cast<size_t>(lstrlen(style));
            if (face.size() > n && face.compare(face.size() - n, n, style) == 0) {
                face.erase(face.size() - n);
                if (style[1] == 'B') lf.lfWeight = FW_BOLD;
                else lf.lfItalic = TRUE;
                found = true;
            }
        }
    }
    lstrcpyn(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    ScopedGdiObj<HFONT> font(CreateFontIndirect(&lf));
    // When no font can be created, the previous one stays selected together with its scale.
    if (!font) return;
    // The old font leaves the context before it goes.
    selected_.reset();
    font_ = std::move(font);
    scale_ = scale;
    if (dc_) selected_.reset(new ScopedSelect(dc_, font_.get()));
}

// The width in points, or -1 when there is no device context or the measuring fails.
double TextMeasure::textWidth(const TString& text) {
    if (!dc_) return -1;
    SetMapMode(dc_, MM_TWIPS);
    SetTextCharacterExtra(dc_, 0);
    SIZE size = {};
    if (!GetTextExtentPoint32(dc_, text.c_str(), static_cast<int>(text.size()), &size)) return -1;
    // Undoes both the twips and the enlargement: at scale 45 an extent of 90000 is divided by 900
    // and gives 100 points.
    return size.cx / (20.0 * scale_);
}

double measureTextWidth(const TCHAR* faceName, int pointSize, const TString& text) {
    ScopedCreatedDC dc(CreateCompatibleDC(nullptr));
    // Declared after the context, so it is destroyed first and the font is deselected while the
    // context still exists.
    TextMeasure measure(dc.get());
    measure.setFont(faceName, pointSize);
    return measure.textWidth(text);
}

// --- watermark fragment ------------------------------------------------------------

double parseWideNumber(const TCHAR* text) {
    // Reads a number at the start of the text and stops at the first character that does not fit,
    // so a fragment can be passed from any offset. The decimal sign is a point in every locale.
    // "12.34 g" gives 12 + 34/100; text without digits gives 0.
    if (!text) return 0;
    bool negative = *text == '-';
    if (negative) ++text;
    double value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
    if (*text == '.') {
        ++text;
        double fraction = 0, scale = 1;
        while (*text >= '0' && *text <= '9') {
            fraction = fraction * 10 + (*text++ - '0');
            scale *= 10;
        }
        value += fraction / scale;
    }
    return negative ? -value : value;
}

namespace {
// The driver draws the fragment's string with a simple font in the Windows
// ANSI encoding: a character beyond U+00FF is that encoding's byte, written
// in octal so that the fragment itself stays plain text. 0 for a character
// the encoding does not have (and for the C1 controls, which draw nothing).
unsigned fragmentCode(TCHAR c) {
    unsigned u = static_cast<unsigned>(c) & 0xFFFF;
    // In these ranges the character and its byte have the same number. What then remains below
    // 0xA0 are the C1 controls.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
    if (u < 0xA0) return 0;
    WCHAR wide = static_cast<WCHAR>(u);
    char byte = 0;
    BOOL defaulted = FALSE;
    // Best fit is turned off so that a similar-looking character is not silently substituted. The
    // euro sign U+20AC becomes 0x80, which the fragment holds as \200.
    int n = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, &wide, 1, &byte, 1, nullptr, &defaulted);
    if (n != 1 || defaulted) return 0;
    unsigned code = static_cast<unsigned char>(byte);
    return code >= 0x80 && code < 0xA0 ? code : 0;
}

// The character of a code read back from a fragment: the ANSI encoding's
// for 128 to 159, else the code itself.
TCHAR fragmentChar(int code) {
    // The inverse of fragmentCode, so that text written into a fragment shows up in the dialog as
    // it was typed.
    if (code < 0x80 || code >= 0xA0) return static_cast<TCHAR>(code);
    char byte = static_cast<char>(code);
    WCHAR wide = 0;
    if (MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) != 1) return static_cast<TCHAR>(code);
    return static_cast<TCHAR>(wide);
}

// Always writes three digits, so a digit that follows in the text is not read as part of the code.
// An opening parenthesis, 40, becomes \050.
void appendOctal(TString& out, unsigned code) {
    out += '\\';
    out += static_cast<TCHAR>('0' + ((code >> 6) & 7));
    out += static_cast<TCHAR>('0' + ((code >> 3) & 7));
    out += static_cast<TCHAR>('0' + (code & 7));
}
}  // namespace

// Must accept a text before makeWatermarkFragment gets it, as that leaves out characters without a
// code. An empty text passes.
bool watermarkTextDrawable(const TString& text) {
    for (TCHAR c : text)
        if (fragmentCode(c) == 0) return false;
    return true;
}

TString makeWatermarkFragment(const WatermarkFields& f, double width) {
    TString escaped;
    for (TCHAR c : f.text) {
        unsigned code = fragmentCode(c);
        // Parentheses and backslashes have a meaning inside a PDF string. Escaping them also keeps
        // the closing ")Tj ET", which the parser searches for, from occurring within the text.
        if (c == '&' || c == '\\' || c == '(' || c == ')') appendOctal(escaped, static_cast<unsigned>(c) & 0xFF);
        else if (code >= 0x80 && code < 0xA0) appendOctal(escaped, code);
        else if (code != 0) escaped += c;
    }
    // One decimal of the single-precision value, rounded as "%.1f" rounds
    // the exact binary value (the C runtimes here do not agree on it).
    float grey = static_cast<float>(f.grey) / 100.0f;
    // A grey of 85 is slightly above 0.85 in single precision, so it rounds to 9 tenths and is
    // written as 0.9; 35 is slightly below and becomes 0.3.
    long tenths = std::lround(std::nearbyint(static_cast<double>(grey) * 10.0));
    TString greyText = (tenths < 0 ? TString(TEXT("-")) : TString()) + decimalText<TCHAR>(std::labs(tenths) / 10) +
                       TEXT(".") + decimalText<TCHAR>(std::labs(tenths) % 10);
    // The offset is turned by 45 degrees, like the text. Half the width is taken off, so longer
    // text starts further left and lower along x: a width of 200 gives x 210, a width of 400 gives
    // 139, and y is 297 for both.
    int x = static_cast<int>(std::cos(0.785398) * (297.5 - (width * 0.5 - 100)));
    int y = static_cast<int>(std::sin(0.785398) * 421);
    // Style 1, grey 90, the text DRAFT and a width of 200 give "1 Tr 0.9 G .7071 .7071 -.7071
    // .7071 210 297 cm BT (DRAFT)Tj ET". Style 0 fills and therefore sets the grey with g instead
    // of G.
    TString out = decimalText<TCHAR>(f.style) + TEXT(" Tr ") + greyText + TEXT(" ") +
                  (f.style == 0 ? TEXT("g") : TEXT("G")) + TEXT(" .7071 .7071 -.7071 .7071 ") + decimalText<TCHAR>(x) +
                  TEXT(" ") + decimalText<TCHAR>(y) + TEXT(" cm BT (") + escaped + TEXT(")Tj ET");
    return out;
}

// Finds the fields by the fixed pieces that makeWatermarkFragment writes, so the two must change
// together. At a missing piece it stops, and the remaining fields keep the defaults set here. The
// font size is not in the fragment and is left alone.
void parseWatermarkFragment(const TString& fragment, WatermarkFields& f) {
    f.style = 1;
    f.grey = 90;
    f.text.clear();
    if (fragment.empty()) return;
    f.style = static_cast<int>(parseWideNumber(fragment.c_str()));
    size_t tr = fragment.find(TEXT(" Tr "));
    if (tr == TString::npos) return;
    // Skips the four characters of " Tr " and turns the fraction back into percent: 0.9 becomes
    // 90.
    f.grey = static_cast<int>(parseWideNumber(fragment.c_str() + tr + 4) * 100);
    size_t bt = fragment.find(TEXT("BT ("), tr);
    if (bt == TString::npos) return;
    size_t et = fragment.find(TEXT(")Tj ET"), bt + 4);
    if (et == TString::npos) return;
    TString inner = fragment.substr(bt + 4, et - bt - 4);
    for (size_t i = 0; i < inner.size(); ++i) {
        TCHAR c = inner[i];
        auto digit = [&](size_t at) { return at < inner.size() && inner[at] >= '0' && inner[at] <= '7'; };
        // Only a backslash with three octal digits is a code; digit checks the bounds, so a
        // backslash near the end is taken literally. \050 gives 0 + 5 * 8 + 0 = 40, the opening
        // parenthesis.
        if (c == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            int code = (inner[i + 1] - '0') * 64 + (inner[i + 2] - '0') * 8 + (inner[i + 3] - '0');
            f.text += fragmentChar(code);
            i += 3;
        } else {
            f.text += c;
        }
    }
}

// --- watermark page ----------------------------------------------------------------

const TCHAR* const TextWatermarkPropPage::kFonts[7] = {
    TEXT("Arial"), TEXT("Arial Bold"), TEXT("Arial Bold Italic"), TEXT("Times New Roman"),
    TEXT("Times New Roman Bold"), TEXT("Times New Roman Bold Italic"), TEXT("Times New Roman Italic")};

TextWatermarkPropPage::TextWatermarkPropPage() : OptionsPage(IDD_PAGE_WATERMARK, IDS_HELP_WATERMARK) {}

BOOL TextWatermarkPropPage::onInitDialog() {
    App& a = app();
    TString fragment = a.getStringOption(TEXT("watermark"), TEXT(""));
    TString fontName = a.getStringOption(TEXT("watermarkFontName"), TEXT(""));
    loaded_ = WatermarkFields();
    loaded_.fontSize = a.getIntOption(TEXT("watermarkFontSize"), 35);
    parseWatermarkFragment(fragment, loaded_);
    // A stored name that is not in the list leaves the first font selected. The comparison below
    // ignores case.
    loadedFont_ = 0;
    SendDlgItemMessage(hwnd(), IDC_WM_FONT, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < 7; ++i) {
        SendDlgItemMessage(hwnd(), IDC_WM_FONT, CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(kFonts[i]));
        if (lstrcmpi(kFonts[i], fontName.c_str()) == 0) loadedFont_ = i;
    }
    SendDlgItemMessage(hwnd(), IDC_WM_FONT, CB_SETCURSEL, static_cast<WPARAM>(loadedFont_), 0);
    SendDlgItemMessage(hwnd(), IDC_WM_STYLE, CB_RESETCONTENT, 0, 0);
    // The order matters: the position in the list, 0 for fill and 1 for stroke, is stored directly
    // as the style number.
    for (UINT id : {IDS_WM_FILL, IDS_WM_STROKE})
        SendDlgItemMessage(hwnd(), IDC_WM_STYLE, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(loadResourceString(id).c_str()));
    if (SendDlgItemMessage(hwnd(), IDC_WM_STYLE, CB_SETCURSEL, static_cast<WPARAM>(loaded_.style), 0) == CB_ERR)
        refuse(IDC_WM_STYLE);
    if (!SetDlgItemInt(hwnd(), IDC_WM_SIZE, static_cast<UINT>(loaded_.fontSize), TRUE)) refuse(IDC_WM_SIZE);
    else if (!SetDlgItemInt(hwnd(), IDC_WM_GREY, static_cast<UINT>(loaded_.grey), TRUE)) refuse(IDC_WM_GREY);
    else if (!SetDlgItemText(hwnd(), IDC_WM_TEXT, loaded_.text.c_str())) refuse(IDC_WM_TEXT);
    return TRUE;
}

int TextWatermarkPropPage::save() {
    WatermarkFields now = loaded_;
    int font = loadedFont_;
    BOOL ok = FALSE;
    // Not a loop: a break leaves the block at the first field that cannot be read, and the fields
    // after it keep their loaded values.
    do {
        font = comboSelection(IDC_WM_FONT);
        if (font < 0 || font >= 7) {
            font = loadedFont_;
            refuse(IDC_WM_FONT);
            break;
        }
        int style = comboSelection(IDC_WM_STYLE);
        if (style < 0) {
            refuse(IDC_WM_STYLE);
            break;
        }
        now.style = style;
        // Read as signed, so a negative number counts as a number here and is turned down by the
        // range check below.
        int size = static_cast<int>(GetDlgItemInt(hwnd(), IDC_WM_SIZE, &ok, TRUE));
        if (!ok) {
            refuse(IDC_WM_SIZE);
            break;
        }
        now.fontSize = size;
        int grey = static_cast<int>(GetDlgItemInt(hwnd(), IDC_WM_GREY, &ok, TRUE));
        if (!ok) {
            refuse(IDC_WM_GREY);
            break;
        }
        now.grey = grey;
        now.text = itemText(IDC_WM_TEXT);
    } while (false);
    if (font == loadedFont_ && now.style == loaded_.style && now.fontSize == loaded_.fontSize &&
        now.grey == loaded_.grey && now.text == loaded_.text)
        return 1;
    App& a = app();
    // An empty text switches the watermark off. The stored font and size stay as they were.
    if (now.text.empty()) {
        a.setStringOption(TEXT("watermark"), TEXT(""));
        loaded_ = now;
        loadedFont_ = font;
        return 1;
    }
    // Sizes and grey levels the driver cannot draw are refused, not stored.
    if (now.fontSize < 1 || now.fontSize > 1000) {
        refuse(IDC_WM_SIZE);
        return 0;
    }
    if (now.grey < 0 || now.grey > 100) {
        refuse(IDC_WM_GREY);
        return 0;
    }
    // A character the driver's font cannot draw would silently go missing.
    if (!watermarkTextDrawable(now.text)) {
        refuse(IDC_WM_TEXT);
        return 0;
    }
    double width = measureTextWidth(kFonts[font], now.fontSize, now.text);
    // A failed measurement returns -1. With 0 the text is still drawn, starting at x 281.
    if (width < 0) width = 0;
    // The fragment contains a position worked out from font, size and text, so it is built anew
    // whenever one of them changes and is stored along with the font and size it was measured
    // with.
    a.setStringOption(TEXT("watermark"), makeWatermarkFragment(now, width).c_str());
    a.setStringOption(TEXT("watermarkFontName"), kFonts[font]);
    a.setIntOption(TEXT("watermarkFontSize"), now.fontSize);
    loaded_ = now;
    loadedFont_ = font;
    return 1;
}

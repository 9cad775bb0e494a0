/*
 * Moves the signature settings between the registry, a set of parameters and the dialog controls,
 * and signs documents with them. loadSettings fills the parameters from the printer key;
 * onInitDialog shows them, readControls takes the edits back, and saveSettings writes them. The
 * same class works without a window: signWithSettings and PageSettings build a page just to load
 * the parameters or to store the key cache. The cache belongs to one certificate, named by its
 * name, issuer and serial run together, and loading as well as saving removes it when DSAutoCache
 * does not ask for it.
 */
#include "DigsigPropPage.h"

#include "App.h"
#include "CertificateButtons.h"
#include "DebugOutput.h"
#include "DigSig.h"
#include "Ex.h"
#include "Rc4.h"
#include "Registry.h"
#include "Settings.h"
#include "digsig_resource.h"
#include "output/OutputProcessing.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

// The index ties three things together: the keyword stored in DSPos, the combo box entry, and the
// resource string IDS_DS_POS_FIRST plus the index. A new position has to go into the same place in
// all of them, and the loop bounds of 9 have to follow.
const char* const kPositions[] = {"topleft", "topright", "bottomleft", "bottomright", "center",
                                  "centerleft", "centerright", "centertop", "centerbottom"};

// The page's six item boxes and their bits, in the order the bits are built.
const struct {
    int id;
    unsigned short bit;
} kItems[] = {{IDC_DS_ITEM_NAME, 0x01}, {IDC_DS_ITEM_DN, 0x02}, {IDC_DS_ITEM_LOCATION, 0x04},
              {IDC_DS_ITEM_REASON, 0x08}, {IDC_DS_ITEM_DATE, 0x10}, {IDC_DS_ITEM_BIGNAME, 0x20}};

// Entry i belongs to params.rect[i]: left, top, right and bottom, with y growing upwards, which is
// how moveByKeyword uses them.
const TCHAR* const kRectNames[] = {TEXT("DSWidRect1"), TEXT("DSWidRect2"), TEXT("DSWidRect3"), TEXT("DSWidRect4")};
const TCHAR* const kBoxNames[] = {TEXT("DSRRect1"), TEXT("DSRRect2"), TEXT("DSRRect3"), TEXT("DSRRect4")};

// Reinterprets the text unit by unit, so it needs a 16-bit TCHAR, as in a Unicode build for
// Windows. Both directions go through c_str and end at the first null unit.
std::u16string u16(const TString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.c_str())); }
TString tstr(const std::u16string& s) { return TString(reinterpret_cast<const TCHAR*>(s.c_str())); }

// Read anew on each call by encipherSetting and decipherSetting. A value written under one key
// does not read back under another, so a changed ini entry makes the older stored values
// unreadable.
std::string signatureSettingsKey() {
    TCHAR key[64] = {};
    readIniSectionValue(TEXT("SignatureSettingsKey"), key, 64, TEXT("violetCanyonBell"));
    return fromTString(key);
}

// Gives -1 for anything but a hex digit; decipherSetting counts that as zero instead of failing.
int hexValue(TCHAR c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The mark of the protected form. Its second character is no hex digit, so a value written by
// encipherSetting can't begin with it.
const TCHAR kProtected[] = TEXT("dp1:");

}  // namespace

// --- the stored forms ------------------------------------------------------------------

TString encipherSetting(const TString& text) {
    std::vector<unsigned char> bytes;
    for (TCHAR c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    std::string key = signatureSettingsKey();
    qm::pdf::rc4Crypt(reinterpret_cast<const unsigned char*>(key.data()), key.size(), bytes.data(), bytes.data(),
                      bytes.size());
    static const char digits[] = "0123456789ABCDEF";
    TString out;
    for (unsigned char b : bytes) {
        out += static_cast<TCHAR>(digits[b >> 4]);
        out += static_cast<TCHAR>(digits[b & 15]);
    }
    return out;
}

TString decipherSetting(const TString& hex) {
    std::vector<unsigned char> bytes;
    // Takes two digits per step. With an odd number of digits the last one becomes the high half
    // of a final byte whose low half is 0.
    for (size_t i = 0; i + 1 < hex.size() + 1 && i < hex.size(); i += 2) {
        int high = hexValue(hex[i]);
        int low = i + 1 < hex.size() ? hexValue(hex[i + 1]) : -1;
        unsigned char b = static_cast<unsigned char>((high < 0 ? 0 : high) << 4);
        if (low >= 0) b = static_cast<unsigned char>(b | low);
        bytes.push_back(b);
    }
    std::string key = signatureSettingsKey();
    // RC4 combines the data with a key stream, so the same call with the same key undoes
    // encipherSetting.
    qm::pdf::rc4Crypt(reinterpret_cast<const unsigned char*>(key.data()), key.size(), bytes.data(), bytes.data(),
                      bytes.size());
    TString out;
    // Four digits make one unit, and digits left over are dropped. Reading ends at the first null
    // unit, normally the enciphered terminator; without one it ends with the data.
    size_t units = hex.size() / 4;
    for (size_t k = 0; k < units && 2 * k + 1 < bytes.size(); ++k) {
        TCHAR c = static_cast<TCHAR>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
        if (c == 0) break;
        out += c;
    }
    return out;
}

TString protectSignatureSetting(const TString& text) {
    TString p = encodeStoredPassword(text);
    return p;
}

// Tells the two stored forms apart by the prefix alone. An absent value arrives here as empty text
// and takes the older path, which gives empty text back.
TString readSignatureSetting(const TString& stored) {
    if (stored.compare(0, 4, kProtected) == 0) return decodeStoredPassword(stored);
    return decipherSetting(stored);
}

// --- settings -----------------------------------------------------------------------

DigsigPropPage::DigsigPropPage() : OptionsPage(IDD_PAGE_DIGSIG, IDS_HELP_DIGSIG) {
    params.page = 1;
    params.refWidth = 595;
    params.refHeight = 841;
    params.storeName = u"My";
    params.signTime = static_cast<long long>(std::time(nullptr));
    defaultReason = loadResourceString(IDS_DS_DEFAULT_REASON);
}

TString DigsigPropPage::keyPath() const {
    PrinterOptions* o = app().options();
    return (o ? o->getKeyPath() : TString()) + keySuffix;
}

// Needs write access although it reads, because it also deletes cache values that are not wanted.
// Call it after keySuffix is set, since keyPath adds the suffix to the printer key.
void DigsigPropPage::loadSettings() {
    RegistryAccesser key;
    key.openUserKey(KEY_READ | KEY_WRITE, keyPath().c_str());
    auto text = [&](const TCHAR* name, const TString& def) { return key.getText(name, def.c_str()); };
    auto number = [&](const TCHAR* name, int def) {
        DWORD v = static_cast<DWORD>(def);
        key.getDword(name, &v, static_cast<DWORD>(def));
        return static_cast<int>(v);  // stored numbers are signed
    };
    enabled = number(TEXT("DSEnable"), 0);
    params.certName = u16(text(TEXT("DSCertName"), TString()));
    params.certIssuer = u16(text(TEXT("DSCertIssuer"), TString()));
    params.certSerial = u16(text(TEXT("DSCertSerial"), TString()));
    params.reason = u16(text(TEXT("DSReason"), defaultReason));
    params.location = u16(text(TEXT("DSLocation"), TString()));
    params.show = number(TEXT("DSShow"), 0);
    params.imageFile = u16(text(TEXT("DSImageFn"), TString()));
    // The default 40 is 0x28, so the boxes for the reason (0x08) and the big name (0x20) start
    // checked.
    params.textShowFlags = static_cast<unsigned short>(number(TEXT("DSTextShowFlags"), 40));
    params.position = u16(text(TEXT("DSPos"), TEXT("bottomright")));
    params.page = number(TEXT("DSPage"), 1);
    // Page 0 or below stands for the last page; saveSettings writes it as -1, which the signed
    // reading in number brings back.
    lastPage = params.page <= 0;
    size = previousSize = number(TEXT("DSSigSize"), 100);
    params.refWidth = 297;
    params.refHeight = 420;
    for (int i = 0; i < 4; ++i) {
        params.rect[i] = number(kRectNames[i], 0);
        params.box[i] = number(kBoxNames[i], 0);
    }
    // Cleared first, so that loading again for another certificate can't keep the key of the one
    // before.
    params.keyBlob.clear();
    DWORD autoCache = 0;
    if (key.valueExists(TEXT("DSAutoCache")) && key.getDword(TEXT("DSAutoCache"), &autoCache, 0) && autoCache != 0) {
        TString identity = tstr(params.certName + params.certIssuer + params.certSerial);
        TString cachedId = readSignatureSetting(text(TEXT("DSCId"), TString()));
        // The test for an empty identity matters: with no certificate chosen and no DSCId stored
        // both texts are empty and would match. When the identities differ, the key stays empty
        // and the stored values are left alone.
        if (!identity.empty() && cachedId == identity)
            params.keyBlob = fromTString(readSignatureSetting(text(TEXT("DSCB"), TString())).c_str());
    } else {
        key.deleteValue(TEXT("DSAutoCache"));
        key.deleteValue(TEXT("DSCId"));
        key.deleteValue(TEXT("DSCB"));
    }
}

// The non-short-circuit "&=" lets the later values be written after one has failed; the result is
// true when all of them succeeded. DSAutoCache is not written, as the page has no control for it.
bool DigsigPropPage::saveSettings() {
    RegistryAccesser key;
    if (!key.openUserKey(KEY_READ | KEY_WRITE, keyPath().c_str())) return false;
    bool ok = true;
    ok &= key.setString(TEXT("DSReason"), tstr(params.reason).c_str());
    ok &= key.setString(TEXT("DSCertName"), tstr(params.certName).c_str());
    ok &= key.setString(TEXT("DSCertIssuer"), tstr(params.certIssuer).c_str());
    ok &= key.setString(TEXT("DSCertSerial"), tstr(params.certSerial).c_str());
    ok &= key.setString(TEXT("DSPos"), tstr(params.position).c_str());
    ok &= key.setString(TEXT("DSLocation"), tstr(params.location).c_str());
    ok &= key.setString(TEXT("DSImageFn"), tstr(params.imageFile).c_str());
    ok &= key.setDword(TEXT("DSTextShowFlags"), params.textShowFlags);
    ok &= key.setDword(TEXT("DSShow"), static_cast<DWORD>(params.show));
    ok &= key.setDword(TEXT("DSPage"), static_cast<DWORD>(lastPage ? -1 : params.page));
    ok &= key.setDword(TEXT("DSEnable"), static_cast<DWORD>(enabled));
    ok &= key.setDword(TEXT("DSSigSize"), static_cast<DWORD>(size));
    for (int i = 0; i < 4; ++i) {
        // Rounds to the nearest whole number, below zero too: -20.4 + 0.5 is -19.9, whose floor is
        // -20. The step through int is needed because converting a negative double straight to an
        // unsigned DWORD is undefined.
        ok &= key.setDword(kRectNames[i], static_cast<DWORD>(static_cast<int>(std::floor(params.rect[i] + 0.5))));
        ok &= key.setDword(kBoxNames[i], static_cast<DWORD>(params.box[i]));
    }
    return ok;
}

// Stores the key that DigSig can export after a signature. It relies on params still naming the
// certificate that was signed with, and it returns without storing when the export gives nothing
// or belongs to another identity.
void DigsigPropPage::saveCertCache() {
    try {
        RegistryAccesser key;
        if (!key.openUserKey(KEY_READ | KEY_WRITE, keyPath().c_str())) return;
        DWORD autoCache = 0;
        if (!key.valueExists(TEXT("DSAutoCache")) || !key.getDword(TEXT("DSAutoCache"), &autoCache, 0) || !autoCache) {
            key.deleteValue(TEXT("DSAutoCache"));
            key.deleteValue(TEXT("DSCId"));
            key.deleteValue(TEXT("DSCB"));
            return;
        }
        std::string hex;
        std::u16string identity;
        if (!qm::pdf::DigSig::exportKeyBlob(&hex, &identity) || hex.empty() || identity.empty()) return;
        // The identity is joined in the same order as in loadSettings, which compares the two
        // later. Without this check one certificate's key could be stored while the settings name
        // another.
        if (identity != params.certName + params.certIssuer + params.certSerial) return;
        TString id = protectSignatureSetting(tstr(identity));
        TString blob = protectSignatureSetting(toTString(hex.c_str()));
        // An empty protected text counts as a failure and is not stored. The tests run in order,
        // so the key is not written when the identity could not be.
        if (id.empty() || blob.empty() || !key.setString(TEXT("DSCId"), id.c_str()) ||
            !key.setString(TEXT("DSCB"), blob.c_str()))
            debugOut("signature: the key cache could not be written\n");
    } catch (const Ex& e) {
        // A key that cannot be exported only goes uncached.
        debugOut((std::string("signature: key not cached: ") + e.what() + "\n").c_str());
    }
}

void DigsigPropPage::clearCertCache() {
    RegistryAccesser key;
    if (!key.openUserKey(KEY_READ | KEY_WRITE, keyPath().c_str())) return;
    key.deleteValue(TEXT("DSAutoCache"));
    key.deleteValue(TEXT("DSCId"));
    key.deleteValue(TEXT("DSCB"));
}

// Keeps the box's width and height and sets its top left corner. A box of 200 x 50 moved to
// "bottomright" gets left 297 - 200 = 97 and top 50, so right is 297 and bottom 0. An unknown or
// empty keyword leaves the first corner where it is.
void DigsigPropPage::moveByKeyword(double r[4], const TString& keyword) {
    double w = std::fabs(r[2] - r[0]), h = std::fabs(r[1] - r[3]);
    double x1 = r[0], y1 = r[1];
    std::string k = fromTString(keyword.c_str());
    if (k == "topleft") x1 = 0, y1 = 420;
    else if (k == "topright") x1 = 297 - w, y1 = 420;
    else if (k == "bottomleft") x1 = 0, y1 = h;
    else if (k == "bottomright") x1 = 297 - w, y1 = h;
    else if (k == "center") x1 = (297 - w) / 2, y1 = (h + 420) / 2;
    else if (k == "centerleft") x1 = 0, y1 = (h + 420) / 2;
    else if (k == "centerright") x1 = 297 - w, y1 = (h + 420) / 2;
    else if (k == "centertop") x1 = (297 - w) / 2, y1 = 420;
    else if (k == "centerbottom") x1 = (297 - w) / 2, y1 = h;
    r[0] = x1;
    r[1] = y1;
    r[2] = x1 + w;
    r[3] = y1 - h;
}

// Changes both sides by the difference of the two percentages, taken of the box as it is now. From
// 100 to 80 the factor is -0.2, so a width of 200 loses 40. The height is negative when the second
// corner lies lower, so adding moves that corner the right way.
void DigsigPropPage::resize(double r[4], int previous, int now) {
    double f = (now - previous) / 100.0;
    double w = r[2] - r[0], h = r[3] - r[1];
    r[2] += f * w;
    r[3] += f * h;
}

// --- the page ------------------------------------------------------------------------

BOOL DigsigPropPage::onInitDialog() {
    loadSettings();
    // On a sheet of its own the page has no use for the enable box: it is hidden and signing
    // counts as on. updateEnables and readControls follow the same flag.
    alone_ = sheet && sheet->pageCount() == 1;
    if (alone_) {
        ShowWindow(item(IDC_DS_ENABLE), SW_HIDE);
        enabled = 1;
    }
    CheckDlgButton(hwnd(), IDC_DS_ENABLE, enabled ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd(), IDC_DS_SHOW, params.show ? BST_CHECKED : BST_UNCHECKED);
    for (const auto& it : kItems)
        CheckDlgButton(hwnd(), it.id, (params.textShowFlags & it.bit) ? BST_CHECKED : BST_UNCHECKED);
    bool last = params.page <= 0;
    CheckDlgButton(hwnd(), IDC_DS_PAGE_LAST, last ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd(), IDC_DS_PAGE_NUMBER, last ? BST_UNCHECKED : BST_CHECKED);
    // For the last page the number field shows 1 instead of -1, a sensible start should the user
    // switch to a page number.
    if (!SetDlgItemInt(hwnd(), IDC_DS_PAGE, static_cast<UINT>(last ? 1 : params.page), TRUE)) refuse(IDC_DS_PAGE);
    setItemText(IDC_DS_CERT, tstr(params.certName).c_str());
    setItemText(IDC_DS_LOCATION, tstr(params.location).c_str());
    setItemText(IDC_DS_IMAGE, tstr(params.imageFile).c_str());
    for (int i = 0; i < 4; ++i) addComboItem(IDC_DS_REASON, loadResourceString(IDS_DS_REASON_FIRST + i).c_str());
    setItemText(IDC_DS_REASON, tstr(params.reason).c_str());
    // Stays -1 when the stored keyword is none of the nine, which leaves the combo box without a
    // selection; readControls then turns that into an empty position.
    int selected = -1;
    for (int i = 0; i < 9; ++i) {
        addComboItem(IDC_DS_POSITION, loadResourceString(IDS_DS_POS_FIRST + i).c_str());
        SendDlgItemMessage(hwnd(), IDC_DS_POSITION, CB_SETITEMDATA, static_cast<WPARAM>(i), i);
        if (fromTString(tstr(params.position).c_str()) == kPositions[i]) selected = i;
    }
    SendDlgItemMessage(hwnd(), IDC_DS_POSITION, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    SendDlgItemMessage(hwnd(), IDC_DS_SIZE_SPIN, UDM_SETBUDDY, reinterpret_cast<WPARAM>(item(IDC_DS_SIZE)), 0);
    SendDlgItemMessage(hwnd(), IDC_DS_SIZE_SPIN, UDM_SETRANGE32, 1, 9999);
    // The stored rectangle already has its scaled size, so the percentage starts again at 100,
    // whatever DSSigSize held.
    size = previousSize = 100;
    SetDlgItemInt(hwnd(), IDC_DS_SIZE, 100, FALSE);
    updateEnables();
    // Set last: filling the size field above sends EN_CHANGE, which must not scale the rectangle
    // while the page is being built.
    initialised_ = true;
    return TRUE;
}

// Copies the controls into the parameters. Issuer, serial and rectangle have no control here and
// keep what loading, a certificate choice or a move gave them. A size that is no number leaves the
// old size in place.
void DigsigPropPage::readControls() {
    enabled = checked(IDC_DS_ENABLE) ? 1 : 0;
    if (alone_) enabled = 1;
    params.show = checked(IDC_DS_SHOW) ? 1 : 0;
    unsigned short flags = 0;
    for (const auto& it : kItems)
        if (checked(it.id)) flags = static_cast<unsigned short>(flags | it.bit);
    params.textShowFlags = flags;
    lastPage = checked(IDC_DS_PAGE_LAST);
    BOOL ok = FALSE;
    // Gives 0 when the field holds no number. canLeave reads the field again with the success flag
    // to refuse such input.
    int page = static_cast<int>(GetDlgItemInt(hwnd(), IDC_DS_PAGE, &ok, TRUE));
    params.page = lastPage ? -1 : page;
    params.imageFile = u16(itemText(IDC_DS_IMAGE));
    params.certName = u16(itemText(IDC_DS_CERT));
    params.location = u16(itemText(IDC_DS_LOCATION));
    params.reason = u16(itemText(IDC_DS_REASON));
    int sel = comboSelection(IDC_DS_POSITION);
    params.position = sel >= 0 && sel < 9 ? u16(toTString(kPositions[sel])) : std::u16string();
    BOOL sizeOk = FALSE;
    int s = static_cast<int>(GetDlgItemInt(hwnd(), IDC_DS_SIZE, &sizeOk, TRUE));
    if (sizeOk) size = s;
}

// Works in three steps: signing on enables the certificate fields, a visible signature with a
// certificate enables the appearance fields, and the page number also needs its own radio button.
void DigsigPropPage::updateEnables() {
    bool on = checked(IDC_DS_ENABLE) || alone_;
    for (int id : {IDC_DS_CERT, IDC_DS_CERT_LABEL, IDC_DS_LOCATION, IDC_DS_LOCATION_LABEL, IDC_DS_REASON,
                   IDC_DS_REASON_LABEL, IDC_DS_SELECT, IDC_DS_NEWCERT, IDC_DS_SHOW})
        enable(id, on);
    bool appearance = on && checked(IDC_DS_SHOW) && !itemText(IDC_DS_CERT).empty();
    for (int id : {IDC_DS_IMAGE, IDC_DS_IMAGE_LABEL, IDC_DS_BROWSE, IDC_DS_POSITION, IDC_DS_SIZE, IDC_DS_SIZE_SPIN,
                   IDC_DS_DRAG_TEXT, IDC_DS_PAGE_NUMBER, IDC_DS_PAGE_LAST})
        enable(id, appearance);
    for (const auto& it : kItems) enable(it.id, appearance);
    enable(IDC_DS_PAGE, appearance && checked(IDC_DS_PAGE_NUMBER));
}

bool DigsigPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message != WM_COMMAND) return OptionsPage::processMessage(message, wp, lp, result);
    int id = LOWORD(wp), code = HIWORD(wp);
    App& a = app();
    if (id == IDC_DS_SELECT && code == BN_CLICKED) {
        try {
            CertificateChoice choice;
            if (selectSigningCertificate(hwnd(), &choice)) {
                params.certName = choice.certName;
                params.certIssuer = choice.certIssuer;
                params.certSerial = choice.certSerial;
                setItemText(IDC_DS_CERT, tstr(params.certName).c_str());
            }
        } catch (const Ex& e) {
            a.reportError(TEXT("%s"), toTString(e.what()).c_str());
        }
        updateEnables();
        return true;
    }
    if (id == IDC_DS_NEWCERT && code == BN_CLICKED) {
        try {
            CertificateChoice choice;
            if (createSigningCertificate(hwnd(), &choice)) {
                params.certName = choice.certName;
                // A new certificate is identified by its name alone, so issuer and serial of an
                // earlier choice must not stay behind.
                params.certIssuer.clear();
                params.certSerial.clear();
                setItemText(IDC_DS_CERT, tstr(params.certName).c_str());
            }
        } catch (const Ex& e) {
            a.reportError(TEXT("%s"), toTString(e.what()).c_str());
        }
        updateEnables();
        return true;
    }
    if (id == IDC_DS_BROWSE && code == BN_CLICKED) {
        TCHAR file[MAX_PATH] = {};
        // The filter is a pair of display text and patterns. The list must end with two nulls: the
        // written one and the one the literal adds.
        const TCHAR filter[] = TEXT("*.jpg *.bmp *.gif\0*.jpg;*.bmp;*.gif\0");
        OPENFILENAME ofn = {};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hwnd();
        ofn.lpstrFilter = filter;
        ofn.lpstrFile = file;
        ofn.nMaxFile = MAX_PATH;
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
        if (GetOpenFileName(&ofn)) setItemText(IDC_DS_IMAGE, file);
        return true;
    }
    if (id == IDC_DS_POSITION && code == CBN_SELCHANGE) {
        readControls();
        double w = std::fabs(params.rect[2] - params.rect[0]), h = std::fabs(params.rect[1] - params.rect[3]);
        // Moves the box when both sides round to at least 1. With no rectangle set yet just the
        // keyword changes, which readControls has already taken over.
        if (static_cast<int>(w + 0.5) >= 1 && static_cast<int>(h + 0.5) >= 1)
            moveByKeyword(params.rect, tstr(params.position));
        return true;
    }
    if (id == IDC_DS_SIZE && code == EN_CHANGE && initialised_) {
        BOOL ok = FALSE;
        int s = static_cast<int>(GetDlgItemInt(hwnd(), IDC_DS_SIZE, &ok, TRUE));
        // Text that is no number, such as an emptied field, leaves the box alone. previousSize
        // must follow the change, as it is the base of the next one.
        if (ok && s != previousSize) {
            resize(params.rect, previousSize, s);
            previousSize = size = s;
        }
        return true;
    }
    if ((id == IDC_DS_SHOW || id == IDC_DS_ENABLE || id == IDC_DS_PAGE_NUMBER || id == IDC_DS_PAGE_LAST) &&
        code == BN_CLICKED) {
        readControls();
        updateEnables();
        return true;
    }
    if (id == IDC_DS_CERT && code == EN_CHANGE) {
        // Comes for typing and for setItemText alike, as the appearance fields depend on whether a
        // certificate name is present.
        updateEnables();
        return true;
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

// Reads the controls first, so the checks see what is on the screen. Page numbers 0 and -1 pass as
// well; loadSettings later takes them as the last page.
bool DigsigPropPage::canLeave() {
    readControls();
    BOOL ok = FALSE;
    int page = static_cast<int>(GetDlgItemInt(hwnd(), IDC_DS_PAGE, &ok, TRUE));
    if (!lastPage && (!ok || page < -1 || page > 99999)) {
        refuse(IDC_DS_PAGE);
        return false;
    }
    if (enabled && params.certName.empty()) {
        MessageBox(hwnd(), loadResourceString(IDS_DS_NEED_CERT).c_str(), loadResourceString(1).c_str(),
                   MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

int DigsigPropPage::save() {
    readControls();
    saveSettings();
    return 1;
}

// --- signing with the settings ---------------------------------------------------------

bool signWithSettings(AppPdf& document, const TString& keySuffix, TString* error) {
    DigsigPropPage page;
    page.keySuffix = keySuffix;
    page.loadSettings();
    // Noted before signing: a key that came from the cache need not be exported and stored again.
    bool hadKey = !page.params.keyBlob.empty();
    if (!document.addSignature(page.params)) {
        if (error) *error = tstr(document.lastError());
        return false;
    }
    if (!hadKey) page.saveCertCache();
    return true;
}

namespace {

// Serves the output processing from the printer key itself, without a suffix. Loading and caching
// use separate page objects, so the parameters have to be handed back for saveCertCache to know
// the certificate.
class PageSettings final : public SignatureSettingsSource {
public:
    bool loadSettings(App&, qm::pdf::SignatureParams& params) override {
        DigsigPropPage page;
        page.loadSettings();
        params = page.params;
        return true;
    }
    void saveCertCache(App&, const qm::pdf::SignatureParams& params) override {
        DigsigPropPage page;
        page.params = params;
        page.saveCertCache();
    }
};

}  // namespace

void installSignatureSettings() {
    // Static because its address is handed over and has to stay valid after this function returns.
    static PageSettings settings;
    setSignatureSettingsSource(&settings);
}

/*
 * Turns settings records into stored options, INI or registry values and back. Passwords pass
 * through UTF-16 bytes, encryption and hex on the way out, and the same steps in reverse on the
 * way in; a marker at the front of the text tells decoding which of two encryptions was used. The
 * security record can also be filled from an open document, and a flag then keeps it from being
 * written to the options. Stationery and document information settings are plain values read by
 * name.
 */
#include "Settings.h"

#include "App.h"
#include "PdfBridge.h"
#include "PdfSecurityHandler.h"
#include "PrinterOptions.h"
#include "Rc4.h"
#include "Registry.h"

#include <wincrypt.h>

#include <vector>

using namespace qm::pdf;

namespace {

// Prefix of text made with CryptProtectData. Its "p" and ":" are not hex digits, so the unmarked
// form, which is pure hex, can't begin with it.
const char kProtectedMarker[] = "dp1:";

// High half of the byte first, so 0xA7 becomes "a7"; bytesOfHex relies on this order.
TString hexOf(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    TString out;
    for (size_t i = 0; i < n; ++i) {
        out += static_cast<TCHAR>(digits[bytes[i] >> 4]);
        out += static_cast<TCHAR>(digits[bytes[i] & 15]);
    }
    return out;
}

int hexDigit(TCHAR c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes two digits per byte, in either case. On false, out may still hold the bytes read before
// the bad digit.
bool bytesOfHex(const TCHAR* text, std::vector<unsigned char>& out) {
    out.clear();
    for (const TCHAR* p = text; *p; p += 2) {
        int hi = hexDigit(p[0]);
        // With an odd number of digits p[1] is the terminator; failing here also keeps the step of
        // two from jumping past it.
        int lo = p[1] ? hexDigit(p[1]) : -1;
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

// The password's UTF-16 code units and terminator, little-endian.
std::vector<unsigned char> utf16Bytes(const TString& text) {
    WString wide = toWideString(fromTString(text.c_str(), CP_UTF8).c_str(), CP_UTF8);
    std::vector<unsigned char> bytes;
    // The loop runs one past the last unit to add the terminator, so "A" gives 41 00 00 00.
    for (size_t i = 0; i <= wide.size(); ++i) {
        unsigned u = i < wide.size() ? static_cast<unsigned>(wide[i]) : 0;
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    return bytes;
}

// Reverses utf16Bytes: stops at the first zero unit and ignores an odd last byte.
TString textOfUtf16(const std::vector<unsigned char>& bytes) {
    WString wide;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        WCHAR c = static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8));
        if (!c) break;
        wide += c;
    }
    return toTString(toNarrowString(wide.c_str(), CP_UTF8).c_str(), CP_UTF8);
}

bool startsWithMarker(const TString& s) {
    for (size_t i = 0; kProtectedMarker[i]; ++i)
        if (i >= s.size() || s[i] != static_cast<TCHAR>(kProtectedMarker[i])) return false;
    return true;
}

}  // namespace

// The old encoding and its decoding both ask here, so old text can be read only while this value
// stays the same.
std::string storedPasswordKey() {
    TCHAR key[64] = {};
    readIniSectionValue(TEXT("StoredPasswordKey"), key, 64, TEXT("quantumLeafPlush"));
    return fromTString(key);
}

// Writes the unmarked form. RC4 is its own inverse, so decodeStoredPassword makes the same call to
// get the bytes back; the terminator is encrypted too.
TString encodeLegacyStoredPassword(const TString& password) {
    if (password.empty()) return TString();
    std::vector<unsigned char> bytes = utf16Bytes(password);
    std::string key = storedPasswordKey();
    rc4Crypt(reinterpret_cast<const unsigned char*>(key.data()), key.size(), bytes.data(), bytes.data(),
             bytes.size());
    return hexOf(bytes.data(), bytes.size());
}

// Writes the marked form. Without the local machine flag, Windows ties the data to the current
// user's account, so text copied to another user's settings normally won't decode.
TString encodeStoredPassword(const TString& password) {
    if (password.empty()) return TString();
    std::vector<unsigned char> bytes = utf16Bytes(password);
    DATA_BLOB in = {static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB out = {};
    // The flag makes the call fail rather than show a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        // Nothing readable is written in its place: the password is not kept.
        return TString();
    }
    TString text = toTString(kProtectedMarker) + hexOf(out.pbData, out.cbData);
    SecureZeroMemory(bytes.data(), bytes.size());
    LocalFree(out.pbData);
    return text;
}

// An empty result means no password was stored or the text could not be decoded; callers can't
// tell these apart.
TString decodeStoredPassword(const TString& stored) {
    if (stored.empty()) return TString();
    std::vector<unsigned char> bytes;
    if (startsWithMarker(stored)) {
        // sizeof counts the marker's terminator, hence the minus one: 5 - 1 skips the four
        // characters "dp1:".
        if (!bytesOfHex(stored.c_str() + sizeof kProtectedMarker - 1, bytes) || bytes.empty()) return TString();
        DATA_BLOB in = {static_cast<DWORD>(bytes.size()), bytes.data()};
        DATA_BLOB out = {};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return TString();
        // Copy first, then wipe and free: the buffer belongs to the API's allocation and must be
        // released with LocalFree.
        std::vector<unsigned char> plain(out.pbData, out.pbData + out.cbData);
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return textOfUtf16(plain);
    }
    if (!bytesOfHex(stored.c_str(), bytes)) return TString();
    std::string key = storedPasswordKey();
    rc4Crypt(reinterpret_cast<const unsigned char*>(key.data()), key.size(), bytes.data(), bytes.data(),
             bytes.size());
    return textOfUtf16(bytes);
}

// The presence of sd_enabled decides whether anything was saved. Without it the result is false
// and the record holds its reset values, not its former ones.
bool SecuritySettings::load(App& app) {
    reset();
    if (!app.optionExists(TEXT("sd_enabled"))) return false;
    // -64 has all bits set except the lowest six.
    permissions = app.getIntOption(TEXT("sd_permissionFlags"), -64);
    enabled = app.getIntOption(TEXT("sd_enabled"), 0) != 0;
    keyLength = app.getIntOption(TEXT("sd_keyLen"), 5);
    ownerPassword = decodeStoredPassword(app.getStringOption(TEXT("sd_op"), TEXT("")));
    userPassword = decodeStoredPassword(app.getStringOption(TEXT("sd_up"), TEXT("")));
    fromDocument = false;
    return true;
}

// A record taken from a document is skipped, so its protection doesn't replace the options kept
// for new documents. A password that can't be encrypted is written as empty text.
void SecuritySettings::save(App& app) {
    if (fromDocument) return;
    app.setIntOption(TEXT("sd_permissionFlags"), permissions);
    app.setIntOption(TEXT("sd_enabled"), enabled ? 1 : 0);
    app.setIntOption(TEXT("sd_keyLen"), keyLength);
    app.setStringOption(TEXT("sd_op"), encodeStoredPassword(ownerPassword).c_str());
    app.setStringOption(TEXT("sd_up"), encodeStoredPassword(userPassword).c_str());
}

// A null handler means an unprotected document: the record stays reset but is still marked as the
// document's. The owner password is not filled in from the handler.
void SecuritySettings::takeFromDocument(const PdfSecurityHandler* handler) {
    reset();
    fromDocument = true;
    if (!handler) return;
    enabled = true;
    permissions = handler->permissions;
    keyLength = handler->keyLength;
    userPassword = fromU16(handler->getUserPassword());
}

// These names go into the registry value names, so changing one loses sight of the values already
// saved under it.
StationerySettings::StationerySettings() {
    allPages.name = TEXT("StationeryAllPages");
    firstPage.name = TEXT("StationeryFirstPage");
}

// If the key can't be opened, the groups keep their present values; if only a value is absent, its
// default 0 or empty text is used.
void StationerySettings::load(const TString& keyPath) {
    TString path = keyPath + subPath;
    RegistryAccesser key;
    if (!key.openUserKey(KEY_READ, path.c_str())) return;
    for (StationeryGroup* g : {&allPages, &firstPage}) {
        g->enabled = static_cast<int>(key.getDwordValue(StationeryGroup::makeValueName(TEXT("StationeryEnable"), g->name.c_str()).c_str(), 0));
        g->path = key.getText(StationeryGroup::makeValueName(TEXT("StationeryPath"), g->name.c_str()).c_str(), TEXT(""));
        g->onTop = static_cast<int>(key.getDwordValue(StationeryGroup::makeValueName(TEXT("StationeryOnTop"), g->name.c_str()).c_str(), 0));
    }
}

bool StationerySettings::save(const TString& keyPath) const {
    TString path = keyPath + subPath;
    RegistryAccesser key;
    if (!key.openUserKey(KEY_WRITE, path.c_str())) return false;
    bool ok = true;
    for (const StationeryGroup* g : {&allPages, &firstPage}) {
        // The write stands before "&& ok" so that it still runs after an earlier one has failed;
        // the result is true only if all succeed.
        ok = key.setDword(StationeryGroup::makeValueName(TEXT("StationeryEnable"), g->name.c_str()).c_str(),
                          static_cast<DWORD>(g->enabled)) && ok;
        ok = key.setString(StationeryGroup::makeValueName(TEXT("StationeryPath"), g->name.c_str()).c_str(),
                           g->path.c_str()) && ok;
        ok = key.setDword(StationeryGroup::makeValueName(TEXT("StationeryOnTop"), g->name.c_str()).c_str(),
                          static_cast<DWORD>(g->onTop)) && ok;
    }
    return ok;
}

// Starts from a fresh record, so nothing from an earlier load remains. The table pairs each value
// name with the member it fills.
void loadDocInfoSettings(DocInfoSettings& record, PrinterOptions& options) {
    record = DocInfoSettings();
    record.enabled = options.getInt(TEXT("DocInfoEnable"), 0);
    struct Field {
        const TCHAR* name;
        TString* text;
    } fields[] = {
        {TEXT("DocInfoTitle"), &record.title},       {TEXT("DocInfoAuthor"), &record.author},
        {TEXT("DocInfoSubject"), &record.subject},   {TEXT("DocInfoKeywords"), &record.keywords},
        {TEXT("DocInfoCreator"), &record.creator},   {TEXT("DocInfoProducer"), &record.producer},
        {TEXT("DocInfoCreationDate"), &record.creationDate}, {TEXT("DocInfoModDate"), &record.modDate},
    };
    for (auto& f : fields) {
        // Declared inside the loop so that each field starts with an empty buffer; 2000
        // characters, terminator included, is the room for one value.
        TCHAR buffer[2000] = {};
        if (options.getRegString(f.name, buffer, 2000, TEXT(""))) *f.text = buffer;
        else f.text->clear();
    }
}

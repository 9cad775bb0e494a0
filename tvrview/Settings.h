// The settings records that output processing and the options pages share,
// and the protected form of stored passwords.
#pragma once

#include "TString.h"

class App;
class PrinterOptions;
namespace qm::pdf {
class PdfSecurityHandler;
}  // namespace qm::pdf

using namespace qm::pdf;

struct SecuritySettings {
    bool enabled = false;
    TString ownerPassword;
    TString userPassword;
    int permissions = -64;
    int keyLength = 5;
    bool fromDocument = false;

    void reset() { *this = SecuritySettings(); }
    // False (the record reset) when sd_enabled is absent.
    bool load(App& app);
    // Nothing while the record comes from the document.
    void save(App& app);
    // The record of an open document: reset, from-document set; with the
    // handler of an encrypted document its permissions, key length and the
    // user password it was opened with.
    void takeFromDocument(const PdfSecurityHandler* handler);
};

struct StationeryGroup {
    TString name;
    int enabled = 0;
    TString path;
    int onTop = 0;

    // "StationeryEnable" + "StationeryFirstPage" and the like.
    static TString makeValueName(const TCHAR* base, const TCHAR* group) { return TString(base) + group; }
};

struct StationerySettings {
    StationeryGroup allPages;
    StationeryGroup firstPage;
    TString subPath;

    StationerySettings();
    // Reads both groups from the key below HKEY_CURRENT_USER (the key path
    // with the sub-path); a key that cannot be opened leaves the defaults.
    void load(const TString& keyPath);
    // Writes both groups into the key path with the sub-path (created when
    // missing); false when the key cannot be had, with nothing written.
    bool save(const TString& keyPath) const;
};

struct DocInfoSettings {
    int enabled = 0;
    TString title, author, subject, keywords, creator, producer, creationDate, modDate;
};
// DocInfoEnable and the eight texts, each read straight from the printer key;
// a text longer than 1999 characters stays empty.
void loadDocInfoSettings(DocInfoSettings& record, PrinterOptions& options);

struct NupSettings {
    int enabled = 0;
    int pagesPerSheet = 1;
    int sheetWidth = 0, sheetHeight = 0, sheetSizeIndex = 0;
    int borderEnabled = 1;
    int borderSize = 0;
    int margin = 3;
    TString paperName = TEXT("A4");
};

// Stored passwords: written protected for the user by the system's data
// protection (marker "dp1:" and lower-case hexadecimal of the blob); the
// older form, RC4 under the stored-password key in lower-case hexadecimal, is
// still read. Empty text stays empty both ways; a value that cannot be read
// decodes as empty.
TString encodeStoredPassword(const TString& password);
TString decodeStoredPassword(const TString& stored);
// The older form itself (the RC4 key is the stored-password key setting).
TString encodeLegacyStoredPassword(const TString& password);
// The stored-password key: tvrconf.ini [init] StoredPasswordKey, default
// "quantumLeafPlush"; only the older form uses it.
std::string storedPasswordKey();

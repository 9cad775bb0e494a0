// The "Digital Signature" page of the options sheet and the signature
// settings it edits (DSEnable to DSCB in the printer key, with a key suffix:
// "\editor default" for the post-print window's sign command). The output
// processing loads the same settings without a window and signs with them.
//
// The signer's private key may be cached (DSAutoCache set outside the
// page): DSCId and DSCB hold the identity and the key in the user's
// protected form; values of the older RC4 form are still read.
#pragma once

#include "OptionsPages.h"
#include "SignatureParams.h"
#include "TString.h"

class AppPdf;

class DigsigPropPage : public OptionsPage {
public:
    DigsigPropPage();

    int save() override;
    bool canLeave() override;

    // Reads the key (the printer key and the suffix) into the parameters
    // and the page; the key cache as the settings allow.
    void loadSettings();
    // Writes the page's values (not the cache).
    bool saveSettings();
    // After a signature made without a cached key: the key cache stored
    // when DSAutoCache asks for it, deleted when it does not. A key that
    // cannot be exported or a failed write is only noted: never the job's
    // failure.
    void saveCertCache();
    void clearCertCache();

    // The key of the settings: the printer key with the suffix.
    TString keyPath() const;

    // Moves the rectangle by a position keyword on the 297 x 420 preview page.
    static void moveByKeyword(double rect[4], const TString& keyword);
    // Scales the box about its first corner for a size change (percent).
    static void resize(double rect[4], int previousSize, int newSize);

    TString keySuffix;
    qm::pdf::SignatureParams params;
    int enabled = 0;
    bool lastPage = false;
    int size = 100, previousSize = 100;
    TString defaultReason;

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void readControls();
    void updateEnables();
    bool initialised_ = false;
    bool alone_ = false;  // the sheet's only page: signing is what it is for
};

// The protected form of a cache value, and its reading (the older RC4
// form with the signature-settings key too). An unreadable value reads as
// a text no identity equals.
TString protectSignatureSetting(const TString& text);
TString readSignatureSetting(const TString& stored);
// The older form: RC4 under the signature-settings key (tvrconf.ini [init]
// SignatureSettingsKey, default "violetCanyonBell") of the UTF-16 text and
// its terminator, as upper-case hex.
TString encipherSetting(const TString& text);
TString decipherSetting(const TString& hex);

// What the output processing does with DSEnable set: the settings of the
// key suffix loaded, the document signed with them, the key cache kept.
// False with the library's text in `error` when the signature failed.
bool signWithSettings(AppPdf& document, const TString& keySuffix, TString* error);

// Makes the signature page's settings the ones output processing signs
// with (DSEnable); installed once at start-up.
void installSignatureSettings();

// Signing through CryptoAPI under Wine: self-signed certificates made in the
// prefix's user store, chosen by subject or by issuer and serial, keys of
// every length and both digests, documents judged by pdfsig and openssl; the
// new-certificate dialog driven for real.
#include "CertificateButtons.h"
#include "DigSig.h"
#include "NewCertDlg.h"
#include "Pdf.h"
#include "SelectCert.h"
#include "SelfSigned.h"
#include "SignatureWidget.h"
#include "SigningServices.h"
#include "Signature.h"
#include "SignatureParams.h"
#include "signing_resource.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OpensslSigner.h"
#include "testing/SignatureChecks.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// WCHAR and char16_t are both 16-bit units on Windows, so w and u convert by reinterpreting the
// pointer, with no recoding.
WString w(const char16_t* s) { return WString(reinterpret_cast<const WCHAR*>(s)); }
std::u16string u(const WString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.c_str())); }

// One grey square on an A4 page. The objects refer to each other by their place in the list
// (catalog 1, pages 2, page 3, content 4), so inserting one means renumbering the references.
// /Length comes from the string itself, 26 bytes here.
std::string a4Doc() {
    std::string content = "0.5 g 250 400 100 100 re f";
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                    "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
                   "/Root 1 0 R");
}

// A name no earlier run of the prefix used.
std::u16string uniqueName(const char16_t* base) {
    // Certificates stay in the user store between runs, so a fixed name could select an old one.
    // The tick count separates runs and the counter separates calls within one tick: "Jane Doe"
    // becomes, say, "Jane Doe 51234-1". The suffix is plain ASCII, so widening it byte by byte is
    // exact.
    static int counter = 0;
    std::string n = " " + std::to_string(GetTickCount()) + "-" + std::to_string(++counter);
    return base + std::u16string(n.begin(), n.end());
}

// The certificate as a PEM file, for openssl's trust.
std::string certificatePem(PCCERT_CONTEXT cert) {
    // Numbered file names keep each certificate's files apart. A self-signed certificate is its
    // own root, so this one PEM file is all openssl needs to trust.
    static int counter = 0;
    std::string base = scratchDir() + "/cert" + std::to_string(++counter);
    writeBytesTo(base + ".der", std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded));
    ToolRun r = runTool("openssl x509 -inform DER -in '" + base + ".der' -out '" + base + ".pem'");
    EXPECT_EQ(r.status, 0) << r.output;
    return base + ".pem";
}

// The factory takes no arguments, so the digest a test wants reaches the new signer through this
// variable. Set it before the signature that should use it, and drop any signer made earlier.
Signature::Digest digestInUse = Signature::SHA1;
qm::pdf::Signer* makeSignature() {
    Signature* s = new Signature;
    s->setDigest(digestInUse);
    return s;
}

// Installs the CryptoAPI factory around each test. The remembered signer is dropped on both sides,
// so no test starts with a certificate or digest chosen by another.
class CryptoSigning : public ::testing::Test {
protected:
    void SetUp() override {
        digestInUse = Signature::SHA1;
        qm::pdf::setSignerFactory(makeSignature);
        DigSig::forgetSigner();
    }
    void TearDown() override {
        qm::pdf::setSignerFactory(nullptr);
        DigSig::forgetSigner();
    }
    // Returns the path of the signed file, or an empty string with the reason in `error` when
    // signing is refused. Callers assert on the path before they verify anything.
    static std::string signDocument(SignatureParams& p, std::string* error = nullptr) {
        Pdf pdf;
        EXPECT_TRUE(pdf.open(fileWith(a4Doc()).c_str(), nullptr));
        if (!pdf.addSignature(p)) {
            if (error) *error = errorOf(pdf);
            return "";
        }
        // This counter gives each signed document a file of its own, so one case never reads what
        // another wrote.
        static int counter = 0;
        std::string out = scratchDir() + "/signed" + std::to_string(++counter) + ".pdf";
        EXPECT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
        return out;
    }
    // Two independent judges: pdfsig checks the signature, its coverage of the whole file and the
    // signer's name, then openssl verifies the signed part with `cert` as the trusted root. The
    // ASSERT lines guard the [0] accesses; they leave only this helper, so the calling test
    // carries on after a failure.
    static void expectVerified(const std::string& path, PCCERT_CONTEXT cert, const std::u16string& name) {
        std::string output;
        std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
        ASSERT_EQ(report.size(), 1u) << output;
        EXPECT_TRUE(report[0].valid) << output;
        EXPECT_TRUE(report[0].wholeFile) << output;
        EXPECT_EQ(report[0].signerName, OpensslSigner::utf8(name)) << output;
        std::vector<SignedPart> parts = signedParts(readBytesFrom(path));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(opensslVerifies(parts[0], certificatePem(cert)));
    }
};

TEST_F(CryptoSigning, SelfSignedCertificatesSignForPdfsigAndOpenssl) {
    struct Case {
        int bits;
        Signature::Digest digest;
    } cases[] = {{1024, Signature::SHA1},   {2048, Signature::SHA1}, {2048, Signature::SHA256},
                 {3072, Signature::SHA256}, {4096, Signature::SHA1}, {4096, Signature::SHA256}};
    // Each pass makes a certificate under a new name, signs by that name alone and has the result
    // verified, so a wrong match in the store shows up as a wrong signer.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.digest == Signature::SHA1 ? " SHA-1" : " SHA-256"));
        CertificateFields f;
        std::u16string name = uniqueName(u"Jane Doe");
        f.name = w(name.c_str());
        f.organisation = w(u"Quiremill Tests");
        f.country = w(u"AU");
        SelfSigned made;
        try {
            made.create(f, c.bits);
        } catch (const Ex& e) {
            FAIL() << e.message();
        }
        // The length is read back from the public key in the certificate, which proves that the
        // requested size reached the key and was not just accepted as a parameter.
        DWORD bits = CertGetPublicKeyLength(X509_ASN_ENCODING, &made.certificate()->pCertInfo->SubjectPublicKeyInfo);
        EXPECT_EQ(bits, DWORD(c.bits));
        digestInUse = c.digest;
        // From the second pass on, a signer from the pass before may still be held, with its own
        // certificate and digest. Forgetting it makes the next signature call the factory, which
        // reads the digest set just above.
        DigSig::forgetSigner();
        SignatureParams p;
        p.certName = name;
        p.reason = u"Approved";
        p.show = 1;
        std::string error;
        std::string path = signDocument(p, &error);
        ASSERT_FALSE(path.empty()) << error;
        expectVerified(path, made.certificate(), name);
    }
}

// What openssl reads in a certificate.
std::string certificateText(PCCERT_CONTEXT cert) {
    // The file name is fixed and each call overwrites it, which works because openssl has finished
    // reading before the function returns. The RFC2253 name option prints no spaces around the
    // equals sign, and the search for "OU=Sales Dept" depends on that.
    std::string der = scratchDir() + "/read.der";
    writeBytesTo(der, std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded));
    ToolRun r = runTool("openssl x509 -inform DER -in '" + der + "' -noout -text -nameopt RFC2253 -dates");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// Checks the subject text first, then the encoded certificate twice: through the CryptoAPI
// structure for counts, flags and times, and through openssl's text for the meaning of the
// extensions.
TEST_F(CryptoSigning, CreatedCertificateHasItsSubjectSerialValidityAndExtensions) {
    CertificateFields f;
    std::u16string name = uniqueName(u"Jane Doe");
    f.name = w(name.c_str());
    f.unit = w(u"Sales Dept");
    f.organisation = w(u"Talvora Tests");
    f.locality = w(u"Hobart");
    f.state = w(u"Tasmania");
    f.country = w(u"AU");
    f.email = w(u"jane@example.com");
    EXPECT_EQ(u(certificateSubject(f)), u"CN=" + name +
                                            u", OU=Sales Dept, O=Talvora Tests, L=Hobart, S=Tasmania, C=AU, "
                                            u"E=jane@example.com");
    // Empty fields drop out together with their separator: a name alone gives no trailing comma,
    // and name plus country gives "CN=Jane Doe, C=AU" with nothing for the five fields between or
    // after them.
    CertificateFields only;
    only.name = w(u"Jane Doe");
    EXPECT_EQ(u(certificateSubject(only)), u"CN=Jane Doe");
    only.country = w(u"AU");
    EXPECT_EQ(u(certificateSubject(only)), u"CN=Jane Doe, C=AU");

    SelfSigned made;
    ASSERT_NO_THROW(made.create(f));
    PCCERT_CONTEXT cert = made.certificate();
    ASSERT_TRUE(cert);
    EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo), 2048u)
        << "2048 bits unless the settings say otherwise";
    // Positive, at most 20 octets (the last byte is the most significant).
    const CRYPT_INTEGER_BLOB& serial = cert->pCertInfo->SerialNumber;
    EXPECT_LE(serial.cbData, 20u);
    // DER integers are signed, so a top byte of 0x80 or more would read as a negative serial; 0x7F
    // is the largest that passes.
    EXPECT_EQ(serial.pbData[serial.cbData - 1] & 0x80, 0);
    // Of these four extensions the text checks below identify three: key usage, basic constraints
    // and the subject key identifier. The fourth is covered by the count and the non-critical
    // check alone.
    EXPECT_EQ(cert->pCertInfo->cExtension, 4u);
    for (DWORD i = 0; i < cert->pCertInfo->cExtension; ++i) EXPECT_FALSE(cert->pCertInfo->rgExtension[i].fCritical);
    std::string text = certificateText(cert);
    EXPECT_NE(text.find("Digital Signature, Key Encipherment, Data Encipherment, Key Agreement"), std::string::npos)
        << text;
    EXPECT_NE(text.find("CA:TRUE, pathlen:1"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos) << text;
    EXPECT_NE(text.find("sha1WithRSAEncryption"), std::string::npos) << text;
    EXPECT_NE(text.find("OU=Sales Dept"), std::string::npos) << text;
    // Two years from now at the same time of day.
    FILETIME from = cert->pCertInfo->NotBefore, to = cert->pCertInfo->NotAfter;
    SYSTEMTIME a, b;
    FileTimeToSystemTime(&from, &a);
    FileTimeToSystemTime(&to, &b);
    // The day is not compared. By the rule tested in SelfSignedValidity, 29 February 2024 ends on
    // 28 February 2026, where the month still agrees but the day does not.
    EXPECT_EQ(b.wYear, a.wYear + 2);
    EXPECT_EQ(b.wMonth, a.wMonth);
    EXPECT_EQ(b.wHour, a.wHour);
    EXPECT_EQ(b.wMinute, a.wMinute);

    // A second one at once gets a container of its own.
    SelfSigned other;
    // Made while the first still exists, so container names must differ even for certificates
    // created moments apart; a shared container would let one key replace the other.
    ASSERT_NO_THROW(other.create(only));
    EXPECT_NE(made.containerName(), other.containerName());
    EXPECT_EQ(made.containerName().compare(0, 4, "tvr-"), 0) << made.containerName();
}

// Pure date arithmetic, so it runs without the fixture. The cases that matter are the leap days:
// 29 February 2024 falls back to the 28th because 2026 has no 29th, while 28 February 2026 stays
// the 28th although 2028 has one.
TEST(SelfSignedValidity, EndsTwoYearsOnAtTheSameTime) {
    struct Case {
        WORD year, month, day, endYear, endMonth, endDay;
    } cases[] = {{2024, 3, 15, 2026, 3, 15}, {2025, 12, 10, 2027, 12, 10}, {2024, 2, 29, 2026, 2, 28},
                 {2026, 2, 28, 2028, 2, 28}, {2025, 1, 31, 2027, 1, 31}};
    for (const Case& c : cases) {
        SYSTEMTIME from = {};
        from.wYear = c.year;
        from.wMonth = c.month;
        from.wDay = c.day;
        from.wHour = 13;
        from.wMinute = 45;
        from.wSecond = 7;
        SYSTEMTIME to = SelfSigned::twoYearsLater(from);
        EXPECT_EQ(to.wYear, c.endYear);
        EXPECT_EQ(to.wMonth, c.endMonth);
        EXPECT_EQ(to.wDay, c.endDay);
        EXPECT_EQ(to.wHour, 13);
        EXPECT_EQ(to.wMinute, 45);
        EXPECT_EQ(to.wSecond, 7);
    }
}

// Runs a call that should throw and returns the text of its Ex. A call that succeeds yields "no
// error", so a comparison with the expected message fails readably. Exceptions of other types pass
// through.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Ex& e) {
        return e.text();
    }
    return "no error";
}

// Covers the lookup rules on two names where one contains the other, then the errors for a reused,
// an unmatched and an unselected signer.
TEST_F(CryptoSigning, SubjectMatchesExactlyBeforeInPartAndIssuerSerialFindsTheSame) {
    // With a base of "Ann Smith 51234-3", the store gets "Ann Smith 51234-3 Jones" first and the
    // bare base second. A search that took the first partial match would return the longer one, so
    // the order of the two create calls is what gives the test its force.
    std::u16string base = uniqueName(u"Ann Smith");
    CertificateFields longer, exact;
    longer.name = w((base + u" Jones").c_str());
    exact.name = w(base.c_str());
    SelfSigned a, b;
    ASSERT_NO_THROW(a.create(longer, 1024));  // first in the store
    ASSERT_NO_THROW(b.create(exact, 1024));
    {
        Signature s;
        s.selectBySubject(base);
        EXPECT_EQ(s.getName(), base) << "the exact name wins over the earlier partial match";
        EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, s.certificate()->pCertInfo, b.certificate()->pCertInfo));
        // One object holds one selection for life: even repeating the same subject is refused.
        EXPECT_EQ(errorOf([&] { s.selectBySubject(base); }), "Signature object cannot be re used.  Delete it first");
    }
    {
        Signature s;
        // Dropping four characters removes "Ann ", leaving text such as "Smith 51234-3 Jon". It
        // matches neither name in full and occurs only inside the longer one, so this reaches the
        // partial match.
        s.selectBySubject(base.substr(4) + u" Jon");
        EXPECT_EQ(s.getName(), base + u" Jones");
        EXPECT_EQ(s.getDistinguishedName(), u"CN=" + base + u" Jones");
    }
    {
        // Issuer as text, serial as hex most significant first.
        CERT_INFO* info = b.certificate()->pCertInfo;
        std::u16string serial;
        // CryptoAPI keeps the serial with its least significant byte first, so the loop walks from
        // the end: bytes 1B 0A become "0A1B". The index is unsigned; testing it before the
        // decrement ends the loop after byte 0.
        for (DWORD i = info->SerialNumber.cbData; i-- > 0;) {
            char two[4];
            std::snprintf(two, sizeof two, "%02X", info->SerialNumber.pbData[i]);
            serial += std::u16string(two, two + 2);
        }
        Signature s;
        s.selectByIssuerSerial(u"CN=" + base, serial);
        EXPECT_EQ(s.getName(), base);
        EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, s.certificate()->pCertInfo, info));
        // The issuer is right and only the serial is wrong, which shows that the issuer alone does
        // not select a certificate.
        Signature wrong;
        EXPECT_NE(errorOf([&] { wrong.selectByIssuerSerial(u"CN=" + base, u"0A1B"); }).find("CertFindCertificateInStore"),
                  std::string::npos);
    }
    Signature missing;
    // The first 29 characters are the name of the failing call and its separator; what follows is
    // left out of the comparison.
    EXPECT_EQ(errorOf([&] { missing.selectBySubject(uniqueName(u"Nobody")); }).substr(0, 29),
              "CertFindCertificateInStore : ");
    // A failed search leaves the object unselected, so asking for the name gives the same
    // complaint as if no search had been made.
    EXPECT_NE(errorOf([&] { missing.getName(); }).find("Must select certificate"), std::string::npos);
    Signature unselected;
    const unsigned char byte = 0;
    EXPECT_EQ(errorOf([&] { unselected.sign(&byte, 1, &byte, 1); }), "Error, signer certificate not selected yet");
}

// Follows a key from export to reuse: sign with the certificate's own key, export it as hex, then
// sign again with a fresh signer that gets the key from the hex.
TEST_F(CryptoSigning, CachedKeyBlobSignsInItsOwnContainer) {
    CertificateFields f;
    std::u16string name = uniqueName(u"Key Cache");
    f.name = w(name.c_str());
    SelfSigned made;
    ASSERT_NO_THROW(made.create(f, 2048));

    // The settings page's road: the first signature's key exported...
    SignatureParams p;
    p.certName = name;
    ASSERT_FALSE(signDocument(p).empty());
    std::string hex;
    std::u16string identity;
    bool exported = false;
    // The export takes the key of the signer that DigSig still holds from the signature above, so
    // it has to come before forgetSigner.
    ASSERT_NO_THROW(exported = DigSig::exportKeyBlob(&hex, &identity));
    ASSERT_TRUE(exported);
    EXPECT_EQ(identity, name);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);

    // ... and given back to a new signer in place of the certificate's key.
    DigSig::forgetSigner();
    SignatureParams cached;
    // The blob replaces only the private key. The certificate still comes from the store by name,
    // and verification against it proves that the two belong together.
    cached.certName = name;
    cached.keyBlob = hex;
    std::string error;
    std::string path = signDocument(cached, &error);
    ASSERT_FALSE(path.empty()) << error;
    expectVerified(path, made.certificate(), name);
    EXPECT_NE(errorOf([&] { DigSig::exportKeyBlob(&hex, &identity); }).find("CryptExportKey"), std::string::npos)
        << "an imported key is not exportable";

    // Once a provider is held, both ways of getting a key are refused. The bytes 1, 2, 3 are no
    // key blob, yet the error is about the provider, so that check comes before the blob is used.
    Signature twice;
    twice.selectBySubject(name);
    twice.aquireCertificatePrivateKey();
    EXPECT_EQ(errorOf([&] { twice.aquireCertificatePrivateKey(); }),
              "Crypt provider already acquired - aquireCertificatePrivateKey()");
    EXPECT_EQ(errorOf([&] { twice.provideKeys({1, 2, 3}); }), "Crypt provider already acquired - provideKeys()");
    EXPECT_EQ(twice.keyBits(), 2048);
    twice.buildChain();
    ASSERT_EQ(twice.chainCertificates().size(), 1u);
    const unsigned char data[] = "signed";
    // The two ranges are "sig" and "ned", joined into one message as a PDF signature joins the
    // parts around its own contents. The string's closing null is not signed.
    ASSERT_NO_THROW(twice.sign(data, 3, data + 3, 3)) << "the first provider is untouched";
    EXPECT_FALSE(twice.signature().empty());
}

// --- the dialog -----------------------------------------------------------------------

struct DialogDriver {
    // Manual-reset, so the signal stays set and it does not matter whether the dialog or the
    // waiting thread gets there first.
    HANDLE shown = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND dialog = nullptr;
    // Taken at construction, so build the driver on the thread that will show the dialog; the
    // script uses it to ask for that thread's focus.
    DWORD dialogThread = GetCurrentThreadId();
    std::function<void(DialogDriver&)> script;
    std::string seen;
    ~DialogDriver() { CloseHandle(shown); }
};
// The hook receives only a window handle, so it finds the current driver through this pointer. One
// dialog can be driven at a time.
DialogDriver* driving = nullptr;

// The handle is stored before the event is set, because the driving thread reads it as soon as its
// wait ends.
void onShown(HWND dialog) {
    driving->dialog = dialog;
    SetEvent(driving->shown);
}

// Runs on the second thread. The script's SendMessage calls block until the dialog's thread has
// handled them, so each step sees the full effect of the one before.
DWORD WINAPI driveDialog(void* context) {
    DialogDriver* d = static_cast<DialogDriver*>(context);
    if (WaitForSingleObject(d->shown, 20000) != WAIT_OBJECT_0) {
        d->seen = "the dialog did not come up within 20 s";
        return 1;
    }
    d->script(*d);
    return 0;
}

// Shows the dialog while `script` drives it from another thread.
bool runDialog(NewCertDlg& dlg, DialogDriver& driver) {
    // The pointer and the hook must be in place before the dialog opens. show() then occupies this
    // thread until the script ends the dialog, and joining the other thread comes before `seen` is
    // read or the driver leaves scope.
    driving = &driver;
    NewCertDlg::shownHook = onShown;
    HANDLE thread = CreateThread(nullptr, 0, driveDialog, &driver, 0, nullptr);
    bool ok = dlg.show(nullptr);
    WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    NewCertDlg::shownHook = nullptr;
    driving = nullptr;
    return ok;
}

void setField(HWND dialog, int id, const char16_t* text) {
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

TEST_F(CryptoSigning, NewCertificateDialogNeedsANameAndMakesTheCertificateThatSigns) {
    std::u16string name = uniqueName(u"Пётр Ильич");
    NewCertDlg dlg;
    DialogDriver driver;
    // Presses OK first with only the country filled in, which must leave the dialog open with the
    // focus on the name, then adds the name and presses OK again. The country set before the
    // refusal must still be in the result.
    driver.script = [&](DialogDriver& d) {
        WCHAR caption[64] = {};
        GetWindowTextW(d.dialog, caption, 64);
        if (u(caption) != u"Create Self Signed Certificate ") d.seen += "caption " + narrow(u(caption)) + "; ";
        setField(d.dialog, IDC_NEWCERT_COUNTRY, u"AU");
        SendMessageW(d.dialog, WM_COMMAND, IDOK, 0);
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        // GetFocus reports only the calling thread's focus, and this runs on the driving thread,
        // so the dialog thread's state is queried instead.
        GetGUIThreadInfo(d.dialogThread, &info);
        if (!IsWindow(d.dialog)) d.seen += "closed without a name; ";
        if (info.hwndFocus != GetDlgItem(d.dialog, IDC_NEWCERT_NAME)) d.seen += "focus not on the name; ";
        setField(d.dialog, IDC_NEWCERT_NAME, name.c_str());
        setField(d.dialog, IDC_NEWCERT_ORGANISATION, u"Talvora Tests");
        SendMessageW(d.dialog, WM_COMMAND, IDOK, 0);
    };
    ASSERT_TRUE(runDialog(dlg, driver)) << driver.seen;
    EXPECT_EQ(driver.seen, "");
    EXPECT_EQ(u(dlg.fields.name), name);
    EXPECT_EQ(u(dlg.fields.country), u"AU");
    EXPECT_EQ(u(certificateSubject(dlg.fields)), u"CN=" + name + u", O=Talvora Tests, C=AU");

    SelfSigned made;
    ASSERT_NO_THROW(made.create(dlg.fields));
    SignatureParams p;
    p.certName = name;
    p.show = 1;
    p.position = u"bottomright";
    // WinAnsiEncoding has no Cyrillic letters, so the visible name needs an outside font. The
    // source is removed again before the assertion below, which would otherwise leave it installed
    // for later tests when it fails.
    qm::pdf::setSignatureFontSource(systemSignatureFont);
    std::string error;
    std::string path = signDocument(p, &error);
    qm::pdf::setSignatureFontSource(nullptr);
    ASSERT_FALSE(path.empty()) << error;
    expectVerified(path, made.certificate(), name);
    // The Cyrillic name in the box, in the system's Arial.
    ToolRun text = runTool("pdftotext -layout '" + path + "' -");
    EXPECT_NE(text.output.find("Пётр"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Ильич"), std::string::npos) << text.output;

    // The page's button: the dialog, the certificate, and certName the new
    // name; issuer and serial keep what they held.
    std::u16string second = uniqueName(u"Button Made");
    CertificateChoice choice{u"old name", u"0A1B", u"CN=old"};
    DialogDriver button;
    button.script = [&](DialogDriver& d) {
        setField(d.dialog, IDC_NEWCERT_NAME, second.c_str());
        SendMessageW(d.dialog, WM_COMMAND, IDOK, 0);
    };
    // The same steps as runDialog, spelled out because createSigningCertificate opens a dialog of
    // its own. An Ex is caught so that the thread is joined in any case: it works on `button`,
    // which lives on this stack.
    driving = &button;
    NewCertDlg::shownHook = onShown;
    HANDLE thread = CreateThread(nullptr, 0, driveDialog, &button, 0, nullptr);
    bool created = false;
    std::string failure;
    try {
        created = createSigningCertificate(nullptr, &choice, 1024);
    } catch (const Ex& e) {
        failure = e.message();
    }
    WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    NewCertDlg::shownHook = nullptr;
    ASSERT_TRUE(created) << button.seen << failure;
    EXPECT_EQ(choice.certName, second);
    EXPECT_EQ(choice.certSerial, u"0A1B");
    EXPECT_EQ(choice.certIssuer, u"CN=old");
    Signature found;
    found.selectBySubject(second);
    found.aquireCertificatePrivateKey();
    // The default is 2048 bits, so 1024 shows that the size passed by the caller reached the key.
    EXPECT_EQ(found.keyBits(), 1024);

    NewCertDlg cancelled;
    DialogDriver cancel;
    cancel.script = [&](DialogDriver& d) {
        setField(d.dialog, IDC_NEWCERT_NAME, u"Not Made");
        SendMessageW(d.dialog, WM_COMMAND, IDCANCEL, 0);
    };
    // The name was typed before Cancel, so the empty field shows that the dialog hands over its
    // input only on OK.
    EXPECT_FALSE(runDialog(cancelled, cancel)) << cancel.seen;
    EXPECT_TRUE(cancelled.fields.name.empty());
}

// The system's selection window, caught as it comes up on this thread.
HANDLE selectionShown = nullptr;
HWND selectionWindow = nullptr;
HHOOK cbtHook = nullptr;
// The first window activated on the hooked thread is taken as the selection window, and later
// activations are ignored until runSelection clears the handle. Passing the call on lets the
// activation go ahead.
LRESULT CALLBACK watchActivation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && !selectionWindow) {
        selectionWindow = reinterpret_cast<HWND>(wParam);
        SetEvent(selectionShown);
    }
    return CallNextHookEx(cbtHook, code, wParam, lParam);
}

struct SelectionDriver {
    std::u16string pick;  // empty: cancel
    std::string seen;
};

// Picks a certificate by its displayed name, or cancels when none is given. Once the window is up,
// each failure also sends Cancel; otherwise choose() would keep waiting and the test would hang
// instead of reporting `seen`.
DWORD WINAPI driveSelection(void* context) {
    SelectionDriver* d = static_cast<SelectionDriver*>(context);
    if (WaitForSingleObject(selectionShown, 20000) != WAIT_OBJECT_0) {
        d->seen = "the selection window did not come up within 20 s";
        return 1;
    }
    HWND window = selectionWindow;
    if (d->pick.empty()) {
        SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    HWND list = FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr);
    if (!list) {
        d->seen = "no certificate list in the window";
        SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
        return 1;
    }
    LVFINDINFOW find = {};
    find.flags = LVFI_STRING;
    find.psz = reinterpret_cast<const WCHAR*>(d->pick.c_str());
    // Starting at -1 searches from the top, and LVFI_STRING without the partial flag wants the
    // whole text. The message carries a pointer, which works because both threads share one
    // process.
    int item = int(SendMessageW(list, LVM_FINDITEMW, WPARAM(-1), reinterpret_cast<LPARAM>(&find)));
    if (item < 0) {
        d->seen = "the certificate is not listed (" + std::to_string(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) +
                  " items)";
        SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
        return 1;
    }
    LVITEMW state = {};
    // The mask names the bits to change; without it the list would ignore the new state and OK
    // would find nothing selected.
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, WPARAM(item), reinterpret_cast<LPARAM>(&state));
    SendMessageW(window, WM_COMMAND, IDOK, 0);
    return 0;
}

// The hook is tied to this thread because choose() brings up the window here. Event, cleared
// handle and hook come before the thread starts, and the event is closed only after the thread
// that waits on it has been joined.
bool runSelection(const std::function<bool()>& choose, SelectionDriver& driver) {
    selectionShown = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    selectionWindow = nullptr;
    cbtHook = SetWindowsHookExW(WH_CBT, watchActivation, nullptr, GetCurrentThreadId());
    HANDLE thread = CreateThread(nullptr, 0, driveSelection, &driver, 0, nullptr);
    bool chosen = choose();
    WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    UnhookWindowsHookEx(cbtHook);
    CloseHandle(selectionShown);
    return chosen;
}

TEST_F(CryptoSigning, CertificateChosenInTheSystemWindowSignsByIssuerAndSerial) {
    std::u16string name = uniqueName(u"Chosen Signer");
    CertificateFields f;
    f.name = w(name.c_str());
    f.organisation = w(u"Talvora Tests");
    SelfSigned made;
    ASSERT_NO_THROW(made.create(f, 2048));

    SelectCert select;
    select.name = u"earlier";
    SelectionDriver cancel;
    // With no name to pick the driver cancels, and the "earlier" put in beforehand shows whether a
    // cancelled choice overwrites fields.
    EXPECT_FALSE(runSelection([&] { return select.choose(nullptr, nullptr); }, cancel)) << cancel.seen;
    EXPECT_EQ(cancel.seen, "");
    EXPECT_EQ(select.name, u"earlier") << "a cancelled choice changes nothing";
    EXPECT_TRUE(select.serial.empty() && select.issuer.empty());

    SelectionDriver pick;
    pick.pick = name;
    ASSERT_TRUE(runSelection([&] { return select.choose(nullptr, nullptr); }, pick)) << pick.seen;
    EXPECT_EQ(select.name, name);
    // The reverse of the encoded order, as the store's own display gives it.
    EXPECT_EQ(select.issuer, u"O=Talvora Tests, CN=" + name);
    EXPECT_EQ(select.subject, select.issuer);
    // Forty hex digits are 20 bytes, the longest serial the certificate test allows.
    EXPECT_EQ(select.serial.size(), 40u);

    // The page's button sets all three; a signer made from issuer and
    // serial (the name left empty) finds the same certificate.
    CertificateChoice choice;
    SelectionDriver button;
    button.pick = name;
    ASSERT_TRUE(runSelection([&] { return selectSigningCertificate(nullptr, &choice); }, button)) << button.seen;
    EXPECT_EQ(choice.certName, name);
    EXPECT_EQ(choice.certSerial, select.serial);
    EXPECT_EQ(choice.certIssuer, select.issuer);
    SignatureParams p;
    // The issuer goes in as displayed, with O before CN, so the lookup has to accept that order
    // and not just the single CN used in the subject test.
    p.certIssuer = choice.certIssuer;
    p.certSerial = choice.certSerial;
    std::string error;
    std::string path = signDocument(p, &error);
    ASSERT_FALSE(path.empty()) << error;
    expectVerified(path, made.certificate(), name);
}

}  // namespace

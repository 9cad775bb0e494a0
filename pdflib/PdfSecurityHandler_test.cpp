/*
 * Checks the security handler from three sides: against files qpdf encrypted, against its own
 * output in round trips, and with qpdf as the reader of files enciphered here. QpdfFile pulls the
 * encryption entries out of a fixture with regular expressions and builds a handler from them, and
 * decipher runs that handler over a copy of some bytes. The order matters throughout: a password
 * check or setup derives the file key first, then objectNumber is set to the object that holds the
 * string or stream, and then the bytes are run through RC4. Later tests send the same fixtures
 * through TokParser and StreamDict, and take string tokens there and back.
 */
#include "PdfSecurityHandler.h"

#include "Format.h"
#include "Md5.h"
#include "Rc4.h"
#include "testing/OutsideTools.h"
#include "testing/RecordingSink.h"

#include "testing/TestBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cctype>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// Without QM_SOURCE_DIR the fixtures are looked up relative to the current directory, so the tests
// must then be started from the source root.
std::string testFile(const char* name) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    return std::string(root ? root : ".") + "/pdflib/testdata/" + name;
}

// Two digits make a byte and an odd last digit is ignored, so "4a6" gives the single byte 0x4a.
// The callers pass groups matched by [0-9a-f]+, which keeps std::stoi from throwing on other
// characters.
std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// What the tests need of one qpdf-written (QDF form) encrypted file: the
// encryption entries, the file ID, and the raw bytes of a string and a stream.
struct QpdfFile {
    std::string text;
    std::vector<unsigned char> o, u, id;
    // The length is in bits. 40 stays in force when the encryption dictionary has no /Length, as
    // the pattern below allows.
    int p = 0, r = 0, length = 40;

    explicit QpdfFile(const char* name) {
        long size = 0;
        char* data = loadFile(testFile(name).c_str(), &size);
        if (!data) throw std::runtime_error(std::string("missing fixture ") + name);
        // The size is passed because enciphered stream data can hold NUL bytes, at which a plain C
        // string copy would stop.
        text.assign(data, size);
        delete[] data;
        std::smatch m;
        // The pattern relies on the entries standing in this order, one space apart, with
        // lower-case hex strings. A fixture written in another layout would end in the exception
        // below, not in wrong values.
        std::regex enc("/Filter /Standard (?:/Length (\\d+) )?/O <([0-9a-f]+)> /P (-?\\d+) /R (\\d) /U <([0-9a-f]+)>");
        if (!std::regex_search(text, m, enc)) throw std::runtime_error("no /Encrypt");
        if (m[1].matched) length = std::stoi(m[1]);
        o = unhex(m[2]);
        p = std::stoi(m[3]);
        r = std::stoi(m[4]);
        u = unhex(m[5]);
        // Takes the first element of the /ID array, the one that goes into the key computation.
        std::regex idRe("/ID \\[<([0-9a-f]+)>");
        if (!std::regex_search(text, m, idRe)) throw std::runtime_error("no /ID");
        id = unhex(m[1]);
    }

    PdfSecurityHandler handler() const {
        // Turns bits into the bytes the constructor expects: 40 becomes 5 and 128 becomes 16. The
        // handler has no file key until a password check succeeds.
        return PdfSecurityHandler(u.data(), o.data(), id.data(), p, length / 8, r);
    }

    // Returns the first match in the whole file, still enciphered. A missing entry gives an empty
    // vector, which then fails the comparison with the expected text.
    std::vector<unsigned char> hexEntry(const char* key) const {
        std::smatch m;
        std::regex re(std::string(key) + " <([0-9a-f]+)>");
        return std::regex_search(text, m, re) ? unhex(m[1]) : std::vector<unsigned char>();
    }

    // Stream data of object `number`, whose length is in object `lengthObject`.
    std::vector<unsigned char> stream(int number, int lengthObject) const {
        // The leading newline anchors the number at the start of a line, so that looking for
        // object 5 does not stop at "15 0 obj".
        size_t start = text.find("\n" + std::to_string(number) + " 0 obj\n");
        size_t lenAt = text.find("\n" + std::to_string(lengthObject) + " 0 obj\n");
        // lenAt is the newline before the object header, so the search from lenAt + 1 finds the
        // end of the header line. The number on the next line is the length.
        int len = std::atoi(text.c_str() + text.find('\n', lenAt + 1) + 1);
        size_t data = text.find("stream\n", start) + 7;
        // The data is cut by its stated length and not by a search for "endstream", since
        // enciphered bytes may hold any sequence.
        return std::vector<unsigned char>(text.begin() + data, text.begin() + data + len);
    }
};

// The vector is taken by value because cryptString works in place; the caller's bytes stay
// enciphered. RC4 is its own inverse, so the same call enciphers and deciphers.
std::string decipher(const PdfSecurityHandler& h, std::vector<unsigned char> bytes) {
    h.cryptString(bytes.data(), bytes.size());
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(PdfSecurityHandler, OpensQpdfFilesAndDeciphersStringsAndStreams) {
    struct Case { const char* file; const char16_t* user; int keyLength; int revision; };
    const Case cases[] = {
        {"enc-r2-user.pdf", u"user", 5, 2},
        {"enc-r2.pdf", u"", 5, 2},
        {"enc-r3-user.pdf", u"user", 16, 3},
        {"enc-r3.pdf", u"", 16, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QpdfFile f(c.file);
        EXPECT_EQ(f.r, c.revision);
        // Each file is opened twice with a fresh handler, by the user password and then by the
        // owner password, so that neither round can lean on a key left by the other.
        for (int owner = 0; owner < 2; ++owner) {
            PdfSecurityHandler h = f.handler();
            EXPECT_EQ(h.keyLength, c.keyLength);
            // Skipped for files whose user password is empty, because there the empty password is
            // the right one.
            if (*c.user) EXPECT_FALSE(h.checkUserPassword(u"")) << "needs a password";
            EXPECT_FALSE(h.checkUserPassword(u"wrong"));
            EXPECT_FALSE(h.checkOwnerPassword(u"wrong"));
            ASSERT_TRUE(owner ? h.checkOwnerPassword(u"owner") : h.checkUserPassword(c.user));
            // Holds in the owner round too: the owner password unlocks /O, which contains the user
            // password.
            EXPECT_EQ(h.getUserPassword(), std::u16string(c.user));
            // The RC4 key depends on the object number, so it must be that of the object holding
            // the string: 2 for the information dictionary, 5 for the content stream below.
            h.objectNumber = 2;
            EXPECT_EQ(decipher(h, f.hexEntry("/Title")), "Secret title text");
            EXPECT_EQ(decipher(h, f.hexEntry("/Author")), "Mill author");
            h.objectNumber = 5;
            EXPECT_EQ(decipher(h, f.stream(5, 6)), "BT /F1 12 Tf 10 50 Td (Hello, Quire) Tj ET\n");
        }
    }
}

TEST(PdfSecurityHandler, OwnerAndUserKeysEqualQpdfsForTheSameId) {
    struct Case { const char* file; const char16_t* user; int keyLength; };
    const Case cases[] = {
        {"enc-r2-user.pdf", u"user", 5},
        {"enc-r2.pdf", u"", 5},
        {"enc-r3-user.pdf", u"user", 16},
        {"enc-r3.pdf", u"", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QpdfFile f(c.file);
        PdfSecurityHandler h;
        // /O and /U follow entirely from the passwords, permissions, key length and file ID. With
        // the fixture's own /P and ID the results must therefore match byte for byte; a fresh ID
        // would change /U.
        h.setup(c.user, u"owner", f.p, c.keyLength, f.id.data());
        EXPECT_EQ(std::vector<unsigned char>(h.ownerKey, h.ownerKey + 32), f.o);
        // Revision 3 defines only the first 16 bytes of /U; the rest is free padding.
        size_t defined = c.keyLength == 16 ? 16 : 32;
        EXPECT_EQ(std::vector<unsigned char>(h.userKey, h.userKey + defined),
                  std::vector<unsigned char>(f.u.begin(), f.u.begin() + defined));
    }
}

TEST(PdfSecurityHandler, WrongPasswordRestoresTheHandler) {
    QpdfFile f("enc-r3-user.pdf");
    PdfSecurityHandler h = f.handler();
    ASSERT_TRUE(h.checkUserPassword(u"user"));
    // The copy is taken after a successful check, so the key and padded passwords being compared
    // are real values and not the zeros of a new handler.
    PdfSecurityHandler before = h;
    EXPECT_FALSE(h.checkUserPassword(u"usr"));
    EXPECT_FALSE(h.checkOwnerPassword(u"ownr"));
    EXPECT_EQ(std::memcmp(h.fileKey, before.fileKey, 32), 0);
    EXPECT_EQ(std::memcmp(h.paddedUserPassword, before.paddedUserPassword, 32), 0);
    EXPECT_EQ(std::memcmp(h.paddedOwnerPassword, before.paddedOwnerPassword, 32), 0);
    // Deciphering once more shows that the restored state still works, beyond the three arrays
    // compared above.
    h.objectNumber = 2;
    EXPECT_EQ(decipher(h, f.hexEntry("/Title")), "Secret title text");
}

TEST(PdfSecurityHandler, RevisionChoosesTheAlgorithm) {
    // A 40-bit key with revision 3 takes the revision 3 steps, a 16-byte key
    // with revision 2 the revision 2 steps: the round trip works for each and
    // the keys differ from those of the other revision.
    const unsigned char id[16] = {1, 2, 3};
    for (int keyLength : {5, 16}) {
        std::vector<unsigned char> o[2], u[2];
        for (int revision : {2, 3}) {
            PdfSecurityHandler w;
            w.keyLength = keyLength;
            w.revision = revision;
            w.permissions = -44;
            std::memcpy(w.fileId, id, 16);
            // The owner key has to come first: /O is part of what is hashed into the file key, and
            // the user key is made with that file key.
            w.computeOwnerKey("pw", "own");
            w.computeUserKey("pw");
            // Revisions 2 and 3 go to slots 0 and 1, so that the two results for one key length
            // can be compared after the inner loop.
            o[revision - 2].assign(w.ownerKey, w.ownerKey + 32);
            u[revision - 2].assign(w.userKey, w.userKey + 32);
            PdfSecurityHandler r(w.userKey, w.ownerKey, id, -44, keyLength, revision);
            EXPECT_TRUE(r.authenticateUser((const unsigned char*)"pw", 2)) << keyLength << "/" << revision;
            EXPECT_TRUE(r.authenticateOwner((const unsigned char*)"own", 3)) << keyLength << "/" << revision;
            // The last check was by owner password, so equality also shows that "pw" was regained
            // from /O. Bytes past keyLength are not part of the key and are not compared.
            EXPECT_EQ(std::memcmp(r.fileKey, w.fileKey, keyLength), 0);
        }
        EXPECT_NE(o[0], o[1]);
        EXPECT_NE(u[0], u[1]);
    }
}

TEST(PdfSecurityHandler, ObjectKeyUsesNumberAndGeneration) {
    PdfSecurityHandler h;
    h.setup(u"", u"x", -4, 5);
    // Three different bytes make the byte order visible: 0x123456 enters the hash as 56 34 12, low
    // byte first, followed by two bytes of generation.
    h.objectNumber = 0x123456;
    h.generation = 0;
    unsigned char k0[16], k1[16], expected[16];
    // The object key is 5 bytes longer than the file key, here 5 + 5 = 10.
    ASSERT_EQ(h.objectKey(k0), 10u);
    unsigned char material[10];
    std::memcpy(material, h.fileKey, 5);
    const unsigned char tail[5] = {0x56, 0x34, 0x12, 0, 0};
    std::memcpy(material + 5, tail, 5);
    // MD5 gives 16 bytes, of which the first 10 form the key; hence the comparison over 10.
    md5Digest(material, 10, expected);
    EXPECT_EQ(std::memcmp(k0, expected, 10), 0);
    h.generation = 1;
    h.objectKey(k1);
    EXPECT_NE(std::memcmp(k0, k1, 10), 0);

    h.setup(u"", u"x", -4, 16);
    // 16 + 5 would be 21, but the length is capped at the 16 bytes of an MD5 digest.
    EXPECT_EQ(h.objectKey(k0), 16u);
}

TEST(PdfSecurityHandler, LongPasswordsAreCutTo32Bytes) {
    const unsigned char id[16] = {9};
    std::u16string a(40, u'a'), b = a;
    // Index 35 lies past the 32 bytes that count, so both passwords must open the document.
    b[35] = u'b';
    PdfSecurityHandler w;
    w.setup(a.c_str(), u"o", -4, 16, id);
    PdfSecurityHandler r(w.userKey, w.ownerKey, id, -4, 16, 3);
    EXPECT_TRUE(r.checkUserPassword(b.c_str()));
    EXPECT_EQ(r.getUserPassword(), a.substr(0, 32));
}

TEST(PdfSecurityHandler, UserPasswordEndingInThePadsFirstByte) {
    const unsigned char id[16] = {7};
    struct Case { std::u16string password, expected; };
    // p31 has 31 characters and p32 has 32, and both end in "(", which is also the first byte of
    // the standard padding. p32 fills the field and looks exactly like 31 letters x followed by
    // one padding byte, so it comes back without its last character. p31 is followed by one
    // padding byte of its own and comes back whole.
    std::u16string p31 = std::u16string(30, u'x') + u"(";
    std::u16string p32 = std::u16string(31, u'x') + u"(";
    const Case cases[] = {{p32, p32.substr(0, 31)}, {p31, p31}, {u"", u""}, {u"abc", u"abc"}};
    for (const Case& c : cases) {
        PdfSecurityHandler w;
        w.setup(c.password.c_str(), u"owner", -4, 5, id);
        PdfSecurityHandler r(w.userKey, w.ownerKey, id, -4, 5, 2);
        // Opening by the owner password makes the handler work out the user password from /O,
        // where the padding has to be told from the text.
        ASSERT_TRUE(r.checkOwnerPassword(u"owner"));
        EXPECT_EQ(r.getUserPassword(), c.expected);
    }
}

TEST(PdfSecurityHandler, EmptyOwnerPasswordIsTheUserPassword) {
    const unsigned char id[16] = {3};
    PdfSecurityHandler w;
    // With an empty owner password setup puts the user password in its place, so "same" opens the
    // document as owner too.
    w.setup(u"same", u"", -4, 16, id);
    PdfSecurityHandler r(w.userKey, w.ownerKey, id, -4, 16, 3);
    EXPECT_TRUE(r.checkOwnerPassword(u"same"));
    EXPECT_TRUE(r.hasOwnerPassword());
    PdfSecurityHandler none;
    none.setup(u"", u"", -4, 5, id);
    // With both passwords empty the empty password does pass as owner password, which is what the
    // method reports as having none.
    EXPECT_FALSE(none.hasOwnerPassword());
    EXPECT_TRUE(QpdfFile("enc-r3.pdf").handler().hasOwnerPassword());
}

TEST(PdfSecurityHandler, SetupWithoutIdMakesFreshIds) {
    PdfSecurityHandler a, b;
    a.setup(u"u", u"o", -4, 5);
    b.setup(u"u", u"o", -4, 5);
    // The arguments are identical, so only the generated ID can differ.
    EXPECT_NE(std::memcmp(a.fileId, b.fileId, 16), 0);
    unsigned char x[16], y[16];
    makeFileId(1, 2, x);
    makeFileId(1, 2, y);
    EXPECT_NE(std::memcmp(x, y, 16), 0);
}

namespace {

// A one-page file enciphered by this handler, written by hand.
std::string encryptedFile(PdfSecurityHandler& h, const std::string& content, const std::string& title) {
    // Slot 0 stays empty so that an index is also the object number.
    std::vector<std::string> objects(6);
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>";
    // Must be set before the stream is enciphered and must match the number the object is written
    // under, or a reader derives another key.
    h.objectNumber = 4;
    RecordingSink sink;
    h.encryptStream((const unsigned char*)content.data(), content.size(), &sink);
    objects[4] = "<< /Length " + std::to_string(sink.all.size()) + " >>\nstream\n" + sink.all + "\nendstream";
    h.objectNumber = 5;
    std::string t = title;
    h.cryptString((unsigned char*)&t[0], t.size());
    // The hexadecimal form needs no escapes, whatever bytes the encipherment yields.
    objects[5] = "<< /Title <" + hexOf((const unsigned char*)t.data(), t.size()) + "> >>";
    std::string enc = "<< /Filter /Standard " +
                      std::string(h.keyLength == 16 ? "/V 2 /R 3 /Length 128" : "/V 1 /R 2") + " /O <" +
                      hexOf(h.ownerKey, 32) + "> /U <" + hexOf(h.userKey, 32) + "> /P " +
                      std::to_string(h.permissions) + " >>";
    objects.push_back(enc);  // object 6, written without encipherment
    std::string file = "%PDF-1.3\n";
    std::vector<size_t> offsets(objects.size());
    for (size_t i = 1; i < objects.size(); ++i) {
        // Offsets count from the start of the file and are noted just before each object is
        // appended, for the cross-reference table.
        offsets[i] = file.size();
        file += std::to_string(i) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = file.size();
    file += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f \n";
    // An entry has to be exactly 20 bytes, because readers find entries by multiplication: 10
    // digits, a space, 5 digits, a space, "n", a space and the newline.
    for (size_t i = 1; i < objects.size(); ++i) file += formatString("%010zu 00000 n \n", offsets[i]);
    unsigned char second[16];
    makeFileId(6, h.keyLength, second);
    // The first ID element must be the handler's own, since the keys were derived from it. The
    // second takes no part in them.
    file += "trailer\n<< /Size " + std::to_string(objects.size()) + " /Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [<" +
            hexOf(h.fileId, 16) + "> <" + hexOf(second, 16) + ">] >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
    return file;
}

}  // namespace

TEST(PdfSecurityHandler, QpdfDecryptsFilesThisHandlerEnciphered) {
    const std::string content = "BT /F1 12 Tf 10 50 Td (Written by the handler) Tj ET";
    for (int keyLength : {5, 16}) {
        PdfSecurityHandler h;
        h.setup(u"user", u"owner", -3904, keyLength);
        std::string path = testing::TempDir() + "qm_enc_" + std::to_string(keyLength) + ".pdf";
        // Binary mode keeps newlines and enciphered bytes unchanged; a translated newline would
        // shift the offsets.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string file = encryptedFile(h, content, "Handler title");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        for (const char* password : {"user", "owner"}) {
            SCOPED_TRACE(std::to_string(keyLength) + " " + password);
            EXPECT_TRUE(qpdfCheckFile(path, password));
            // The --qdf form leaves streams uncompressed, so the content can be searched for as
            // plain text.
            ToolRun plain = runTool(std::string("qpdf --decrypt --qdf --password=") + password + " " + path + " -");
            EXPECT_EQ(plain.status, 0) << plain.output;
            EXPECT_NE(plain.output.find(content), std::string::npos);
            EXPECT_NE(plain.output.find("/Title (Handler title)"), std::string::npos);
        }
        // Shows that the file is really protected and that the successes above depended on the
        // password.
        EXPECT_FALSE(qpdfCheckFile(path, "nope"));
        std::remove(path.c_str());
    }
}

#include "InStream.h"
#include "OpCodes.h"
#include "PdfObjects.h"
#include "PdfString.h"
#include "TokParser.h"

using namespace qm::pdf;

namespace {

std::string stringValue(const Tok* dict, const char* key) {
    const Tok* t = dict ? dict->get(key) : nullptr;
    // A marker of its own keeps an absent key apart from an empty string in the failure message.
    if (!t) return "<missing>";
    int n = 0;
    char* bytes = decodePdfString(t->text, t->length, &n);
    std::string s(bytes, size_t(n));
    delete[] bytes;
    return s;
}

}  // namespace

TEST(PdfSecurityHandler, LexerAndStreamReaderDecipherQpdfObjects) {
    for (const char* name : {"enc-r2-user.pdf", "enc-r3-user.pdf"}) {
        SCOPED_TRACE(name);
        QpdfFile f(name);
        PdfSecurityHandler h = f.handler();
        ASSERT_TRUE(h.checkUserPassword(u"user"));
        OpCodes ops;
        InStream in(f.text.data(), int(f.text.size()));
        TokParser parser(&ops, &in, nullptr);
        // Gives the parser the handler, so strings are deciphered while an object is read.
        // stringValue then only undoes the string syntax.
        parser.security = &h;

        // 9 is the length of "\n2 0 obj\n", so reading starts right after the object header.
        in.position = int(f.text.find("\n2 0 obj\n")) + 9;
        h.objectNumber = 2;
        Tok* info = nullptr;
        // The returned vector is not needed for this object and is deleted at once; the dictionary
        // comes back through info and is deleted separately.
        delete parser.readObject(2, &info);
        EXPECT_EQ(stringValue(info, "/Title"), "Secret title text");
        EXPECT_EQ(stringValue(info, "/Author"), "Mill author");
        delete info;

        in.position = int(f.text.find("\n5 0 obj\n")) + 9;
        h.objectNumber = 5;
        Tok* dict = nullptr;
        TokVector* refs = parser.readObject(5, &dict);
        ASSERT_NE(parser.streamKeyword, nullptr);
        // Here the dictionary and the vector are passed on to the stream object and not deleted by
        // the test. The last argument is the end of the file text.
        StreamDict stream(5, dict, parser.streamKeyword, refs, int(f.stream(5, 6).size()), &h,
                          f.text.data() + f.text.size());
        EXPECT_EQ(std::string((const char*)stream.data.data, size_t(stream.data.size)),
                  "BT /F1 12 Tf 10 50 Td (Hello, Quire) Tj ET\n");
    }
}

TEST(PdfSecurityHandler, CryptStringTokKeepsTheStringForm) {
    PdfSecurityHandler h;
    h.setup(u"", u"o", -4, 5);
    h.objectNumber = 3;
    struct Case { const char* token; char first; };
    for (const Case& c : {Case{"(plain \\(text\\))", '('}, Case{"<414243>", '<'}, Case{"()", '('}}) {
        int n = 0;
        char* once = h.cryptStringTok(c.token, int(std::strlen(c.token)), &n);
        ASSERT_NE(once, nullptr) << c.token;
        EXPECT_EQ(once[0], c.first);
        EXPECT_EQ(once[n - 1], c.first == '<' ? '>' : ')');
        if (c.first == '<')
            for (int i = 1; i < n - 1; ++i) EXPECT_TRUE(std::isxdigit((unsigned char)once[i]) && !std::isupper((unsigned char)once[i]));
        // A second pass over the first result must give back the original, because RC4 undoes
        // itself and the token is again in a valid string form.
        int m = 0;
        char* twice = h.cryptStringTok(once, n, &m);
        int a = 0, b = 0;
        char* original = decodePdfString(c.token, int(std::strlen(c.token)), &a);
        char* back = decodePdfString(twice, m, &b);
        // Decoded bytes are compared and not token text, since one string can be written with
        // different escapes.
        EXPECT_EQ(std::string(back, size_t(b)), std::string(original, size_t(a))) << c.token;
        delete[] once;
        delete[] twice;
        delete[] original;
        delete[] back;
    }
    // Starts at a nonzero value so that the check for 0 proves the call wrote it.
    int n = 5;
    EXPECT_EQ(h.cryptStringTok("(", 1, &n), nullptr);
    EXPECT_EQ(n, 0);
}

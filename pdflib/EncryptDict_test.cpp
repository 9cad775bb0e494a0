/*
 * Checks that makeReadingHandler turns down faulty entries in a fixed order and derives the right
 * key length from good ones. Both tests start from the entries valid() builds and change only what
 * a case needs. The first compares the text of the exception thrown, the second reads the fields
 * of the handler returned.
 */
#include "EncryptDict.h"

#include "Ex.h"

#include <gtest/gtest.h>

using namespace qm::pdf;

namespace {

// A 128-bit, revision 3 set that passes every check. The three strings are filled with different
// letters so that a mix-up between them shows.
EncryptEntries valid() {
    EncryptEntries e;
    e.hasFilter = true;
    e.filter = "/Standard";
    e.v = 2;
    e.r = 3;
    e.hasLength = true;
    e.length = 128;
    e.hasO = e.hasU = true;
    e.o = std::string(32, 'o');
    e.u = std::string(32, 'u');
    e.fileId = std::string(16, 'i');
    e.p = -4;
    return e;
}

}  // namespace

TEST(EncryptDict, RejectsInTheReadersOrder) {
    struct Case { const char* what; void (*change)(EncryptEntries&); const char* message; };
    // Some cases break two entries at once, and the message then proves which check ran first: "R
    // 4" also empties the owner key, yet the revision has to be reported.
    const Case cases[] = {
        {"no filter", [](EncryptEntries& e) { e.hasFilter = false; }, "Encrypted with an unsupported security handler"},
        {"other handler", [](EncryptEntries& e) { e.filter = "/Adobe.PubSec"; e.v = 9; },
         "Encrypted with an unsupported security handler"},
        {"V 4", [](EncryptEntries& e) { e.v = 4; e.r = 9; }, "Encrypted with an unsupported algorithm: /V 4, /R 9"},
        {"V 4 AES", [](EncryptEntries& e) { e.v = 4; e.r = 4; e.cryptFilter = "/AESV2"; },
         "Encrypted with an unsupported algorithm: /V 4, /R 4, crypt filter /AESV2"},
        {"V 2 without Length", [](EncryptEntries& e) { e.hasLength = false; }, "Encrypted with an unsupported key length"},
        {"V 2 Length 64", [](EncryptEntries& e) { e.length = 64; e.r = 9; }, "Encrypted with an unsupported key length"},
        {"R 4", [](EncryptEntries& e) { e.r = 4; e.o.clear(); }, "Encrypted with an unsupported alg. revision"},
        {"no O", [](EncryptEntries& e) { e.hasO = false; }, "Expected keys in encrypted document"},
        {"short U", [](EncryptEntries& e) { e.u.resize(31); }, "Expected keys in encrypted document"},
        {"short ID", [](EncryptEntries& e) { e.fileId.resize(8); }, "Expected keys in encrypted document"},
    };
    for (const Case& c : cases) {
        EncryptEntries e = valid();
        c.change(e);
        try {
            makeReadingHandler(e);
            // Does not throw, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const Ex& ex) {
            EXPECT_EQ(ex.text(), c.message) << c.what;
        }
    }
}

TEST(EncryptDict, RevisionAndLengthGiveTheKey) {
    struct Case { int v, r, length; bool hasLength; int keyLength; };
    // /V 1 needs no length and gives 40 / 8 = 5 bytes; /V 2 with 128 gives 16, unless revision 2
    // holds it at 5.
    const Case cases[] = {
        {1, 2, 0, false, 5}, {1, 3, 0, false, 5}, {2, 3, 128, true, 16},
        {2, 3, 40, true, 5}, {2, 2, 128, true, 5},  // revision 2 keys are 40 bits
    };
    for (const Case& c : cases) {
        EncryptEntries e = valid();
        e.v = c.v;
        e.r = c.r;
        e.length = c.length;
        e.hasLength = c.hasLength;
        auto h = makeReadingHandler(e);
        EXPECT_EQ(h->keyLength, c.keyLength) << c.v << c.r << c.length;
        EXPECT_EQ(h->revision, c.r);
        EXPECT_EQ(h->permissions, -4);
        // The first owner byte and the last user and file ID bytes show that each string reached
        // its own field in full length.
        EXPECT_EQ(h->ownerKey[0], 'o');
        EXPECT_EQ(h->userKey[31], 'u');
        EXPECT_EQ(h->fileId[15], 'i');
    }
}

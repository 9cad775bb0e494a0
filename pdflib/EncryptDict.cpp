#include "EncryptDict.h"

#include "Ex.h"

namespace qm::pdf {

// The line numbers are the messages' fixed codes.
namespace {
const char* const kSource = "EncryptDict.cpp";
}

std::unique_ptr<PdfSecurityHandler> makeReadingHandler(const EncryptEntries& e) {
    if (!e.hasFilter || e.filter != "/Standard")
        throw Ex(kSource, 7, "Encrypted with an unsupported security handler");
    if (e.v != 1 && e.v != 2) {
        // Say which, so that the user knows what the file needs (AES for instance).
        std::string which = "/V " + std::to_string(e.v) + ", /R " + std::to_string(e.r);
        if (!e.cryptFilter.empty()) which += ", crypt filter " + e.cryptFilter;
        throw Ex(kSource, 8, "Encrypted with an unsupported algorithm: " + which);
    }
    int bits = 40;
    if (e.v == 2) {
        if (!e.hasLength || (e.length != 40 && e.length != 128))
            throw Ex(kSource, 12, "Encrypted with an unsupported key length");
        bits = e.length;
    }
    if (e.r != 2 && e.r != 3) throw Ex(kSource, 15, "Encrypted with an unsupported alg. revision");
    if (!e.hasO || !e.hasU || e.o.size() != 32 || e.u.size() != 32 || e.fileId.size() != 16)
        throw Ex(kSource, 17, "Expected keys in encrypted document");
    // Revision 2 keys are 40 bits whatever /Length says.
    int keyLength = e.r == 2 ? 5 : bits / 8;
    return std::unique_ptr<PdfSecurityHandler>(new PdfSecurityHandler(
        (const unsigned char*)e.u.data(), (const unsigned char*)e.o.data(),
        (const unsigned char*)e.fileId.data(), e.p, keyLength, e.r));
}

}  // namespace qm::pdf

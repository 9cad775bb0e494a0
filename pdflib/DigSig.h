// The digital signature of one open document: the signature dictionary with
// its placeholders, the field and its widget, and the signing of the
// written bytes in place.
#pragma once

#include "SignatureParams.h"

#include <memory>
#include <mutex>
#include <string>

namespace qm::pdf {

class MemBuffer;
class PdfMem;
class Signer;

class DigSig {
public:
    // The dictionary, widget and form entries for a signature by the signer
    // the parameters name (made once per identity and kept for the process).
    static std::unique_ptr<DigSig> addSignatureField(PdfMem* document, SignatureParams& params);
    ~DigSig();

    // Fills /ByteRange and /Contents of the written file, whose signature
    // dictionary starts at `offset`. The file keeps its length.
    void sign(MemBuffer& file, long offset);
    // The signer's private key as lower-case hex and its identity; false
    // when there is no signer or nothing to export.
    static bool exportKeyBlob(std::string* hex, std::u16string* identity);
    // Forgets the process's signer (the next request makes a new one).
    static void forgetSigner();

    bool signed_ = false;
    int fieldObject = 0;
    PdfMem* document = nullptr;

private:
    DigSig() = default;
    std::shared_ptr<Signer> signer_;
    std::mutex lock_;
};

// The bytes a /Contents placeholder reserves for the signer's SignedData.
int reservedSignatureBytes(const Signer& signer);

}  // namespace qm::pdf

// The reader's check of an /Encrypt dictionary and the handler made from it.
#pragma once

#include "PdfSecurityHandler.h"

#include <memory>
#include <string>

namespace qm::pdf {

// The entries as read; strings already decoded to their bytes.
struct EncryptEntries {
    bool hasFilter = false;
    std::string filter;  // the name with its "/"
    int v = 0;
    int r = 0;
    bool hasLength = false;
    int length = 0;  // bits
    bool hasO = false, hasU = false;
    std::string o, u;
    std::string fileId;  // first /ID element
    int p = 0;
    std::string cryptFilter;  // /CFM of the streams' crypt filter (/V 4 and 5), empty: none
};

// Checks in the reader's order, each failure an Ex: the security handler,
// the algorithm (/V 1 or 2; the message names /V, /R and the crypt filter), the key length (40 bits for /V 1, /Length 40 or
// 128 for /V 2), the revision (/R 2 or 3), then /O, /U (32 bytes each) and the
// file ID (16 bytes).
std::unique_ptr<PdfSecurityHandler> makeReadingHandler(const EncryptEntries& entries);

}  // namespace qm::pdf

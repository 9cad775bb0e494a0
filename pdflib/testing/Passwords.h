// Passwords in tests: a getter that answers from a script, and a document
// saved encrypted.
#pragma once

#include "Pdf.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "PdfWriter.h"
#include "MemBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm::pdf;

// Answers the facade's questions with the given passwords and counts them;
// an empty one is a refusal. The open password may also be the owner's.
struct ScriptedGetter : PasswordGetter {
    ScriptedGetter() = default;
    explicit ScriptedGetter(std::u16string openPassword, std::u16string ownerPassword = u"")
        : open(std::move(openPassword)), owner(std::move(ownerPassword)) {}
    std::u16string open, owner;
    int openAsked = 0, ownerAsked = 0;
    bool askOpenPassword(PdfSecurityHandler* s) override {
        ++openAsked;
        return !open.empty() && (s->checkUserPassword(open.c_str()) || s->checkOwnerPassword(open.c_str()));
    }
    bool askOwnerPassword(PdfSecurityHandler* s) override {
        ++ownerAsked;
        return !owner.empty() && s->checkOwnerPassword(owner.c_str());
    }
};

// The document fully saved with the standard security handler.
inline std::string encryptedCopy(const std::string& plain, const char16_t* user, const char16_t* owner,
                                 int permissions, int keyLength) {
    PdfMem doc(plain.data(), int(plain.size()));
    PdfSecurityHandler h;
    h.setup(user, owner, permissions, keyLength);
    MemBuffer out;
    PdfWriter w(&doc, &out);
    EXPECT_TRUE(w.write(&out, &h, false));
    return std::string(reinterpret_cast<char*>(out.data), size_t(out.size));
}

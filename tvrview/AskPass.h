// The viewer's password prompts: asks the user for an encrypted document's
// open password or its owner (permissions) password, checks each entry with
// the document's own security handler, and copies what worked into the
// security settings so that the document saved again keeps it.
#pragma once

#include "Dialog.h"
#include "Pdf.h"
#include "TString.h"

using namespace qm::pdf;

struct SecuritySettings;

// Dialog 137: a prompt text and a password field.
class ConfirmPassword : public Dialog {
public:
    explicit ConfirmPassword(const TString& prompt);
    TString prompt;
    TString password;

protected:
    BOOL onInitDialog() override;
    void exchangeData(DataExchange& dx) override;
};

class AskPass : public PasswordGetter {
public:
    ~AskPass() override;
    // True when the document may be opened: its empty password opens it, or
    // the user gave its owner or user password.
    bool askOpenPassword(PdfSecurityHandler* handler) override;
    // True when the owner password is known or was given.
    bool askPassword(PdfSecurityHandler& handler);
    bool askOwnerPassword(PdfSecurityHandler* handler) override { return handler && askPassword(*handler); }

    // Forgets both passwords; every new document starts here, so that a
    // password of one document is never offered to another.
    void reset();

    bool ownerKnown = false;
    bool userKnown = false;
    TString ownerPassword;
    TString userPassword;
    int promptId = 0;
    // Where the passwords that worked are copied (null: the App's settings).
    SecuritySettings* settings = nullptr;

protected:
    // The modal prompt; false when cancelled (tests replace it).
    virtual bool prompt(const TString& text, TString& entered);
};

// The process's prompt.
AskPass& askPass();

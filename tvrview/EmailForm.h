// The project's own host of the e-mail settings form: a dialog of the
// form's fields that takes the form's argument text and answers its result
// text, as the scripted form does in the system's HTML dialog.
#pragma once

#include "Dialog.h"

#include <map>

class EmailFormDialog : public Dialog {
public:
    explicit EmailFormDialog(const TString& argument);
    // After OK: the result text (every field, encoded); empty otherwise.
    TString result;

protected:
    BOOL onInitDialog() override;
    void onOk() override;

private:
    TString field(const TCHAR* name) const;
    std::map<TString, TString> values_;
    int shownMethod_ = 0;
};

// The option changes of one document part's embedded commands: each change
// goes through the application's option store (registry and memory), and
// the option's stored state before the first change (its type and data, or
// that it was absent) is kept once per name, names compared without case.
// Restore puts every option back as it was stored. Until then the earlier
// states also wait in the registry, below the printer's key, so that a
// viewer that ended without restoring has them put back at its next start.
#pragma once

#include "StringMap.h"
#include "TString.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

class App;

class OptionOverrides {
public:
    explicit OptionOverrides(App& app);
    ~OptionOverrides();
    OptionOverrides(const OptionOverrides&) = delete;
    OptionOverrides& operator=(const OptionOverrides&) = delete;

    // A value of digits only is written as a number (REG_DWORD), any other
    // as text.
    void set(const TString& name, const TString& value);
    // "%d" of the number, then set (so a negative number is text).
    void setInt(const TString& name, int value);
    // The first change of a name in this part replaces the option; later
    // ones add the separator (when the text is not empty) and the value.
    void append(const TString& name, const TString& value, const TString& separator);

    // Every changed option back as stored before, the recovery copy gone.
    // Runs once; the destructor runs it when nobody did.
    void restore();

    // The names changed so far, in the order first changed.
    const std::vector<TString>& names() const { return order_; }

    // Restores what a viewer that ended before restoring left below every
    // printer key of the user; the number of options put back.
    static int recoverAll();
    // The recovery subkey's name below a printer key.
    static const TCHAR* recoveryKeyName();

private:
    struct Stored {
        bool existed = false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    struct NameLess {
        bool operator()(const TString& a, const TString& b) const;
    };
    void remember(const TString& name);
    void write(const TString& name, const TString& value);

    App& app_;
    TString keyPath_;  // the printer key, below the per-user root
    std::map<TString, Stored, NameLess> stored_;
    std::vector<TString> order_;
    bool restored_ = false;
};

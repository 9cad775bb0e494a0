// What every part of the add-in shares: its module handle, its strings in
// the thread locale's language, the language guard and the printer list.
#pragma once

#include "TString.h"

#include <string>
#include <vector>

HINSTANCE addinModule();
void setAddinModule(HINSTANCE module);

// A string of the add-in's table in the thread locale's language (English
// when the table has no entry in it).
TString loadAddinString(UINT id);
WString loadAddinStringWide(UINT id);

// Applies a language code for one scope and puts the C run-time time
// locale and the thread locale back afterwards.
class SetLocaleGuard {
public:
    explicit SetLocaleGuard(const TCHAR* language);
    ~SetLocaleGuard();
    SetLocaleGuard(const SetLocaleGuard&) = delete;
    SetLocaleGuard& operator=(const SetLocaleGuard&) = delete;

private:
    std::string timeLocale_;
    LCID threadLocale_ = 0;
};

// The suite's printers (driver name beginning with "Talvora Quiremill"), in
// the spooler's order: their names and the key names of their options (the
// port with "\" as "," for a port beginning with "\\", else the name).
class TvrPrintersList {
public:
    TvrPrintersList();
    std::vector<TString> names;
    std::vector<TString> keyNames;
    std::size_t size() const { return names.size(); }
};

// The key name of a printer's options.
TString printerKeyName(const TCHAR* printerName, const TCHAR* portName);

// A clipboard entry saved and put back, for the clipboard that pasting a
// button face needs. Every format the user had is kept, not only the first.
class ClipboardSaver {
public:
    ClipboardSaver() = default;
    ~ClipboardSaver();
    ClipboardSaver(const ClipboardSaver&) = delete;
    ClipboardSaver& operator=(const ClipboardSaver&) = delete;

    // False when the clipboard cannot be opened. Saving twice is a
    // programming error (Ex "datas is set!!").
    bool save();
    // Puts the saved formats back (only after a save that found any).
    bool restore();
    std::size_t savedCount() const { return entries_.size(); }

private:
    struct Entry {
        UINT format;
        HGLOBAL data;
    };
    std::vector<Entry> entries_;
    bool saved_ = false;
};

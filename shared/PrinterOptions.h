// The option store of one printer: every value of the printer's key below the
// per-user "Software\Quiremill\", held in a StringMap, typed reads with
// defaults, writes through key and map together, the defaults of a new key,
// and the printer sections of tvrconf.ini laid over the key.
#pragma once

#include "Registry.h"
#include "StringMap.h"
#include "TString.h"

using StringMap = BasicStringMap<TCHAR>;

// What the store needs from the rest of the library, replaceable by tests.
struct OptionStoreHooks {
    // tvrconf.ini in the program directory.
    bool (*iniFilePath)(TCHAR* out, int outLen);
    // The user's application-data folder (MAX_PATH characters).
    void (*appDataFolder)(TCHAR* out);
    // The viewer's default next-action command line.
    bool (*viewerCommandLine)(TCHAR* out, int outLen);
    // The suite's printer that uses `port`; false when none does.
    bool (*findPrinterByPort)(const TCHAR* port, TCHAR* printer, int printerLen);
    // tvrcfg.1 in the system directory.
    bool (*driverConfigFilePath)(TCHAR* out, int outLen);
};
// Installs `hooks` (null: the system's); returns the previous ones.
OptionStoreHooks setOptionStoreHooks(const OptionStoreHooks* hooks);
OptionStoreHooks systemOptionStoreHooks();

class PrinterOptions {
public:
    // The printer of the last job (the per-user value printerName).
    PrinterOptions();
    // A printer name, or a port name (first character "," or "\").
    explicit PrinterOptions(const TCHAR* name);
    virtual ~PrinterOptions();
    PrinterOptions(const PrinterOptions&) = delete;
    PrinterOptions& operator=(const PrinterOptions&) = delete;

    // Empties the map and takes the per-user printerName (at most 259
    // characters), "Talvora Quiremill" when it is missing or empty.
    bool loadPrinterName();
    // Writes the key name as the per-user printerName.
    bool storePrinterName();
    void setName(const TCHAR* name);
    // A name beginning with "," or "\" is a port: the printer becomes the one
    // found on that port, or the empty name.
    void setPrinterName(const TCHAR* name);

    const TCHAR* printerName() const { return name_.c_str(); }
    const TCHAR* portName() const { return port_.c_str(); }
    HANDLE printerHandle() const { return printer_; }
    // Opens the printer name for "RAW" with the default device mode and
    // `access`, keeping the handle; false when that fails.
    bool openPrinter(DWORD access);
    // Takes ownership of an open printer handle (closed with the store).
    void setPrinterHandle(HANDLE printer);
    // Closes the printer handle when open and forgets the printer name.
    void closePrinter();

    // The port name when set, else the printer name, else "Talvora Quiremill".
    TString getKeyName() const;
    // "Software\Quiremill\" and the key name with "\" as ","; empty when the
    // path would not fit 260 characters.
    TString getKeyPath() const;
    static void appendKeyName(TString& path, const TCHAR* keyName);

    StringMap& map() { return map_; }
    const StringMap& map() const { return map_; }

    // Loads every REG_SZ and REG_DWORD value of the key into the emptied map
    // (creating the key with its defaults when missing); false, map as it
    // was, when the key cannot be read.
    bool readAll();

    // From the map: the option when present, not empty and shorter than the
    // buffer (true); else the default when one is given (false).
    bool getString(const TCHAR* name, TCHAR* buffer, int length, const TCHAR* def) const;
    int getInt(const TCHAR* name, int def) const;

    // From the key itself, with the rules of RegistryAccesser.
    bool getDword(const TCHAR* name, DWORD* out, DWORD def);
    bool getRegString(const TCHAR* name, TCHAR* buffer, DWORD length, const TCHAR* def);
    TString getRegText(const TCHAR* name, const TCHAR* def);
    bool valueExists(const TCHAR* name);
    bool getValueSize(const TCHAR* name, DWORD* size);

    // Into the key and, when that worked, the map.
    bool setString(const TCHAR* name, const TCHAR* text);
    bool setDword(const TCHAR* name, int value);
    // Into the key only: a DWORD for a text of digits, else REG_SZ.
    bool writeValue(const TCHAR* name, const TCHAR* text);
    // From the key and, when that worked, the map.
    bool deleteValue(const TCHAR* name);

    // The values a new printer key starts with, then tvrconf.ini's sections
    // "init" and the printer's own written over them.
    bool writeDefaults();
    // One section of tvrconf.ini (at most 5000 characters) into the map and,
    // with `write`, the key. Stored passwords are never taken from the file.
    // False when the ini path is unknown or the section is empty or missing.
    bool applyIniSection(bool write, const TCHAR* section);
    // WritePrivateProfileString into `iniPath` or tvrconf.ini; a null value
    // removes the name.
    bool writeIniValue(const TCHAR* section, const TCHAR* name, const TCHAR* value, const TCHAR* iniPath);
    // The export table's values from the map into the section; password
    // values are never exported (their names are removed from the file).
    bool writeIniSection(const TCHAR* section, const TCHAR* iniPath);
    // tvrcfg.1 for the printer graphics driver; true when written whole.
    bool copyNameValuesToPrinterDriverConfigFile();

    // Printer and job access on the store's printer.
    static void fillDefaultDevMode(DEVMODEW& dm, const TCHAR* printerName);
    // The id and document name (260 characters) of the printer's job with the
    // highest position; opens the printer for use when needed.
    DWORD getCurrentPrintJobDocName(TCHAR* docName);
    // Deletes every job, or those sharing a status bit with `filter`; with
    // `user`, only that user's jobs.
    bool cancelAllJobs(DWORD filter, const TCHAR* user = nullptr);

private:
    TString name_;
    HANDLE printer_ = nullptr;
    StringMap map_;
    TString port_;
    bool writingDefaults_ = false;

    friend class PrinterKey;
};

// The printer's key, opened (created when missing) with `access`; a key that
// was created new receives the defaults first.
class PrinterKey : public RegistryAccesser {
public:
    PrinterKey(PrinterOptions& options, REGSAM access);
    // A DWORD for a text of decimal digits, else REG_SZ.
    bool setValue(const TCHAR* name, const TCHAR* text) { return setFromText(name, text); }
};

// One value of tvrconf.ini's section "init", or the default; the length of
// the text found, 0 when absent.
int readIniSectionValue(const TCHAR* name, TCHAR* buffer, int length, const TCHAR* def);

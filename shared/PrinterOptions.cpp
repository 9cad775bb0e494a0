/*
 * Keeps one printer's options in an in-memory map and in a per-user registry key, and moves values
 * between these two and the sections of tvrconf.ini. Registry access goes through short-lived
 * PrinterKey objects, whose constructor fills a newly created key with defaults before the
 * caller's own read or write takes place. Map reads see only what was loaded or set earlier, so
 * readAll normally comes first. File paths, folders and the port lookup come through replaceable
 * hooks. The printer handle belongs to the store, which closes it on destruction.
 */
#include "PrinterOptions.h"

#include "DebugOutput.h"
#include "Handles.h"
#include "HandOffValues.h"
#include "OptionFormats.h"
#include "PrinterAccess.h"
#include "ProcessHook.h"
#include "ProgramDirectory.h"
#include "Spooler.h"

#include <vector>

namespace {

bool programIniFile(TCHAR* out, int outLen) { return getProgramFilePath(out, outLen, TEXT("tvrconf.ini")); }
bool suitePrinterOnPort(const TCHAR* port, TCHAR* printer, int printerLen) {
    FindPort find(port, printer, static_cast<std::size_t>(printerLen));
    return iteratePrinters(find) && printer[0];
}
bool systemDriverConfigPath(TCHAR* out, int outLen) {
    TCHAR dir[MAX_PATH];
    UINT n = GetSystemDirectory(dir, MAX_PATH);
    // On success GetSystemDirectory returns the length without the terminator; when the buffer is
    // too small it returns the size needed. A result of MAX_PATH or more therefore means that no
    // path was stored.
    if (!n || n >= MAX_PATH) return false;
    TString path = TString(dir) + TEXT("\\tvrcfg.1");
    if (static_cast<int>(path.size()) >= outLen) return false;
    lstrcpy(out, path.c_str());
    return true;
}

const OptionStoreHooks kSystemHooks = {programIniFile, getAppDataFolder, getViewerCommandLine, suitePrinterOnPort,
                                       systemDriverConfigPath};
// The copy of the hooks a test put in place.
OptionStoreHooks g_installed;
ProcessHook<const OptionStoreHooks*> g_hooks(&kSystemHooks);

const TCHAR* const kDefaultKeyName = TEXT("Talvora Quiremill");
const int kIniSectionChars = 5000;

std::string asciiOf(const TCHAR* text) {
    std::string out;
    // Where TCHAR is a signed char, characters above 127 are negative, so both bounds are tested.
    // Each unit outside 1 to 127 becomes one "?", which keeps the debug lines plain ASCII.
    for (; text && *text; ++text) out += (*text > 0 && *text < 128) ? static_cast<char>(*text) : '?';
    return out;
}

// Gives ini sections the same spelling as registry keys: "\\srv\p" becomes ",,srv,p". Reading and
// writing both pass through here, so a section written for a network printer is found again.
TString sectionName(const TCHAR* section) {
    TString s = section ? section : TEXT("");
    keyNameFromPrinterName(s);
    return s;
}

}  // namespace

OptionStoreHooks systemOptionStoreHooks() { return kSystemHooks; }

OptionStoreHooks setOptionStoreHooks(const OptionStoreHooks* hooks) {
    // Taken by value before the assignment below, because the active pointer may already be
    // g_installed, whose contents are about to be replaced.
    OptionStoreHooks old = *g_hooks.get();
    // Copied, so the caller's struct may go out of scope while the hooks stay in use.
    if (hooks) g_installed = *hooks;
    g_hooks.set(hooks ? &g_installed : nullptr);
    return old;
}

// --- PrinterKey --------------------------------------------------------------

PrinterKey::PrinterKey(PrinterOptions& options, REGSAM access) {
    // An empty path means the name is too long for a key. The key then stays closed, and the
    // caller's reads and writes fail instead of reaching some other key.
    TString path = options.getKeyPath();
    if (path.empty() || !openUserKey(access, path.c_str())) return;
    // writeDefaults opens a PrinterKey of its own; the flag it sets keeps that inner constructor
    // from starting the defaults again.
    if (createdNew() && !options.getKeyName().empty() && !options.writingDefaults_) options.writeDefaults();
}

// --- PrinterOptions ------------------------------------------------------------

PrinterOptions::PrinterOptions() { loadPrinterName(); }

PrinterOptions::PrinterOptions(const TCHAR* name) { setPrinterName(name); }

PrinterOptions::~PrinterOptions() {
    if (printer_) spooler().closePrinter(printer_);
}

bool PrinterOptions::loadPrinterName() {
    map_.clear();
    TCHAR buf[260];
    RegistryAccesser product;
    product.openUserKey(KEY_READ, productKey());
    bool ok = product.getString(handoff::kPrinterName, buf, 260, TEXT(""));
    name_ = buf[0] ? buf : kDefaultKeyName;
    return ok;
}

bool PrinterOptions::storePrinterName() {
    RegistryAccesser product;
    if (!product.openUserKey(KEY_READ | KEY_WRITE, productKey())) return false;
    // For a store made from a port this writes the port text, not the printer found on it, because
    // getKeyName prefers the port.
    return product.setString(handoff::kPrinterName, getKeyName().c_str());
}

void PrinterOptions::setName(const TCHAR* name) { name_ = name ? name : TEXT(""); }

// Only the names change here. The map and an open handle stay as they were, so a caller that
// switches printers has to reload and reopen. Null ends as an empty name without a port.
void PrinterOptions::setPrinterName(const TCHAR* name) {
    if (name && (name[0] == TEXT(',') || name[0] == TEXT('\\'))) {
        TCHAR port[260];
        lstrcpyn(port, name, 260);
        port_ = port;
        TCHAR printer[260] = {0};
        // When no printer is found, port_ still supplies the key name, so the port's options
        // remain reachable although name_ is empty.
        name_ = g_hooks.get()->findPrinterByPort(port_.c_str(), printer, 260) ? printer : TEXT("");
        return;
    }
    port_.clear();
    setName(name);
}

bool PrinterOptions::openPrinter(DWORD access) {
    HANDLE h = nullptr;
    if (!openPrinterFor(name_.c_str(), access, &h)) return false;
    setPrinterHandle(h);
    return true;
}

void PrinterOptions::setPrinterHandle(HANDLE printer) {
    // Passing in the handle already held must not close it, or the store would go on using a
    // closed handle.
    if (printer_ && printer_ != printer) spooler().closePrinter(printer_);
    printer_ = printer;
}

// Afterwards getKeyName gives the port if there is one, else the built-in name, so later option
// calls may address a different key than before.
void PrinterOptions::closePrinter() {
    if (printer_) spooler().closePrinter(printer_);
    printer_ = nullptr;
    name_.clear();
}

void PrinterOptions::fillDefaultDevMode(DEVMODEW& dm, const TCHAR* printerName) {
    ZeroMemory(&dm, sizeof dm);
    WString name = printerName ? toWideString(fromTString(printerName).c_str()) : WString();
#ifdef UNICODE
    name = printerName ? printerName : TEXT("");
#endif
    // Drops the server part: "\\srv\Office" becomes "Office". A name without a backslash stays
    // whole.
    std::size_t slash = name.rfind(static_cast<WCHAR>('\\'));
    if (slash != WString::npos) name.erase(0, slash + 1);
    // dmDeviceName holds 32 units, so a longer name is cut to 31 and its terminator.
    lstrcpynW(dm.dmDeviceName, name.c_str(), 32);
    dm.dmSpecVersion = 0x401;
    dm.dmDriverVersion = 0x400;
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmDriverExtra = 180;
    dm.dmFields = 0x14F13;
    dm.dmOrientation = 1;
    dm.dmPaperSize = 1;
    dm.dmScale = 100;
    dm.dmCopies = 1;
    dm.dmDefaultSource = 15;
    dm.dmPrintQuality = 300;
    dm.dmColor = 2;
    dm.dmDuplex = 1;
    dm.dmTTOption = 3;
    // Listed unit by unit, so that the text consists of WCHARs even where wchar_t, and with it an
    // L literal, is wider.
    const WCHAR a4[] = {'A', '4', 0};
    lstrcpynW(dm.dmFormName, a4, 32);
}

DWORD PrinterOptions::getCurrentPrintJobDocName(TCHAR* docName) {
    if (docName) docName[0] = 0;
    // A handle already held is used with whatever access it was opened with. One opened here stays
    // with the store for later calls.
    if (!printerHandle() && !openPrinter(PRINTER_ACCESS_USE)) return 0;
    // The "::" selects the free function; without it the name would resolve to this member.
    return ::getCurrentPrintJobDocName(printerHandle(), docName, 260);
}

bool PrinterOptions::cancelAllJobs(DWORD filter, const TCHAR* user) {
    if (!printerHandle() && !openPrinter(PRINTER_ACCESS_USE)) return false;
    return ::cancelAllJobs(printerHandle(), filter, user);
}

TString PrinterOptions::getKeyName() const {
    if (!port_.empty()) return port_;
    if (!name_.empty()) return name_;
    return kDefaultKeyName;
}

void PrinterOptions::appendKeyName(TString& path, const TCHAR* keyName) {
    TString name = keyName ? keyName : TEXT("");
    keyNameFromPrinterName(name);
    path += name;
}

TString PrinterOptions::getKeyPath() const {
    TString path = productKey();
    appendKeyName(path, getKeyName().c_str());
    // The product key takes 19 characters, so a key name of 240 is the longest that passes: 19 +
    // 240 = 259.
    return path.size() < 260 ? path : TString();
}

bool PrinterOptions::readAll() {
    PrinterKey key(*this, KEY_READ);
    if (!key.isOpen()) return false;
    DWORD count = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKey(key.key(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                        nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    // Emptied only after the query has succeeded, so that a failed read leaves the earlier options
    // in place.
    map_.clear();
    // Room for the terminator and for narrow texts that are longer than
    // their wide sizes suggest.
    std::vector<TCHAR> name(maxName + 2);
    std::vector<BYTE> data(2 * maxData + 2 * sizeof(TCHAR) + 8);
    for (DWORD i = 0; i < count; ++i) {
        // RegEnumValue overwrites both lengths with the sizes it returned, so each round must set
        // them back to the full capacity.
        DWORD nameLen = static_cast<DWORD>(name.size());
        DWORD dataLen = static_cast<DWORD>(data.size() - sizeof(TCHAR));
        DWORD type = 0;
        if (RegEnumValue(key.key(), i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen) !=
            ERROR_SUCCESS)
            continue;
        if (!name[0]) continue;
        if (type == REG_SZ) {
            // A stored string may come with or without its terminator. "Draft" stored with one
            // counts 6 characters here and is cut back to 5 at the first null.
            DWORD chars = dataLen / sizeof(TCHAR);
            TString value(reinterpret_cast<const TCHAR*>(data.data()), chars);
            TString::size_type end = value.find(TCHAR(0));
            if (end != TString::npos) value.resize(end);
            map_.set(name.data(), value.c_str());
        } else if (type == REG_DWORD && dataLen == sizeof(DWORD)) {
            DWORD v;
            memcpy(&v, data.data(), sizeof v);
            map_.setInt(name.data(), static_cast<int>(v));  // signed, as the options use it (-64)
        }
    }
    return true;
}

bool PrinterOptions::getString(const TCHAR* name, TCHAR* buffer, int length, const TCHAR* def) const {
    if (!buffer || length <= 0) return false;
    const TCHAR* value = map_.get(name);
    if (value && *value && lstrlen(value) < length) {
        lstrcpy(buffer, value);
        return true;
    }
    if (def) lstrcpyn(buffer, def, length);
    return false;
}

// The default stands only for an absent option. A text that is present goes to leadingDecimal,
// whatever it holds.
int PrinterOptions::getInt(const TCHAR* name, int def) const {
    const TCHAR* value = map_.get(name);
    return value ? leadingDecimal(value) : def;
}

// Opening the key creates it when missing, so even this read can write the defaults. The same
// holds for the other reads from the key below.
bool PrinterOptions::getDword(const TCHAR* name, DWORD* out, DWORD def) {
    PrinterKey key(*this, KEY_READ);
    return key.getDword(name, out, def);
}

bool PrinterOptions::getRegString(const TCHAR* name, TCHAR* buffer, DWORD length, const TCHAR* def) {
    PrinterKey key(*this, KEY_READ);
    return key.getString(name, buffer, length, def);
}

TString PrinterOptions::getRegText(const TCHAR* name, const TCHAR* def) {
    PrinterKey key(*this, KEY_READ);
    return key.getText(name, def);
}

bool PrinterOptions::valueExists(const TCHAR* name) {
    PrinterKey key(*this, KEY_READ);
    return key.valueExists(name);
}

bool PrinterOptions::getValueSize(const TCHAR* name, DWORD* size) {
    PrinterKey key(*this, KEY_READ);
    return key.getValueSize(name, size);
}

// The key is opened, and given its defaults if new, before the value is written, so a default
// cannot replace the caller's text. The map follows only on success, which keeps both in step.
bool PrinterOptions::setString(const TCHAR* name, const TCHAR* text) {
    PrinterKey key(*this, KEY_READ | KEY_WRITE);
    if (!key.setString(name, text)) return false;
    map_.set(name, text);
    return true;
}

bool PrinterOptions::setDword(const TCHAR* name, int value) {
    PrinterKey key(*this, KEY_READ | KEY_WRITE);
    if (!key.setDword(name, static_cast<DWORD>(value))) return false;
    map_.setInt(name, value);
    return true;
}

// The map keeps its earlier text for this name until the next readAll.
bool PrinterOptions::writeValue(const TCHAR* name, const TCHAR* text) {
    PrinterKey key(*this, KEY_READ | KEY_WRITE);
    return key.setValue(name, text);
}

bool PrinterOptions::deleteValue(const TCHAR* name) {
    PrinterKey key(*this, KEY_READ | KEY_WRITE);
    if (!key.deleteValue(name)) return false;
    map_.remove(name);
    return true;
}

bool PrinterOptions::writeDefaults() {
    // Stops a nested call; the flag must be set before the PrinterKey below, which may itself
    // create the key.
    if (writingDefaults_) return false;
    writingDefaults_ = true;
    bool ok = false;
    {
        RegistryAccesser product;
        if (product.openUserKey(KEY_READ | KEY_WRITE, productKey()))
            product.setString(handoff::kPrinterName, getKeyName().c_str());
        PrinterKey key(*this, KEY_READ | KEY_WRITE);
        if (key.isOpen()) {
            TCHAR folder[MAX_PATH + 1] = {0};
            g_hooks.get()->appDataFolder(folder);
            folder[MAX_PATH] = 0;
            TCHAR viewer[260];
            // Each call stands before "&& ok", so that one failed write does not skip the values
            // after it.
            ok = key.setDword(TEXT("NextAction"), 3);
            ok = key.setDword(TEXT("SaveFilenameAction"), 3) && ok;
            ok = key.setString(TEXT("LastDir"), folder) && ok;
            ok = key.setString(TEXT("DefaultSaveDir"), folder) && ok;
            // A missing viewer command line only leaves the value out; it does not count as a
            // failure.
            if (g_hooks.get()->viewerCommandLine(viewer, 260)) ok = key.setString(TEXT("ExecCmdLine"), viewer) && ok;
            ok = key.setString(TEXT("DefaultSaveFilename"), TEXT("tmp.pdf")) && ok;
            ok = key.setDword(TEXT("resIndex"), 3) && ok;
            ok = key.setDword(TEXT("jpegImageQuality"), 75) && ok;
            ok = key.setDword(TEXT("imageDPI"), 300) && ok;
            ok = key.setDword(TEXT("TrimNameChar"), 45) && ok;
            ok = key.setDword(TEXT("showKelpstoreButton"), 0) && ok;
        }
    }
    // The printer's own section comes second and so wins over "init". Both results are ignored,
    // since having no ini file is normal.
    applyIniSection(true, TEXT("init"));
    applyIniSection(true, nullptr);
    writingDefaults_ = false;
    return ok;
}

bool PrinterOptions::applyIniSection(bool write, const TCHAR* section) {
    TCHAR ini[MAX_PATH * 2];
    if (!g_hooks.get()->iniFilePath(ini, MAX_PATH * 2)) return false;
    TString sec = sectionName(section ? section : getKeyName().c_str());
    std::vector<TCHAR> buf(kIniSectionChars, 0);
    DWORD n = GetPrivateProfileSection(sec.c_str(), buf.data(), kIniSectionChars, ini);
    if (n == 0) return false;
    auto pairs = parseIniSection(buf.data(), n);
    // A section that is cut returns the buffer size minus two, here 4998.
    if (n >= static_cast<DWORD>(kIniSectionChars - 2) && !pairs.empty()) {
        // The section did not fit: its last line may be cut, so it is not used.
        debugOut(("tvrconf.ini: section too long, left out " + asciiOf(pairs.back().first.c_str()) + "\n").c_str());
        pairs.pop_back();
    }
    // Without `write` no PrinterKey is made, so the registry is neither read nor created.
    PrinterKey* key = write ? new PrinterKey(*this, KEY_READ | KEY_WRITE) : nullptr;
    for (auto& p : pairs) {
        if (isPasswordOption(p.first.c_str())) {
            debugOut(("tvrconf.ini: stored passwords are not taken from the file: " + asciiOf(p.first.c_str()) +
                      "\n").c_str());
            continue;
        }
        map_.set(p.first.c_str(), p.second.c_str());
        if (key) key->setValue(p.first.c_str(), p.second.c_str());
    }
    delete key;
    // True tells that the section was found; the results of the single registry writes are not
    // part of it.
    return true;
}

bool PrinterOptions::writeIniValue(const TCHAR* section, const TCHAR* name, const TCHAR* value,
                                   const TCHAR* iniPath) {
    TCHAR ini[MAX_PATH * 2];
    if (!iniPath) {
        if (!g_hooks.get()->iniFilePath(ini, MAX_PATH * 2)) return false;
        iniPath = ini;
    }
    TString sec = sectionName(section);
    return WritePrivateProfileString(sec.c_str(), name, value, iniPath) != FALSE;
}

bool PrinterOptions::writeIniSection(const TCHAR* section, const TCHAR* iniPath) {
    TString sec = section ? TString(section) : getKeyName();
    for (int i = 0; i < kIniExportNameCount; ++i) {
        TString name = toTString(kIniExportNames[i]);
        // A null value removes the name from the section, which also clears a stale entry for an
        // option that the map lacks.
        const TCHAR* value = isPasswordOption(name.c_str()) ? nullptr : map_.get(name.c_str());
        if (!writeIniValue(sec.c_str(), name.c_str(), value, iniPath)) return false;
    }
    // Three outcomes: an absent option removes the name, the viewer's own command line is written
    // as an empty value, and another command is written as it is.
    const TCHAR* exec = map_.get(TEXT("ExecCmdLine"));
    // The viewer's own command line depends on where this machine installed
    // it: another machine's default is not exported.
    if (exec && TString(exec).find(TEXT("tvrview.exe")) != TString::npos) exec = TEXT("");
    return writeIniValue(sec.c_str(), TEXT("ExecCmdLine"), exec, iniPath);
}

bool PrinterOptions::copyNameValuesToPrinterDriverConfigFile() {
    TCHAR path[MAX_PATH * 2];
    if (!g_hooks.get()->driverConfigFilePath(path, MAX_PATH * 2)) return false;
    TString text = driverConfigText(map_);
#ifdef UNICODE
    const TString& wide = text;
#else
    WString wide = toWideString(text.c_str());
#endif
    std::u16string units(wide.begin(), wide.end());
    std::string bytes = utf16leBytes(units);
    // CREATE_ALWAYS empties an existing file, so nothing of a longer earlier text remains.
    ScopedHandle file(CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    // With no text to write, the emptied file is already the complete result. Otherwise a short
    // write counts as failure.
    bool ok = bytes.empty() ||
              (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size());
    return ok;
}

int readIniSectionValue(const TCHAR* name, TCHAR* buffer, int length, const TCHAR* def) {
    // This constructor takes the name as given and does not look up the last printer in the
    // registry. Together with writing off below, the user's keys stay untouched.
    PrinterOptions temp(TEXT(""));
    temp.applyIniSection(false, TEXT("init"));
    if (!temp.getString(name, buffer, length, def)) return 0;
    return lstrlen(buffer);
}

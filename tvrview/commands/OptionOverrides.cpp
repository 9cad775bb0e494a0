/*
 * Lays temporary values over a printer's stored options and puts the earlier ones back afterwards.
 * Before an option is first changed, its raw registry value and type are noted in memory and
 * copied to a recovery subkey; only then does the new value go through the App's option store. The
 * restore runs at the latest in the destructor, takes effect once, and drops the copy only when
 * every value is back. If the process ends first, recoverAll does the same work from the copy at a
 * later start, leaving alone copies whose owner still runs.
 */
#include "OptionOverrides.h"

#include "App.h"
#include "DebugOutput.h"
#include "Handles.h"
#include "Registry.h"

#include <cstring>

namespace {

const TCHAR kRecovery[] = TEXT("overrides recovery");

// A sign or an empty text makes this false, so "-1" and "" are stored as text by write.
bool allDigits(const TString& text) {
    if (text.empty()) return false;
    for (TCHAR c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A text of digits as the number wtoi makes of it (wrapping like the C
// library's on overflow is not wanted: large numbers saturate).
int digitsValue(const TString& text) {
    long long v = 0;
    for (TCHAR c : text) {
        v = v * 10 + (c - '0');
        // Checked after each digit, so v cannot grow beyond what a long long holds: "2147483648"
        // gives 2147483647, and so does any longer number.
        if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int>(v);
}

// Below the per-user root; null when it cannot be had.
HKEY openUserPath(const TString& path, REGSAM access, bool create) {
    // The root handle is needed only for the open and is closed whether that worked or not. The
    // returned key stays valid without it and belongs to the caller.
    HKEY root = getHKCU(access);
    if (!root) return nullptr;
    HKEY key = nullptr;
    LONG rc = create ? RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr)
                     : RegOpenKeyEx(root, path.c_str(), 0, access, &key);
    closeRootKey(root);
    return rc == ERROR_SUCCESS ? key : nullptr;
}

bool readRaw(HKEY key, const TCHAR* name, DWORD* type, std::vector<BYTE>* data) {
    DWORD size = 0;
    if (RegQueryValueEx(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    data->assign(size, 0);
    // The value may grow between the size query and the read. Each ERROR_MORE_DATA enlarges the
    // buffer to the reported size plus 64 bytes, and after four tries the read counts as failed.
    for (int tries = 0; tries < 4; ++tries) {
        DWORD got = static_cast<DWORD>(data->size());
        LONG rc = RegQueryValueEx(key, name, nullptr, type, data->empty() ? nullptr : data->data(), &got);
        if (rc == ERROR_SUCCESS) {
            data->resize(got);
            return true;
        }
        if (rc != ERROR_MORE_DATA) return false;
        data->assign(got + 64, 0);
    }
    return false;
}

TString textOf(const std::vector<BYTE>& data) {
    // A stray odd byte at the end is dropped by the division, and the stored terminators go below,
    // since setStringOption takes a null-terminated text.
    size_t n = data.size() / sizeof(TCHAR);
    TString text(reinterpret_cast<const TCHAR*>(data.data()), n);
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

// Puts one remembered value back into an open printer key: absent (the
// recovery copy's REG_NONE) deletes it, anything else is written as it was.
bool putBack(HKEY key, const TCHAR* name, DWORD type, const std::vector<BYTE>& data) {
    if (type == REG_NONE) {
        LONG rc = RegDeleteValue(key, name);
        // A value that is already gone is in the wanted state, so this counts as success.
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    return RegSetValueEx(key, name, 0, type, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())) ==
           ERROR_SUCCESS;
}

}  // namespace

bool OptionOverrides::NameLess::operator()(const TString& a, const TString& b) const {
    // The option store's folding (StringMap), so that one option is one entry.
    auto fold = [](TCHAR c) {
        unsigned u = static_cast<unsigned>(c);
        if (u >= 'A' && u <= 'Z') return u + 32;
        // Covers the accented Latin capitals. The multiplication sign 0xD7 lies among them but is
        // no letter; adding 32 would make it equal to the division sign 0xF7.
        if (sizeof(TCHAR) > 1 && u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;
        return u;
    };
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

const TCHAR* OptionOverrides::recoveryKeyName() { return kRecovery; }

OptionOverrides::OptionOverrides(App& app) : app_(app) {
    // Without options the path stays empty, and then no recovery copy is written or deleted.
    if (PrinterOptions* o = app_.options()) keyPath_ = o->getKeyPath();
}

OptionOverrides::~OptionOverrides() { restore(); }

void OptionOverrides::remember(const TString& name) {
    // Only the first change counts: by the second, the registry already holds an override, and
    // noting that would lose the user's value.
    if (stored_.count(name)) return;
    Stored s;
    if (HKEY key = openUserPath(keyPath_, KEY_READ, false)) {
        ScopedRegKey held(key);
        s.existed = readRaw(key, name.c_str(), &s.type, &s.data);
    }
    if (!s.existed) {
        s.type = REG_NONE;
        s.data.clear();
    }
    // The copy that a later start puts back should this process end first.
    if (!keyPath_.empty()) {
        if (HKEY key = openUserPath(keyPath_ + TEXT("\\") + kRecovery, KEY_READ | KEY_WRITE, true)) {
            ScopedRegKey held(key);
            LONG rc = s.existed ? RegSetValueEx(key, name.c_str(), 0, s.type, s.data.empty() ? nullptr : s.data.data(),
                                                static_cast<DWORD>(s.data.size()))
                                  // REG_NONE without data marks an option that was absent.
                                  : RegSetValueEx(key, name.c_str(), 0, REG_NONE, nullptr, 0);
            // A failure is only reported. The state in memory still serves the normal restore;
            // what is missing is the way back after a crash.
            if (rc != ERROR_SUCCESS) debugOut("option overrides: a recovery copy could not be written\n");
            // The default value names the process whose copy it is.
            DWORD pid = GetCurrentProcessId();
            // recoverAll reads this id to tell a leftover copy from one in use.
            RegSetValueEx(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof pid);
        } else {
            debugOut("option overrides: no recovery copy could be written\n");
        }
    }
    stored_[name] = s;
    order_.push_back(name);
}

void OptionOverrides::write(const TString& name, const TString& value) {
    // Digits become a number whatever type was stored before, so "007" is kept as 7.
    if (allDigits(value))
        app_.setIntOption(name.c_str(), digitsValue(value));
    else
        app_.setStringOption(name.c_str(), value.c_str());
}

void OptionOverrides::set(const TString& name, const TString& value) {
    // After the restore nothing would put a new value back, so late calls change nothing.
    if (name.empty() || restored_) return;
    remember(name);
    write(name, value);
}

void OptionOverrides::setInt(const TString& name, int value) { set(name, decimalText<TCHAR>(value)); }

void OptionOverrides::append(const TString& name, const TString& value, const TString& separator) {
    if (name.empty() || restored_) return;
    // The first append sets the option afresh, so the user's stored list does not mix with the
    // temporary one. Later calls read the current text and join on, with no separator in front if
    // that text is empty.
    if (!stored_.count(name)) {
        set(name, value);
        return;
    }
    TString current;
    if (PrinterOptions* o = app_.options()) current = o->getRegText(name.c_str(), TEXT(""));
    if (!current.empty()) current += separator;
    current += value;
    app_.setStringOption(name.c_str(), current.c_str());
}

void OptionOverrides::restore() {
    if (restored_) return;
    // Set before the work starts, so an explicit restore followed by the destructor runs only
    // once.
    restored_ = true;
    bool allBack = true;
    for (const TString& name : order_) {
        const Stored& s = stored_[name];
        bool ok;
        if (!s.existed) {
            // Values go back through the App, which keeps its options in memory in step with the
            // registry. A failed delete is still fine if the option does not exist.
            ok = app_.deleteOption(name.c_str()) || !app_.optionExists(name.c_str());
        } else if (s.type == REG_DWORD && s.data.size() == 4) {
            DWORD v;
            std::memcpy(&v, s.data.data(), 4);
            ok = app_.setIntOption(name.c_str(), static_cast<int>(v));
        } else if (s.type == REG_SZ) {
            ok = app_.setStringOption(name.c_str(), textOf(s.data).c_str());
        } else {
            // A type the option store does not hold in memory: back as it was.
            HKEY key = openUserPath(keyPath_, KEY_WRITE, false);
            ScopedRegKey held(key);
            ok = key && putBack(key, name.c_str(), s.type, s.data);
        }
        if (!ok) allBack = false;
    }
    // Only a complete restore drops the copy; otherwise the next start tries again.
    if (!order_.empty() && allBack && !keyPath_.empty()) {
        if (HKEY key = openUserPath(keyPath_, KEY_READ | KEY_WRITE, false)) {
            ScopedRegKey held(key);
            RegDeleteKey(key, kRecovery);
        }
    }
}

int OptionOverrides::recoverAll() {
    TString product = productKey();
    if (!product.empty() && product.back() == '\\') product.pop_back();
    HKEY rootKey = openUserPath(product, KEY_READ, false);
    if (!rootKey) return 0;
    std::vector<TString> printers;
    {
        RegistryAccesser root(rootKey, nullptr, KEY_READ);  // takes and closes the key
        // The names are collected first, so the product key is closed before any printer key is
        // changed.
        printers = root.subkeyNames();
    }
    int restored = 0;
    for (const TString& printer : printers) {
        TString printerPath = TString(productKey()) + printer;
        HKEY recovery = openUserPath(printerPath + TEXT("\\") + kRecovery, KEY_READ, false);
        if (!recovery) continue;
        ScopedRegKey heldRecovery(recovery);
        // A copy of a viewer that still runs is that viewer's to restore.
        DWORD owner = 0, ownerSize = sizeof owner, ownerType = 0;
        if (RegQueryValueEx(recovery, nullptr, nullptr, &ownerType, reinterpret_cast<BYTE*>(&owner), &ownerSize) ==
                ERROR_SUCCESS &&
            ownerType == REG_DWORD && owner != GetCurrentProcessId()) {
            ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, owner));
            // A zero wait that times out means that the process has not ended.
            if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) continue;
        }
        HKEY target = openUserPath(printerPath, KEY_READ | KEY_WRITE, false);
        if (!target) continue;
        ScopedRegKey heldTarget(target);
        bool allBack = true;
        for (DWORD i = 0;; ++i) {
            // Room for the longest value name the registry allows, 16383 characters, and its
            // terminator.
            TCHAR name[16384];
            DWORD nameLength = 16384, type = 0, size = 0;
            LONG rc = RegEnumValue(recovery, i, name, &nameLength, nullptr, &type, nullptr, &size);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) {
                allBack = false;
                break;
            }
            if (nameLength == 0) continue;  // the owner's process id
            std::vector<BYTE> data;
            if (!readRaw(recovery, name, &type, &data) || !putBack(target, name, type, data)) {
                allBack = false;
                // One failure keeps the copy for another try but does not hold up the remaining
                // values. The copy itself is not changed during the loop, so the index stays
                // right.
                continue;
            }
            ++restored;
        }
        // The handle is closed before the delete, because Windows removes a key for good only when
        // its last handle is closed.
        heldRecovery.reset();
        if (allBack) RegDeleteKey(target, kRecovery);
    }
    return restored;
}

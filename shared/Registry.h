// The per-user registry root and the registry key holders. Inside the spooler
// HKEY_CURRENT_USER is not always the printing user's hive, so every per-user
// access starts at getHKCU.
#pragma once

#include "RegistryText.h"
#include "TString.h"

#include <vector>

// The per-user root for `access`: HKEY_CURRENT_USER on Windows 9x or without
// Advapi32; RegOpenCurrentUser's key where the system has it (null when that
// fails); else, on NT 4.0, HKEY_CURRENT_USER when the machine value
// DisableDomainControllerLookup exists, otherwise the user's hive below
// HKEY_USERS (null when there is no SID text or no hive). Null never falls
// back to HKEY_CURRENT_USER. Release with closeRootKey.
HKEY getHKCU(REGSAM access);
bool isPredefinedKey(HKEY key);
// Closes `key` unless it is null or a predefined root.
void closeRootKey(HKEY key);

// The per-user root's system calls, replaceable by tests for the systems Wine
// is not: Advapi32 missing, or present without RegOpenCurrentUser (NT 4.0),
// or a RegOpenCurrentUser that fails.
using OpenCurrentUserFn = LONG(WINAPI*)(REGSAM access, PHKEY result);
struct CurrentUserApi {
    bool advapiLoaded = false;
    OpenCurrentUserFn openCurrentUser = nullptr;  // null: the system has no such call
};
using CurrentUserApiSource = CurrentUserApi (*)();
// Null restores the system's; returns the previous source.
CurrentUserApiSource setCurrentUserApiSource(CurrentUserApiSource source);

// The product key below the per-user and the machine root.
const TCHAR* productKey();

// A REG_DWORD value of an open key; `def` without a key, for a missing value
// and for a value of another type.
DWORD readDwordValue(HKEY key, const TCHAR* name, DWORD def);

// One open key, owned: closed when the holder is destroyed or closed. Built
// on a root without a subkey it holds the root itself. Without a key, reads
// give their defaults and writes fail.
class RegistryAccesser {
public:
    RegistryAccesser() = default;
    // RegCreateKeyEx of `subkey` below `root` (non-volatile, `access`); with a
    // null subkey the holder takes `root` itself.
    RegistryAccesser(HKEY root, const TCHAR* subkey, REGSAM access);
    virtual ~RegistryAccesser();
    RegistryAccesser(const RegistryAccesser&) = delete;
    RegistryAccesser& operator=(const RegistryAccesser&) = delete;

    bool open(HKEY root, const TCHAR* subkey, REGSAM access);
    // RegOpenKeyEx of `subkey` below `root`: a key that exists only, never
    // created. The system's code (ERROR_SUCCESS when the holder has the key).
    LONG openExisting(HKEY root, const TCHAR* subkey, REGSAM access);
    // The same below getHKCU(access); the root is closed again unless held.
    bool openUserKey(REGSAM access, const TCHAR* subkey);
    void close();

    bool isOpen() const { return key_ != nullptr; }
    HKEY key() const { return key_; }
    // REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY of the last open (0 without one).
    DWORD disposition() const { return disposition_; }
    bool createdNew() const { return disposition_ == REG_CREATED_NEW_KEY; }

    bool valueExists(const TCHAR* name) const;
    // The value's size in bytes; false with 0 when it is missing or there is no key.
    bool getValueSize(const TCHAR* name, DWORD* size) const;
    // Copies `def` into `buffer` (`length` characters, always terminated),
    // then reads the value (any type) over it. True when it was read or does
    // not exist; false without a key, for a value that does not fit (the
    // default is left in the buffer) or any other error.
    bool getString(const TCHAR* name, TCHAR* buffer, DWORD length, const TCHAR* def) const;
    // The value of any length as text; `def` when it is missing or unreadable.
    TString getText(const TCHAR* name, const TCHAR* def) const;
    // A 4-byte value into `out` (the default first); the same result rules.
    bool getDword(const TCHAR* name, DWORD* out, DWORD def) const;
    DWORD getDwordValue(const TCHAR* name, DWORD def = 0) const;

    bool setString(const TCHAR* name, const TCHAR* text);
    bool setDword(const TCHAR* name, DWORD value);
    // REG_DWORD when every character is a decimal digit ("" stores 0) and the
    // number fits 32 bits, else REG_SZ.
    bool setFromText(const TCHAR* name, const TCHAR* text);
    bool deleteValue(const TCHAR* name);

    // The name (of any length) of the subkey at `index`, in the system's
    // order: ERROR_SUCCESS, ERROR_NO_MORE_ITEMS past the last one, or the
    // system's error (ERROR_INVALID_HANDLE without a key).
    LONG subkeyName(DWORD index, TString& name) const;
    // The names of every subkey, in the system's order.
    std::vector<TString> subkeyNames() const;

private:
    HKEY key_ = nullptr;
    DWORD disposition_ = 0;
};

// A key path below a root (HKEY_LOCAL_MACHINE unless given) that every
// operation opens, creating it when missing, and closes again.
class Registry {
public:
    explicit Registry(const TCHAR* path = nullptr, HKEY root = HKEY_LOCAL_MACHINE);
    virtual ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    void setPath(const TCHAR* path);
    const TCHAR* path() const { return path_.c_str(); }
    HKEY root() const { return root_; }

    // Creates or opens `subkey` below the root with full access; keys outside
    // HKEY_LOCAL_MACHINE get the descriptor that lets the user, SYSTEM and
    // Administrators use them. Null on failure; the caller closes the key.
    HKEY createKey(const TCHAR* subkey);
    // Gives `key` that descriptor (nothing to do on Windows 9x).
    static bool setOpenDacl(HKEY key);
    // The same for the held path (machine keys keep their own security).
    bool setOpenDacl();

    // A new text (free with delete[]) of at least 261 characters: the default,
    // or the value when the key has it, however long.
    TCHAR* GetProfileString(const TCHAR* name, const TCHAR* def);
    // 0 for a null text, a key that cannot be opened or a failed write.
    int setProfileString(const TCHAR* name, const TCHAR* text);
    DWORD getDword(const TCHAR* name, DWORD def);
    bool setDword(const TCHAR* name, DWORD value);
    // False for no name, a key that cannot be opened or a failed deletion.
    bool deleteValue(const TCHAR* name);

private:
    TString path_;
    HKEY root_;
};

/*
 * Finds the registry root that holds the user's settings, and reads, writes, lists and deletes
 * below it through two kinds of holder. getHKCU picks the root; RegistryAccesser keeps one key
 * open across calls, while Registry stores just a root and a path and opens the key anew through
 * createKey for the length of an operation. Reads fall back to the caller's default when the
 * system gives no usable value. The source in g_apiSource is shared by the whole process, and
 * replacing it changes which root getHKCU returns from then on.
 */
#include "Registry.h"

#include "DebugOutput.h"
#include "Errors.h"
#include "Handles.h"
#include "Identity.h"
#include "OsVersion.h"
#include "ProcessHook.h"

#include <vector>

namespace {

CurrentUserApi systemCurrentUserApi() {
    CurrentUserApi api;
    // Advapi32 stays loaded for the process: every Win32 program has it.
    static HMODULE advapi = LoadLibrary(TEXT("Advapi32.DLL"));
    // Kept apart from the function pointer because getHKCU treats the two failures differently: no
    // library means HKEY_CURRENT_USER, a library without the call leads to the SID lookup.
    api.advapiLoaded = advapi != nullptr;
    if (advapi)
        api.openCurrentUser =
            reinterpret_cast<OpenCurrentUserFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "RegOpenCurrentUser")));
    return api;
}

ProcessHook<CurrentUserApiSource> g_apiSource(systemCurrentUserApi);

// lstrcpyn copies at most length - 1 characters and then terminates, so with a length of 8 "a long
// default" becomes "a long ". A null default counts as the empty text.
void copyDefault(TCHAR* buffer, DWORD length, const TCHAR* def) {
    lstrcpyn(buffer, def ? def : TEXT(""), static_cast<int>(length));
}

bool machineDisablesDcLookup() {
    ScopedRegKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, productKey(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    // With no type, data or size asked for, the call succeeds as soon as the value exists; its
    // type and contents play no part.
    return RegQueryValueEx(key.get(), TEXT("DisableDomainControllerLookup"), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

}  // namespace

CurrentUserApiSource setCurrentUserApiSource(CurrentUserApiSource source) { return g_apiSource.set(source); }

const TCHAR* productKey() { return TEXT("Software\\Quiremill\\"); }

DWORD readDwordValue(HKEY key, const TCHAR* name, DWORD def) {
    DWORD value = 0, size = sizeof value, type = 0;
    // A value longer than four bytes fails the query itself, and four bytes of another type, such
    // as REG_BINARY, are caught by the type check. Both give the default.
    if (!key || RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return def;
    return value;
}

bool isPredefinedKey(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS ||
           key == HKEY_CURRENT_CONFIG || key == HKEY_PERFORMANCE_DATA || key == HKEY_DYN_DATA;
}

// Lets a caller release whatever getHKCU returned without knowing which branch produced it.
void closeRootKey(HKEY key) {
    if (key && !isPredefinedKey(key)) RegCloseKey(key);
}

HKEY getHKCU(REGSAM access) {
    if (isWindows9x()) return HKEY_CURRENT_USER;
    CurrentUserApi api = g_apiSource.get()();
    if (!api.advapiLoaded) return HKEY_CURRENT_USER;
    if (api.openCurrentUser) {
        HKEY key = nullptr;
        // KEY_READ does not include the right to create subkeys, and openUserKey creates below
        // this root, so that right is added to whatever the caller asked for.
        if (api.openCurrentUser(access | KEY_CREATE_SUB_KEY, &key) != ERROR_SUCCESS) return nullptr;
        return key;
    }
    // NT 4.0: the printing user's hive by its SID, unless the machine says
    // the domain controller must not be asked.
    if (machineDisablesDcLookup()) return HKEY_CURRENT_USER;
    TCHAR* sid = getUserSidString();
    // Without a SID the hive cannot be named. The caller gets no key rather than another user's
    // settings.
    if (!sid) return nullptr;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_USERS, sid, 0, access, &key);
    // The text from getUserSidString belongs to this function and is not needed once the open has
    // returned, so it is freed before the result is looked at.
    delete[] sid;
    return rc == ERROR_SUCCESS ? key : nullptr;
}

// --- RegistryAccesser -------------------------------------------------------

RegistryAccesser::RegistryAccesser(HKEY root, const TCHAR* subkey, REGSAM access) { open(root, subkey, access); }

RegistryAccesser::~RegistryAccesser() { close(); }

bool RegistryAccesser::open(HKEY root, const TCHAR* subkey, REGSAM access) {
    // The old key goes first, so a failed open leaves the holder empty instead of on its previous
    // key. For the same reason root must not be a key that this holder itself owns and would close
    // here.
    close();
    if (!root) return false;
    if (!subkey) {
        // The holder takes root over: close() will release it unless it is predefined, so the
        // caller must not close it as well. The access argument has no effect on this path.
        key_ = root;
        disposition_ = REG_OPENED_EXISTING_KEY;
        return true;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disposition) !=
        ERROR_SUCCESS)
        return false;
    key_ = key;
    disposition_ = disposition;
    return true;
}

LONG RegistryAccesser::openExisting(HKEY root, const TCHAR* subkey, REGSAM access) {
    // As in open, any failure below leaves the holder without a key and with disposition 0.
    close();
    if (!root) return ERROR_INVALID_HANDLE;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(root, subkey, 0, access, &key);
    if (rc != ERROR_SUCCESS) return rc;
    key_ = key;
    disposition_ = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

bool RegistryAccesser::openUserKey(REGSAM access, const TCHAR* subkey) {
    // open would close the old key too, but it is not reached when getHKCU fails; closing here
    // keeps the holder from staying on the old key in that case.
    close();
    HKEY root = getHKCU(access);
    if (!root) return false;
    bool ok = open(root, subkey, access);
    // With a subkey, key_ is a key of its own and the root is no longer needed; after a failed
    // open key_ is null and the root is released too. With a null subkey key_ is the root, and
    // closing it would leave the holder with a dead handle.
    if (key_ != root) closeRootKey(root);
    return ok;
}

void RegistryAccesser::close() {
    if (key_) closeRootKey(key_);
    // Resetting both fields makes a second close, or the destructor after a close, do nothing.
    key_ = nullptr;
    disposition_ = 0;
}

bool RegistryAccesser::valueExists(const TCHAR* name) const {
    return key_ && RegQueryValueEx(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool RegistryAccesser::getValueSize(const TCHAR* name, DWORD* size) const {
    DWORD bytes = 0;
    bool ok = key_ && RegQueryValueEx(key_, name, nullptr, nullptr, nullptr, &bytes) == ERROR_SUCCESS;
    // The size is optional for the caller, and counts the stored bytes, including a terminator if
    // one was written.
    if (size) *size = ok ? bytes : 0;
    return ok;
}

bool RegistryAccesser::getString(const TCHAR* name, TCHAR* buffer, DWORD length, const TCHAR* def) const {
    if (!buffer || !length) return false;
    copyDefault(buffer, length, def);
    if (!key_) return false;
    DWORD bytes = length * sizeof(TCHAR);
    LONG rc = RegQueryValueEx(key_, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &bytes);
    if (rc == ERROR_SUCCESS) {
        // The system reports bytes, and a stored text may lack its terminator. In a buffer of 8,
        // "1234567" with terminator gives chars 8 and ends in 0; "abc" without one gives chars 3
        // and is terminated at index 3. With a buffer of 3 the same "abc" leaves no room and
        // counts as too long.
        DWORD chars = bytes / sizeof(TCHAR);
        if (chars == 0) {
            buffer[0] = 0;
            return true;
        }
        if (buffer[chars - 1] == 0) return true;
        if (chars < length) {
            buffer[chars] = 0;
            return true;
        }
        // Fills the buffer with no room left for the terminator: too long.
    }
    // A failed or oversized read may have left part of the value in the buffer, so the default is
    // copied again. A missing value is a normal outcome and still returns true.
    copyDefault(buffer, length, def);
    return rc == ERROR_FILE_NOT_FOUND;
}

TString RegistryAccesser::getText(const TCHAR* name, const TCHAR* def) const {
    TString fallback = def ? def : TEXT("");
    if (!key_) return fallback;
    DWORD bytes = 0;
    if (RegQueryValueEx(key_, name, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return fallback;
    // The value may grow between the two calls: a few rounds at most.
    for (int round = 0; round < 4; ++round) {
        // One of the two extra characters covers an odd byte lost in the division, the other
        // leaves room for a terminator.
        DWORD chars = bytes / sizeof(TCHAR) + 2;
        if (chars < fallback.size() + 2) chars = static_cast<DWORD>(fallback.size() + 2);
        std::vector<TCHAR> buf(chars, 0);
        // The call overwrites bytes, so it is set in each round. After ERROR_MORE_DATA it holds
        // the size now needed, from which the next round takes its buffer.
        bytes = chars * sizeof(TCHAR);
        LONG rc = RegQueryValueEx(key_, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buf.data()), &bytes);
        if (rc == ERROR_SUCCESS) {
            buf[chars - 1] = 0;
            DWORD n = bytes / sizeof(TCHAR);
            if (n < chars) buf[n] = 0;
            // Built from a pointer, the text ends at the first null character, so a stored
            // terminator does not become part of it.
            return TString(buf.data());
        }
        if (rc != ERROR_MORE_DATA) break;
    }
    return fallback;
}

bool RegistryAccesser::getDword(const TCHAR* name, DWORD* out, DWORD def) const {
    if (out) *out = def;
    if (!key_ || !out) return false;
    DWORD value = 0, bytes = sizeof value;
    LONG rc = RegQueryValueEx(key_, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &bytes);
    // A missing value leaves the default in out and counts as success. The type is not checked
    // here, unlike in readDwordValue; what counts is a size of four bytes.
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS || bytes != sizeof value) return false;
    *out = value;
    return true;
}

DWORD RegistryAccesser::getDwordValue(const TCHAR* name, DWORD def) const {
    DWORD value = def;
    return getDword(name, &value, def) ? value : def;
}

bool RegistryAccesser::setString(const TCHAR* name, const TCHAR* text) {
    if (!key_ || !text) return false;
    // The size includes the terminator: "abc" is stored as 4 characters, 8 bytes in a wide build.
    DWORD bytes = static_cast<DWORD>((lstrlen(text) + 1) * sizeof(TCHAR));
    return RegSetValueEx(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

bool RegistryAccesser::setDword(const TCHAR* name, DWORD value) {
    if (!key_) return false;
    return RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

bool RegistryAccesser::setFromText(const TCHAR* name, const TCHAR* text) {
    if (!text) return false;
    std::uint32_t value = 0;
    // "0042" is stored as the number 42, so its leading zeros do not come back; "4294967296"
    // exceeds 32 bits and is stored as text.
    if (textAsDword(text, value)) return setDword(name, value);
    return setString(name, text);
}

bool RegistryAccesser::deleteValue(const TCHAR* name) {
    return key_ && RegDeleteValue(key_, name) == ERROR_SUCCESS;
}

LONG RegistryAccesser::subkeyName(DWORD index, TString& name) const {
    // Cleared before anything can fail, so a caller that reuses one string does not see the
    // previous name after an error.
    name.clear();
    if (!key_) return ERROR_INVALID_HANDLE;
    // Key names have at most 255 characters; a larger buffer if one has more.
    for (DWORD room = 256;; room *= 2) {
        std::vector<TCHAR> buf(room + 1, 0);
        // On input the count includes the terminator, so 256 takes a name of 255 characters; on
        // success it comes back without it. The doubling stops at 65536, where the system's error
        // is returned.
        DWORD chars = room;
        LONG rc = RegEnumKeyEx(key_, index, buf.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA && room < 65536) continue;
        if (rc == ERROR_SUCCESS) name.assign(buf.data(), chars < room ? chars : room);
        return rc;
    }
}

std::vector<TString> RegistryAccesser::subkeyNames() const {
    std::vector<TString> names;
    TString name;
    // Ends at the first code other than ERROR_SUCCESS, so a holder without a key gives an empty
    // list. Since the names are collected first, a caller may delete subkeys afterwards without
    // shifting the indexes of this loop.
    for (DWORD i = 0; subkeyName(i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
    return names;
}

// --- Registry ---------------------------------------------------------------

Registry::Registry(const TCHAR* path, HKEY root) : root_(root ? root : HKEY_LOCAL_MACHINE) { setPath(path); }

Registry::~Registry() = default;

// A null path becomes the empty one, which createKey refuses.
void Registry::setPath(const TCHAR* path) { path_ = path ? path : TEXT(""); }

bool Registry::setOpenDacl(HKEY key) {
    if (!key) return false;
    SECURITY_ATTRIBUTES sa;
    if (!getNullDaclSecurity(sa)) return false;
    bool ok = true;
    if (sa.lpSecurityDescriptor)  // none on Windows 9x, whose registry has no security
        ok = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sa.lpSecurityDescriptor) == ERROR_SUCCESS;
    freeNullDaclSecurity(sa);
    return ok;
}

bool Registry::setOpenDacl() {
    // createKey gives the descriptor (and leaves machine keys as they are).
    return ScopedRegKey(createKey(path())).get() != nullptr;
}

HKEY Registry::createKey(const TCHAR* subkey) {
    // An empty path would open the root itself and change its security.
    if (!subkey || !*subkey) return nullptr;
    ScopedRegKey key;
    DWORD disposition = 0;
    bool daclOnly = false;
    LONG rc = RegCreateKeyEx(root_, subkey, 0, const_cast<LPTSTR>(TEXT("")), REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, key.put(), &disposition);
    if (rc == ERROR_ACCESS_DENIED) {
        // An existing key may refuse full access yet still let its security be changed. It is
        // opened for that alone, given the new descriptor below, and then opened again, because a
        // handle keeps the rights it was opened with.
        rc = RegCreateKeyEx(root_, subkey, 0, const_cast<LPTSTR>(TEXT("")), REG_OPTION_NON_VOLATILE, WRITE_DAC,
                            nullptr, key.put(), &disposition);
        daclOnly = true;
    }
    if (rc != ERROR_SUCCESS) return nullptr;
    // Machine keys keep the security they inherit: opening them to every user
    // would let anyone change machine settings.
    if (root_ != HKEY_LOCAL_MACHINE && !setOpenDacl(key.get())) return nullptr;
    if (daclOnly && RegOpenKeyEx(root_, subkey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return nullptr;
    // Ownership passes to the caller; on the earlier returns the holder closes the key.
    return key.release();
}

TCHAR* Registry::GetProfileString(const TCHAR* name, const TCHAR* def) {
    DWORD chars = 261;
    TCHAR* text = new TCHAR[chars];
    copyDefault(text, chars, def);
    ScopedRegKey key(createKey(path()));
    if (!key) return text;
    DWORD bytes = chars * sizeof(TCHAR);
    LONG rc = RegQueryValueEx(key.get(), name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &bytes);
    if (rc == ERROR_MORE_DATA) {
        delete[] text;
        // After ERROR_MORE_DATA bytes holds the needed size: a text of 1000 characters and its
        // terminator gives 1001, plus 4 to spare.
        chars = bytes / sizeof(TCHAR) + 4;
        text = new TCHAR[chars];
        copyDefault(text, chars, def);
        bytes = chars * sizeof(TCHAR);
        rc = RegQueryValueEx(key.get(), name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &bytes);
        if (rc != ERROR_SUCCESS) debugOut("Registry::GetProfileString failed \n");
    }
    if (rc == ERROR_SUCCESS) {
        DWORD n = bytes / sizeof(TCHAR);
        // For "short" n is 6, terminator included, and index 6 is still inside the array. When n
        // reaches chars, the index is held to the last element.
        text[n < chars ? n : chars - 1] = 0;
    } else {
        copyDefault(text, chars, def);
    }
    return text;
}

int Registry::setProfileString(const TCHAR* name, const TCHAR* text) {
    if (!text) return 0;
    ScopedRegKey key(createKey(path()));
    if (!key) return 0;
    DWORD bytes = static_cast<DWORD>((lstrlen(text) + 1) * sizeof(TCHAR));
    LONG rc = RegSetValueEx(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

DWORD Registry::getDword(const TCHAR* name, DWORD def) {
    ScopedRegKey key(createKey(path()));
    if (!key) return def;
    DWORD value = 0, bytes = sizeof value;
    LONG rc = RegQueryValueEx(key.get(), name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &bytes);
    return rc == ERROR_SUCCESS && bytes == sizeof value ? value : def;
}

bool Registry::setDword(const TCHAR* name, DWORD value) {
    ScopedRegKey key(createKey(path()));
    if (!key) return false;
    LONG rc = RegSetValueEx(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    return rc == ERROR_SUCCESS;
}

bool Registry::deleteValue(const TCHAR* name) {
    // To the system a null name means the key's default value, which must not be deleted by a
    // missing argument.
    if (!name) return false;
    ScopedRegKey key(createKey(path()));
    if (!key) return false;
    LONG rc = RegDeleteValue(key.get(), name);
    return rc == ERROR_SUCCESS;
}

/*
 * Writes and removes registry entries described by a script, and registers type libraries held in
 * a module. A script resource is read into a string, parsed into roots and keys, and handed to
 * Runner, which walks the key tree. Registering stops at the first failure, while unregistering
 * carries on and reports failure at the end. Script text is taken as UTF-8, the encoding in which
 * modulePathUtf8 and guidText return theirs.
 */
#include "Registrar.h"

#include "DispatchImpl.h"
#include "Ex.h"
#include "Handles.h"
#include "Registry.h"

#include <oleauto.h>

#include <vector>

namespace {

// The ANSI build goes through wide text, so characters the ANSI code page lacks are not kept
// there.
TString fromUtf8(const std::string& s) {
#ifdef UNICODE
    return toWideString(s.c_str(), CP_UTF8);
#else
    return toNarrowString(toWideString(s.c_str(), CP_UTF8).c_str(), CP_ACP);
#endif
}

HKEY rootKey(const std::string& name) {
    if (name == "HKCR") return HKEY_CLASSES_ROOT;
    if (name == "HKCU") return HKEY_CURRENT_USER;
    if (name == "HKLM") return HKEY_LOCAL_MACHINE;
    // Whatever is not one of the three names above ends up here, so a further root name needs a
    // line of its own.
    return HKEY_USERS;
}

TString systemText(LONG code) {
    TCHAR buffer[512] = {};
    // No arguments are passed, so inserts such as %1 in a system message must be left as they are.
    // A code without system text is shown as a number.
    if (!FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                       0, buffer, 512, nullptr))
        wsprintf(buffer, TEXT("error %ld"), code);
    return buffer;
}

class Runner {
public:
    explicit Runner(TString* error) : error_(error) {}

    // Keys are opened relative to the parent handle; the path serves only the error text. A key
    // marked remove is deleted with its subtree and not created, and one that is already absent
    // counts as success. A key marked forceRemove is deleted first and then created afresh.
    bool registerKey(HKEY parent, const TString& parentPath, const RegistrarKey& k) {
        TString name = fromUtf8(k.name);
        TString path = parentPath.empty() ? name : parentPath + TEXT("\\") + name;
        if (k.flag == RegistrarKey::Flag::remove) {
            LONG r = deleteRegistryTree(parent, name.c_str());
            return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND || fail(r, path);
        }
        if (k.flag == RegistrarKey::Flag::forceRemove) {
            LONG r = deleteRegistryTree(parent, name.c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return fail(r, path);
        }
        ScopedRegKey key;
        LONG r = RegCreateKeyEx(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
        if (r != ERROR_SUCCESS) return fail(r, path);
        bool ok = true;
        // Once ok is false, the remaining values and children are skipped. What was written before
        // the failure stays.
        if (k.hasDefault) ok = setValue(key.get(), path, k.defaultValue);
        for (const auto& v : k.values) ok = ok && setValue(key.get(), path, v);
        for (const auto& c : k.children) ok = ok && registerKey(key.get(), path, c);
        return ok;
    }

    bool unregisterKey(HKEY parent, const TString& parentPath, const RegistrarKey& k) {
        TString name = fromUtf8(k.name);
        TString path = parentPath.empty() ? name : parentPath + TEXT("\\") + name;
        // Registering created nothing for such a key, so there is nothing to take back.
        if (k.flag == RegistrarKey::Flag::remove) return true;
        if (k.flag == RegistrarKey::Flag::forceRemove) {
            LONG r = deleteRegistryTree(parent, name.c_str());
            return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND || fail(r, path);
        }
        ScopedRegKey key;
        LONG r = RegOpenKeyEx(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.put());
        if (r == ERROR_FILE_NOT_FOUND) return true;
        if (r != ERROR_SUCCESS) return fail(r, path);
        bool ok = true;
        // The call stands before "&& ok", so the remaining children are still tried after one has
        // failed.
        for (const auto& c : k.children) ok = unregisterKey(key.get(), path, c) && ok;
        // The key stays with its values; only its children have been dealt with.
        if (k.flag == RegistrarKey::Flag::noRemove) return ok;
        // The result is ignored, as the value may already be gone.
        for (const auto& v : k.values) RegDeleteValue(key.get(), fromUtf8(v.name).c_str());
        if (k.hasDefault) RegDeleteValue(key.get(), nullptr);
        // What other programs put into the key stays, and so does the key.
        DWORD subkeys = 0, values = 0;
        bool empty = RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                     nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                     subkeys == 0 && values == 0;
        // Closed before the deletion, because a deleted key lingers until its last handle is
        // closed. If the query above failed, empty is false and the key is kept.
        key.reset();
        if (empty) {
            r = RegDeleteKey(parent, name.c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return fail(r, path);
        }
        return ok;
    }

private:
    bool setValue(HKEY key, const TString& path, const RegistrarValue& v) {
        TString name = fromUtf8(v.name);
        const TCHAR* valueName = v.name.empty() ? nullptr : name.c_str();
        LONG r;
        if (v.isNumber) {
            DWORD n = v.number;
            r = RegSetValueEx(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        } else {
            TString text = fromUtf8(v.text);
            // The size is in bytes and includes the final null: "abc" in a Unicode build is (3 +
            // 1) * 2 = 8.
            r = RegSetValueEx(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(TCHAR)));
        }
        return r == ERROR_SUCCESS || fail(r, path + TEXT(" : ") + (valueName ? name : TString(TEXT("(default)"))));
    }

    // Returns false so that it can end an || chain. Only the first failure is kept, which means
    // the caller's string must be empty at the start to receive it.
    bool fail(LONG code, const TString& what) {
        if (error_ && error_->empty()) *error_ = what + TEXT(" : ") + systemText(code);
        return false;
    }

    TString* error_;
};

}  // namespace

// RegDeleteKey refuses a key that has subkeys, so these go first, depth first. The inner block
// closes the key before it is deleted itself.
LONG deleteRegistryTree(HKEY root, const TCHAR* path) {
    {
        RegistryAccesser key;
        LONG r = key.openExisting(root, path, KEY_ALL_ACCESS);
        if (r != ERROR_SUCCESS) return r;
        TString name;
        // Index 0 is asked for again each time, since a deletion moves the rest up: of a, b and c,
        // b is first once a is gone. A failed deletion must return, or the same name would come
        // back forever.
        while (key.subkeyName(0, name) == ERROR_SUCCESS) {
            r = deleteRegistryTree(key.key(), name.c_str());
            if (r != ERROR_SUCCESS) return r;
        }
    }
    return RegDeleteKey(root, path);
}

bool runRegistrarScript(const std::string& script, const RegistrarReplacements& replacements, bool registering,
                        TString* error) {
    std::vector<RegistrarRoot> roots;
    // The whole script is parsed before the registry is touched, so a syntax error changes
    // nothing.
    try {
        roots = parseRegistrarScript(script, replacements);
    } catch (const Ex& ex) {
        if (error) *error = toTString(ex.text().c_str());
        return false;
    }
    Runner runner(error);
    bool ok = true;
    for (const auto& root : roots) {
        HKEY key = rootKey(root.root);
        TString rootName = fromUtf8(root.root);
        if (registering) {
            for (const auto& k : root.keys) ok = ok && runner.registerKey(key, rootName, k);
        } else {
            // Unregistering goes on past a failure, so that as much as possible is removed.
            for (auto it = root.keys.rbegin(); it != root.keys.rend(); ++it)
                ok = runner.unregisterKey(key, rootName, *it) && ok;
        }
    }
    return ok;
}

bool runRegistrarResource(HMODULE module, UINT id, const RegistrarReplacements& replacements, bool registering,
                          TString* error) {
    HRSRC res = FindResource(module, MAKEINTRESOURCE(id), TEXT("REGISTRY"));
    HGLOBAL mem = res ? LoadResource(module, res) : nullptr;
    const char* data = mem ? static_cast<const char*>(LockResource(mem)) : nullptr;
    // A failure of any step above is passed down as null, so one check covers them.
    if (!data) {
        if (error) *error = TEXT("registrar script resource missing");
        return false;
    }
    // Resource data need not end in a null, so the length comes from the resource.
    std::string script(data, SizeofResource(module, res));
    return runRegistrarScript(script, replacements, registering, error);
}

std::string modulePathUtf8(HMODULE module) {
    // The buffer is zeroed and one longer than the size passed on, so the text is terminated even
    // when the path fills it.
    WCHAR path[MAX_PATH + 1] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return toNarrowString(path, CP_UTF8);
}

std::string guidText(const GUID& guid) {
    // The braced form has 38 characters and a null, which fits into 40.
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return toNarrowString(text, CP_UTF8);
}

namespace {

// The module's path, followed by "\N" for a library other than the first.
WString typeLibraryPath(HMODULE module, UINT index) {
    WCHAR path[MAX_PATH + 16] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    WString p = path;
    // Index 2 appends "\2", which LoadTypeLibEx reads as the number of the library resource within
    // the file.
    if (index > 1) p += toWideString(("\\" + std::to_string(index)).c_str());
    return p;
}

bool comFailure(HRESULT hr, const TCHAR* what, TString* error) {
    // Like Runner's fail, keeps an earlier text and returns false for use after ||. The
    // hexadecimal code is added to the system's text.
    if (error && error->empty()) {
        TCHAR code[32];
        wsprintf(code, TEXT(" (0x%08lx)"), static_cast<unsigned long>(hr));
        *error = TString(what) + TEXT(" : ") + systemText(hr) + code;
    }
    return false;
}

}  // namespace

bool registerTypeLibrary(HMODULE module, UINT index, TString* error) {
    WString path = typeLibraryPath(module, index);
    ScopedComPtr<ITypeLib> lib;
    // REGKIND_NONE loads without registering, which leaves that to the explicit call below.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.put());
    if (FAILED(hr)) return comFailure(hr, TEXT("LoadTypeLibEx"), error);
    // RegisterTypeLib takes the path as a non-const pointer, hence a writable copy with its own
    // null.
    std::vector<WCHAR> pathCopy(path.begin(), path.end());
    pathCopy.push_back(0);
    hr = RegisterTypeLib(lib.get(), pathCopy.data(), nullptr);
    return SUCCEEDED(hr) || comFailure(hr, TEXT("RegisterTypeLib"), error);
}

bool unregisterTypeLibrary(HMODULE module, UINT index, TString* error) {
    WString path = typeLibraryPath(module, index);
    ScopedComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.put());
    if (FAILED(hr)) return comFailure(hr, TEXT("LoadTypeLibEx"), error);
    TLIBATTR* attr = nullptr;
    hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        // The library is named by identifier, version, language and system kind, so its other
        // versions stay registered. The attributes must be released after this call, which reads
        // them.
        hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        lib->ReleaseTLibAttr(attr);
        // Already unregistered is what was asked for.
        if (hr == TYPE_E_REGISTRYACCESS) hr = S_OK;
    }
    return SUCCEEDED(hr) || comFailure(hr, TEXT("UnRegisterTypeLib"), error);
}

// The caller owns the reference returned; DispatchImpl puts it into its ScopedComPtr. Nothing is
// registered on the way, so the library need not be in the registry.
ITypeInfo* loadModuleTypeInfo(HMODULE module, REFIID iid, UINT index) {
    ScopedComPtr<ITypeLib> lib;
    if (FAILED(LoadTypeLibEx(typeLibraryPath(module, index).c_str(), REGKIND_NONE, lib.put()))) return nullptr;
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfoOfGuid(iid, &info))) info = nullptr;
    return info;
}

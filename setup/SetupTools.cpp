/*
 * Gives the setup steps their tools for directories, window search, registry trees and running a
 * program to its end. The registry functions first collect the names of a key's values and subkeys
 * and act on them afterwards, since deleting during an enumeration shifts the indexes. They work
 * from the bottom up, because RegDeleteKey on NT refuses a key that still has subkeys. clearKey
 * and moveKeyContents go on past a failed entry and undo nothing, so false can mean a partly
 * changed tree.
 */
#include "SetupTools.h"

#include "Handles.h"
#include "RunProgram.h"
#include "SetupMessages.h"
#include "resource.h"

#include <vector>

bool ensureDirectory(const TCHAR* path, bool ask) {
    TString p = path ? path : TEXT("");
    // "C:\" is the shortest path accepted, and the check also makes reading p[0] to p[2] below
    // valid. A null path arrives here as an empty one.
    if (p.size() < 3) {
        showSetupMessage(TEXT("Not enuf chars in dir"));
        return false;
    }
    TCHAR drive = p[0];
    bool letter = (drive >= TEXT('a') && drive <= TEXT('z')) || (drive >= TEXT('A') && drive <= TEXT('Z'));
    // Only absolute drive paths pass: "\\server\share" and "C:data" are both refused.
    if (!letter || p[1] != TEXT(':') || p[2] != TEXT('\\')) {
        TCHAR buf[600];
        wsprintf(buf, setupString(IDS_INVALID_DRIVE_LETTER).c_str(), p.c_str());
        reportSetupError(buf, 0);
        return false;
    }
    // The loop below acts at backslashes, so without a final one the last directory would not be
    // made.
    if (p.back() != TEXT('\\')) p += TEXT('\\');
    if (ask) {
        DWORD attrs = GetFileAttributes(p.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            TCHAR buf[600];
            wsprintf(buf, setupString(IDS_ASK_CREATE_DIRECTORY).c_str(), p.c_str());
            // A quiet run answers yes and so creates the directory.
            if (askSetupQuestion(buf, MB_ICONQUESTION, IDYES) != IDYES) return false;
        }
    }
    // Starts behind the root. "C:\a\b\" has backslashes at 4 and 6, so "C:\a" and then "C:\a\b"
    // are checked or created. Directories made before a failure stay.
    for (std::size_t i = 3; i < p.size(); ++i) {
        if (p[i] != TEXT('\\')) continue;
        TString prefix = p.substr(0, i);
        DWORD attrs = GetFileAttributes(prefix.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectory(prefix.c_str(), nullptr)) {
                showSetupMessage(TEXT("Failed to create directory [%s]"), prefix.c_str());
                return false;
            }
        } else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            showSetupMessage(TEXT("Error.  The data directory [%s] is not a directory"), prefix.c_str());
            return false;
        }
    }
    return true;
}

namespace {

// Takes the title in and the window out through the single parameter EnumWindows passes on.
struct TitleSearch {
    const TCHAR* title;
    HWND found;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM param) {
    TitleSearch* s = reinterpret_cast<TitleSearch*>(param);
    TCHAR text[512];
    GetWindowText(window, text, 512);
    if (lstrcmpi(text, s->title) == 0) {
        s->found = window;
        // FALSE ends the enumeration, so the first match is the one returned.
        return FALSE;
    }
    return TRUE;
}

std::vector<TString> valueNames(HKEY key) {
    std::vector<TString> names;
    for (DWORD i = 0;; ++i) {
        // A registry value name can have 16,383 characters, so this holds the longest with its
        // terminator.
        TCHAR name[16384];
        // The call overwrites the length with that of the name found, so it is set again each
        // round.
        DWORD len = 16384;
        if (RegEnumValue(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(TString(name, len));
    }
    return names;
}

std::vector<TString> subkeyNames(HKEY key) {
    std::vector<TString> names;
    for (DWORD i = 0;; ++i) {
        TCHAR name[256];
        DWORD len = 256;
        if (RegEnumKeyEx(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(TString(name, len));
    }
    return names;
}

// Looks at every depth, so a tree made only of empty subkeys counts as holding nothing.
bool holdsValues(HKEY key) {
    if (!valueNames(key).empty()) return true;
    for (const TString& sub : subkeyNames(key)) {
        ScopedRegKey k;
        if (RegOpenKeyEx(key, sub.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS && holdsValues(k.get()))
            return true;
    }
    return false;
}

}  // namespace

HWND findWindowByTitle(const TCHAR* title) {
    TitleSearch s = {title, nullptr};
    EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool clearKey(HKEY key) {
    bool ok = true;
    // The delete stands to the right of &=, so it runs even after an earlier failure; && would
    // skip it.
    for (const TString& name : valueNames(key)) ok &= RegDeleteValue(key, name.c_str()) == ERROR_SUCCESS;
    for (const TString& sub : subkeyNames(key)) {
        {
            // The inner scope closes the handle before RegDeleteKey, since a deleted key lingers
            // until its last handle is closed.
            ScopedRegKey k;
            if (RegOpenKeyEx(key, sub.c_str(), 0, KEY_ALL_ACCESS, k.put()) != ERROR_SUCCESS) {
                ok = false;
                continue;
            }
            ok &= clearKey(k.get());
        }
        ok &= RegDeleteKey(key, sub.c_str()) == ERROR_SUCCESS;
    }
    return ok;
}

bool moveKeyContents(HKEY source, HKEY target) {
    bool ok = true;
    for (const TString& name : valueNames(source)) {
        DWORD type = 0, size = 0;
        if (RegQueryValueEx(source, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            ok = false;
            continue;
        }
        // At least one byte, because an empty vector may give a null pointer, which would make the
        // next call a mere size query. `size` itself stays 0, so an empty value is copied as
        // empty.
        std::vector<BYTE> data(size ? size : 1);
        if (RegQueryValueEx(source, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
            RegSetValueEx(target, name.c_str(), 0, type, data.data(), size) != ERROR_SUCCESS) {
            ok = false;
            continue;
        }
        // Reached only after the value was written to the target, so a value that fails to copy
        // stays in the source.
        RegDeleteValue(source, name.c_str());
    }
    for (const TString& sub : subkeyNames(source)) {
        ScopedRegKey from, to;
        if (RegOpenKeyEx(source, sub.c_str(), 0, KEY_ALL_ACCESS, from.put()) != ERROR_SUCCESS ||
            RegCreateKeyEx(target, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, to.put(), nullptr) !=
                ERROR_SUCCESS) {
            ok = false;
            continue;
        }
        bool moved = moveKeyContents(from.get(), to.get());
        from.reset();
        // A subkey that was not fully moved is kept with what is left in it.
        if (moved)
            RegDeleteKey(source, sub.c_str());
        else
            ok = false;
    }
    return ok;
}

bool moveKey(HKEY root, const TCHAR* from, const TCHAR* to) {
    ScopedRegKey source, target;
    // A missing source ends the move before the target key is created.
    if (RegOpenKeyEx(root, from, 0, KEY_ALL_ACCESS, source.put()) != ERROR_SUCCESS) return false;
    if (RegCreateKeyEx(root, to, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, target.put(), nullptr) != ERROR_SUCCESS)
        return false;
    if (holdsValues(target.get())) {
        // The settings already under the new name are someone's: keep them.
        showSetupMessage(setupString(IDS_SETTINGS_NOT_MOVED).c_str(), from, to);
        return false;
    }
    // The target holds no values at this point, so this removes only empty subkeys.
    clearKey(target.get());
    bool ok = moveKeyContents(source.get(), target.get());
    // Closed before the key itself is deleted. After a failed move the source key stays, with
    // whatever could not be moved.
    source.reset();
    if (!ok) return false;
    return RegDeleteKey(root, from) == ERROR_SUCCESS;
}

bool deleteKeyTree(HKEY root, const TCHAR* path) {
    {
        ScopedRegKey key;
        // Opens the key or creates it, so deleting a key that does not exist also succeeds.
        if (RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
            return false;
        clearKey(key.get());
    }
    return RegDeleteKey(root, path) == ERROR_SUCCESS;
}

void deleteKeyIfEmpty(HKEY root, const TCHAR* path) {
    // Starting at 1 means a failed query leaves the key in place.
    DWORD subkeys = 1, values = 1;
    {
        ScopedRegKey key;
        if (RegOpenKeyEx(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
        RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                        nullptr, nullptr);
    }
    if (subkeys == 0 && values == 0) RegDeleteKey(root, path);
}

bool runAndWait(const TCHAR* commandLine, DWORD limitMs, DWORD* exitCode, WORD showMode) {
    PROCESS_INFORMATION info = {};
    if (!startProcess(commandLine, nullptr, showMode != 0, showMode, info)) {
        logLine(1, "Could not start %s (error %lu).\n", fromTString(commandLine).c_str(), GetLastError());
        return false;
    }
    ScopedHandle process(info.hProcess), thread(info.hThread);
    // A program that outlasts the limit is not ended; it runs on while the caller gets false.
    if (WaitForSingleObject(process.get(), limitMs) != WAIT_OBJECT_0) {
        logLine(1, "%s did not end within %lu ms.\n", fromTString(commandLine).c_str(), limitMs);
        return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // True says only that the program ended in time. One that exits with code 5 still gives true,
    // so success has to be read from exitCode.
    if (exitCode) *exitCode = code;
    return true;
}

/*
 * Removes the add-in's command bar from four Office programs through automation. For each one,
 * cleanUpCommandBars moves the add-in's registry entry aside under both the user and the machine
 * root, lets removeBarFromHost delete the bar in a running or newly started instance, and then
 * moves the entries back. The order matters: Office reads its add-in entries at startup, so an
 * instance started here must not find ours.
 */
#include "CleanUp.h"

#include "DispatchCall.h"
#include "Handles.h"
#include "OfficeAddin.h"
#include "Registrar.h"

#include <shlwapi.h>

// keyName is the program's part of the registry path and progId its COM name. removeBarFromHost
// compares keyName with "Outlook" exactly, so that spelling must stay.
const CleanUpHost kCleanUpHosts[4] = {{TEXT("Word"), "Word.Application"},
                                      {TEXT("Excel"), "Excel.Application"},
                                      {TEXT("Powerpoint"), "PowerPoint.Application"},
                                      {TEXT("Outlook"), "Outlook.Application"}};

namespace {

const TCHAR kOurEntry[] = TEXT("TvrOfficeAddin.Addin");

TString officeKey(const TCHAR* hostKey, const TCHAR* leaf) {
    TString path = TEXT("Software\\Microsoft\\Office\\");
    path += hostKey;
    path += TEXT("\\");
    path += leaf;
    return path;
}

// Returns true only when the entry was copied and the original deleted. The source is opened
// before the target is created, so a missing entry leaves no empty key behind.
bool copyAndDelete(HKEY root, const TString& from, const TString& to) {
    ScopedRegKey source;
    if (RegOpenKeyEx(root, from.c_str(), 0, KEY_READ, source.put()) != ERROR_SUCCESS) return false;
    ScopedRegKey target;
    if (RegCreateKeyEx(root, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, target.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The copy is whole before the original goes, so a failure in between
    // leaves the entry in place (at worst twice).
    if (SHCopyKey(source.get(), nullptr, target.get(), 0) != ERROR_SUCCESS) return false;
    // Our own handle is closed first, since a deleted key lingers until its last handle is closed.
    source.reset();
    return deleteRegistryTree(root, from.c_str()) == ERROR_SUCCESS;
}

}  // namespace

bool setAsideAddinEntry(HKEY root, const TCHAR* hostKey) {
    TString from = officeKey(hostKey, TEXT("Addins\\"));
    from += kOurEntry;
    TString to = officeKey(hostKey, TEXT("addinsTEMPX\\"));
    to += kOurEntry;
    return copyAndDelete(root, from, to);
}

void restoreAddinEntry(HKEY root, const TCHAR* hostKey) {
    TString from = officeKey(hostKey, TEXT("addinsTEMPX\\"));
    from += kOurEntry;
    TString to = officeKey(hostKey, TEXT("Addins\\"));
    to += kOurEntry;
    if (copyAndDelete(root, from, to)) {
        // The holder key goes when it is left empty.
        RegDeleteKey(root, officeKey(hostKey, TEXT("addinsTEMPX")).c_str());
    }
}

// Takes the number after the last dot: "Word.Application.16" gives 16. A missing dot, one among
// the first two characters, a non-digit after it or a number outside 9 to 999 gives 0. curVer must
// not be null.
int hostVersionFromCurVer(const TCHAR* curVer) {
    const TCHAR* dot = nullptr;
    for (const TCHAR* p = curVer; *p; ++p)
        if (*p == '.') dot = p;
    if (!dot || dot - curVer < 2) return 0;
    int n = 0;
    const TCHAR* p = dot + 1;
    if (!*p) return 0;
    for (; *p; ++p) {
        // Testing n before it is multiplied keeps it below 10010, so a long run of digits cannot
        // overflow.
        if (*p < '0' || *p > '9' || n > 1000) return 0;
        n = n * 10 + (*p - '0');
    }
    return (n >= 9 && n <= 999) ? n : 0;
}

// Reads the default value of the ProgID's CurVer key; 0 also stands for a program that is not
// registered.
int hostVersion(const char* progId) {
    TString key = toTString(progId);
    key += TEXT("\\CurVer");
    TCHAR value[200] = {};
    LONG size = sizeof value;
    if (RegQueryValue(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS) return 0;
    return hostVersionFromCurVer(value);
}

namespace {

// Errors stop here so that one window without the bar does not end the loop over the others.
void deleteBar(const Disp& bars) {
    try {
        bars.object("Item", {Variant::fromText(kBarName)}).call("Delete");
    } catch (const ComError&) {
        // No bar of ours here.
    }
}

}  // namespace

bool removeBarFromHost(const CleanUpHost& host) {
    if (!hostVersion(host.progId)) return false;
    WString progId = toWideString(host.progId);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid))) return false;
    bool started = false;
    Disp app;
    {
        ScopedComPtr<IUnknown> running;
        // A running instance is preferred; started records whether this function launched one, and
        // only then is it told to quit, which spares the user's open session.
        if (SUCCEEDED(GetActiveObject(clsid, nullptr, running.put()))) app = Disp::query(running.get());
    }
    if (!app) {
        ScopedComPtr<IDispatch> created;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, created.putVoid()))) return false;
        app = Disp(created.release());
        started = true;
    }
    try {
        if (lstrcmp(host.keyName, TEXT("Outlook")) != 0) {
            deleteBar(app.object("CommandBars"));
        } else if (!started) {
            // Outlook's command bars belong to its explorer windows, not to the application, so
            // each open window is handled. The collection counts from 1.
            Disp explorers = app.object("Explorers");
            long count = explorers.get("Count").toLong();
            for (long i = 1; i <= count; ++i)
                deleteBar(explorers.object("Item", {Variant::fromLong(i)}).object("CommandBars"));
        } else {
            Disp space = app.callObject("GetNamespace", {Variant::fromText("MAPI")});
            Disp inbox = space.callObject("GetDefaultFolder", {Variant::fromLong(6)});
            // An Outlook started by automation may have no window yet. The result is therefore
            // tested, and the folder is displayed to get an explorer before asking again.
            Disp explorer = Disp::fromVariant(app.call("ActiveExplorer"));
            if (!explorer) {
                inbox.call("Display");
                explorer = app.callObject("ActiveExplorer");
            }
            deleteBar(explorer.object("CommandBars"));
        }
        if (started) app.call("Quit");
    } catch (const ComError& e) {
        traceComError(".\\CleanUp", 0, __LINE__, e);
        return false;
    }
    return true;
}

void cleanUpCommandBars() {
    HRESULT init = CoInitialize(nullptr);
    for (const CleanUpHost& host : kCleanUpHosts) {
        // The two results are kept apart so that only entries really moved are restored.
        bool movedUser = setAsideAddinEntry(HKEY_CURRENT_USER, host.keyName);
        bool movedMachine = setAsideAddinEntry(HKEY_LOCAL_MACHINE, host.keyName);
        try {
            removeBarFromHost(host);
        } catch (...) {
        }
        if (movedMachine) restoreAddinEntry(HKEY_LOCAL_MACHINE, host.keyName);
        if (movedUser) restoreAddinEntry(HKEY_CURRENT_USER, host.keyName);
    }
    // CoUninitialize may only balance a CoInitialize that succeeded; it fails when the thread
    // already uses another threading model.
    if (SUCCEEDED(init)) CoUninitialize();
}

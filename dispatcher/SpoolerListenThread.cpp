/*
 * Registers a hidden window with the shell for changes in the printers folder and turns each
 * delete or rename into an item for SetupQueue. The message carries item lists, which
 * ShellListener translates into names; the old name is passed on in key-name form. Whether the
 * printer belongs to the suite is not asked here but by the queue, just before the run. Renames
 * are spaced by giving each one that comes too soon a start time kRenameGapMs after the previous
 * one's.
 */
#include "SpoolerListenThread.h"

#include "DispatcherSeams.h"
#include "Errors.h"
#include "OsVersion.h"
#include "SetupQueue.h"

namespace {

using RegisterFn = ULONG(WINAPI*)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
using DeregisterFn = BOOL(WINAPI*)(ULONG);
using DisplayNameFn = BOOL(WINAPI*)(LPCITEMIDLIST, LPVOID);

template <class Fn>
Fn byOrdinal(HMODULE module, WORD ordinal) {
    // A missing module or ordinal gives null, so each caller tests the pointer before the call.
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

}  // namespace

ShellListener::ShellListener(HWND window) {
    shell_ = LoadLibrary(TEXT("SHELL32.DLL"));
    LPITEMIDLIST printers = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_PRINTERS, &printers)) || !printers) {
        showLastError(nullptr, TEXT("GetSpecialFolder problem"), MB_OK);
        // handle_ stays 0 here, which is how registered() tells that nothing is watched.
        return;
    }
    auto reg = byOrdinal<RegisterFn>(shell_, 2);
    SHChangeNotifyEntry entry = {printers, TRUE};
    if (reg)
        handle_ = reg(window, SHCNRF_InterruptLevel | SHCNRF_ShellLevel, SHCNE_RENAMEITEM | SHCNE_DELETE,
                      kShellNotifyMessage, 1, &entry);
    CoTaskMemFree(printers);
    if (!handle_) showLastError(nullptr, TEXT("Change Register Failed"), MB_OK);
}

ShellListener::~ShellListener() {
    auto dereg = byOrdinal<DeregisterFn>(shell_, 4);
    // Before FreeLibrary, since the function called lies in that library.
    if (handle_ && dereg) dereg(handle_);
    if (shell_) FreeLibrary(shell_);
}

bool ShellListener::getItemDisplayName(LPCITEMIDLIST item, TCHAR* out) const {
    out[0] = 0;
    auto name = byOrdinal<DisplayNameFn>(shell_, 15);
    if (!item || !name) return false;
    // The call writes wide text on the NT family and narrow text on 9x.
    if (isWindows9x()) {
        char narrow[MAX_PATH] = {};
        if (!name(item, narrow)) return false;
        lstrcpyn(out, toTString(narrow).c_str(), MAX_PATH);
    } else {
        WCHAR wide[MAX_PATH] = {};
        if (!name(item, wide)) return false;
#ifdef UNICODE
        lstrcpyn(out, wide, MAX_PATH);
#else
        lstrcpyn(out, toNarrowString(wide).c_str(), MAX_PATH);
#endif
    }
    return out[0] != 0;
}

SpoolerListenThread::SpoolerListenThread(SetupQueue& setup) : setup_(setup) {}

SpoolerListenThread::~SpoolerListenThread() {
    // The thread first: no notification is being handled when the listener goes.
    stop();
    listener_.reset();
}

bool SpoolerListenThread::createWindows() {
    HWND window = createHiddenWindow();
    if (window) listener_.reset(new ShellListener(window));
    return true;
}

bool SpoolerListenThread::onHiddenMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message != kShellNotifyMessage) return false;
    // Without SHCNRF_NewDelivery in the registration, wParam points straight at the pair of item
    // lists and lParam is the event.
    onShellNotify(reinterpret_cast<const LPCITEMIDLIST*>(wParam), static_cast<LONG>(lParam));
    result = 0;
    return true;
}

void SpoolerListenThread::onShellNotify(const LPCITEMIDLIST* items, LONG event) {
    if (event != SHCNE_DELETE && event != SHCNE_RENAMEITEM) return;
    if (!items || !listener_) {
        dispatcherLog(TEXT("a printers-folder notification without items"));
        return;
    }
    TCHAR first[MAX_PATH];
    if (!listener_->getItemDisplayName(items[0], first)) {
        dispatcherLog(TEXT("a printers-folder item without a name"));
        return;
    }
    if (event == SHCNE_DELETE) {
        setup_.removePrinter(keyNameOf(first));
        return;
    }
    // A rename of any printer starts the next gap, taken before anything else.
    DWORD now = activeClock().now();
    // The last one may be scheduled ahead of now: compare with a sign.
    bool delayed = renamed_ && static_cast<LONG>(now - lastRename_) <= static_cast<LONG>(kRenameGapMs);
    lastRename_ = delayed ? lastRename_ + kRenameGapMs : now;
    renamed_ = true;
    TCHAR second[MAX_PATH];
    if (!listener_->getItemDisplayName(items[1], second)) {
        dispatcherLog(TEXT("a renamed printer without a new name"));
        return;
    }
    // Only the old name is a key name; the new one keeps its backslashes, as setup is given it as
    // a printer name.
    setup_.renamePrinter(keyNameOf(first), second, delayed, lastRename_);
}

// The printers-folder watcher: shell change notifications for the printers
// folder on a thread of its own; a suite printer deleted or renamed there is
// handed to setup, which moves or removes its key and start-menu entries.
#pragma once

#include "UiThread.h"

#include <memory>
#include <shlobj.h>

class SetupQueue;

// The message the shell sends to the hidden window (WM_USER + 5).
const UINT kShellNotifyMessage = WM_USER + 5;
// Renames closer together than this wait for the time to have passed.
const DWORD kRenameGapMs = 10000;

// The registration of a window for the printers folder's delete and rename
// events. The shell functions come from SHELL32.DLL by ordinal, which stays
// loaded while the listener lives.
class ShellListener {
public:
    explicit ShellListener(HWND window);
    virtual ~ShellListener();
    ShellListener(const ShellListener&) = delete;
    ShellListener& operator=(const ShellListener&) = delete;

    bool registered() const { return handle_ != 0; }
    // The item's display name (MAX_PATH characters), in the system code page
    // on the NT family; false when the shell has none.
    bool getItemDisplayName(LPCITEMIDLIST item, TCHAR* out) const;

private:
    HMODULE shell_ = nullptr;
    ULONG handle_ = 0;
};

class SpoolerListenThread : public UiThread {
public:
    explicit SpoolerListenThread(SetupQueue& setup);
    // The thread and its window, then the listener.
    ~SpoolerListenThread() override;

    // The hidden window and a listener on it; always true.
    bool createWindows();
    bool run() override { return createWindows(); }

    const ShellListener* listener() const { return listener_.get(); }

protected:
    bool onHiddenMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void onShellNotify(const LPCITEMIDLIST* items, LONG event);

    SetupQueue& setup_;
    std::unique_ptr<ShellListener> listener_;
    bool renamed_ = false;  // whether a rename was handled yet
    DWORD lastRename_ = 0;  // when the last one was, or is to be, handled
};

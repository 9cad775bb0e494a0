// The sender on channel "tvrsend", through which the job hand-off and the
// other programs test, start, notify and stop the per-user dispatcher.
#pragma once

#include "Handles.h"
#include "InterProcessComms.h"

class LauncherProxy {
public:
    LauncherProxy();
    virtual ~LauncherProxy();
    LauncherProxy(const LauncherProxy&) = delete;
    LauncherProxy& operator=(const LauncherProxy&) = delete;

    bool isLauncherRunning() const;
    // True when a receiver runs, or when tvrmsnd.exe of the program directory
    // could be started hidden (not waited for), or when the one this proxy
    // started last still runs (it is still coming up: no second is started).
    // Silent on failure.
    bool startLauncher();
    bool sendStartPrint();
    bool sendStopPrint();
    // True when no dispatcher runs any more: deletes the per-user
    // `printerName`, sends the quit message and tests every 150 ms, for at
    // most 4000 ms, whether the receiver has gone.
    bool killLauncher();

    InterProcessComms& channel() { return channel_; }

private:
    InterProcessComms channel_;
    ScopedHandle started_;  // the dispatcher this proxy started last
};

/*
 * Runs a dispatcher process from start to end: it ends one that already runs, starts its
 * background threads and then blocks receiving on tvrsend. The old dispatcher is dealt with before
 * "-exit" is looked at, so that argument ends it and starts nothing.
 */
#include "Dispatcher.h"

#include "DispatcherSeams.h"
#include "Identity.h"
#include "InterProcessComms.h"
#include "LauncherProxy.h"
#include "OsVersion.h"
#include "Registry.h"
#include "SetupQueue.h"
#include "SpoolerListenThread.h"
#include "TvrSendIpcHandler.h"

#include <memory>

int runDispatcher(const TCHAR* arguments) {
    {
        LauncherProxy proxy;
        if (proxy.isLauncherRunning() && !proxy.killLauncher())
            dispatcherLog(TEXT("the dispatcher that runs did not end"));
    }
    if (arguments && TString(arguments).find(TEXT("-exit")) != TString::npos) return 0;

    std::unique_ptr<DomainControllerNameCacheThread> dcCache;
    if (isWindowsNT4()) {
        dcCache.reset(new DomainControllerNameCacheThread);
        dcCache->start();
    }

    // Declared before the listener that is given it, so it is destroyed after the listener on
    // every way out.
    SetupQueue setup;
    std::unique_ptr<SpoolerListenThread> listener(new SpoolerListenThread(setup));
    listener->start();
    if (hasSharedPrinters()) setup.run(TEXT("-installCheckServerVersion"));

    DWORD inactivityLimit = 0;
    if (isWindows2000OrLater()) {
        RegistryAccesser product;
        product.openUserKey(KEY_READ, productKey());
        // A missing value gives 0, the same limit as on systems before Windows 2000.
        inactivityLimit = product.getDwordValue(TEXT("TvrMsndTimeToRunSecs"), 0);
    }

    {
        TvrSendIpcHandler handler(inactivityLimit);
        DWORD timeout = receiveTimeout(handler.hasWatchedFiles(), inactivityLimit);
        InterProcessComms channel(TEXT("tvrsend"), activeClock().waitLength(timeout));
        if (!channel.receiveSynchronous(&handler)) dispatcherLog(TEXT("no receiver on tvrsend could be started"));
        // Ends the listener while the channel, the handler and the setup queue still exist.
        listener.reset();
    }
    return 0;
}

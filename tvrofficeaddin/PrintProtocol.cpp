/*
 * Commands go to the dispatcher as text messages, while its state comes back through per-user
 * registry values. A delivered message is therefore no proof that the window is up: startPrint
 * rereads the flag after sending. Both startPrint and stopPrint store the printer name before
 * their message goes out.
 */
#include "PrintProtocol.h"

#include "AddinSupport.h"
#include "DebugOutput.h"
#include "HandOffValues.h"
#include "LauncherProxy.h"
#include "OfficeAddin.h"
#include "PrinterOptions.h"
#include "Registry.h"

DWORD g_startPrintRetryMs = 1000;

namespace {

const TCHAR kProductKey[] = TEXT("Software\\Quiremill");

// A missing key or value reads as 0, the same as a stored 0, so the flags built on it default to
// "not shown" and "not cancelled".
DWORD productDword(const TCHAR* name) {
    RegistryAccesser key;
    if (key.openExisting(HKEY_CURRENT_USER, kProductKey, KEY_READ) != ERROR_SUCCESS) return 0;
    return key.getDwordValue(name, 0);
}

bool send(const TCHAR* message) {
    LauncherProxy proxy;
    return proxy.channel().sendMsg(message);
}

}  // namespace

bool isProgressShown() {
    DWORD v = productDword(handoff::kProgressDialog);
    // The dispatcher writes -1 once its window is down.
    return v != 0 && v != 0xFFFFFFFF;
}

bool isCancelled() { return productDword(handoff::kProgressDialogCancelled) != 0; }

bool sendProgressText(const TString& text) {
    TString message = TEXT("progresstext ") + text;
    return send(message.c_str());
}

bool writePsApp() {
    RegistryAccesser key(HKEY_CURRENT_USER, kProductKey, KEY_WRITE);
    return key.isOpen() && key.setDword(TEXT("PSAPP"), 1);
}

bool ButtonInfo::startPrint(UINT captionId) {
    PrinterOptions options(keyName.c_str());
    options.storePrinterName();
    bool answered = true;
    // With a window already up, no startprint is sent and the last file's value stays as it is.
    if (!isProgressShown()) {
        options.storePrinterName();
        options.deleteValue(handoff::kLastFile);
        answered = false;
        // Up to three attempts with a wait between them but none after the last: at 1000 ms, a
        // silent dispatcher costs two seconds of waiting.
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            if (send(TEXT("startprint")) && isProgressShown()) {
                answered = true;
                break;
            }
            if (attempt < 2) Sleep(g_startPrintRetryMs);
        }
        // The print goes on: the hand-off starts a dispatcher of its own at
        // the job's first write. The user merely sees no window until then.
        if (!answered) debugOut("TvrOfficeAddin: startPrint: the dispatcher did not answer\n");
    }
    // The text is sent even when no window answered, and its result does not change the return
    // value. A caption of 0 means no text.
    if (captionId != 0) sendProgressText(loadAddinString(captionId));
    return answered;
}

void ButtonInfo::stopPrint() {
    if (!isProgressShown()) return;
    PrinterOptions options(keyName.c_str());
    options.storePrinterName();
    send(TEXT("stopprint"));
}

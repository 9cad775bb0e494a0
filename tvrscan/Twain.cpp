/*
 * Walks a TWAIN session up and back down through nested states: library loaded, manager open,
 * source open, source enabled. Requests go through call, which leaves the outcome in returnCode_
 * and, for anything but success, status_; the flags managerOpen_, sourceOpen_ and sourceEnabled_
 * record how far the session has come. After initialize, acquire opens a source, sets the image
 * count and enables it, then returns before any image has arrived. Images come later, when
 * processMessage sees the source's ready message and transferLoop hands each accepted one to
 * takeImage.
 */
#include "Twain.h"

#include "Diagnostics.h"

#include <cstring>

using namespace twain;

CTwain::CTwain() = default;

// Virtual calls made from here reach this class's own closeSource and disableSource, because a
// derived part is already destroyed. A subclass that needs its overrides to run must call release
// in its own destructor.
CTwain::~CTwain() { release(); }

bool CTwain::initialize(HWND window) {
    if (library_) return true;
    std::memset(&app_, 0, sizeof app_);
    if (!IsWindow(window)) return false;
    parent_ = window;
    library_ = LoadLibraryA("TWAIN_32.DLL");
    if (!library_) {
        SCAN_DIAGNOSTIC("LoadLibrary TWAIN_32.DLL failed");
        return false;
    }
    entry_ = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(library_, MAKEINTRESOURCEA(1))));
    if (!entry_) {
        SCAN_DIAGNOSTIC("TWAIN_32.DLL has no entry point 1");
        FreeLibrary(library_);
        library_ = nullptr;
        return false;
    }
    fillIdentity();
    HWND parent = parent_;
    // Failure to open the manager does not fail initialize, so callers test managerOpen for that.
    // A repeated initialize returns early and does not try again until release has run.
    managerOpen_ = call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
    return true;
}

bool CTwain::call(TW_IDENTITY* destination, TW_UINT32 group, TW_UINT16 dataType, TW_UINT16 message,
                  TW_MEMREF data) {
    if (!entry_) {
        returnCode_ = TWRC_FAILURE;
        return false;
    }
    returnCode_ = entry_(&app_, destination, group, dataType, message, data);
    // Codes such as TWRC_XFERDONE and TWRC_CHECKSTATUS also give false here, so callers that
    // expect them read returnCode_ instead of the result. The status query leaves returnCode_
    // untouched.
    if (returnCode_ != TWRC_SUCCESS) {
        std::memset(&status_, 0, sizeof status_);
        entry_(&app_, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status_);
    }
    return returnCode_ == TWRC_SUCCESS;
}

void CTwain::fillIdentity() {
    app_.Id = 0;
    app_.Version.MajorNum = 3;
    app_.Version.MinorNum = 5;
    app_.Version.Language = TWLG_USA;
    app_.Version.Country = TWCY_USA;
    lstrcpynA(app_.Version.Info, "3.5", sizeof app_.Version.Info);
    app_.ProtocolMajor = TWON_PROTOCOLMAJOR;
    app_.ProtocolMinor = TWON_PROTOCOLMINOR;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    lstrcpynA(app_.Manufacturer, "Talvora", sizeof app_.Manufacturer);
    lstrcpynA(app_.ProductFamily, "Generic", sizeof app_.ProductFamily);
    lstrcpynA(app_.ProductName, "Twain Test", sizeof app_.ProductName);
}

bool CTwain::selectSource() {
    std::memset(&source_, 0, sizeof source_);
    if (!sourceChosen_ && call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &source_)) sourceChosen_ = true;
    // A cancelled selection keeps the default source.
    TW_IDENTITY chosen = source_;
    if (call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen)) {
        source_ = chosen;
        sourceChosen_ = true;
    }
    if (!sourceChosen_) SCAN_DIAGNOSTIC("no TWAIN source was chosen");
    return sourceChosen_;
}

bool CTwain::openSource(const TW_IDENTITY* identity) {
    if (identity) std::memcpy(&source_, identity, sizeof source_);
    if (managerOpen_ && !sourceOpen_) {
        if (!sourceChosen_ && call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &source_))
            sourceChosen_ = true;
        sourceOpen_ = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_);
    }
    return sourceOpen_;
}

bool CTwain::closeSource() {
    if (!sourceOpen_) return false;
    disableSource();
    bool closed = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    // Cleared even when the close request failed, so a later openSource asks for a fresh open.
    sourceOpen_ = false;
    return closed;
}

void CTwain::disableSource() {
    if (!sourceEnabled_) return;
    TW_USERINTERFACE ui{};
    ui.hParent = parent_;
    call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    sourceEnabled_ = false;
}

bool CTwain::enableSource(bool showUi) {
    if (!sourceOpen_ || sourceEnabled_) return false;
    TW_USERINTERFACE ui{};
    ui.ShowUI = showUi ? 1 : 0;
    ui.hParent = parent_;
    sourceEnabled_ = call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    if (sourceEnabled_) modalUi_ = ui.ModalUI;
    return sourceEnabled_;
}

TW_UINT32 CTwain::getCapability(TW_UINT16 capability) {
    TW_CAPABILITY cap{};
    cap.Cap = capability;
    cap.ConType = TWON_DONTCARE16;
    TW_UINT32 value = 0;
    if (call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap) && cap.hContainer) {
        if (auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(cap.hContainer))) {
            value = one->Item;
            GlobalUnlock(cap.hContainer);
        }
    }
    // The container belongs to the application once the source has filled it in, so it is freed
    // here even if locking failed. A result of 0 can mean either a failure or a real zero.
    if (cap.hContainer) GlobalFree(cap.hContainer);
    return value;
}

bool CTwain::setCapability(TW_UINT16 capability, TW_UINT16 value, bool isSigned) {
    TW_CAPABILITY cap{};
    cap.Cap = capability;
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    if (!cap.hContainer) return false;
    if (auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(cap.hContainer))) {
        one->ItemType = isSigned ? TWTY_INT16 : TWTY_UINT16;
        // The 16-bit value is widened without its sign: -1 arrives as 65535 and is stored as
        // 0x0000FFFF. ItemType tells the source to read the low half as signed, giving -1 again.
        one->Item = value;
        GlobalUnlock(cap.hContainer);
    }
    bool ok = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    GlobalFree(cap.hContainer);
    return ok;
}

bool CTwain::setImageCount(int count) {
    imageCount_ = count;
    if (setCapability(CAP_XFERCOUNT, static_cast<TW_UINT16>(count), true)) return true;
    // The source accepted the request but changed the number. If 10 was asked for and it settled
    // on 1, 1 is read back, kept in imageCount_ and set again. The test must come first, since
    // getCapability overwrites returnCode_.
    if (returnCode_ == TWRC_CHECKSTATUS) {
        TW_UINT32 current = getCapability(CAP_XFERCOUNT);
        imageCount_ = static_cast<TW_INT16>(current);
        return setCapability(CAP_XFERCOUNT, static_cast<TW_UINT16>(current), false);
    }
    return false;
}

bool CTwain::acquire(int count, bool showUi) {
    if (!sourceOpen_ && !openSource()) return false;
    if (!setImageCount(count)) return false;
    return enableSource(showUi);
}

bool CTwain::processMessage(MSG* msg) {
    if (!sourceEnabled_) return false;
    TW_EVENT event{};
    event.pEvent = msg;
    call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    // Event processing answers with its own codes rather than TWRC_SUCCESS, so the result of call
    // says nothing here.
    if (returnCode_ == TWRC_NOTDSEVENT) return false;
    switch (event.TWMessage) {
    case MSG_XFERREADY:
        transferLoop();
        break;
    case MSG_CLOSEDSREQ:
        if (canClose()) closeSource();
        break;
    default:
        break;
    }
    return false;
}

void CTwain::transferLoop() {
    int refusals = 0;
    TW_PENDINGXFERS pending{};
    // Starts the first pass before the source has reported a count. Afterwards MSG_ENDXFER
    // refreshes it: with three images it goes 2, 1, 0 and the loop ends.
    pending.Count = 1;
    while (sourceEnabled_ && pending.Count != 0) {
        TW_IMAGEINFO info{};
        if (!call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info)) {
            // A source that cannot describe its image gets a few more tries;
            // then the pending images are given up, not asked for for ever.
            if (++refusals < kImageInfoTries) continue;
            SCAN_DIAGNOSTIC("the source refused the image information");
            pending = {};
            call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            break;
        }
        refusals = 0;
        int answer = acceptImage(info);
        if (answer == 1) {
            // Ending a transfer that was never started discards the image and moves on to the
            // next.
            if (!call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending)) break;
            continue;
        }
        if (answer == 2) {
            pending = {};
            call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            break;
        }
        HANDLE image = nullptr;
        call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
        if (returnCode_ == TWRC_FAILURE) {
            SCAN_DIAGNOSTIC("the native transfer failed");
            pending = {};
            call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            break;
        }
        if (returnCode_ == TWRC_XFERDONE && image) {
            takeImage(image, info);
            // The handle is only lent to takeImage, so an override must copy what it wants to keep
            // and must not free it.
            GlobalFree(image);
        }
        if (!call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending)) break;
    }
}

void CTwain::closeManager() {
    if (!managerOpen_) return;
    closeSource();
    HWND parent = parent_;
    call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    managerOpen_ = false;
}

void CTwain::release() {
    if (!library_) return;
    // Must precede FreeLibrary, because closing the source and manager still calls into the
    // library.
    closeManager();
    FreeLibrary(library_);
    library_ = nullptr;
    entry_ = nullptr;
}

// The program's connection to the TWAIN data-source manager: loads
// "TWAIN_32.DLL" at run time (its entry point is ordinal 1), opens the
// manager, selects, opens and enables a source and runs the transfer loop
// from the window messages the program's loop hands to processMessage.
#pragma once

#include "TwainTypes.h"

class CTwain {
public:
    CTwain();
    virtual ~CTwain();
    CTwain(const CTwain&) = delete;
    CTwain& operator=(const CTwain&) = delete;

    bool initialize(HWND window);
    bool call(TW_IDENTITY* destination, TW_UINT32 group, TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data);
    bool call(TW_UINT32 group, TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data) {
        return call(&source_, group, dataType, message, data);
    }

    virtual void fillIdentity();
    virtual bool selectSource();
    virtual bool openSource(const TW_IDENTITY* identity = nullptr);
    // 0 transfer the image, 1 skip it, 2 stop all pending transfers.
    virtual int acceptImage(const TW_IMAGEINFO& info) { return 0; }
    virtual bool closeSource();
    virtual void disableSource();
    virtual bool canClose() { return true; }
    virtual void takeImage(HANDLE image, const TW_IMAGEINFO& info) = 0;

    bool enableSource(bool showUi);
    TW_UINT32 getCapability(TW_UINT16 capability);
    bool setCapability(TW_UINT16 capability, TW_UINT16 value, bool isSigned);
    bool setImageCount(int count);
    bool acquire(int count, bool showUi);
    // Always false: the window message goes on to its normal dispatch.
    bool processMessage(MSG* msg);
    void closeManager();
    void release();

    bool managerLoaded() const { return library_ != nullptr; }
    bool managerOpen() const { return managerOpen_; }
    bool sourceOpen() const { return sourceOpen_; }
    bool sourceEnabled() const { return sourceEnabled_; }
    TW_UINT16 returnCode() const { return returnCode_; }
    TW_UINT16 conditionCode() const { return status_.ConditionCode; }
    const TW_IDENTITY& sourceIdentity() const { return source_; }

    // How often the transfer loop asks again for the information of an image
    // the source keeps refusing before it gives the pending images up.
    static constexpr int kImageInfoTries = 3;

protected:
    void transferLoop();

private:
    HMODULE library_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
    HWND parent_ = nullptr;
    bool sourceChosen_ = false;
    bool managerOpen_ = false;
    bool sourceOpen_ = false;
    bool sourceEnabled_ = false;
    TW_UINT16 returnCode_ = 0;
    TW_STATUS status_{};
    TW_BOOL modalUi_ = 0;
    int imageCount_ = 0;
};

// The add-in inside one host: the "Quiremill" command bar with one group of
// buttons per printer of the suite, the buttons with their click sinks, and
// the four hosts' differences.
#pragma once

#include "AddinSupport.h"
#include "DispEventSink.h"
#include "DispatchCall.h"
#include "TString.h"

#include <memory>
#include <vector>

class OfficeAddin;
class PrintActionButton;

// Where a new button goes and for which printer.
struct ButtonDescription {
    Disp controls;
    TString printer;
    TString keyName;
    OfficeAddin* owner = nullptr;
    int number = 0;  // 0: the suite has one printer; else its 1-based position
};

// One command-bar button and its Click sink.
class ButtonInfo : public DispEventSink {
public:
    // Finds the control by caption or adds it; ComError when neither works.
    ButtonInfo(const ButtonDescription& d, UINT captionId);
    ~ButtonInfo() override;

    virtual void onClick() {}

    // Takes another control of the same caption (after the host rebuilt its bars).
    void reattach(const Disp& newControl);

    // The print protocol (PrintProtocol.cpp). startPrint opens the
    // dispatcher's progress window when none is shown and sends the caption
    // string as progress text; false when the dispatcher never answered.
    bool startPrint(UINT captionId);
    // Closes the progress window when it is still shown.
    void stopPrint();

    Disp control;
    bool added = false;
    WString printerWide;
    TString keyName;
    OfficeAddin* owner;
    WString caption;

protected:
    HRESULT onEvent(DISPID id, DISPPARAMS* params, VARIANT* result) override;
    void connect();
};

class OneClickButton : public ButtonInfo {
public:
    explicit OneClickButton(const ButtonDescription& d);
    void onClick() override;
    // The face through the clipboard; false when any step failed.
    bool pasteFace();
};

class OptionsButton : public ButtonInfo {
public:
    explicit OptionsButton(const ButtonDescription& d) : ButtonInfo(d, 110) {}
    void onClick() override;
};

class HelpButton : public ButtonInfo {
public:
    explicit HelpButton(const ButtonDescription& d) : ButtonInfo(d, 111) {}
    void onClick() override;
};

// A print button of a host; what it prints belongs to the host's print road.
class PrintActionButton : public ButtonInfo {
public:
    PrintActionButton(const ButtonDescription& d, UINT captionId) : ButtonInfo(d, captionId), captionId_(captionId) {}
    void onClick() override;
    UINT captionId() const { return captionId_; }

private:
    UINT captionId_;
};

// The command-line for the options button; false when the path does not fit.
bool optionsCommandLine(const TCHAR* keyName, TString& out);
bool helpCommandLine(TString& out);

class OfficeAddin {
public:
    explicit OfficeAddin(IDispatch* application);
    virtual ~OfficeAddin();
    OfficeAddin(const OfficeAddin&) = delete;
    OfficeAddin& operator=(const OfficeAddin&) = delete;

    virtual bool install();
    virtual Disp commandBars();
    virtual void addButtons(const ButtonDescription& d) = 0;
    virtual void release() {}
    virtual const TCHAR* appName() const = 0;
    // What a print button of this host does (the host's print road).
    virtual void print(PrintActionButton& button) = 0;

    // The bar "Quiremill" deleted from the host (the user unloaded us).
    void removeBar();

    IDispatch* application;
    std::vector<std::unique_ptr<ButtonInfo>> buttons;
    std::unique_ptr<OneClickButton> oneClick;
    TString language;
    ButtonInfo* defaultButton = nullptr;

protected:
    ButtonInfo* addButton(std::unique_ptr<ButtonInfo> b);
    bool isButtonCaption(const WString& caption) const;
    void removeStaleControls(const Disp& controls, const TvrPrintersList* printers);
    void build();
};

class WordAddin : public OfficeAddin {
public:
    explicit WordAddin(IDispatch* application);
    ~WordAddin() override;
    bool install() override;
    void addButtons(const ButtonDescription& d) override;
    void release() override;
    const TCHAR* appName() const override { return TEXT("Word"); }
    void print(PrintActionButton& button) override;
    // Word rebuilt its bars for another document: our buttons take the new controls.
    void onDocChange();

private:
    class DocChangeEvent;
    std::unique_ptr<DocChangeEvent> docChange_;
    void reattachIn(const Disp& controls);
};

class ExcelAddin : public OfficeAddin {
public:
    using OfficeAddin::OfficeAddin;
    void addButtons(const ButtonDescription& d) override;
    const TCHAR* appName() const override { return TEXT("Excel"); }
    void print(PrintActionButton& button) override;
};

class PowerPointAddin : public OfficeAddin {
public:
    using OfficeAddin::OfficeAddin;
    void addButtons(const ButtonDescription& d) override;
    const TCHAR* appName() const override { return TEXT("PowerPoint"); }
    void print(PrintActionButton& button) override;
};

class OutlookAddin : public OfficeAddin {
public:
    using OfficeAddin::OfficeAddin;
    Disp commandBars() override;
    void addButtons(const ButtonDescription& d) override;
    const TCHAR* appName() const override { return TEXT("Outlook"); }
    void print(PrintActionButton& button) override;

private:
    Disp explorerBars_;
};

// The host's add-in object for an application object; null for a host we
// do not serve (and for Outlook on Windows 9x).
std::unique_ptr<OfficeAddin> makeOfficeAddin(IDispatch* application);

// The name of the bar and of its popup.
extern const char kBarName[];

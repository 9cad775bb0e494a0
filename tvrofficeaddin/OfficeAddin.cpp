/*
 * Puts a command bar with PDF buttons into an Office program and turns clicks on it into print
 * calls or program runs. makeOfficeAddin picks the class for the host, and install() builds the
 * bar, reusing controls of an earlier run by their captions. Each button object listens to the
 * events of its own control, and a click goes from onEvent to onClick and, for print buttons, on
 * to the owner. The first print button made becomes defaultButton, which the one-click button
 * triggers. In Word the buttons are connected anew whenever the document changes.
 */
#include "OfficeAddin.h"

#include "DebugOutput.h"
#include "Errors.h"
#include "Handles.h"
#include "OfficeIds.h"
#include "OsVersion.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Reporter.h"
#include "RunProgram.h"
#include "resource.h"

#include <cstdio>

// Serves both as the name of the bar and as the caption of the popup on it; removeBar and
// onDocChange look the bar up by it.
const char kBarName[] = "Quiremill";

namespace {

WString controlCaption(const Disp& control) { return control.get("Caption").toWide(); }

// Controls.Item by caption; an empty object when the collection has none.
Disp findByCaption(const Disp& controls, const WString& caption) {
    try {
        return controls.object("Item", {Variant::fromWide(caption.c_str())});
    } catch (const ComError&) {
        return Disp();
    }
}

// Reusing a popup that is already there keeps a second start from adding it twice. The last
// argument of Add, Temporary, is false, so the host keeps the popup after it closes and a later
// run can find it.
Disp findOrAddPopup(const Disp& controls, const WString& caption) {
    Disp popup = findByCaption(controls, caption);
    if (popup) return popup;
    popup = controls.callObject("Add", {Variant::fromInt(office::kControlPopup), Variant::missing(), Variant::missing(),
                                        Variant::missing(), Variant::fromBool(false)});
    popup.put("Caption", Variant::fromWide(caption.c_str()));
    popup.put("Visible", Variant::fromBool(true));
    return popup;
}

}  // namespace

// --- Buttons ------------------------------------------------------------------

ButtonInfo::ButtonInfo(const ButtonDescription& d, UINT captionId)
    : DispEventSink(office::DIID_CommandBarButtonEvents), keyName(d.keyName), owner(d.owner) {
    // With several printers the number tells their buttons apart: "Create PDF" of the second one
    // becomes "2: Create PDF". isButtonCaption and reattachIn compare captions alone, so two
    // buttons with the same text would be taken for each other.
    if (captionId) {
        caption = loadAddinStringWide(captionId);
        if (d.number != 0) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%d: ", d.number);
            caption = toWideString(prefix) + caption;
        }
    }
    if (captionId) {
        control = findByCaption(d.controls, caption);
    } else {
        // The one-click button has no caption of its own: a face, or "PDF"
        // when the face could not be pasted. Either is ours from a run before.
        control = findByCaption(d.controls, WString());
        if (!control) control = findByCaption(d.controls, toWideString("PDF"));
    }
    if (control) {
        // Derived classes read this flag to leave the look of a reused control as it is.
        added = false;
    } else {
        control = d.controls.callObject("Add", {Variant::fromInt(office::kControlButton), Variant::missing(),
                                                Variant::missing(), Variant::missing(), Variant::fromBool(false)});
        control.put("Caption", Variant::fromWide(caption.c_str()));
        control.put("Visible", Variant::fromBool(true));
        added = true;
    }
    printerWide = toWideString(fromTString(d.printer.c_str()).c_str());
#ifdef UNICODE
    // A Unicode build takes the name directly, without the detour through narrow text above.
    printerWide = d.printer;
#endif
    connect();
}

ButtonInfo::~ButtonInfo() {
    // The sink must be disconnected before it is gone, or the host would call into freed memory at
    // the next click.
    if (connected() && FAILED(unadvise()))
        reportBoxA(nullptr, "ButtonInfo DispEventUnadvise failed", "TvrOfficeAddin", MB_OK | MB_ICONEXCLAMATION);
}

void ButtonInfo::connect() {
    if (FAILED(advise(control.get())))
        reportBoxA(nullptr, "ButtonInfo DispEventAdvise failed", "TvrOfficeAddin", MB_OK | MB_ICONEXCLAMATION);
}

// The old connection belongs to the old control, so it is dropped before control is replaced. Its
// result is ignored: a control that no longer answers must not stop the move to the new one.
void ButtonInfo::reattach(const Disp& newControl) {
    unadvise();
    control = newControl;
    connect();
}

HRESULT ButtonInfo::onEvent(DISPID id, DISPPARAMS*, VARIANT*) {
    if (id != office::kDispidClick) return S_OK;
    // Nothing may leave a COM call; the host sees the click as handled.
    try {
        onClick();
    } catch (const ComError& e) {
        traceComError(".\\ButtonInfo", 0, __LINE__, e);
    } catch (...) {
        debugOut("ButtonInfo: click failed\n");
    }
    return S_OK;
}

// Caption id 0 makes the base class look for a control with an empty caption or "PDF". Only a
// newly added control gets a face; if that fails it shows the text "PDF", which the next run's
// search finds again.
OneClickButton::OneClickButton(const ButtonDescription& d) : ButtonInfo(d, 0) {
    if (added && !pasteFace()) {
        control.put("Style", Variant::fromInt(office::kStyleCaption));
        control.put("Caption", Variant::fromText("PDF"));
    }
    control.put("TooltipText", Variant::fromWide(loadAddinStringWide(IDS_CREATE_PDF).c_str()));
}

// PasteFace takes the picture from the clipboard, so the user's content is saved first and put
// back afterwards. If it cannot be saved, the function gives up before emptying anything, and the
// caller falls back to the text.
bool OneClickButton::pasteFace() {
    ScopedGdiObj<HBITMAP> bitmap(static_cast<HBITMAP>(
        LoadImage(addinModule(), MAKEINTRESOURCE(IDB_BUTTONFACE), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
    if (!bitmap) return false;
    ClipboardSaver saver;
    if (!saver.save()) return false;
    bool ok = false;
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        // The clipboard owns the bitmap it accepted.
        ok = SetClipboardData(CF_BITMAP, bitmap.get()) != nullptr;
        // Without the release, the scoped object would delete a bitmap that now belongs to the
        // system.
        if (ok) bitmap.release();
        CloseClipboard();
    }
    if (ok) {
        try {
            control.put("Style", Variant::fromInt(office::kStyleIcon));
            control.call("PasteFace");
        } catch (const ComError&) {
            ok = false;
        }
    }
    // This has to come after PasteFace, which still reads the bitmap from the clipboard, and it
    // runs whether or not pasting worked.
    saver.restore();
    return ok;
}

// With no printer installed there is no default button, and the click does nothing.
void OneClickButton::onClick() {
    SetLocaleGuard guard(owner->language.c_str());
    if (owner->defaultButton) owner->defaultButton->onClick();
}

// For the key name "Q1" the line is the quoted path of the viewer followed by -printer="Q1"
// -config. It fails when the viewer is not found, the name holds a quote or the line reaches 500
// characters. In the last case out is already filled, so callers must go by the result.
bool optionsCommandLine(const TCHAR* keyName, TString& out) {
    TCHAR path[500];
    if (!getProgramFilePath(path, 500, TEXT("tvrview.exe"))) return false;
    // A key name with a quote would end the quoted argument early and add
    // switches of its own to the viewer's command line.
    for (const TCHAR* p = keyName; *p; ++p)
        if (*p == '"') return false;
    out = TEXT("\"");
    out += path;
    out += TEXT("\" -printer=\"");
    out += keyName;
    out += TEXT("\" -config");
    return out.size() < 500;
}

// hh is the Windows HTML Help program; the quotes keep a path with blanks together as one
// argument.
bool helpCommandLine(TString& out) {
    TCHAR path[297];
    if (!getProgramFilePath(path, 297, TEXT("tvrhelp.chm"))) return false;
    out = TEXT("hh \"");
    out += path;
    out += TEXT("\"");
    return true;
}

void OptionsButton::onClick() {
    SetLocaleGuard guard(owner->language.c_str());
    TString line;
    if (optionsCommandLine(keyName.c_str(), line)) runProgram(line.c_str(), nullptr, false, nullptr, 0);
}

void HelpButton::onClick() {
    TString line;
    if (helpCommandLine(line)) runProgram(line.c_str(), nullptr, false, nullptr, 0);
}

void PrintActionButton::onClick() { owner->print(*this); }

// --- OfficeAddin --------------------------------------------------------------

OfficeAddin::OfficeAddin(IDispatch* app) : application(app) {
    // The vector holds pointers, so defaultButton and the results of addButton stay valid even
    // when it grows beyond this.
    buttons.reserve(200);
    PrinterOptions options;
    options.loadPrinterName();
    TCHAR lang[100] = {};
    options.getRegString(TEXT("LANG"), lang, 100, TEXT("EN"));
    // The comparison ignores case, so "de" counts as German; a missing value or another language
    // gives English.
    language = (lstrcmpi(lang, TEXT("DE")) == 0) ? TEXT("DE") : TEXT("EN");
}

OfficeAddin::~OfficeAddin() {
    // The buttons refer back to this object as their owner, so they are disconnected and destroyed
    // while its members still exist.
    buttons.clear();
    oneClick.reset();
}

Disp OfficeAddin::commandBars() {
    try {
        return Disp::query(application).object("CommandBars");
    } catch (const ComError&) {
        return Disp();
    }
}

// The vector keeps the ownership; the returned pointer is valid until buttons is cleared.
ButtonInfo* OfficeAddin::addButton(std::unique_ptr<ButtonInfo> b) {
    buttons.push_back(std::move(b));
    ButtonInfo* added = buttons.back().get();
    return added;
}

bool OfficeAddin::isButtonCaption(const WString& caption) const {
    for (const auto& b : buttons)
        if (b->caption == caption) return true;
    return false;
}

// Deletes the controls that belong to no current button or printer, such as those of a printer
// removed since the last run. Printer submenus are kept only when there are several printers,
// because a single printer's buttons sit directly in the popup. The inner call gets no printer
// list, so a popup nested inside a submenu goes.
void OfficeAddin::removeStaleControls(const Disp& controls, const TvrPrintersList* printers) {
    long count = controls.get("Count").toLong();
    // Deleting moves the later controls down by one, so the loop runs from the end: when item 3 of
    // 5 goes, the old item 4 takes its place but has already been checked.
    for (long i = count; i >= 1; --i) {
        try {
            Disp c = controls.object("Item", {Variant::fromLong(i)});
            WString caption = controlCaption(c);
            long type = c.get("Type").toLong();
            bool keep = false;
            if (!caption.empty()) {
                if (type == office::kControlButton && isButtonCaption(caption)) keep = true;
                if (type == office::kControlPopup && printers && printers->size() > 1) {
                    for (const TString& name : printers->names)
                        if (toWideString(fromTString(name.c_str()).c_str()) == caption) keep = true;
                    if (keep) removeStaleControls(c.object("Controls"), nullptr);
                }
            }
            // False for Temporary makes the deletion last; with true the control would be back in
            // the host's next session.
            if (!keep) c.call("Delete", {Variant::fromBool(false)});
        } catch (const ComError&) {
            // One control that cannot be read or removed stays.
        }
    }
}

// Finds or creates the bar, its popup and the buttons, and throws ComError when the host refuses a
// step. The popup is added before the one-click button, and onDocChange relies on that order.
void OfficeAddin::build() {
    Disp bars = commandBars();
    if (!bars) throw ComError{E_FAIL, "CommandBars", "no command bars"};
    WString barName = toWideString(kBarName);
    Disp bar;
    try {
        bar = bars.object("Item", {Variant::fromWide(barName.c_str())});
    } catch (const ComError&) {
        bar = bars.callObject("Add", {Variant::fromWide(barName.c_str()), Variant::fromInt(office::kBarTop),
                                      Variant::missing(), Variant::fromBool(false)});
        bar.put("Visible", Variant::fromBool(true));
    }
    Disp barControls = bar.object("Controls");
    Disp popup = findOrAddPopup(barControls, barName);
    Disp popupControls = popup.object("Controls");

    ButtonDescription oneClickPlace;
    oneClickPlace.controls = barControls;
    oneClickPlace.owner = this;
    oneClick.reset(new OneClickButton(oneClickPlace));
    // Cleared so that the first print button made below becomes the default.
    defaultButton = nullptr;

    TvrPrintersList printers;
    if (printers.size() == 1) {
        ButtonDescription d;
        d.controls = popupControls;
        d.printer = printers.names[0];
        d.keyName = printers.keyNames[0];
        d.owner = this;
        addButtons(d);
        addButton(std::unique_ptr<ButtonInfo>(new OptionsButton(d)));
    } else {
        // Each printer gets its own submenu and a number from 1 on. With no printers the loop does
        // not run, and only the help button is added to the popup.
        for (std::size_t n = 0; n < printers.size(); ++n) {
            WString caption = toWideString(fromTString(printers.names[n].c_str()).c_str());
            Disp sub = findOrAddPopup(popupControls, caption);
            ButtonDescription d;
            d.controls = sub.object("Controls");
            d.printer = printers.names[n];
            d.keyName = printers.keyNames[n];
            d.owner = this;
            d.number = static_cast<int>(n + 1);
            addButtons(d);
            addButton(std::unique_ptr<ButtonInfo>(new OptionsButton(d)));
        }
    }
    ButtonDescription help;
    help.controls = popupControls;
    help.owner = this;
    addButton(std::unique_ptr<ButtonInfo>(new HelpButton(help)));

    // This comes last, since a control counts as stale only by comparison with the captions of the
    // finished buttons.
    removeStaleControls(popupControls, &printers);
}

// A COM error ends the build and gives false; controls added up to then stay and are found by
// caption on the next try.
bool OfficeAddin::install() {
    SetLocaleGuard guard(language.c_str());
    try {
        build();
        return true;
    } catch (const ComError& e) {
        traceComError(".\\OfficeAddin", 0, __LINE__, e);
        return false;
    }
}

void OfficeAddin::removeBar() {
    SetLocaleGuard guard(language.c_str());
    try {
        Disp bars = commandBars();
        // Item throws when there is no such bar, which the handler takes as nothing left to
        // remove.
        if (bars) bars.object("Item", {Variant::fromText(kBarName)}).call("Delete");
    } catch (const ComError&) {
    }
}

namespace {

// Later calls find defaultButton set and leave it alone, so it stays the first caption of the
// first printer. The order of the captions in the lists below therefore decides what the one-click
// button does.
template <class Button>
void addPrintButtons(OfficeAddin& addin, const ButtonDescription& d, std::initializer_list<UINT> captions,
                     std::vector<std::unique_ptr<ButtonInfo>>& buttons, ButtonInfo*& defaultButton) {
    for (UINT id : captions) {
        buttons.push_back(std::unique_ptr<ButtonInfo>(new Button(d, id)));
        if (!defaultButton) defaultButton = buttons.back().get();
    }
}

}  // namespace

void ExcelAddin::addButtons(const ButtonDescription& d) {
    addPrintButtons<PrintActionButton>(*this, d, {IDS_CREATE_PDF, IDS_EMAIL_PDF, IDS_SELECTED_CELLS, IDS_SELECTED_SHEETS},
                                       buttons, defaultButton);
}

void PowerPointAddin::addButtons(const ButtonDescription& d) {
    addPrintButtons<PrintActionButton>(*this, d, {IDS_CREATE_PDF, IDS_EMAIL_PDF, IDS_CURRENT_SLIDE, IDS_SELECTED_SLIDES},
                                       buttons, defaultButton);
}

void OutlookAddin::addButtons(const ButtonDescription& d) {
    addPrintButtons<PrintActionButton>(*this, d, {IDS_SELECTED_ITEM}, buttons, defaultButton);
}

// Outlook's bars are taken from its active explorer window and not from the application. They are
// kept after the first success; a failure is not remembered, so the next call asks again.
Disp OutlookAddin::commandBars() {
    if (explorerBars_) return explorerBars_;
    try {
        explorerBars_ = Disp::query(application).callObject("ActiveExplorer").object("CommandBars");
    } catch (const ComError&) {
        return Disp();
    }
    return explorerBars_;
}

// --- Word -----------------------------------------------------------------------

class WordAddin::DocChangeEvent : public DispEventSink {
public:
    // The sink only borrows the add-in, which owns it through docChange_ and drops it in
    // release().
    explicit DocChangeEvent(WordAddin& owner) : DispEventSink(office::DIID_WordApplicationEvents), owner_(owner) {}

protected:
    HRESULT onEvent(DISPID id, DISPPARAMS*, VARIANT*) override {
        if (id == office::kDispidDocumentChange) owner_.onDocChange();
        return S_OK;
    }

private:
    WordAddin& owner_;
};

WordAddin::WordAddin(IDispatch* app) : OfficeAddin(app) {}

// The sink goes before the base destructor clears the buttons, so no document change can reach a
// half-destroyed add-in.
WordAddin::~WordAddin() { release(); }

void WordAddin::addButtons(const ButtonDescription& d) {
    addPrintButtons<PrintActionButton>(
        *this, d, {IDS_CREATE_PDF, IDS_EMAIL_PDF, IDS_SELECTION, IDS_CURRENT_PAGE, IDS_MAIL_MERGE}, buttons,
        defaultButton);
}

bool WordAddin::install() {
    if (!OfficeAddin::install()) return false;
    docChange_.reset(new DocChangeEvent(*this));
    HRESULT hr = docChange_->advise(application);
    // A failure here is shown but does not fail the installation: the bar is in place, only the
    // reconnecting after a document change is missing.
    if (FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr));
        showLastError(TEXT("DocChangeEvent DispEventAdvise failed"), TEXT("TvrOfficeAddin"), MB_OK | MB_ICONEXCLAMATION);
    }
    return true;
}

void WordAddin::release() { docChange_.reset(); }

// Walks the controls and all nested popups and connects each button object to the control that
// bears its caption. Controls without a matching button are passed over, and a COM error ends the
// whole walk in onDocChange.
void WordAddin::reattachIn(const Disp& controls) {
    long count = controls.get("Count").toLong();
    for (long i = 1; i <= count; ++i) {
        Disp c = controls.object("Item", {Variant::fromLong(i)});
        long type = c.get("Type").toLong();
        if (type == office::kControlPopup) {
            reattachIn(c.object("Controls"));
            continue;
        }
        WString caption = controlCaption(c);
        for (auto& b : buttons) {
            if (b->caption == caption) {
                b->reattach(c);
                break;
            }
        }
    }
}

// Fetches the controls afresh from the bar, because the ones the buttons hold may no longer be
// those Word shows for the new document.
void WordAddin::onDocChange() {
    debugOut("OnDocChange\n");
    try {
        Disp bars = commandBars();
        if (!bars) return;
        Disp controls = bars.object("Item", {Variant::fromText(kBarName)}).object("Controls");
        long count = controls.get("Count").toLong();
        Disp second;
        for (long i = 1; i <= count; ++i) {
            Disp c = controls.object("Item", {Variant::fromLong(i)});
            // The one-click button may have an empty caption, so it is known by its place: build()
            // adds it second, after the popup.
            if (i == 2) second = c;
            if (c.get("Type").toLong() == office::kControlPopup) reattachIn(c.object("Controls"));
        }
        if (second && oneClick) oneClick->reattach(second);
    } catch (const ComError& e) {
        traceComError(".\\OfficeAddin", 0, 282, e);
    }
}

// Recognises the host by the application interface it answers to; the references gained by asking
// are released at once. The result is null for a null pointer, for an unknown host, and for
// Outlook unless getOsVersion gives 2. The caller owns the object and still has to call install().
std::unique_ptr<OfficeAddin> makeOfficeAddin(IDispatch* app) {
    if (!app) return nullptr;
    auto has = [app](const GUID& iid) {
        ScopedComPtr<IUnknown> p;
        return SUCCEEDED(app->QueryInterface(iid, p.putVoid()));
    };
    if (has(office::IID_WordApplication)) return std::unique_ptr<OfficeAddin>(new WordAddin(app));
    if (has(office::IID_OutlookApplication)) {
        if (getOsVersion(nullptr, nullptr) != 2) return nullptr;
        return std::unique_ptr<OfficeAddin>(new OutlookAddin(app));
    }
    if (has(office::IID_ExcelApplication)) return std::unique_ptr<OfficeAddin>(new ExcelAddin(app));
    if (has(office::IID_PowerPointApplication)) return std::unique_ptr<OfficeAddin>(new PowerPointAddin(app));
    return nullptr;
}

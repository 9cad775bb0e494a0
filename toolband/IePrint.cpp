/*
 * Prints the page held by a browser object by sending it OLE commands, with optional preparation
 * of printer and links around the print. printToPdf leads: it has the printer chosen, then the
 * anchors wrapped in coloured spans, then issues the print command, and afterwards unwraps the
 * spans and selects the earlier printer again. The printer is chosen by opening page setup under a
 * thread hook, which finds its work through g_state while that command runs. frameLinks gives a
 * framed anchor one number that serves both as its border colour and as its id in the XML built by
 * LinkXmlWriter.
 */
#include "IePrint.h"

#include "DebugOutput.h"
#include "Errors.h"
#include "Handles.h"
#include "LinkRules.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "Reporter.h"

#include <docobj.h>

#include <vector>

// Shared by all the spans of one page, so it marks a kind of element and is not unique;
// removeLinkFrames finds the spans by it. The extern declaration in the header gives this const
// array external linkage.
const char kLinkFrameId[] = "_X3498X";

namespace {

// CGID_MSHTML, the document's own command group.
const GUID kCgidMshtml = {0xde4ba900, 0x59ca, 0x11cf, {0x95, 0x92, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Used with kCgidMshtml on the document itself; the two numbers below go to the browser's ExecWB
// instead.
const DWORD kIdmPrint = 27;
const long kOlecmdidPrint = 6;
const long kOlecmdidPageSetup = 8;
const long kDontPromptUser = 2;
// Page setup runs with the default option because its dialog has to open: driveDialog works on
// that dialog.
const long kDoDefault = 0;

// Control ids inside dialogs that are not built here. kPrinterCombo also tells the dialogs apart:
// driveDialog takes the one that contains it for the printer dialog.
const int kPrinterButton = 1026;
const int kPortraitButton = 1056;
const int kLandscapeButton = 1057;
const int kPrinterCombo = 1139;

void comDiagnostic(const ComError& e, int line) {
    char buf[64];
    wsprintfA(buf, "COM error 0x%x\n. ", static_cast<unsigned>(e.hr));
    debugOut((std::string(buf) + e.text() + " (" + __FILE__ + ":" + std::to_string(line) + ")\n").c_str());
}

// The text of a VARIANT that may be null (an attribute that is not there).
std::string textOf(const Variant& v) {
    if (v.type() == VT_NULL || v.type() == VT_EMPTY) return std::string();
    return v.toText();
}

// --- Page-setup hook ----------------------------------------------------------

struct PageSetupState {
    TString printer;
    TString* previous = nullptr;
    // 0 until the first dialog has been driven, then 1 for the rest of the run.
    int stage = 0;
    // The dialog created last and not yet activated; null once it has been handed to driveDialog.
    HWND waiting = nullptr;
    HHOOK hook = nullptr;
    bool changeOrientation = false;
    bool landscape = false;
    // Outcome of the run. If the printer list never comes up, both this and missing stay false,
    // and the selection counts as failed.
    bool selected = false;
    bool missing = false;
};

// A hook procedure gets no argument of the caller's, so the state travels through this pointer. It
// refers to a local of selectPrinterInPageSetup and is set only while that function runs the
// command.
PageSetupState* g_state = nullptr;

// Imitates the notification a button sends to its parent. It is sent, not posted, so the call
// returns only after the dialog has handled the click, including any modal dialog the click opens.
void click(HWND dialog, int id) {
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Runs once for each activated dialog, nested: the click on the printer button in stage 0 opens
// the second dialog, whose activation enters this function again before that click returns.
void driveDialog(PageSetupState& s, HWND dialog) {
    if (s.stage == 0) {
        // Must precede the clicks. With the stage still 0, the nested call for the printer dialog
        // would take it for page setup.
        s.stage = 1;
        if (s.changeOrientation) click(dialog, s.landscape ? kLandscapeButton : kPortraitButton);
        click(dialog, kPrinterButton);
        // Reached after the printer dialog has closed, whether its printer was found or not; it
        // closes page setup so that ExecWB can return.
        click(dialog, IDOK);
        return;
    }
    HWND combo = GetDlgItem(dialog, kPrinterCombo);
    // The page-setup dialog comes to the front again once the printer
    // dialog has gone: only the dialog with the printer list is driven now.
    if (!combo) return;
    // The current entry is read before the selection changes, since afterwards the old name can no
    // longer be had from the list. On failure the caller's string stays as it was.
    if (s.previous) {
        LRESULT current = SendMessage(combo, CB_GETCURSEL, 0, 0);
        if (current != CB_ERR) {
            LRESULT len = SendMessage(combo, CB_GETLBTEXTLEN, current, 0);
            if (len != CB_ERR) {
                // CB_GETLBTEXTLEN does not count the terminating null, hence one more character.
                std::vector<TCHAR> text(static_cast<std::size_t>(len) + 1);
                SendMessage(combo, CB_GETLBTEXT, current, reinterpret_cast<LPARAM>(text.data()));
                *s.previous = text.data();
            }
        }
    }
    // The exact name: a prefix search could take another printer whose name
    // begins with ours.
    LRESULT index =
        SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(s.printer.c_str()));
    if (index == CB_ERR) {
        // Only noted here; the message is shown by selectPrinterInPageSetup once the dialogs are
        // gone and the hook is removed.
        s.missing = true;
        click(dialog, IDCANCEL);
        return;
    }
    SendMessage(combo, CB_SETCURSEL, index, 0);
    // CB_SETCURSEL does not notify the parent. Without this message the dialog would show the new
    // printer but not react to the change.
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(kPrinterCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    s.selected = true;
    click(dialog, IDOK);
}

// Notes a dialog when it is created and drives it when it is activated, because its controls do
// not exist yet at creation. Negative codes match neither branch and are just passed on, as the
// hook rules demand.
LRESULT CALLBACK cbtHook(int code, WPARAM wp, LPARAM lp) {
    PageSetupState* s = g_state;
    HHOOK hook = s ? s->hook : nullptr;
    if (s && code == HCBT_CREATEWND) {
        CBT_CREATEWND* create = reinterpret_cast<CBT_CREATEWND*>(lp);
        // 32770 is the window class atom of system dialogs; other windows are left alone. The
        // position is changed in the creation data: with a width of 400 the left edge goes to -800
        // and the right edge to -400.
        if (create && create->lpcs && create->lpcs->lpszClass == MAKEINTATOM(32770)) {
            s->waiting = reinterpret_cast<HWND>(wp);
            // Off the screen: the user never sees the dialogs driven here.
            create->lpcs->x = -2 * create->lpcs->cx;
        }
    } else if (s && code == HCBT_ACTIVATE && reinterpret_cast<HWND>(wp) == s->waiting) {
        // Cleared before driving, so that a later activation of the same dialog is ignored unless
        // it is created anew.
        s->waiting = nullptr;
        driveDialog(*s, reinterpret_cast<HWND>(wp));
    }
    return CallNextHookEx(hook, code, wp, lp);
}

}  // namespace

// --- LinkXmlWriter --------------------------------------------------------------

LinkXmlWriter::LinkXmlWriter(const TCHAR* valueName, const TCHAR* fileValueName, const TCHAR* fileName)
    : valueName_(valueName), fileValueName_(fileValueName), fileName_(fileName) {
    CLSID clsid;
    IDispatch* doc = nullptr;
    HRESULT hr = CLSIDFromProgID(toWideString("Msxml.DOMDocument").c_str(), &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&doc));
    if (FAILED(hr) || !doc) {
        // COM reports the failure in hr and not in the thread's last error, so it is copied there
        // before lastErrorText is called.
        SetLastError(static_cast<DWORD>(hr));
        TString text = TString(lastErrorText()) +
                       TEXT("\r\n\r\nUnable to create instance of DOMDocument. Please upgrade your MSXML");
        reportBox(nullptr, text.c_str(), TEXT("Error"), MB_OK | MB_ICONWARNING);
        return;
    }
    doc_ = Disp(doc);
    try {
        root_ = doc_.callObject("createElement", {Variant::fromText("xml")});
        doc_.call("appendChild", {Variant::fromDispatch(root_.get())});
    } catch (const ComError& e) {
        reportBoxA(nullptr, e.text().c_str(), "Could not load the DomDocument class from msxml", MB_OK);
        // Both are dropped together, so a half-built document is never used: addLink and
        // getXmlText return early without doc_, and storeLinksXml sees no root_.
        doc_ = Disp();
        root_ = Disp();
    }
}

// Builds the nodes completely and hangs the link into the root last, so an error on the way leaves
// no partial link element. Errors are logged and not passed on, so the caller's walk over the page
// continues.
void LinkXmlWriter::addLink(const std::string& url, const std::string& name, unsigned long id, bool internal) {
    if (!doc_) return;
    try {
        Disp link = doc_.callObject("createElement", {Variant::fromText("link")});
        Disp urlNode = doc_.callObject("createElement", {Variant::fromText("url")});
        Disp idNode = doc_.callObject("createElement", {Variant::fromText("id")});
        Disp nameNode = doc_.callObject("createElement", {Variant::fromText("name")});
        // Written only for internal links; a missing attribute means the link leads elsewhere.
        if (internal) urlNode.call("setAttribute", {Variant::fromText("internal"), Variant::fromText("true")});
        // The text property takes plain text and the XML library escapes it, so an "&" in an
        // address needs no treatment here.
        urlNode.put("text", Variant::fromText(url.c_str()));
        char number[16];
        // In decimal: the first link under the default start colour 0xFDFAF1 gets 16644850, which
        // is 0xFDFAF2.
        wsprintfA(number, "%d", static_cast<int>(id));
        idNode.put("text", Variant::fromText(number));
        nameNode.put("text", Variant::fromText(name.c_str()));
        Disp newline = doc_.callObject("createTextNode", {Variant::fromText("\n")});
        root_.call("appendChild", {Variant::fromDispatch(newline.get())});
        link.call("appendChild", {Variant::fromDispatch(urlNode.get())});
        link.call("appendChild", {Variant::fromDispatch(nameNode.get())});
        link.call("appendChild", {Variant::fromDispatch(idNode.get())});
        root_.call("appendChild", {Variant::fromDispatch(link.get())});
        ++count_;
    } catch (const ComError& e) {
        debugOut(("Exception adding link. " + e.text() + "\n").c_str());
    }
}

// Empty text stands for failure as well as for no document; storeLinksXml then turns to the file.
std::string LinkXmlWriter::getXmlText() const {
    if (!doc_) return std::string();
    try {
        return doc_.get("xml").toText();
    } catch (const ComError& e) {
        debugOut(("Exception getting bookmark string " + e.text() + "\n").c_str());
        return std::string();
    }
}

bool LinkXmlWriter::storeLinksXml(const TCHAR* printerName) {
    PrinterOptions options(printerName);
    // Both values go first, even when there is nothing to store, so at most one of them is set
    // afterwards and it belongs to this page.
    options.deleteValue(valueName_.c_str());
    options.deleteValue(fileValueName_.c_str());
    bool empty = true;
    try {
        empty = !root_ || !root_.get("hasChildNodes").toBool();
    } catch (const ComError&) {
        empty = true;
    }
    if (empty) return true;
    std::string xml = getXmlText();
    // The text itself is preferred. If it is empty or cannot be written, the document is saved to
    // a file and only its path is stored.
    if (!xml.empty() && options.setString(valueName_.c_str(), toTString(xml.c_str()).c_str())) return true;
    TCHAR folder[MAX_PATH];
    getAppDataFolder(folder);
    TString path = TString(folder) + TEXT("\\") + fileName_;
    try {
        doc_.call("save", {Variant::fromText(fromTString(path.c_str()).c_str())});
    } catch (const ComError& e) {
        showComError(e.hr, path.c_str());
        return false;
    }
    if (!options.setString(fileValueName_.c_str(), path.c_str())) {
        TString extra = TString(TEXT("\r\n")) + path;
        showLastError(extra.c_str(), TEXT("Error writing filename to registry"), MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

// --- IePrint -------------------------------------------------------------------

bool IePrint::selectPrinterInPageSetup(const TString& printer, TString* previous) {
    PageSetupState state;
    state.printer = printer;
    state.previous = previous;
    state.changeOrientation = changeOrientation;
    state.landscape = landscape;
    // The hook covers this thread only. Until g_state is set, cbtHook finds null and passes calls
    // on.
    state.hook = SetWindowsHookEx(WH_CBT, cbtHook, nullptr, GetCurrentThreadId());
    if (!state.hook) return false;
    g_state = &state;
    bool ok = true;
    try {
        browser_.call("ExecWB", {Variant::fromLong(kOlecmdidPageSetup), Variant::fromLong(kDoDefault)});
    } catch (const ComError& e) {
        comDiagnostic(e, __LINE__);
        ok = false;
    }
    // Cleared before the function returns, because state is a local. This also happens after a COM
    // error, which is caught above and not thrown on.
    g_state = nullptr;
    UnhookWindowsHookEx(state.hook);
    if (state.missing) {
        TString text = TString(TEXT("The printer \"")) + printer + TEXT("\" could not be selected in the browser.");
        reportBox(nullptr, text.c_str(), TEXT("Quiremill"), MB_OK | MB_ICONWARNING);
        return false;
    }
    // A successful command is not enough: ExecWB can return without the printer list having been
    // reached.
    return ok && state.selected;
}

bool IePrint::frameLinks() {
    LinkXmlWriter writer(TEXT("LinksXml"), TEXT("LinksFilename"), TEXT("links.xml"));
    DWORD startColor = 0xFDFAF1, relativeOnly = 0;
    {
        PrinterOptions options(printer_.c_str());
        options.getDword(TEXT("startColor"), &startColor, 0xFDFAF1);
        options.getDword(TEXT("relativeUrlsOnly"), &relativeOnly, 0);
    }
    bool walked = true;
    try {
        std::string page = textOf(browser_.get("LocationURL"));
        Disp doc = browser_.object("Document");
        Disp all = doc.object("all");
        long length = all.get("length").toLong();
        DWORD color = startColor;
        // The collection is live, so both the index and the length have to follow the spans
        // inserted on the way.
        for (long j = 0; j < length; ++j) {
            Disp element = all.callObject("item", {Variant::fromLong(j)});
            std::string tag = textOf(element.get("tagName"));
            if (tag != "A" && tag != "a") continue;
            std::string href = textOf(element.call("getAttribute", {Variant::fromText("href"), Variant::fromLong(2)}));
            std::string name = textOf(element.call("getAttribute", {Variant::fromText("name"), Variant::fromLong(0)}));
            // An anchor with only a name is kept, since it may be the target of an internal link;
            // its address is then listed empty.
            if (href.empty() && name.empty()) continue;
            std::string text = textOf(element.get("innerText"));
            // Exactly 500 characters still pass. Anchors skipped up to here use up no colour, so
            // the ids of framed links have no gaps.
            if (text.size() > linkrules::kMaxLinkText || href.size() > linkrules::kMaxLinkText) continue;
            long children = element.object("children").get("length").toLong();
            // Counted up before use: the first link gets startColor + 1, as linkrules::frameColor
            // defines it.
            ++color;
            Disp span = doc.callObject("createElement", {Variant::fromText("span")});
            Disp style = span.object("style");
            style.put("border", Variant::fromText(linkrules::borderText(color).c_str()));
            // With neither text nor child elements the span would enclose nothing, so it gets a
            // width of its own. An image link has empty text but one child and keeps its natural
            // size.
            if (text.empty() && children == 0) style.put("width", Variant::fromText("10px"));
            span.put("id", Variant::fromText(kLinkFrameId));
            Disp parent = element.object("parentNode");
            // The span takes the anchor's place first and then receives the anchor. The other way
            // round, the anchor would already have left the place the span needs.
            parent.call("replaceChild", {Variant::fromDispatch(span.get()), Variant::fromDispatch(element.get())});
            span.call("appendChild", {Variant::fromDispatch(element.get())});
            // The span now stands just before the anchor.
            ++length;
            // Example: an anchor at 5 of 20 moves to 6 of 21 and its span takes 5. This step and
            // the loop's own lead to 7; otherwise the same anchor would be met and framed again
            // without end.
            ++j;
            // Judged on the full href, before it may be shortened for the list.
            bool internal = linkrules::isInternal(page, href);
            std::string listed = relativeOnly ? linkrules::relativeHref(page, href) : href;
            writer.addLink(listed, name, color, internal);
        }
    } catch (const ComError& e) {
        comDiagnostic(e, __LINE__);
        walked = false;
        // The page must not keep the frames of a print that never happens.
        removeLinkFrames();
        std::string text = "The links of this page could not be marked for printing:\r\n" + e.text();
        reportBoxA(nullptr, text.c_str(), "Quiremill", MB_OK | MB_ICONWARNING);
    }
    if (!walked) return false;
    // Also without links: the previous print's hand-over must not be taken
    // for this one's.
    writer.storeLinksXml(printer_.c_str());
    // A failed hand-over does not stop the print; storeLinksXml has shown its own message.
    return true;
}

void IePrint::removeLinkFrames() {
    try {
        Disp all = browser_.object("Document").object("all");
        long length = all.get("length").toLong();
        // The spans are collected first, because removing one while walking the live collection
        // would shift the indexes and skip elements.
        std::vector<Disp> frames;
        for (long j = 0; j < length; ++j) {
            Disp element = all.callObject("item", {Variant::fromLong(j)});
            if (textOf(element.get("id")) == kLinkFrameId) frames.push_back(element);
        }
        // False removes only the span and leaves its children in its place, so the anchor returns
        // to where it stood.
        for (const Disp& frame : frames) frame.call("removeNode", {Variant::fromBool(false)});
    } catch (const ComError& e) {
        comDiagnostic(e, __LINE__);
    }
}

bool IePrint::printToPdf(bool selectPrinter, bool frame, const TCHAR* printTemplate) {
    // Stays empty when the old name could not be read, and then nothing is restored. Nor is the
    // dialog driven a second time when the old printer is the one just used.
    TString previous;
    if (selectPrinter && !selectPrinterInPageSetup(printer_, &previous)) {
        debugOut("Could not set default printer\n");
        return false;
    }
    if (frame && !frameLinks()) return false;
    RegistryAccesser user;
    if (user.openUserKey(KEY_WRITE | KEY_READ, TEXT("Software\\Quiremill\\"))) user.setDword(TEXT("PSAPP"), 1);
    bool ok = true;
    if (printTemplate && *printTemplate) {
        // Only a successful Exec turns this true; a document without a command target or a COM
        // error leaves it false.
        ok = false;
        try {
            Disp doc = browser_.object("Document");
            ScopedComPtr<IOleCommandTarget> target;
            if (SUCCEEDED(doc.get()->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(target.put())))) {
                VARIANT arg;
                VariantInit(&arg);
                V_VT(&arg) = VT_BSTR;
                V_BSTR(&arg) = SysAllocString(toWideString(fromTString(printTemplate).c_str()).c_str());
                ok = SUCCEEDED(target->Exec(&kCgidMshtml, kIdmPrint, kDontPromptUser, &arg, nullptr));
                // Frees the string allocated for the template, which still belongs to this side
                // after Exec.
                VariantClear(&arg);
            }
        } catch (const ComError& e) {
            comDiagnostic(e, __LINE__);
        }
        if (!ok) debugOut("It fails.\n");
    } else {
        try {
            browser_.call("ExecWB", {Variant::fromLong(kOlecmdidPrint), Variant::fromLong(kDontPromptUser)});
        } catch (const ComError& e) {
            comDiagnostic(e, __LINE__);
        }
    }
    if (frame) removeLinkFrames();
    // The browser keeps the printer it had before.
    if (selectPrinter && !previous.empty() && previous != printer_) selectPrinterInPageSetup(previous, nullptr);
    return ok;
}

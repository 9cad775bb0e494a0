// The browser stand-in: a top window with a rebar that sites a band through
// the desk-band interfaces, and a scripted browser object (the members of
// the browser's dual interface that the band calls) serving a fixture page.
// It keeps a transcript and decides nothing: what the page-setup and print
// commands do is the test's.
#pragma once

#include "HtmlPage.h"
#include "testing/ScriptedObject.h"

#include <shobjidl.h>

#include <functional>
#include <memory>
#include <vector>
#include <string>

class BrowserHost {
public:
    explicit BrowserHost(Transcript* transcript);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    bool ok() const { return top_ && rebar_; }
    HWND top() const { return top_; }
    HWND rebar() const { return rebar_; }
    ScriptedObject& browser() { return *browser_.get(); }
    // The site object the band gets in SetSite.
    IUnknown* site() const;

    // Shows `html` as the page at `url`.
    void load(const std::string& url, const std::string& html);
    HtmlPage* page() const { return page_.get(); }

    // What the browser does on SetSite: the band's window goes into a new
    // rebar band (as the child). The band's SetSite result.
    HRESULT siteBand(IUnknown* band);
    // SetSite(null) and CloseDW, as the browser does when it closes.
    void unsiteBand();
    IDeskBand* band() const { return band_.get(); }

    // The page-setup command (ExecWB 8) shows a page-setup dialog whose
    // printer button (1026) opens a printer dialog with these printers in
    // its combo box (1139); OK there makes the choice the browser's printer.
    void servePageSetup(const std::vector<std::string>& printers, const std::string& current);
    const std::string& printer() const { return printer_; }
    // What the print command (ExecWB 6) does, besides the transcript line;
    // PagePrinter prints the page for real.
    std::function<void()> onPrint;

    // Site behaviour for the failure cases.
    bool siteHasWindow = true;
    bool siteHasBrowser = true;
    bool siteHasInputSite = true;

private:
    class Site;
    Transcript* transcript_;
    HWND top_ = nullptr;
    HWND rebar_ = nullptr;
    ScopedComPtr<ScriptedObject> browser_;
    std::unique_ptr<HtmlPage> page_;
    ScopedComPtr<Site> site_;
    ScopedComPtr<IDeskBand> band_;
    std::vector<std::string> printers_;
    std::string printer_;
    std::string pending_;

    static INT_PTR CALLBACK pageSetupProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
    static INT_PTR CALLBACK printerProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
};

// Prints the page a browser shows to one of the suite's printers, with its
// links: the printer is chosen through the browser's own page-setup dialog,
// every link is framed in a colour of its own and listed in the links XML
// that the viewer's link pass reads from the printer key, and the frames
// are removed from the live page once the print command has returned.
#pragma once

#include "DispatchCall.h"
#include "TString.h"

#include <string>

// The links XML document (made through the XML library) and its hand-over.
class LinkXmlWriter {
public:
    LinkXmlWriter(const TCHAR* valueName, const TCHAR* fileValueName, const TCHAR* fileName);

    bool ok() const { return static_cast<bool>(doc_); }
    void addLink(const std::string& url, const std::string& name, unsigned long id, bool internal);
    int count() const { return count_; }
    std::string getXmlText() const;
    // Deletes the previous hand-over values of the printer, then stores the
    // XML text (or the path of the file holding it); false after a reported
    // failure.
    bool storeLinksXml(const TCHAR* printerName);

private:
    Disp doc_;
    Disp root_;
    TString valueName_, fileValueName_, fileName_;
    int count_ = 0;
};

class IePrint {
public:
    IePrint(const Disp& browser, const TCHAR* printerName) : browser_(browser), printer_(printerName) {}

    // True when the print command was issued.
    bool printToPdf(bool selectPrinter, bool frameLinks, const TCHAR* printTemplate);

    // Makes `printer` the browser's printer; the name that was selected
    // before goes to `previous` when asked for.
    bool selectPrinterInPageSetup(const TString& printer, TString* previous);
    // Frames and lists the links; false (frames removed, user told) on a COM
    // error during the walk.
    bool frameLinks();
    void removeLinkFrames();

    // Orientation request of the page-setup dialog (never set by the band).
    bool changeOrientation = false;
    bool landscape = false;

private:
    Disp browser_;
    TString printer_;
};

// The id of the marker elements.
extern const char kLinkFrameId[];

// The bookmarks and links that the Office add-in and the browser band hand
// over as XML in the printer's options before a job is printed: read once
// (the text option, or the file the file-name option names, which wins),
// then deleted with the file unless LeaveXmlValues exists, and applied to
// the printed document as link annotations and outline items.
#pragma once

#include "TString.h"
#include "XmlTree.h"

#include <string>

class App;

namespace qm::pdf {
class PdfMem;
}

class XmlDataRead {
public:
    XmlDataRead(const TCHAR* textOption, const TCHAR* fileOption) : textOption_(textOption), fileOption_(fileOption) {}
    virtual ~XmlDataRead() = default;

    // Reads and parses the hand-over once; a parse error is reported with
    // its reason, text and line. False when nothing was loaded.
    bool load(App& app);
    bool loaded() const { return xml.loaded(); }

    // The message formatted into at most 400 characters, appended to the log.
    void appendLogMessage(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    const std::string& log() const { return log_; }

    qm::pdf::XmlTree xml;
    long long size = 0;

private:
    const TCHAR* textOption_;
    const TCHAR* fileOption_;
    bool done_ = false;
    std::string log_;
};

class LinkList : public XmlDataRead {
public:
    LinkList() : XmlDataRead(TEXT("LinksXml"), TEXT("LinksFilename")) {}
    int count() const;
    // The framed links of every page as link annotations; true when a page
    // gave one. The log, when not empty, is shown once ("Links Error").
    bool addLinksToDocument(App& app, qm::pdf::PdfMem& document);
};

class Bookmarks : public XmlDataRead {
public:
    Bookmarks() : XmlDataRead(TEXT("BookmarksXml"), TEXT("BookmarksFilename")) {}
    // True when outline items were added; a failure is reported.
    bool addToDocument(App& app, qm::pdf::PdfMem& document);
};

// The message of a parse error ("XML Parsing error on ..."), shown in a box
// captioned "Error" (LastMsg in automation mode).
void reportXmlParseError(App& app, const qm::pdf::XmlParseError& error, const TString& sourceName, bool show);

// Links first, then bookmarks; true when either changed the document.
bool importXmlBookmarksAndLinks(App& app, qm::pdf::PdfMem& document);

// What the Word print road prepares in the document before it prints: the
// page table of the printed range, Word bookmarks resolved to a page and a
// position, the table of contents as the bookmarks XML for the viewer, and
// the link markers placed at the hyperlinks.
#pragma once

#include "BookmarkXml.h"
#include "DispatchCall.h"
#include "LinkMarkerRecord.h"
#include "TString.h"

#include <map>
#include <string>
#include <vector>

// The dispatcher's progress window as the preparing steps see it.
class PrintProgress {
public:
    virtual ~PrintProgress() = default;
    // ProgressDialog is non-zero.
    virtual bool shown();
    // "progresstext", a blank and the text on channel tvrsend.
    virtual void text(const TString& text);
};

struct ResolvedBookmark {
    int page = -1;
    float x = 0;
    float y = 0;
};

class PageTable {
public:
    // Page starts of the range, collected once.
    explicit PageTable(const Disp& range);

    // 1-based page of a character position; 0 before every start.
    int pageOf(long position) const;
    // The page's height in points (cached); 0 when unknown or below page 1.
    float pageHeight(int page);
    ResolvedBookmark resolveBookmark(const Disp& document, const Disp& range, const std::string& name);

    const std::vector<long>& starts() const { return starts_; }

private:
    Disp range_;
    std::vector<long> starts_;
    std::vector<float> heights_;
    std::map<std::string, ResolvedBookmark> cache_;
    Disp document_;
};

// The table of contents' lines with their resolved pages (ComError from Word).
std::vector<addin::HeadingEntry> collectHeadings(const Disp& document, const Disp& range, PageTable& pages);

// The bookmarks XML into the printer's options (value BookmarksXml, else
// the file bookmarks.xml of the application-data folder named by
// BookmarksFilename); stale values are removed first. False when neither
// could be written.
bool storeBookmarksXml(const TCHAR* keyName, const addin::BookmarkXmlWriter& writer);

// The table of contents to the bookmarks XML, handed over for the printer.
// Nothing when the progress window is not shown or the document has no
// table of contents.
bool headingsToBookmarks(const Disp& document, const Disp& range, PageTable& pages, const TCHAR* keyName,
                         PrintProgress& progress);

// The size of a hyperlink in points, by its kind.
void measureHyperlink(const Disp& hyperlink, addin::LinkTarget& link);

// Removes old markers and puts one before every hyperlink of the range that
// has a URL or a place in the document; the number inserted.
int insertLinkMarkers(const Disp& document, const Disp& range, PageTable& pages, PrintProgress& progress);

extern const char kPrintLinkProgId[];

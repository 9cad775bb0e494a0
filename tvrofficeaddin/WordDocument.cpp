/*
 * Prepares a Word document for printing by driving Word through late-bound calls. PageTable first
 * records where the pages start; the headings and the hyperlinks then use it to turn bookmark
 * names into a page and a position, sharing its cache. Headings end up as XML in the printer's
 * options, hyperlinks as marker controls in the document itself. The progress window doubles as a
 * stop signal: the loops over headings and hyperlinks ask before each item whether it is still
 * shown.
 */
#include "WordDocument.h"

#include "AddinSupport.h"
#include "LauncherProxy.h"
#include "PrintLink.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "Reporter.h"
#include "resource.h"

#include <cstdio>

const char kPrintLinkProgId[] = "TvrOfficeAddin.QuiremillPrintLink.1";

namespace {

// Values of Word's own enumerations, spelled out because the calls go through IDispatch by name.
const int kWdGoToPage = 1;
const int kWdGoToAbsolute = 1;
const int kWdGoToLast = -1;
const int kWdCollapseStart = 1;
const int kWdCollapseEnd = 0;
const int kWdCharacter = 1;
const int kHorizontalToPage = 5;
const int kVerticalToPage = 6;
const int kHorizontalToText = 7;

// The format comes from the string table, so it may hold at most two integer placeholders. One
// that uses a single number ignores b, and a text over 299 characters is cut.
std::string formatted(UINT id, int a, int b = 0) {
    char text[300];
    std::snprintf(text, sizeof text, fromTString(loadAddinString(id).c_str()).c_str(), a, b);
    return text;
}

}  // namespace

bool PrintProgress::shown() {
    RegistryAccesser key;
    if (!key.openUserKey(KEY_READ, TEXT("Software\\Quiremill"))) return false;
    return key.getDwordValue(TEXT("ProgressDialog"), 0) != 0;
}

void PrintProgress::text(const TString& text) {
    LauncherProxy proxy;
    TString message = TEXT("progresstext ") + text;
    proxy.channel().sendMsg(message.c_str());
}

// Asks for page 1, 2, 3 and so on until a start reaches that of the last page. With starts 0, 1800
// and 3500 it stops after the third. A start equal to the one before is not stored again, and a
// height of -1 means not asked yet.
PageTable::PageTable(const Disp& range) : range_(range) {
    Disp last = range.callObject("GoTo", {Variant::fromInt(kWdGoToPage), Variant::fromInt(kWdGoToLast)});
    long lastStart = last.get("Start").toLong();
    long previous = -1;
    for (int n = 1;; ++n) {
        Disp page = range.callObject(
            "GoTo", {Variant::fromInt(kWdGoToPage), Variant::fromInt(kWdGoToAbsolute), Variant::fromInt(n)});
        long start = page.get("Start").toLong();
        if (start != previous) {
            starts_.push_back(start);
            heights_.push_back(-1);
            previous = start;
        }
        if (start >= lastStart) break;
    }
}

// Searches from the back for the last start at or before the position. With starts 0, 1800 and
// 3500, position 2000 gives page 2, and a position past 3500 gives page 3.
int PageTable::pageOf(long position) const {
    for (std::size_t i = starts_.size(); i > 0; --i)
        if (starts_[i - 1] <= position) return static_cast<int>(i);
    return 0;
}

// Tries the range's page setup first, then the document's, which is known only once
// resolveBookmark has run. A failure is stored as 0 and so is asked again at the next call; only a
// positive height counts as cached.
float PageTable::pageHeight(int page) {
    if (page < 1 || static_cast<std::size_t>(page) > heights_.size()) return 0;
    float& h = heights_[page - 1];
    if (h > 0) return h;
    float value = 0;
    try {
        value = range_.object("PageSetup").get("PageHeight").toFloat();
    } catch (const ComError&) {
        try {
            if (document_) value = document_.object("PageSetup").get("PageHeight").toFloat();
        } catch (const ComError&) {
            value = 0;
        }
    }
    h = value;
    return value > 0 ? value : 0;
}

ResolvedBookmark PageTable::resolveBookmark(const Disp& document, const Disp& range, const std::string& name) {
    // Names that were not found are cached too, with page -1, so the search through the bookmarks
    // runs once per name.
    auto cached = cache_.find(name);
    if (cached != cache_.end()) return cached->second;
    document_ = document;
    ResolvedBookmark r;
    Disp marks = document.object("Bookmarks");
    // The user's view of the bookmarks comes back, also after an error.
    struct ShowHidden {
        const Disp& marks;
        Variant was;
        ~ShowHidden() {
            // An exception that left this destructor during unwinding would end the program, so a
            // failed restore is dropped.
            try {
                if (!was.isEmpty()) marks.put("ShowHidden", was);
            } catch (const ComError&) {
            }
        }
    } showHidden{marks, marks.get("ShowHidden")};
    // Word's tables of contents point at hidden bookmarks, which the collection leaves out unless
    // this is on.
    marks.put("ShowHidden", Variant::fromBool(true));
    long count = marks.get("Count").toLong();
    for (long i = 1; i <= count; ++i) {
        Disp mark = marks.object("Item", {Variant::fromLong(i)});
        if (mark.get("Name").toText() != name) continue;
        Disp at = mark.object("Range");
        at.call("Collapse", {Variant::fromInt(kWdCollapseStart)});
        r.page = pageOf(at.get("Start").toLong());
        if (r.page > 0 && pageHeight(r.page) > 0) {
            // Word reports -1 when it cannot tell a position; the coordinate then stays 0 while
            // the page is kept.
            float x = at.get("Information", {Variant::fromInt(kHorizontalToPage)}).toFloat();
            if (x >= 0) r.x = x;
            float y = at.get("Information", {Variant::fromInt(kVerticalToPage)}).toFloat();
            if (y >= 0) {
                // Word measures down from the top of the page, the result counts up from the
                // bottom. On a page 842 points high, y = 100 gives 742, and a font size of 12
                // raises it to 754.
                r.y = pageHeight(r.page) - y;
                float size = at.object("Font").get("Size").toFloat();
                if (size > 0) r.y += size;
            }
        }
        break;
    }
    (void)range;
    cache_[name] = r;
    return r;
}

// Reads the lines of the first table of contents, then resolves their targets in a second pass.
// targets and entries share one index, so a line without a hyperlink gets an empty target and
// keeps its default page.
std::vector<addin::HeadingEntry> collectHeadings(const Disp& document, const Disp& range, PageTable& pages) {
    std::vector<addin::HeadingEntry> entries;
    Disp paragraphs = document.object("TablesOfContents").callObject("Item", {Variant::fromLong(1)})
                          .object("Range").object("Paragraphs");
    long count = paragraphs.get("Count").toLong();
    std::vector<std::string> targets;
    for (long i = 1; i <= count; ++i) {
        Disp p = paragraphs.callObject("Item", {Variant::fromLong(i)});
        addin::HeadingEntry e;
        e.indent = p.get("LeftIndent").toFloat();
        Disp r = p.object("Range");
        e.text = r.get("Text").toText();
        Disp links = r.object("Hyperlinks");
        std::string target;
        if (links.get("Count").toLong() > 0)
            target = links.callObject("Item", {Variant::fromLong(1)}).get("SubAddress").toText();
        targets.push_back(target);
        entries.push_back(e);
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (targets[k].empty()) continue;
        ResolvedBookmark b = pages.resolveBookmark(document, range, targets[k]);
        if (b.page > 0) {
            entries[k].page = b.page;
            entries[k].x = b.x;
            entries[k].y = b.y;
        }
    }
    return entries;
}

bool storeBookmarksXml(const TCHAR* keyName, const addin::BookmarkXmlWriter& writer) {
    PrinterOptions options(keyName);
    options.deleteValue(TEXT("BookmarksXml"));
    options.deleteValue(TEXT("BookmarksFilename"));
    // No content counts as success: the old values are already gone, so an earlier document's
    // bookmarks cannot be taken for this one's.
    if (!writer.hasContent()) return true;
    std::string xml = writer.xmlText();
    if (options.setString(TEXT("BookmarksXml"), toTString(xml.c_str()).c_str())) return true;
    TCHAR folder[MAX_PATH] = {};
    getAppDataFolder(folder);
    TString path = TString(folder) + TEXT("\\bookmarks.xml");
    ScopedHandle file(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), xml.data(), static_cast<DWORD>(xml.size()), &written, nullptr) ||
        written != xml.size())
        return false;
    // Closed before its name is published, because the file was opened without sharing and another
    // process could not read it until then.
    file.reset();
    if (!options.setString(TEXT("BookmarksFilename"), path.c_str())) {
        reportBoxA(nullptr, "Error writing bookmark filename to registry", "TvrOfficeAddin", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

bool headingsToBookmarks(const Disp& document, const Disp& range, PageTable& pages, const TCHAR* keyName,
                         PrintProgress& progress) {
    if (!progress.shown()) return false;
    if (document.object("TablesOfContents").get("Count").toLong() <= 0) return false;
    progress.text(loadAddinString(IDS_READING_HEADINGS));
    std::vector<addin::HeadingEntry> entries = collectHeadings(document, range, pages);
    addin::BookmarkXmlWriter writer;
    // Collected over all lines first, since headingBookmark gets the whole set of indents along
    // with each line.
    std::vector<float> indents = addin::headingIndents(entries);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Closing the window ends the loop but not the function: the headings gathered so far are
        // still stored.
        if (!progress.shown()) break;
        progress.text(toTString(formatted(IDS_HEADING_N, static_cast<int>(k)).c_str()));
        addin::HeadingBookmark b = addin::headingBookmark(entries[k], indents);
        writer.addBookmark(b.level, b.pageText, b.title, b.x, b.y);
    }
    bool ok = storeBookmarksXml(keyName, writer);
    return ok;
}

void measureHyperlink(const Disp& hyperlink, addin::LinkTarget& link) {
    long type = hyperlink.get("Type").toLong();
    // A shape that fails halfway may leave just a width behind; the text branch sets both values
    // again.
    try {
        if (type == 1) {
            Disp shape = hyperlink.object("Shape");
            link.width = shape.get("Width").toFloat();
            link.height = shape.get("Height").toFloat();
            return;
        }
        if (type == 2) {
            Disp shape = hyperlink.object("Range").object("InlineShapes").callObject("Item", {Variant::fromLong(1)});
            link.width = shape.get("Width").toFloat();
            link.height = shape.get("Height").toFloat();
            return;
        }
    } catch (const ComError&) {
        // Measured as text below.
    }
    Disp r = hyperlink.object("Range");
    float x1 = r.get("Information", {Variant::fromInt(kHorizontalToText)}).toFloat();
    // Steps back one character from the end, so x2 lies before the last character. A one-character
    // link then gives x2 equal to x1, and a wrapped one can give a negative width; both fall to
    // the estimate below.
    r.call("Collapse", {Variant::fromInt(kWdCollapseEnd)});
    r.call("Move", {Variant::fromInt(kWdCharacter), Variant::fromInt(-1)});
    float x2 = r.get("Information", {Variant::fromInt(kHorizontalToText)}).toFloat();
    link.height = r.object("Font").get("Size").toFloat();
    link.width = x2 - x1;
    if (link.width <= 0.5f) {
        // Wrapped or one character long: estimated from the text.
        WString text = hyperlink.object("Range").get("Text").toWide();
        // Takes 0.6 of the font size per character: ten characters at 12 points give 72. The range
        // is fetched anew because r has been collapsed and moved.
        link.width = link.height * 0.6f * static_cast<float>(text.size());
    }
}

int insertLinkMarkers(const Disp& document, const Disp& range, PageTable& pages, PrintProgress& progress) {
    progress.text(loadAddinString(IDS_READING_HYPERLINKS));
    Disp shapes = range.object("InlineShapes");
    // Counts down because a deletion renumbers the items behind it; going up, the next one would
    // be skipped.
    for (long i = shapes.get("Count").toLong(); i >= 1; --i) {
        Disp s = shapes.callObject("Item", {Variant::fromLong(i)});
        if (s.get("Type").toLong() == 1 && s.object("OLEFormat").get("ProgID").toText() == kPrintLinkProgId)
            s.call("Delete");
    }
    long rangeStart = range.get("Start").toLong();
    int offset = 0;
    // Turns document pages into pages of the printed range. A range starting on page 3 has offset
    // 2, so a bookmark on page 5 becomes page 3, stored zero-based as 2. One on page 1 gives -1
    // and its link is dropped, as is one whose bookmark was not found.
    if (rangeStart > 0 && pages.pageOf(rangeStart) > 0) offset = pages.pageOf(rangeStart) - 1;

    std::vector<long> positions;
    std::vector<addin::LinkTarget> links;
    Disp hyperlinks = range.object("Hyperlinks");
    long n = hyperlinks.get("Count").toLong();
    for (long i = 1; i <= n; ++i) {
        if (!progress.shown()) break;
        progress.text(toTString(formatted(IDS_HYPERLINK_N, static_cast<int>(i), static_cast<int>(n)).c_str()));
        try {
            Disp h = hyperlinks.callObject("Item", {Variant::fromLong(i)});
            addin::LinkTarget link;
            measureHyperlink(h, link);
            std::string address = h.get("Address").toText();
            std::string sub = h.get("SubAddress").toText();
            // Exactly one of the two must be set; a hyperlink with both or neither gets no marker.
            if (!address.empty() && sub.empty()) {
                link.target = address;
            } else if (address.empty() && !sub.empty()) {
                ResolvedBookmark b = pages.resolveBookmark(document, range, sub);
                int page = b.page - offset;
                if (page <= 0) continue;
                link.page = page - 1;
                link.x = b.x;
                link.y = b.y;
            } else {
                continue;
            }
            // Pushed last, after the calls that can throw, so positions and links stay the same
            // length and share their index.
            positions.push_back(h.object("Range").get("Start").toLong());
            links.push_back(link);
        } catch (const ComError&) {
            // That hyperlink gets no marker.
        }
    }

    int inserted = 0;
    // Position of the last marker placed. Links need not come in document order: after a marker at
    // 300, a link recorded at 500 has moved and is skipped, while one also at 300 still gets its
    // marker.
    long previous = -1;
    for (std::size_t k = links.size(); k > 0; --k) {
        if (!progress.shown()) break;
        // Counts up to n although the loop runs down: with five hyperlinks and three links, it
        // shows 3, 4 and 5.
        progress.text(
            toTString(formatted(IDS_HYPERLINK_N, static_cast<int>(n - (k - 1)), static_cast<int>(n)).c_str()));
        long at = positions[k - 1];
        // From the last to the first, so that a marker does not move the
        // positions of the links still to come.
        if (previous >= 0 && at > previous) continue;
        try {
            // Must come right before AddOLEControl, because the control's constructor picks the
            // link up while that call runs.
            setPendingLink(links[k - 1]);
            Disp where = document.callObject("Range", {Variant::fromLong(at), Variant::fromLong(at)});
            document.object("InlineShapes")
                .call("AddOLEControl", {Variant::fromText(kPrintLinkProgId), Variant::fromDispatch(where.get())});
            previous = at;
            ++inserted;
        } catch (const ComError&) {
        }
        // Runs after a failure too, or a link that no control took would go to the next marker
        // created, such as one loaded from a saved document.
        clearPendingLink();
    }
    return inserted;
}

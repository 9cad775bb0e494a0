/*
 * Takes bookmarks and links as XML out of the application's options and puts them into a loaded
 * PDF document. importXmlBookmarksAndLinks drives it: a LinkList is loaded and its link pass runs
 * over the pages, then Bookmarks are loaded and imported. Loading fills the parsed tree that both
 * steps work from, so it has to come first; without a tree they change nothing. Messages gather in
 * a log or go straight to the user, and a failure in the links does not stop the bookmarks.
 */
#include "XmlHandOver.h"

#include "App.h"
#include "BookmarkImport.h"
#include "DebugOutput.h"
#include "Ex.h"
#include "Handles.h"
#include "LinkExtractor.h"
#include "LinksDocument.h"
#include "PdfMem.h"
#include "Reporter.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

using namespace qm::pdf;
using namespace qm::render;

namespace {

// A box, or LastMsg in automation mode.
void showBox(App& app, const TString& caption, const TString& text) {
    if (app.automationMode) {
        app.setLastMsg(caption.c_str(), text.c_str());
        return;
    }
    reportBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

TString fromUtf8(const std::string& s) { return toTString(s.c_str(), CP_UTF8); }

// The file's bytes as UTF-8: UTF-16 with its byte order mark is converted,
// anything else is taken as UTF-8.
bool readXmlFile(const TString& path, std::string* text) {
    // Only reading is shared, so the open fails while another process still has the file open for
    // writing.
    ScopedHandle file(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    // The casts matter where char is signed: there the byte 0xFF would compare as -1 and the mark
    // would never match.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string wide;
        // Starts behind the two mark bytes and joins low byte first: 3C 00 gives 0x003C, "<". An
        // odd last byte is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        *text = fromTString(reinterpret_cast<const TCHAR*>(wide.c_str()), CP_UTF8);
    } else {
        *text = bytes;
    }
    return true;
}

// The links of the parsed XML for the link pass.
class TreeLinkSource : public LinkSource {
public:
    // Keeps a reference to the tree and the element indexes of its links, so the tree must outlive
    // this object and stay unchanged.
    explicit TreeLinkSource(const XmlTree& xml) : xml_(xml), links_(xml.elementsNamed("link")) {}
    int linkCount() override { return int(links_.size()); }
    // A missing child gives false and leaves the text alone; a child that is there but empty gives
    // true.
    bool childText(int link, const char* child, std::string* text) override {
        const XmlElement* c = find(link, child);
        if (!c) return false;
        *text = xmlTrimmed(c->text);
        return true;
    }
    bool childHasAttribute(int link, const char* child, const char* attribute) override {
        const XmlElement* c = find(link, child);
        return c && c->attributes.count(attribute) > 0;
    }

private:
    // Goes from link number to element index to child: if the links are elements 1 and 4, link 1
    // looks in element 4. A number out of range gives null.
    const XmlElement* find(int link, const char* child) const {
        if (link < 0 || size_t(link) >= links_.size()) return nullptr;
        return xml_.child(xml_.elements()[size_t(links_[size_t(link)])], child);
    }
    const XmlTree& xml_;
    std::vector<int> links_;
};

}  // namespace

void XmlDataRead::appendLogMessage(const char* format, ...) {
    // 400 characters and the closing zero; vsnprintf cuts anything longer.
    char buffer[401];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    log_ += buffer;
}

void reportXmlParseError(App& app, const XmlParseError& error, const TString& sourceName, bool show) {
    TString message = fromUtf8(xmlParseErrorMessage(error, fromTString(sourceName.c_str(), CP_UTF8)));
    debugOut(fromTString(message.c_str(), CP_UTF8).c_str());
    if (show) showBox(app, TEXT("Error"), message);
}

// The outcome of the first call is final: done_ is set before any work, so later calls only repeat
// whether a tree was parsed. A non-empty file option decides the source even when its file can't
// be read; the text is not tried then.
bool XmlDataRead::load(App& app) {
    if (done_) return xml.loaded();
    done_ = true;
    log_.clear();
    std::string text;
    TString path;
    bool haveText = false;
    if (app.optionExists(fileOption_) && !app.getStringOption(fileOption_).empty()) {
        path = app.getStringOption(fileOption_);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesEx(path.c_str(), GetFileExInfoStandard, &data)) {
            app.showLastErrorBox(TEXT("Error stating XML file"), path.c_str());
            path.clear();
        } else {
            // The high half is widened before the shift, since shifting a 32-bit value by 32 is
            // undefined. High 1 and low 5 give 4294967301.
            size = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            if (!readXmlFile(path, &text)) app.showLastErrorBox(TEXT("Error stating XML file"), path.c_str());
            else haveText = true;
        }
    } else if (app.optionExists(textOption_) && !app.getStringOption(textOption_).empty()) {
        TString value = app.getStringOption(textOption_);
        text = fromTString(value.c_str(), CP_UTF8);
        // Counted in characters here, but in bytes for a file.
        size = static_cast<long long>(value.size());
        haveText = true;
    } else {
        return false;
    }
    if (haveText && !xml.parse(text)) reportXmlParseError(app, xml.error(), path.empty() ? textOption_ : path, true);
    // The hand-over is for one document, unless the user asked to keep it.
    if (!app.optionExists(TEXT("LeaveXmlValues"))) {
        // A file that could not be read stays on disk, while both options go even after a failed
        // read or parse.
        if (!path.empty() && haveText) DeleteFile(path.c_str());
        app.deleteOption(fileOption_);
        app.deleteOption(textOption_);
    }
    return xml.loaded();
}

int LinkList::count() const { return xml.loaded() ? int(xml.elementsNamed("link").size()) : 0; }

bool LinkList::addLinksToDocument(App& app, PdfMem& document) {
    if (count() == 0) return false;
    // LinksDocument owns the source, which points into this object's tree. One extractor serves
    // all pages, because internal links and their targets are matched across the document.
    LinksDocument links(std::unique_ptr<LinkSource>(new TreeLinkSource(xml)));
    PdfCache<LinkExtractor> cache(&document);
    LinkExtractor extractor(&cache, &links);
    bool found = false;
    for (int i = 0; i < document.pageCount(); ++i) {
        if (!document.pages[i]) continue;
        extractor.pageIndex = i;
        extractor.page = document.pages[i];
        extractor.contentChanged = false;
        extractor.processPage(document.pages[i]->number, false);
        for (const UrlLink& u : extractor.urlLinks) {
            std::u16string uri = utf8ToUtf16(u.url);
            document.addUriLink(i, u.x0, u.y0, u.x1, u.y1, uri.c_str());
            found = true;
        }
        // Without this the next page would get this page's links again.
        extractor.urlLinks.clear();
    }
    // Runs after the page loop because a link may point to a later page. With duplicate names the
    // first target wins; a link without a target is dropped.
    for (const InternalLink& link : extractor.internalLinks) {
        for (const LinkTarget& target : extractor.linkTargets) {
            if (target.name != link.target) continue;
            document.addGoToLink(link.page, link.x0, link.y0, link.x1, link.y1, target.page, target.x, target.y);
            found = true;
            break;
        }
    }
    std::string all = log() + links.log();
    if (!all.empty()) showBox(app, TEXT("Links Error"), fromUtf8(all));
    return found;
}

bool Bookmarks::addToDocument(App& app, PdfMem& document) {
    if (!xml.loaded()) return false;
    try {
        return importBookmarks(document, xml);
    } catch (const Ex& e) {
        app.reportError(TEXT("Error making bookmark. Details: %s"), fromUtf8(e.text()).c_str());
        return false;
    }
}

bool importXmlBookmarksAndLinks(App& app, PdfMem& document) {
    bool changed = false;
    LinkList links;
    links.load(app);
    // An Ex ends only the link part: it is reported, and the bookmarks are still loaded and
    // applied.
    try {
        changed = links.addLinksToDocument(app, document);
    } catch (const Ex& e) {
        app.reportError(TEXT("%s"), fromUtf8(e.text()).c_str());
    }
    Bookmarks bookmarks;
    bookmarks.load(app);
    if (bookmarks.addToDocument(app, document)) changed = true;
    return changed;
}

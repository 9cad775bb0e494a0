// The link pass's replay target: finds the frames the browser band drew
// around each link of a printed page by their fill colour, removes them from
// the content, and collects web links, internal links and link targets.
//
// A frame is two even-odd fills in the colour of a link's id. The first one
// makes the link pending; the second one with the same link and colour
// records it with the union of both fills' path boxes. Both fills' "f*"
// become "n " in the content; pages that got a web or internal link have
// their content written back.
//
// The caller, per page: sets pageIndex and page, clears contentChanged,
// processPage, then takes the page's web links. After the last page it
// resolves the internal links against the link targets by name.
#pragma once

#include "GfxState.h"
#include "LinksDocument.h"
#include "PdfCache.h"
#include "PdfDrawStreamProcessor.h"

#include <string>
#include <vector>

namespace qm::render {

struct LinkBox {
    double x0, y0, x1, y1;  // x0 > x1 when empty
    static LinkBox empty() { return LinkBox{1, 1, 0, 0}; }
    bool isEmpty() const { return !(x0 <= x1 && y0 <= y1); }
    void add(double x, double y);
    void add(const LinkBox& other);
};

struct LinkTarget {
    std::string name;
    int page;
    double x, y;
};

struct InternalLink {
    int page;
    std::string target;
    double x0, y0, x1, y1;
};

struct UrlLink {
    std::string url;
    double x0, y0, x1, y1;
};

class LinkExtractor : public PdfDrawStreamProcessor<LinkExtractor>, public GfxStateManager {
public:
    static constexpr bool rewritesContent = true;

    LinkExtractor(PdfCache<LinkExtractor>* cache, LinksDocument* links)
        : PdfDrawStreamProcessor<LinkExtractor>(cache), links(links) {}

    // The path points, in default user space: a new path's first point
    // starts its box.
    void moveTo(double x, double y) { point(x, y); }
    void lineTo(double x, double y) { point(x, y); }
    // Only even-odd fills are link frames; every painting operator ends
    // the path.
    void fillPath(bool evenOdd);
    void strokePath() { pathOpen_ = false; }
    void fillStrokePath(bool) { pathOpen_ = false; }
    void endPath() { pathOpen_ = false; }

    LinksDocument* links;  // not owned
    int pageIndex = 0;     // of the page being replayed, set by the caller

    // Results.
    std::vector<LinkTarget> linkTargets;
    std::vector<InternalLink> internalLinks;
    std::vector<UrlLink> urlLinks;  // the caller takes them after each page

    // The pending link (state 1) or none (state 0); it carries over to the
    // next page.
    struct Pending {
        int page = 0;
        std::string url, name;
        bool internal = false;
        double red = 0, green = 0, blue = 0;
        LinkBox box = LinkBox::empty();  // of the first fill's path
    };
    int linkState = 0;
    Pending pending;
    LinkBox pathBox = LinkBox::empty();

private:
    void point(double x, double y);
    bool pathOpen_ = false;
};

}  // namespace qm::render

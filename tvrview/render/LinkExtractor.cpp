/*
 * Finds links in page content by the coloured frames drawn round them. point() gathers the box of
 * each path after the current matrix, and fillPath() looks up the colour of an even-odd fill among
 * the link colours. A frame takes two matching fills: the first waits in pending with linkState 1,
 * the second joins both boxes and records a link or a target.
 */
#include "LinkExtractor.h"

#include <algorithm>

namespace qm::render {

void LinkBox::add(double x, double y) {
    if (isEmpty()) {
        *this = LinkBox{x, y, x, y};
        return;
    }
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
}

void LinkBox::add(const LinkBox& other) {
    if (other.isEmpty()) return;
    add(other.x0, other.y0);
    add(other.x1, other.y1);
}

void LinkExtractor::point(double x, double y) {
    const double* m = state.top().ctm;
    double px = x * m[0] + y * m[2] + m[4];
    double py = x * m[1] + y * m[3] + m[5];
    if (!pathOpen_) {
        pathBox = LinkBox::empty();
        pathOpen_ = true;
    }
    pathBox.add(px, py);
}

void LinkExtractor::fillPath(bool evenOdd) {
    pathOpen_ = false;
    LinkBox box = pathBox;
    pathBox = LinkBox::empty();
    // Other fills leave linkState alone, so one may come between a frame's two fills.
    if (!evenOdd) return;
    const double* fill = state.top().fill;
    LinkMatch m = links ? links->matchLinkColour(fill[0], fill[1], fill[2]) : LinkMatch();
    if (!m.found) {
        linkState = 0;
        return;
    }
    // The frame is not painted any more (only in the content of a compile).
    rewriteOperator("f*", "n ");
    bool same = linkState == 1 && pending.url == m.url && pending.name == m.name && pending.red == fill[0] &&
                pending.green == fill[1] && pending.blue == fill[2];
    // A different link or colour replaces the waiting one, which is then never recorded.
    if (!same) {
        pending = Pending{pageIndex, m.url, m.name, m.internal, fill[0], fill[1], fill[2], box};
        linkState = 1;
        return;
    }
    // The frame's second fill.
    LinkBox all = pending.box;
    all.add(box);
    linkState = 0;
    if (all.isEmpty()) return;
    if (pending.url.empty()) {
        if (!pending.name.empty()) linkTargets.push_back(LinkTarget{pending.name, pending.page, all.x0, all.y0});
        return;
    }
    contentChanged = true;
    if (pending.internal) {
        // From "a.pdf#sec" the target is "sec"; without a # the whole url is kept.
        size_t hash = pending.url.rfind('#');
        std::string target = hash == std::string::npos ? pending.url : pending.url.substr(hash + 1);
        internalLinks.push_back(InternalLink{pending.page, target, all.x0, all.y0, all.x1, all.y1});
    } else {
        urlLinks.push_back(UrlLink{pending.url, all.x0, all.y0, all.x1, all.y1});
    }
}

}  // namespace qm::render

/*
 * Parses a small subset of HTML into a tree of nodes and serves it through scripted objects. The
 * constructor builds the tree and the document's members; make() gives each element its object and
 * handlers, so calls on those objects edit the same tree that markup(), countId() and draw() read.
 * nodes_ owns every node until the page goes, detached ones included, while parent and children
 * pointers only link them. byObject_ leads from a dispatch pointer passed as an argument back to
 * its node. The handlers hold raw pointers to the page and its nodes, so the objects must not be
 * called after the page is destroyed.
 */
#include "HtmlPage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Handles.h"
#include "TString.h"

// An empty tag marks a text node, which has text but no object, style or children. The attributes
// keep what was parsed; the id in use is the object's "id" member, which write() and countId()
// read.
struct HtmlPage::Node {
    std::string tag;  // empty for a text node
    std::string text;
    std::map<std::string, std::string> attributes;
    Node* parent = nullptr;
    std::vector<Node*> children;
    ScopedComPtr<ScriptedObject> object;
    ScopedComPtr<ScriptedObject> style;
};

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string argText(const ScriptedObject::Args& args, std::size_t i) {
    if (i >= args.size() || V_VT(args[i]) != VT_BSTR) return std::string();
    Variant v;
    VariantCopy(v.get(), const_cast<VARIANT*>(args[i]));
    return v.toText();
}

// These elements have no content: the parser never descends into them and write() gives them no
// end tag.
bool isVoid(const std::string& tag) { return tag == "br" || tag == "img" || tag == "hr" || tag == "meta"; }

}  // namespace

HtmlPage::HtmlPage(Transcript* transcript, const std::string& html) : transcript_(transcript) {
    document_ = ScriptedObject::make(transcript, "Document");
    root_ = make("html");
    Node* current = root_;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            std::size_t end = html.find('<', i);
            std::string text = html.substr(i, end == std::string::npos ? std::string::npos : end - i);
            // White space between elements is kept (as one blank): it parts
            // the words when the page is drawn.
            if (text.find_first_not_of(" \r\n\t") == std::string::npos) text = " ";
            {
                Node* t = new Node;
                t->text = text;
                t->parent = current;
                current->children.push_back(t);
                nodes_.push_back(t);
            }
            i = end == std::string::npos ? html.size() : end;
            continue;
        }
        std::size_t close = html.find('>', i);
        if (close == std::string::npos) break;
        std::string inside = html.substr(i + 1, close - i - 1);
        i = close + 1;
        if (!inside.empty() && inside[0] == '/') {
            std::string tag = lower(inside.substr(1));
            // Climbs to the nearest open element of that name, closing those in between: with b
            // left open inside div, the end of div climbs from b to div, and div's parent becomes
            // current. An end tag that matches nothing is ignored.
            for (Node* n = current; n && n != root_; n = n->parent)
                if (n->tag == tag) {
                    current = n->parent;
                    break;
                }
            continue;
        }
        if (!inside.empty() && inside[0] == '!') continue;
        std::size_t p = 0;
        while (p < inside.size() && !std::isspace(static_cast<unsigned char>(inside[p])) && inside[p] != '/') ++p;
        std::string tag = lower(inside.substr(0, p));
        if (tag == "html") continue;
        Node* n = make(tag);
        while (p < inside.size()) {
            while (p < inside.size() && (std::isspace(static_cast<unsigned char>(inside[p])) || inside[p] == '/')) ++p;
            // Attributes must be written as name="value" in double quotes. For td width="50"
            // id="a" the name starts at 3, the equals sign is at 8 and the quotes are at 9 and 12,
            // so the value is 50 and p moves on to 13.
            std::size_t eq = inside.find('=', p);
            if (eq == std::string::npos) break;
            std::string name = lower(inside.substr(p, eq - p));
            std::size_t q1 = inside.find('"', eq);
            std::size_t q2 = q1 == std::string::npos ? std::string::npos : inside.find('"', q1 + 1);
            if (q2 == std::string::npos) break;
            n->attributes[name] = inside.substr(q1 + 1, q2 - q1 - 1);
            p = q2 + 1;
        }
        if (n->attributes.count("id")) n->object->set("id", Variant::fromText(n->attributes["id"].c_str()));
        n->parent = current;
        current->children.push_back(n);
        // Void and self-closed elements never become current, so what follows them is their
        // sibling and not their child.
        if (!isVoid(tag) && inside.back() != '/') current = n;
    }

    document_->on("all", [this](ScriptedObject&, const ScriptedObject::Args&, Variant& result) {
        // A live collection: every call walks the tree as it is now.
        ScopedComPtr<ScriptedObject> all = ScriptedObject::make(transcript_, "all");
        all->on("length", [this](ScriptedObject&, const ScriptedObject::Args&, Variant& r) {
            // Only elements are counted, not text nodes and not root_. length and item walk
            // separately, so an index can mean another element if the tree was changed in between.
            std::vector<Node*> elements;
            elementsIn(root_, elements);
            r = Variant::fromLong(static_cast<long>(elements.size()));
            return S_OK;
        });
        all->on("item", [this](ScriptedObject&, const ScriptedObject::Args& a, Variant& r) {
            std::vector<Node*> elements;
            elementsIn(root_, elements);
            Variant index;
            if (a.empty() || FAILED(VariantChangeType(index.get(), const_cast<VARIANT*>(a[0]), 0, VT_I4)))
                return E_INVALIDARG;
            long j = V_I4(index.get());
            if (j < 0 || j >= static_cast<long>(elements.size())) return E_INVALIDARG;
            r = Variant::fromDispatch(elements[static_cast<std::size_t>(j)]->object.get());
            return S_OK;
        });
        result = Variant::fromDispatch(all.get());
        return S_OK;
    });
    document_->on("createElement", [this](ScriptedObject&, const ScriptedObject::Args& a, Variant& result) {
        Node* n = make(lower(argText(a, 0)));
        result = Variant::fromDispatch(n->object.get());
        return S_OK;
    });
}

HtmlPage::~HtmlPage() {
    // Deletes from the flat list and not down the tree, because detached nodes hang in no tree.
    for (Node* n : nodes_) delete n;
}

// Fails exactly one call: with failAt_ 3 the third call of failMember_ fails and the fourth works
// again. Calls are counted only for that member, and failAt_ 0 turns this off.
HRESULT HtmlPage::maybeFail(const std::string& member) {
    if (failAt_ && member == failMember_ && ++calls_[member] == failAt_) return scriptedError("page gone");
    return S_OK;
}

HtmlPage::Node* HtmlPage::make(const std::string& tag) {
    Node* n = new Node;
    n->tag = tag;
    nodes_.push_back(n);
    n->object = ScriptedObject::make(transcript_, upper(tag));
    n->style = ScriptedObject::make(transcript_, upper(tag) + ".style");
    byObject_[static_cast<IDispatch*>(n->object.get())] = n;
    ScriptedObject& o = *n->object.get();
    o.set("tagName", Variant::fromText(upper(tag).c_str()));
    o.set("id", Variant::fromText(""));
    o.on("getAttribute", [this, n](ScriptedObject&, const ScriptedObject::Args& a, Variant& r) {
        if (HRESULT hr = maybeFail("getAttribute")) return hr;
        auto it = n->attributes.find(lower(argText(a, 0)));
        if (it == n->attributes.end()) {
            // A missing attribute is a success with VT_NULL, which a caller can tell from an empty
            // value. Names are looked up in lower case, as the parser stored them.
            V_VT(r.get()) = VT_NULL;
            return S_OK;
        }
        r = Variant::fromText(it->second.c_str());
        return S_OK;
    });
    o.on("innerText", [this, n](ScriptedObject&, const ScriptedObject::Args&, Variant& r) {
        r = Variant::fromText(textOf(n).c_str());
        return S_OK;
    });
    o.on("children", [this, n](ScriptedObject&, const ScriptedObject::Args&, Variant& r) {
        ScopedComPtr<ScriptedObject> c = ScriptedObject::make(transcript_, "children");
        // Counted now, so unlike "all" this collection does not follow later changes.
        long count = 0;
        for (Node* child : n->children)
            if (!child->tag.empty()) ++count;
        c->set("length", Variant::fromLong(count));
        r = Variant::fromDispatch(c.get());
        return S_OK;
    });
    o.on("style", [n](ScriptedObject&, const ScriptedObject::Args&, Variant& r) {
        // The same style object is returned each time, so a border set on it is still there for
        // write() and drawNode().
        r = Variant::fromDispatch(n->style.get());
        return S_OK;
    });
    o.on("parentNode", [n](ScriptedObject&, const ScriptedObject::Args&, Variant& r) {
        if (n->parent) r = Variant::fromDispatch(n->parent->object.get());
        return S_OK;
    });
    o.on("replaceChild", [this, n](ScriptedObject&, const ScriptedObject::Args& a, Variant& r) {
        if (HRESULT hr = maybeFail("replaceChild")) return hr;
        // The new node comes first, the old one second. The new node must have no parent yet,
        // since it is not taken out of a former one. The old node ends up detached, so a caller
        // can wrap it by appending it to the new one.
        Node* fresh = a.size() > 0 ? nodeOf(a[0]) : nullptr;
        Node* old = a.size() > 1 ? nodeOf(a[1]) : nullptr;
        auto it = old ? std::find(n->children.begin(), n->children.end(), old) : n->children.end();
        if (!fresh || it == n->children.end()) return E_INVALIDARG;
        *it = fresh;
        fresh->parent = n;
        old->parent = nullptr;
        r = Variant::fromDispatch(old->object.get());
        return S_OK;
    });
    o.on("appendChild", [this, n](ScriptedObject&, const ScriptedObject::Args& a, Variant& r) {
        Node* child = a.empty() ? nullptr : nodeOf(a[0]);
        if (!child) return E_INVALIDARG;
        if (child->parent) {
            auto& siblings = child->parent->children;
            siblings.erase(std::find(siblings.begin(), siblings.end(), child));
        }
        child->parent = n;
        n->children.push_back(child);
        r = Variant::fromDispatch(child->object.get());
        return S_OK;
    });
    o.on("removeNode", [n](ScriptedObject&, const ScriptedObject::Args& a, Variant& r) {
        Variant deep;
        if (!a.empty()) VariantChangeType(deep.get(), const_cast<VARIANT*>(a[0]), 0, VT_BOOL);
        if (!n->parent) return E_INVALIDARG;
        auto& siblings = n->parent->children;
        auto it = std::find(siblings.begin(), siblings.end(), n);
        // The position is kept as an index because erase invalidates the iterator. If a, n, b are
        // siblings and n holds c and d, the index is 1, and a shallow removal gives a, c, d, b.
        std::size_t at = static_cast<std::size_t>(it - siblings.begin());
        siblings.erase(it);
        if (!(deep.type() == VT_BOOL && V_BOOL(deep.get()))) {
            // Its children take its place.
            for (Node* c : n->children) c->parent = n->parent;
            siblings.insert(siblings.begin() + static_cast<long>(at), n->children.begin(), n->children.end());
            n->children.clear();
        }
        n->parent = nullptr;
        r = Variant::fromDispatch(n->object.get());
        return S_OK;
    });
    return n;
}

// Gives null for anything but a dispatch pointer to one of this page's elements; the handlers turn
// that into E_INVALIDARG.
HtmlPage::Node* HtmlPage::nodeOf(const VARIANT* v) const {
    if (!v || V_VT(v) != VT_DISPATCH || !V_DISPATCH(v)) return nullptr;
    auto it = byObject_.find(V_DISPATCH(v));
    return it == byObject_.end() ? nullptr : it->second;
}

void HtmlPage::elementsIn(Node* n, std::vector<Node*>& out) const {
    for (Node* c : n->children) {
        if (c->tag.empty()) continue;
        out.push_back(c);
        elementsIn(c, out);
    }
}

std::string HtmlPage::textOf(const Node* n) const {
    if (n->tag.empty()) return n->text;
    std::string s;
    for (const Node* c : n->children) s += textOf(c);
    return s;
}

void HtmlPage::write(const Node* n, std::string& out) const {
    if (n->tag.empty()) {
        out += n->text;
        return;
    }
    out += "<" + n->tag;
    // The id comes from the object, so a change made through it is written; border and width set
    // on the style are written as attributes. Text goes out unescaped, as the parser decodes no
    // entities.
    std::string id = n->object->value("id").toText();
    if (!id.empty()) out += " id=\"" + id + "\"";
    for (const char* p : {"border", "width"})
        if (n->style->has(p)) out += std::string(" ") + p + "=\"" + n->style->value(p).toText() + "\"";
    for (const auto& a : n->attributes)
        if (a.first != "id") out += " " + a.first + "=\"" + a.second + "\"";
    out += ">";
    for (const Node* c : n->children) write(c, out);
    if (!isVoid(n->tag)) out += "</" + n->tag + ">";
}

std::string HtmlPage::markup() const {
    std::string out;
    for (const Node* c : root_->children) write(c, out);
    return out;
}

int HtmlPage::countId(const std::string& id) const {
    std::vector<Node*> elements;
    elementsIn(root_, elements);
    int count = 0;
    for (Node* e : elements)
        if (e->object->value("id").toText() == id) ++count;
    return count;
}

// The state that drawNode() passes down the tree: the position on the page, the font flags and the
// frame being measured. px is the number of device pixels per 1/96 inch. The fonts are borrowed
// from draw().
struct HtmlPage::Layout {
    HDC dc = nullptr;
    double px = 1;
    int left = 0, right = 0, x = 0, y = 0, lineHeight = 0;
    HFONT normal = nullptr, bold = nullptr, heading = nullptr;
    bool inBold = false, inHeading = false;
    bool space = false;
    // The drawn extent of the framed element being laid out.
    bool framing = false;
    RECT box = {};
};

namespace {

bool isBlock(const std::string& tag) {
    return tag == "body" || tag == "p" || tag == "div" || tag == "h1" || tag == "h2" || tag == "ul" || tag == "li";
}

void unite(RECT& box, const RECT& r) {
    if (IsRectEmpty(&box)) box = r;
    else UnionRect(&box, &box, &r);
}

}  // namespace

// Lays out and draws in one pass, depth first. Text moves x and y along; an element changes flags
// around its children, and its frame can be drawn only after them, when their extent is known.
void HtmlPage::drawNode(const Node* n, Layout& l) const {
    auto breakLine = [&l] {
        // There is nothing to break at the start of a line, so nested blocks such as p in div
        // leave no empty lines.
        if (l.x == l.left) return;
        l.y += l.lineHeight;
        l.x = l.left;
        l.lineHeight = 0;
        l.space = false;
    };
    if (n->tag.empty()) {
        HFONT font = l.inHeading ? l.heading : l.inBold ? l.bold : l.normal;
        ScopedSelect selected(l.dc, font);
        TEXTMETRIC tm = {};
        GetTextMetrics(l.dc, &tm);
        SIZE spaceSize = {};
        GetTextExtentPoint32(l.dc, TEXT(" "), 1, &spaceSize);
        const std::string& s = n->text;
        std::size_t i = 0;
        while (i < s.size()) {
            if (std::isspace(static_cast<unsigned char>(s[i]))) {
                // A run of white space only sets a flag, so it collapses to one blank, is dropped
                // at a line start and still parts the words of neighbouring nodes.
                l.space = true;
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
            TString word = toTString(s.substr(i, end - i).c_str());
            i = end;
            while (!word.empty()) {
                if (l.space && l.x > l.left) l.x += spaceSize.cx;
                l.space = false;
                SIZE size = {};
                GetTextExtentPoint32(l.dc, word.c_str(), static_cast<int>(word.size()), &size);
                if (l.x > l.left && l.x + size.cx > l.right) breakLine();
                // A word longer than the line is cut where the line ends.
                int fit = static_cast<int>(word.size());
                if (l.x + size.cx > l.right) {
                    GetTextExtentExPoint(l.dc, word.c_str(), fit, l.right - l.x, &fit, nullptr, &size);
                    // At least one character is taken, or a line narrower than that would loop
                    // forever. The text is then measured again, as the call above reports the size
                    // of the whole word.
                    fit = std::max(fit, 1);
                    GetTextExtentPoint32(l.dc, word.c_str(), fit, &size);
                }
                TextOut(l.dc, l.x, l.y, word.c_str(), fit);
                RECT drawn = {l.x, l.y, l.x + size.cx, l.y + tm.tmHeight};
                if (l.framing) unite(l.box, drawn);
                l.x += size.cx;
                l.lineHeight = std::max(l.lineHeight, static_cast<int>(tm.tmHeight));
                word.erase(0, static_cast<std::size_t>(fit));
                if (!word.empty()) breakLine();
            }
        }
        return;
    }
    const bool block = isBlock(n->tag);
    if (block) breakLine();
    const bool wasBold = l.inBold, wasHeading = l.inHeading;
    if (n->tag == "b" || n->tag == "strong") l.inBold = true;
    if (n->tag == "h1" || n->tag == "h2") l.inHeading = true;
    std::string border = n->style->has("border") ? n->style->value("border").toText() : std::string();
    std::size_t hash = border.find('#');
    const bool framed = hash != std::string::npos;
    const bool outerFraming = l.framing;
    const RECT outerBox = l.box;
    if (framed) {
        l.framing = true;
        SetRectEmpty(&l.box);
    }
    for (const Node* c : n->children) drawNode(c, l);
    if (framed) {
        // A border ending in #FF8000 gives 0xFF8000, which is split into 255, 128 and 0 for RGB,
        // as a COLORREF keeps red in the low byte.
        unsigned long c = std::strtoul(border.c_str() + hash + 1, nullptr, 16);
        // One pixel at 96 dpi, 6 at 600 dpi (6.25 rounded), never less than 1.
        int thickness = std::max(1, static_cast<int>(l.px + 0.5));
        if (IsRectEmpty(&l.box)) {
            // An element without content: its width, one line high.
            std::string width = n->style->has("width") ? n->style->value("width").toText() : std::string();
            // atoi stops at the unit, so "50px" at 600 dpi gives 50 * 6.25 = 312.5, rounded up to
            // 313.
            int w = static_cast<int>(std::atoi(width.c_str()) * l.px + 0.5);
            ScopedSelect selected(l.dc, l.normal);
            TEXTMETRIC tm = {};
            GetTextMetrics(l.dc, &tm);
            l.box = {l.x, l.y, l.x + w, l.y + tm.tmHeight};
        }
        // Two even-odd halves, top and left, then right and bottom.
        const int x0 = l.box.left - thickness, y0 = l.box.top - thickness;
        // The frame lies outside the content: at thickness 6 an extent from 100 to 200 gets outer
        // edges at 94 and 206.
        const int x1 = l.box.right + thickness, y1 = l.box.bottom + thickness, t = thickness;
        const POINT topLeft[] = {{x0, y0}, {x1, y0}, {x1, y0 + t}, {x0 + t, y0 + t}, {x0 + t, y1}, {x0, y1}};
        const POINT bottomRight[] = {{x1, y0 + t}, {x1, y1}, {x0 + t, y1}, {x0 + t, y1 - t}, {x1 - t, y1 - t},
                                     {x1 - t, y0 + t}};
        ScopedGdiObj<HBRUSH> brush(CreateSolidBrush(RGB((c >> 16) & 255, (c >> 8) & 255, c & 255)));
        ScopedSelect pen(l.dc, GetStockObject(NULL_PEN));
        ScopedSelect fill(l.dc, brush.get());
        SetPolyFillMode(l.dc, ALTERNATE);
        Polygon(l.dc, topLeft, 6);
        Polygon(l.dc, bottomRight, 6);
        RECT inner = l.box;
        l.framing = outerFraming;
        l.box = outerBox;
        if (l.framing) unite(l.box, inner);
    }
    l.inBold = wasBold;
    l.inHeading = wasHeading;
    if (block) {
        breakLine();
        l.y += static_cast<int>(8 * l.px + 0.5);
    }
}

void HtmlPage::draw(HDC dc, int width, int dpi) const {
    Layout l;
    l.dc = dc;
    l.px = dpi / 96.0;
    // Half an inch of margin, 300 pixels at 600 dpi, serves for left, right and top. There is no
    // lower limit and no page break.
    l.left = static_cast<int>(48 * l.px);
    l.right = width - l.left;
    l.x = l.left;
    l.y = l.left;
    auto font = [&l](int pixels, int weight) {
        // A negative height asks for the character height without internal leading; 16 pixels
        // become 100 at 600 dpi.
        return CreateFont(-static_cast<int>(pixels * l.px + 0.5), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_SWISS, TEXT("Arial"));
    };
    ScopedGdiObj<HFONT> normal(font(16, FW_NORMAL)), bold(font(16, FW_BOLD)), heading(font(28, FW_BOLD));
    l.normal = normal.get();
    l.bold = bold.get();
    l.heading = heading.get();
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    for (const Node* c : root_->children) drawNode(c, l);
}

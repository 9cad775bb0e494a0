/*
 * Builds an outline as a tree of nodes and writes it out as XML text. addHeadings first collects
 * the distinct indents of all lines, since a line's level is its indent's position among them,
 * then turns each line into a bookmark and passes it to the writer. The writer keeps a cursor,
 * parent_ and level_, which moves up or down the tree as levels change, so bookmarks must arrive
 * in document order.
 */
#include "BookmarkXml.h"

#include <algorithm>
#include <cmath>

namespace addin {

// The tree owns downwards through children; parent is a plain back pointer that append sets, and
// addBookmark climbs by it.
struct BookmarkXmlWriter::Node {
    // An element has a name; a text node has none.
    std::string name;
    std::string text;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    Node* append(std::unique_ptr<Node> child) {
        child->parent = this;
        children.push_back(std::move(child));
        return children.back().get();
    }
    Node* appendElement(const char* elementName, const std::string* textChild = nullptr) {
        auto e = std::make_unique<Node>();
        e->name = elementName;
        if (textChild) {
            auto t = std::make_unique<Node>();
            t->text = *textChild;
            e->append(std::move(t));
        }
        return append(std::move(e));
    }
    void appendText(const std::string& t) {
        auto n = std::make_unique<Node>();
        n->text = t;
        append(std::move(n));
    }
    // Skips text nodes, such as the line feed placed before each bookmark.
    Node* lastElement() const {
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (!(*it)->name.empty()) return it->get();
        return nullptr;
    }
};

namespace {

// Quotes are left alone because text is written between tags and never inside an attribute.
void escape(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

// An empty name marks a text node, which is why the constructor must name the root. Children are
// written in the order they were appended.
template <class N>
void serialise(std::string& out, const N& node) {
    if (node.name.empty()) {
        escape(out, node.text);
        return;
    }
    out += '<';
    out += node.name;
    out += '>';
    for (const auto& c : node.children) serialise(out, *c);
    out += "</";
    out += node.name;
    out += '>';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The negated test also sends NaN to 0. The upper bound is checked before the cast, since
// converting a float beyond the int range is undefined; fractions are cut off, so 72.8 gives 72.
int positiveInt(float v) {
    if (!(v > 0)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    return static_cast<int>(v);
}

}  // namespace

BookmarkXmlWriter::BookmarkXmlWriter() : root_(std::make_unique<Node>()), parent_(root_.get()) { root_->name = "xml"; }

BookmarkXmlWriter::~BookmarkXmlWriter() = default;

// Between calls parent_ is the node whose children are at level_, and after the first bookmark its
// last element is a bookmark. Both fields must move together, or later bookmarks land at the wrong
// depth.
void BookmarkXmlWriter::addBookmark(int level, const std::string& pageText, const std::string& title, int x, int y) {
    if (level < 0) level = 0;
    if (level < level_) {
        // Climbing stops at the root, the one node without a parent.
        while (level_ != level && level_ > 0 && parent_->parent) {
            parent_ = parent_->parent;
            --level_;
        }
    }
    auto appendBookmark = [&](const std::string& t) {
        parent_->appendText("\n");
        Node* b = parent_->appendElement("bookmark");
        b->appendElement("title", &t);
        b->appendElement("page", &pageText);
        if (x > 0) {
            std::string xs = std::to_string(x);
            b->appendElement("x", &xs);
        }
        if (y > 0) {
            std::string ys = std::to_string(y);
            b->appendElement("y", &ys);
        }
        return b;
    };
    if (level > level_) {
        // The first step down enters the latest bookmark, and fillers cover the rest. From level 0
        // to 2, parent_ becomes that bookmark, one filler is added inside it, and the new bookmark
        // goes into the filler. In an empty tree there is nothing to enter, so fillers start at
        // the root.
        if (Node* last = parent_->lastElement()) {
            parent_ = last;
            ++level_;
        }
        while (level_ < level) {
            parent_ = appendBookmark(" ");
            ++level_;
        }
    }
    appendBookmark(title);
    hasContent_ = true;
}

void BookmarkXmlWriter::addBookmark(int level, int page, const std::string& title) {
    addBookmark(level, std::to_string(page), title, 0, 0);
}

std::string BookmarkXmlWriter::xmlText() const {
    std::string out;
    serialise(out, *root_);
    return out;
}

std::vector<float> headingIndents(const std::vector<HeadingEntry>& entries) {
    std::vector<float> indents;
    for (const HeadingEntry& e : entries) {
        // Inserting at the lower bound keeps the list sorted and free of duplicates. Indents are
        // compared exactly, so two that differ slightly make two levels.
        auto at = std::lower_bound(indents.begin(), indents.end(), e.indent);
        if (at == indents.end() || *at != e.indent) indents.insert(at, e.indent);
    }
    return indents;
}

HeadingBookmark headingBookmark(const HeadingEntry& entry, const std::vector<float>& indents) {
    HeadingBookmark b;
    // The level is the index of the indent: with {0, 10, 20}, an indent of 20 gives 2. The list
    // must be sorted, as headingIndents returns it.
    b.level = static_cast<int>(std::lower_bound(indents.begin(), indents.end(), entry.indent) - indents.begin());
    // Only the end is trimmed first: the tab before the number may be the
    // line's first character.
    std::string title = entry.text;
    while (!title.empty() && isSpace(title.back())) title.pop_back();
    if (entry.page > 0) b.pageText = std::to_string(entry.page);
    // Word's table of contents separates the printed page number from the
    // title with a tab; digits without one belong to the title ("Windows 2000").
    std::size_t digits = title.size();
    while (digits > 0 && title[digits - 1] >= '0' && title[digits - 1] <= '9') --digits;
    // For "Intro\t3" digits stops at 6, just after the tab, so the page is "3". The erase leaves
    // the tab, which trimmed then removes. A line of digits alone stops at 0 and stays a title.
    if (digits < title.size() && digits > 0 && title[digits - 1] == '\t') {
        if (b.pageText.empty()) b.pageText = title.substr(digits);
        title.erase(digits);
    }
    b.title = trimmed(title);
    b.x = positiveInt(entry.x);
    b.y = positiveInt(entry.y);
    return b;
}

void addHeadings(BookmarkXmlWriter& writer, const std::vector<HeadingEntry>& entries) {
    std::vector<float> indents = headingIndents(entries);
    for (const HeadingEntry& e : entries) {
        HeadingBookmark b = headingBookmark(e, indents);
        writer.addBookmark(b.level, b.pageText, b.title, b.x, b.y);
    }
}

}  // namespace addin

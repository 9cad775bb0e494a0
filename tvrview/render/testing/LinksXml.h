// A links source over links XML text, for the tests and the fuzz target: a
// small reader of elements, attributes, text, entity and character
// references, CDATA, comments and processing instructions. Element texts
// are the text of all their descendants without surrounding white space,
// as the system's XML document gives them.
#pragma once

#include "LinksDocument.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qm::render;

namespace linksxml {

// Elements refer to each other by index into the parse result, so the references stay valid while
// the vector grows and after it is moved.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<int> children;  // element indices
    std::string text;           // of all descendants
    int parent = -1;
};

// Values of up to 7, 11, 16 and 21 bits take one to four bytes: the lead byte's high bits give the
// length, and each later byte carries six bits on top of 0x80. U+20AC takes the third branch:
// 0xE0|2, 0x80|2, 0x80|0x2C, which is E2 82 AC. The caller keeps c within 0x10FFFF.
inline void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
}

// Text with its references replaced; false for a broken reference.
inline bool unescape(const std::string& in, std::string* out) {
    // Copies plain characters one by one and jumps over each reference. On false, out holds the
    // part converted so far, so parse drops it.
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            *out += in[i];
            continue;
        }
        size_t end = in.find(';', i);
        // At most nine characters may stand between '&' and ';'. That has room for #x10FFFF and
        // leaves stoul below at most seven hex or eight decimal digits, too few to overflow.
        if (end == std::string::npos || end - i > 10) return false;
        std::string ref = in.substr(i + 1, end - i - 1);
        static const std::map<std::string, char> named = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        auto it = named.find(ref);
        if (it != named.end()) {
            *out += it->second;
        } else if (ref.size() > 1 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            std::string digits = ref.substr(hex ? 2 : 1);
            if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                                      std::string::npos)
                return false;
            unsigned long c = std::stoul(digits, nullptr, hex ? 16 : 10);
            if (c == 0 || c > 0x10FFFF) return false;
            appendUtf8(*out, uint32_t(c));
        } else {
            return false;
        }
        i = end;
    }
    return true;
}

inline std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The elements of a well-formed document in document order (element 0 the
// root); empty when it is not well formed.
inline std::vector<Element> parse(const std::string& xml) {
    // One pass over the text, with open as a stack of the indices of elements not yet closed. Each
    // branch takes one piece of text or markup and moves i past it. Every failure returns an empty
    // vector, which can't be mistaken for success because a parsed document has at least its root.
    std::vector<Element> elements;
    std::vector<int> open;
    auto fail = [&] { return std::vector<Element>(); };
    auto addText = [&](const std::string& t) {
        // Text goes to every open element, not just the innermost: with b inside a, and x before,
        // y inside and z after b, a gets xyz and b gets y.
        for (int e : open) elements[size_t(e)].text += t;
    };
    bool rootDone = false;
    size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            size_t end = xml.find('<', i);
            if (end == std::string::npos) end = xml.size();
            std::string text;
            if (!unescape(xml.substr(i, end - i), &text)) return fail();
            // Outside the root only white space may stand.
            if (open.empty() && !trimmed(text).empty()) return fail();
            addText(text);
            i = end;
            continue;
        }
        // Comments and CDATA are tested before the general "<!" case, which would end them at the
        // first '>' inside.
        if (xml.compare(i, 4, "<!--") == 0) {
            size_t end = xml.find("-->", i + 4);
            if (end == std::string::npos) return fail();
            i = end + 3;
        } else if (xml.compare(i, 9, "<![CDATA[") == 0) {
            size_t end = xml.find("]]>", i + 9);
            if (end == std::string::npos || open.empty()) return fail();
            // Added as it stands, without unescape, so an '&' in CDATA stays a plain character.
            addText(xml.substr(i + 9, end - i - 9));
            i = end + 3;
        } else if (xml.compare(i, 2, "<?") == 0 || xml.compare(i, 2, "<!") == 0) {
            size_t end = xml.find('>', i);
            if (end == std::string::npos) return fail();
            i = end + 1;
        } else if (xml.compare(i, 2, "</") == 0) {
            size_t end = xml.find('>', i);
            if (end == std::string::npos || open.empty()) return fail();
            // An end tag must close the innermost open element, which rules out overlapping
            // elements.
            if (trimmed(xml.substr(i + 2, end - i - 2)) != elements[size_t(open.back())].name) return fail();
            open.pop_back();
            if (open.empty()) rootDone = true;
            i = end + 1;
        } else {
            // A start tag: name, attributes, "/>" or ">".
            size_t p = i + 1;
            size_t nameEnd = xml.find_first_of(" \t\r\n/>", p);
            if (nameEnd == std::string::npos || nameEnd == p) return fail();
            // A second root is refused, and so is a 257th level of nesting.
            if (rootDone || open.size() >= 256) return fail();
            Element e;
            e.name = xml.substr(p, nameEnd - p);
            e.parent = open.empty() ? -1 : open.back();
            p = nameEnd;
            bool empty = false;
            for (;;) {
                while (p < xml.size() && std::string(" \t\r\n").find(xml[p]) != std::string::npos) ++p;
                if (p >= xml.size()) return fail();
                if (xml[p] == '>') {
                    ++p;
                    break;
                }
                if (xml.compare(p, 2, "/>") == 0) {
                    p += 2;
                    empty = true;
                    break;
                }
                size_t eq = xml.find('=', p);
                if (eq == std::string::npos) return fail();
                std::string attribute = trimmed(xml.substr(p, eq - p));
                size_t q = eq + 1;
                while (q < xml.size() && std::string(" \t\r\n").find(xml[q]) != std::string::npos) ++q;
                if (attribute.empty() || q >= xml.size() || (xml[q] != '"' && xml[q] != '\'')) return fail();
                // The value ends at the same quote character that opened it, so '>', '/' and the
                // other kind of quote may stand inside.
                size_t close = xml.find(xml[q], q + 1);
                if (close == std::string::npos) return fail();
                std::string value;
                if (!unescape(xml.substr(q + 1, close - q - 1), &value)) return fail();
                e.attributes[attribute] = value;
                p = close + 1;
            }
            int index = int(elements.size());
            if (e.parent >= 0) elements[size_t(e.parent)].children.push_back(index);
            elements.push_back(std::move(e));
            // An element closed in its own tag never joins the stack; if it is the root, the
            // document's one tree is complete at once.
            if (empty) {
                if (open.empty()) rootDone = true;
            } else {
                open.push_back(index);
            }
            i = p;
        }
    }
    // Refuses elements left open at the end, and input that holds no element.
    if (!open.empty() || elements.empty()) return fail();
    return elements;
}

}  // namespace linksxml

// Answers from a tree that fromText parses once. A link's number is its position, from 0, among
// the elements named link in document order, at whatever depth they stand.
class XmlLinkSource : public LinkSource {
public:
    // Null when the text is not a well-formed document.
    static std::unique_ptr<XmlLinkSource> fromText(const std::string& xml) {
        std::vector<linksxml::Element> elements = linksxml::parse(xml);
        if (elements.empty()) return nullptr;
        std::unique_ptr<XmlLinkSource> s(new XmlLinkSource());
        for (size_t i = 0; i < elements.size(); ++i)
            if (elements[i].name == "link") s->links_.push_back(int(i));
        s->elements_ = std::move(elements);
        return s;
    }

    int linkCount() override { return int(links_.size()); }
    // False leaves text untouched; a child that is there but empty gives true and an empty string.
    bool childText(int link, const char* child, std::string* text) override {
        const linksxml::Element* c = find(link, child);
        if (!c) return false;
        *text = linksxml::trimmed(c->text);
        return true;
    }
    bool childHasAttribute(int link, const char* child, const char* attribute) override {
        const linksxml::Element* c = find(link, child);
        return c && c->attributes.count(attribute) > 0;
    }

private:
    // Looks only at direct children and takes the first with the name. A link number out of range
    // gives null just as a missing child does, so both callers answer false. The pointer leads
    // into elements_.
    const linksxml::Element* find(int link, const char* child) const {
        if (link < 0 || size_t(link) >= links_.size()) return nullptr;
        for (int c : elements_[size_t(links_[size_t(link)])].children)
            if (elements_[size_t(c)].name == child) return &elements_[size_t(c)];
        return nullptr;
    }
    std::vector<linksxml::Element> elements_;
    std::vector<int> links_;
};

/*
 * Reads an XML text in one pass into a flat vector of elements that refer to each other by index,
 * each parent before its children. parse keeps a stack of the open elements: start tags push, end
 * tags pop, and text goes to every element on the stack. Errors in parse leave through fail, which
 * empties the vector and records the reason and the place, so a caller sees a whole tree or none.
 * The free functions trim text, convert it to UTF-16 and read integers from it without any state.
 */
#include "XmlTree.h"

#include "Utf8.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace qm::pdf {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text with its references replaced; false for a broken reference.
bool unescape(const std::string& in, size_t from, size_t to, std::string* out, std::string* reason) {
    out->clear();
    for (size_t i = from; i < to; ++i) {
        if (in[i] != '&') {
            *out += in[i];
            continue;
        }
        size_t end = in.find(';', i);
        // A ';' at or beyond `to` belongs to later markup and does not end this reference. The
        // distance limit leaves at most 11 characters between '&' and ';'.
        if (end == std::string::npos || end >= to || end - i > 12) {
            *reason = "Whitespace or unterminated entity reference";
            return false;
        }
        std::string ref = in.substr(i + 1, end - i - 1);
        if (ref == "lt") {
            *out += '<';
        } else if (ref == "gt") {
            *out += '>';
        } else if (ref == "amp") {
            *out += '&';
        } else if (ref == "quot") {
            *out += '"';
        } else if (ref == "apos") {
            *out += '\'';
        } else if (ref.size() > 1 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            size_t start = hex ? 2 : 1;
            if (start >= ref.size()) {
                *reason = "Invalid character reference";
                return false;
            }
            uint32_t c = 0;
            for (size_t k = start; k < ref.size(); ++k) {
                char d = ref[k];
                int v = d >= '0' && d <= '9' ? d - '0'
                        : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                      : -1;
                // Testing c before the multiplication keeps a long run of digits from wrapping
                // round to a valid value: at most 0x10FFFF * 16 + 15 = 0x10FFFFF, which fits in 32
                // bits. The value after the last digit is tested below the loop.
                if (v < 0 || c > 0x10FFFF) {
                    *reason = "Invalid character reference";
                    return false;
                }
                c = c * (hex ? 16 : 10) + uint32_t(v);
            }
            // NUL and the surrogate range are not characters in XML. `&#x20AC;` passes as 0x20AC
            // and is appended as the three bytes E2 82 AC.
            if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                *reason = "Invalid character reference";
                return false;
            }
            appendUtf8(*out, c);
        } else {
            *reason = "Reference to undefined entity '" + ref + "'";
            return false;
        }
        // Continues at the ';', which the loop's ++i then steps over. Replaced text is not read
        // again, so `&amp;lt;` gives the four characters `&lt;`.
        i = end;
    }
    return true;
}

}  // namespace

std::string xmlTrimmed(const std::string& s) {
    // For a text of blanks alone, a runs up to b and the result is empty.
    size_t a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Gives false in every case, so parse can return the call itself. Emptying elements_ is what makes
// loaded() false after an error.
bool XmlTree::fail(const std::string& xml, size_t at, const std::string& reason) {
    elements_.clear();
    if (at > xml.size()) at = xml.size();
    error_.reason = reason;
    error_.line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < at; ++i)
        if (xml[i] == '\n') {
            ++error_.line;
            lineStart = i + 1;
        }
    size_t lineEnd = xml.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = xml.size();
    // Drops the CR of a CRLF line end, so the reported source does not carry it.
    if (lineEnd > lineStart && xml[lineEnd - 1] == '\r') --lineEnd;
    // A line of a huge one-line document is shown in part.
    error_.source = xml.substr(lineStart, std::min<size_t>(lineEnd - lineStart, 200));
    return false;
}

bool XmlTree::parse(const std::string& xml) {
    elements_.clear();
    error_ = XmlParseError();
    std::vector<int> open;
    std::string reason;
    bool rootDone = false;
    size_t i = 0;
    // A UTF-8 byte order mark.
    if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    // Adds to all open elements, not just the innermost: `<a>x<b>y</b></a>` gives "xy" for a and
    // "y" for b. The copies made per piece of text are bounded by kMaxDepth.
    auto addText = [&](const std::string& t) {
        for (int e : open) elements_[size_t(e)].text += t;
    };
    while (i < xml.size()) {
        if (xml[i] != '<') {
            size_t end = xml.find('<', i);
            if (end == std::string::npos) end = xml.size();
            std::string text;
            if (!unescape(xml, i, end, &text, &reason)) return fail(xml, i, reason);
            // Outside the root only blanks may stand, such as the line breaks after the XML
            // declaration; they are dropped.
            if (open.empty() && !xmlTrimmed(text).empty())
                return fail(xml, i, "Invalid at the top level of the document.");
            if (!open.empty()) addText(text);
            i = end;
            continue;
        }
        // The order of these tests matters: comments and CDATA sections also begin with "<!" and
        // would otherwise be taken for declarations.
        if (xml.compare(i, 4, "<!--") == 0) {
            size_t end = xml.find("-->", i + 4);
            if (end == std::string::npos) return fail(xml, i, "Unterminated comment");
            i = end + 3;
        } else if (xml.compare(i, 9, "<![CDATA[") == 0) {
            size_t end = xml.find("]]>", i + 9);
            if (end == std::string::npos) return fail(xml, i, "Unterminated CDATA section");
            if (open.empty()) return fail(xml, i, "Invalid at the top level of the document.");
            // CDATA content is added without unescape, so '&' and '<' in it stay as written.
            addText(xml.substr(i + 9, end - i - 9));
            i = end + 3;
        } else if (xml.compare(i, 2, "<?") == 0) {
            size_t end = xml.find("?>", i + 2);
            if (end == std::string::npos) return fail(xml, i, "Unterminated processing instruction");
            i = end + 2;
        } else if (xml.compare(i, 2, "<!") == 0) {
            // elements_ is filled from the root's start tag on, so this also refuses a declaration
            // after the root has closed.
            if (!elements_.empty()) return fail(xml, i, "A declaration is only allowed before the root element.");
            size_t end = xml.find('>', i);
            if (end == std::string::npos) return fail(xml, i, "Unterminated declaration");
            i = end + 1;
        } else if (xml.compare(i, 2, "</") == 0) {
            size_t end = xml.find('>', i);
            if (end == std::string::npos) return fail(xml, i, "Unterminated end tag");
            if (open.empty()) return fail(xml, i, "End tag without a start tag.");
            // Refers into elements_. The message below is put together before fail clears that
            // vector, so the name is still there to read.
            const std::string& name = elements_[size_t(open.back())].name;
            if (xmlTrimmed(xml.substr(i + 2, end - i - 2)) != name)
                return fail(xml, i, "End tag does not match the start tag '" + name + "'.");
            open.pop_back();
            if (open.empty()) rootDone = true;
            i = end + 1;
        } else {
            size_t p = i + 1;
            size_t nameEnd = xml.find_first_of(" \t\r\n/>", p);
            if (nameEnd == std::string::npos) return fail(xml, i, "Unterminated start tag");
            // nameEnd equals p for an empty name, as in "< a>". The second search gives npos when
            // it finds nothing, and npos is not below nameEnd.
            if (nameEnd == p || xml.find_first_of("<&\"'=", p) < nameEnd)
                return fail(xml, i, "A name contained an invalid character.");
            if (rootDone) return fail(xml, i, "Only one top level element is allowed in an XML document.");
            // The stack holds the ancestors of the new element, so 256 nested elements pass and
            // the 257th is refused, self-closing or not.
            if (open.size() >= size_t(kMaxDepth)) return fail(xml, i, "Elements are nested too deeply.");
            XmlElement e;
            e.name = xml.substr(p, nameEnd - p);
            e.parent = open.empty() ? -1 : open.back();
            p = nameEnd;
            bool empty = false;
            for (;;) {
                while (p < xml.size() && isBlank(xml[p])) ++p;
                if (p >= xml.size()) return fail(xml, i, "Unterminated start tag");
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
                if (eq == std::string::npos) return fail(xml, p, "Missing equals sign between attribute and value.");
                std::string attribute = xmlTrimmed(xml.substr(p, eq - p));
                // The name is whatever stands before the next '=', even beyond the tag's end. In
                // `<a x>y='1'` that is "x>y", which the '>' gives away; a blank inside catches an
                // attribute without a value, as in `<a b c='1'>`.
                if (attribute.empty() || attribute.find_first_of("<>/\"' \t\r\n") != std::string::npos)
                    return fail(xml, p, "A name contained an invalid character.");
                size_t q = eq + 1;
                while (q < xml.size() && isBlank(xml[q])) ++q;
                if (q >= xml.size() || (xml[q] != '"' && xml[q] != '\''))
                    return fail(xml, p, "A string literal was expected, but no opening quote character was found.");
                // Only the quote character that opened the value closes it, so x="it's" is one
                // value.
                size_t close = xml.find(xml[q], q + 1);
                if (close == std::string::npos) return fail(xml, q, "Unterminated string literal");
                std::string value;
                if (!unescape(xml, q + 1, close, &value, &reason)) return fail(xml, q, reason);
                if (e.attributes.count(attribute)) return fail(xml, p, "Duplicate attribute.");
                e.attributes[attribute] = value;
                p = close + 1;
            }
            int index = int(elements_.size());
            // The parent is reached by index because push_back may move the elements; a pointer
            // kept from an earlier tag could dangle.
            if (e.parent >= 0) elements_[size_t(e.parent)].children.push_back(index);
            elements_.push_back(std::move(e));
            // A self-closing element never enters the stack and has no end tag, so a self-closing
            // root has to mark itself done here.
            if (empty) {
                if (open.empty()) rootDone = true;
            } else {
                open.push_back(index);
            }
            i = p;
        }
    }
    // Names the outermost element still open. The position is the end of the text, so the last
    // line is reported.
    if (!open.empty()) return fail(xml, xml.size(), "The following tags were not closed: " +
                                                        elements_[size_t(open.front())].name + ".");
    if (elements_.empty()) return fail(xml, xml.size(), "XML document must have a top level element.");
    return true;
}

const XmlElement* XmlTree::child(const XmlElement& e, const char* name) const {
    // The pointer given back leads into elements_ and holds only until the next parse.
    for (int c : e.children)
        if (elements_[size_t(c)].name == name) return &elements_[size_t(c)];
    return nullptr;
}

std::vector<int> XmlTree::elementsNamed(const char* name) const {
    std::vector<int> out;
    // Elements are stored as their start tags are met, so index order is document order.
    for (size_t k = 0; k < elements_.size(); ++k)
        if (elements_[k].name == name) out.push_back(int(k));
    return out;
}

std::u16string utf8ToUtf16(const std::string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        // Counts the bytes that must follow, by the lead byte's top bits: 110 one, 1110 two, 11110
        // three. A stray continuation byte or one from 0xF8 up gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra == 0) {
            cp = c;
            ++i;
        } else if (extra < 0 || i + size_t(extra) >= s.size()) {
            // Skips one byte with cp still U+FFFD. For a sequence cut off by the end of the text,
            // its remaining bytes are then judged one by one.
            ++i;
        } else {
            // Keeps the lead byte's payload: mask 0x1F, 0x0F or 0x07 for one, two or three
            // following bytes.
            uint32_t v = c & (0x3F >> extra);
            bool ok = true;
            for (int k = 1; k <= extra; ++k) {
                unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
                if ((d & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                v = (v << 6) | (d & 0x3F);
            }
            static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes
            // to 0, below the 0x80 required of two bytes, so each of its bytes becomes U+FFFD.
            if (ok && v >= least[extra] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                i += size_t(extra) + 1;
            } else {
                ++i;
            }
        }
        // Splits into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give
        // D83D and its low ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

int xmlLeadingInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Holding v at INT_MAX + 1 stops overflow however many digits follow. The extra one lets
        // "-2147483648" come out exactly, while a positive value is cut to INT_MAX below.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return int(v);
}

std::string xmlParseErrorMessage(const XmlParseError& error, const std::string& sourceName) {
    return "XML Parsing error on " + sourceName + "\r\nReason: " + error.reason + "\r\nSource: " + error.source +
           "\r\nLine: " + std::to_string(error.line) + "\r\n";
}

}  // namespace qm::pdf

// A small reader of the XML texts handed to the viewer with a printed job
// (bookmarks, links): elements, attributes, text, entity and character
// references, CDATA, comments, processing instructions and a document type
// line passed over. Texts are UTF-8. It reads outside input: depth and size
// are bounded, and a text that is not well formed gives a reason and the
// line where reading stopped, as a parse error of a DOM does.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qm::pdf {

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<int> children;  // element indices, in document order
    std::string text;           // of all descendants, as written
    int parent = -1;
};

struct XmlParseError {
    std::string reason;
    int line = 0;          // 1-based
    std::string source;    // the text of that line
};

class XmlTree {
public:
    static constexpr int kMaxDepth = 256;

    // False with `error` set when the text is not one well-formed element.
    bool parse(const std::string& xml);

    const std::vector<XmlElement>& elements() const { return elements_; }
    const XmlElement& root() const { return elements_[0]; }
    const XmlParseError& error() const { return error_; }
    bool loaded() const { return !elements_.empty(); }

    // The first child element of that name (names compare with case), or null.
    const XmlElement* child(const XmlElement& e, const char* name) const;
    // Every element of that name, in document order.
    std::vector<int> elementsNamed(const char* name) const;

private:
    bool fail(const std::string& xml, size_t at, const std::string& reason);
    std::vector<XmlElement> elements_;
    XmlParseError error_;
};

// Text without surrounding blanks, tabs and line ends.
std::string xmlTrimmed(const std::string& s);

// UTF-8 as UTF-16; invalid bytes become U+FFFD.
std::u16string utf8ToUtf16(const std::string& s);

// The integer "%d" reads: blanks, a sign, decimal digits, anything after
// them ignored; 0 without digits, clamped to the int range.
int xmlLeadingInt(const std::string& s);

// The message a parse error is reported with.
std::string xmlParseErrorMessage(const XmlParseError& error, const std::string& sourceName);

}  // namespace qm::pdf

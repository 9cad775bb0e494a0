// The links the browser band handed over with a printed page, and the log
// of the link pass. The band frames link n of the page in the colour
// startColor + n and lists it in its links XML with that number as its id:
//
//   <xml>
//   <link><url internal="true">address#name</url><name>anchor</name><id>16644850</id></link>
//   </xml>
//
// The XML itself stays with the viewer: the document reads it through a
// LinkSource. Texts are UTF-8.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace qm::render {

// The `link` elements of a links XML, at any depth, in document order. A
// source reports its failures by throwing LinkSourceText (a text of its
// own) or LinkSourceComError (the COM error's text); anything else it
// throws counts as unexpected.
class LinkSource {
public:
    virtual ~LinkSource() = default;
    virtual int linkCount() = 0;
    // The text of link i's child element `child`; false when it has none.
    virtual bool childText(int link, const char* child, std::string* text) = 0;
    // Whether link i's child element `child` has the attribute.
    virtual bool childHasAttribute(int link, const char* child, const char* attribute) = 0;
};

struct LinkSourceText {
    std::string text;
};
struct LinkSourceComError {
    std::string text;
};

struct LinkMatch {
    bool found = false;
    std::string url;
    std::string name;
    bool internal = false;
};

class LinksDocument {
public:
    // `source` null: no links were handed over.
    explicit LinksDocument(std::unique_ptr<LinkSource> source = nullptr) : source_(std::move(source)) {}
    virtual ~LinksDocument() = default;

    bool hasLinks() const { return source_ != nullptr; }
    LinkSource* source() const { return source_.get(); }

    // The first link whose id, as a colour 0xRRGGBB, lies within 0.002 of
    // the fill colour in each component (0..1). Links without a usable id
    // and the source's failures are written to the log.
    LinkMatch matchLinkColour(double red, double green, double blue);

    // Appends the formatted message, cut to 400 characters, to the log.
    void appendLogMessage(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    const std::string& log() const { return log_; }

    static constexpr double tolerance = 0.002;

private:
    std::unique_ptr<LinkSource> source_;
    std::string log_;
};

// The id's text read as "%d" reads it: blanks, a sign and decimal digits,
// anything after them ignored; false without digits or beyond the int range.
bool readLinkId(const std::string& text, int* id);

}  // namespace qm::render

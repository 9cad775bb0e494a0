// HTML bodies of e-mail: whether a body is HTML, the body as a whole
// document, its plain-text rendering and the escaping of merged values.
// Narrow texts, byte by byte: multi-byte text (UTF-8, a code page) passes
// through unchanged.
#pragma once

#include <string>

namespace mail {

// True when a lower-case copy of `text` holds one of the closing tags (and
// the few opening ones) that plain text does not; false for no text.
bool looksLikeHtml(const char* text);

// `text` itself when its first "<" starts an html tag, else the text
// between "<html>" and "</html>".
std::string asHtmlDocument(const std::string& text);

// A copy in which '"', '<', '>' and '&' are entities, except an '&' that
// starts a numeric character reference ("&#"), which stays as it is.
std::string escapeHtmlText(const std::string& text);

// The plain text of an HTML text: the first title and a line end, then the
// texts between the tags, one blank between runs; the head, scripts, styles
// and comments dropped; the five common entities decoded. A construct left
// open (a script without its end, a tag without ">") ends the text there.
class HTML2Text {
public:
    HTML2Text(const char* text, size_t length);
    virtual ~HTML2Text() = default;

    const std::string& text() const { return out_; }
    bool hasTitle() const { return hasTitle_; }
    const std::string& title() const { return title_; }

private:
    bool convertTag();
    bool skipToClosing(const char* name);
    bool takeTitle();
    void copyText();

    const char* in_;
    size_t len_;
    size_t pos_ = 0;
    std::string out_;
    std::string title_;
    bool hasTitle_ = false;
};

}  // namespace mail

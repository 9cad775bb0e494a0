// The bookmarks XML that hands a document's outline to the viewer: a root
// element "xml" holding "bookmark" elements (title, page, then x and y when
// positive, then nested bookmarks), each preceded by one line feed. The
// text is built here and not by a DOM, so that every byte is the format's.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace addin {

class BookmarkXmlWriter {
public:
    BookmarkXmlWriter();
    ~BookmarkXmlWriter();
    BookmarkXmlWriter(const BookmarkXmlWriter&) = delete;
    BookmarkXmlWriter& operator=(const BookmarkXmlWriter&) = delete;

    // One bookmark at `level` (0 = top). A level deeper than the next one
    // down is reached through filler bookmarks titled " " that carry this
    // bookmark's page and position.
    void addBookmark(int level, const std::string& pageText, const std::string& title, int x, int y);
    void addBookmark(int level, int page, const std::string& title);

    bool hasContent() const { return hasContent_; }
    // The whole document; texts are escaped for XML.
    std::string xmlText() const;

private:
    struct Node;
    std::unique_ptr<Node> root_;
    Node* parent_;
    int level_ = 0;
    bool hasContent_ = false;
};

// One line of a Word table of contents as collected from the document.
struct HeadingEntry {
    float indent = 0;
    std::string text;
    // The page the line's hyperlink resolved to (0 or less: none) and the
    // position of its target.
    int page = 0;
    float x = 0;
    float y = 0;
};

// The bookmark a table-of-contents line gives: its level among the distinct
// indents, its title and its page text.
struct HeadingBookmark {
    int level = 0;
    std::string title;
    std::string pageText;
    int x = 0;
    int y = 0;
};

// The title without surrounding white space and, when the line ends in the
// page number the table printed (digits after a tab), without that number;
// the page is the hyperlink's when it has one, else the printed number.
HeadingBookmark headingBookmark(const HeadingEntry& entry, const std::vector<float>& indents);
// The distinct indents in ascending order.
std::vector<float> headingIndents(const std::vector<HeadingEntry>& entries);
// Every entry into the writer, in order.
void addHeadings(BookmarkXmlWriter& writer, const std::vector<HeadingEntry>& entries);

}  // namespace addin

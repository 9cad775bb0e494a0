// The browser stand-in's document: a fixture page parsed into a live tree
// and served as the subset of the HTML document model a page print walks
// (the `all` collection, elements with their attributes, text, children,
// style and parent, node replacement and removal). Every call goes to the
// transcript; the page decides nothing.
#pragma once

#include "testing/ScriptedObject.h"

#include <map>
#include <string>
#include <vector>

class HtmlPage {
public:
    // `html`: tags with quoted attributes, end tags and text.
    HtmlPage(Transcript* transcript, const std::string& html);
    ~HtmlPage();
    HtmlPage(const HtmlPage&) = delete;
    HtmlPage& operator=(const HtmlPage&) = delete;

    ScriptedObject* document() const { return document_.get(); }

    // The live page written back as markup: elements with their id and
    // style, so that tests see frames where they are.
    std::string markup() const;
    // Lays the live page out on a page `width` device units wide at `dpi`
    // (blocks on lines of their own, words wrapped) and draws it with GDI:
    // the text in black and every element with a border style framed in its
    // colour. A frame takes no room, so that a page printed with frames is
    // laid out exactly as the page without them.
    void draw(HDC dc, int width, int dpi) const;
    // Elements in document order with this id.
    int countId(const std::string& id) const;
    // A COM error from the n-th (from 1) call of `member` on any element
    // (0: never).
    void failOn(const std::string& member, int nth) {
        failMember_ = member;
        failAt_ = nth;
    }

private:
    struct Node;
    Node* make(const std::string& tag);
    Node* nodeOf(const VARIANT* v) const;
    void elementsIn(Node* n, std::vector<Node*>& out) const;
    void write(const Node* n, std::string& out) const;
    std::string textOf(const Node* n) const;
    struct Layout;
    void drawNode(const Node* n, Layout& l) const;
    HRESULT maybeFail(const std::string& member);

    Transcript* transcript_;
    ScopedComPtr<ScriptedObject> document_;
    Node* root_ = nullptr;
    std::vector<Node*> nodes_;
    std::map<IDispatch*, Node*> byObject_;
    std::string failMember_;
    int failAt_ = 0;
    std::map<std::string, int> calls_;
};

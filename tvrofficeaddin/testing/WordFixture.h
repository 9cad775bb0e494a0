// Word's document model as the print preparation reaches it, served from a
// fixture document: page starts, a table of contents, bookmarks with their
// positions, hyperlinks, and the inline shapes the add-in adds. Every call
// lands in the transcript.
//
// Fixture lines (one item a line, "#" starts a comment, fields by blanks,
// texts last, "\t" in a text is a tab):
//   length N                              characters in the document
//   pageheight H                          points
//   page START                            a page starting at character START
//   toc INDENT SUBADDRESS|- TEXT          a line of the table of contents
//   bookmark NAME POS X Y FONTSIZE        Information 5 and 6 at POS
//   hyperlink START END TYPE ADDRESS|- SUBADDRESS|- X1 X2 FONTSIZE TEXT
#pragma once

#include "testing/ScriptedObject.h"

#include <functional>
#include <string>
#include <vector>

struct WordFixture {
    long length = 0;
    float pageHeight = 792;
    std::vector<long> pages;
    struct Toc {
        float indent;
        std::string subAddress;
        std::string text;
    };
    std::vector<Toc> toc;
    struct Bookmark {
        std::string name;
        long pos;
        float x, y, fontSize;
    };
    std::vector<Bookmark> bookmarks;
    struct Hyperlink {
        long start, end;
        int type;
        std::string address, subAddress;
        float x1, x2, fontSize;
        std::string text;
    };
    std::vector<Hyperlink> hyperlinks;

    // False with the line in `error` when the text is not a fixture.
    static bool parse(const std::string& text, WordFixture& out, std::string* error);
    static bool load(const std::string& path, WordFixture& out, std::string* error);
};

// An inline shape the add-in added.
struct AddedControl {
    long position;
    std::string classType;
    ScopedComPtr<IUnknown> control;
};

class WordDocumentStandIn {
public:
    // Makes a control for AddOLEControl; CoCreateInstance of the ProgID when unset.
    using ControlMaker = std::function<HRESULT(const std::string& progId, IUnknown** out)>;

    WordDocumentStandIn(const WordFixture& fixture, Transcript* transcript, ControlMaker maker = nullptr);

    Disp document() const { return Disp::query(static_cast<IDispatch*>(document_.get())); }
    // A range of the document (the whole document by default).
    Disp range(long start, long end) const;
    Disp whole() const { return range(0, fixture_.length); }

    const std::vector<AddedControl>& added() const { return *added_; }
    const WordFixture& fixture() const { return fixture_; }
    // What Range.Select made the selection: start and end.
    std::pair<long, long> selection() const { return *selection_; }
    void select(long start, long end) { *selection_ = {start, end}; }
    // The 1-based page of a character position.
    int pageOf(long position) const;

private:
    WordFixture fixture_;
    Transcript* transcript_;
    ControlMaker maker_;
    ScopedComPtr<ScriptedObject> document_;
    std::shared_ptr<std::vector<AddedControl>> added_;
    std::shared_ptr<std::pair<long, long>> selection_ = std::make_shared<std::pair<long, long>>(0, 0);
};

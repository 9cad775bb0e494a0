/*
 * Turns a line-based text into a WordFixture and serves it as a tree of scripted objects shaped
 * like Word's document. Parsing fills the fixture; the constructor then hangs the page setup,
 * bookmarks, table of contents and inline shapes on one document object, and each request for a
 * range builds a new object over the same fixture. Handlers hold plain pointers to the
 * WordDocumentStandIn, so it has to stay at its address for as long as its objects are called. The
 * selection and the list of added controls are shared, so a change made through one range shows in
 * the others.
 */
#include "WordFixture.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using Args = ScriptedObject::Args;

// Unwraps one level of by-reference variant. The result refers to the caller's variant, so use it
// before the call returns.
const VARIANT& deref(const VARIANT* v) { return (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) ? *v->pvarVal : *v; }

// An argument can be absent in three ways: the list is too short, or its place holds VT_ERROR or
// VT_EMPTY. All three give `def`; anything else is converted on a copy, leaving the caller's
// variant as it was.
long argLong(const Args& args, std::size_t i, long def) {
    if (i >= args.size()) return def;
    const VARIANT& v = deref(args[i]);
    if (v.vt == VT_ERROR || v.vt == VT_EMPTY) return def;
    Variant copy;
    VariantCopy(copy.get(), const_cast<VARIANT*>(&v));
    return copy.toLong();
}

// Only backslash followed by "t" is replaced; other backslashes, including one at the very end,
// stay as they are. The four characters a\tb become three, with a real tab in the middle.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 't') {
            out += '\t';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Takes what the field reads left of the line. Leading blanks go before the escapes are resolved,
// so a text that begins with an escaped tab keeps it; trailing blanks stay.
std::string rest(std::istringstream& in) {
    std::string r;
    std::getline(in, r);
    std::size_t b = r.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : unescape(r.substr(b));
}

// The >> reads cannot deliver an empty field: leaving one out would shift the following fields
// into its place. A lone "-" therefore stands for it.
std::string orEmpty(const std::string& s) { return s == "-" ? std::string() : s; }

// A collection of objects made on request.
ScopedComPtr<ScriptedObject> collection(Transcript* t, const std::string& name,
                                        std::function<std::vector<ScopedComPtr<ScriptedObject>>()> items) {
    ScopedComPtr<ScriptedObject> c = ScriptedObject::make(t, name);
    // Count and Item each run `items` again, so a collection held by the caller follows later
    // additions and deletions. The member objects are new each time, and a property set on one is
    // not seen on the next.
    c->on("Count", [items](ScriptedObject&, const Args&, Variant& out) {
        out = Variant::fromLong(static_cast<long>(items().size()));
        return S_OK;
    });
    c->on("Item", [items](ScriptedObject&, const Args& args, Variant& out) {
        auto all = items();
        // Indexes start at 1. A missing index reads as 0 and so fails like one past the end.
        long i = argLong(args, 0, 0);
        if (i < 1 || static_cast<std::size_t>(i) > all.size()) return scriptedError("The requested member of the collection does not exist.");
        out = Variant::fromDispatch(all[i - 1].get());
        return S_OK;
    });
    return c;
}

Variant fontOfSize(Transcript* t, float size) {
    ScopedComPtr<ScriptedObject> font = ScriptedObject::make(t, "Font");
    font->set("Size", Variant::fromFloat(size));
    return Variant::fromDispatch(font.get());
}

}  // namespace

// Adds to what `out` already holds and stops at the first bad line, leaving the items read before
// it in place. Skipped blank and comment lines still count, so the number in the error matches the
// one in an editor.
bool WordFixture::parse(const std::string& text, WordFixture& out, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Files are read in binary, so CRLF line ends leave a "\r" here. Kept, it would end up in
        // the texts and make an empty line fail as an unknown keyword.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string word;
        in >> word;
        bool ok = true;
        if (word == "length") {
            ok = static_cast<bool>(in >> out.length);
        } else if (word == "pageheight") {
            ok = static_cast<bool>(in >> out.pageHeight);
        } else if (word == "page") {
            long p;
            ok = static_cast<bool>(in >> p);
            out.pages.push_back(p);
        } else if (word == "toc") {
            Toc t;
            ok = static_cast<bool>(in >> t.indent >> t.subAddress);
            t.subAddress = orEmpty(t.subAddress);
            t.text = rest(in);
            out.toc.push_back(t);
        } else if (word == "bookmark") {
            Bookmark b;
            ok = static_cast<bool>(in >> b.name >> b.pos >> b.x >> b.y >> b.fontSize);
            out.bookmarks.push_back(b);
        } else if (word == "hyperlink") {
            Hyperlink h;
            ok = static_cast<bool>(in >> h.start >> h.end >> h.type >> h.address >> h.subAddress >> h.x1 >> h.x2 >>
                                   h.fontSize);
            h.address = orEmpty(h.address);
            h.subAddress = orEmpty(h.subAddress);
            h.text = rest(in);
            out.hyperlinks.push_back(h);
        } else {
            // An unknown keyword is an error, so a misspelt one cannot silently drop an item.
            ok = false;
        }
        if (!ok) {
            if (error) *error = "line " + std::to_string(number) + ": " + line;
            return false;
        }
    }
    // GoTo indexes pages[page - 1] after limiting the number to the page count, which needs at
    // least one page.
    if (out.pages.empty()) out.pages.push_back(0);
    return true;
}

bool WordFixture::load(const std::string& path, WordFixture& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    return parse(s.str(), out, error);
}

// The fixture is copied, so the caller's may go away; the transcript is only pointed to and must
// outlive this object.
WordDocumentStandIn::WordDocumentStandIn(const WordFixture& fixture, Transcript* transcript, ControlMaker maker)
    : fixture_(fixture), transcript_(transcript), maker_(std::move(maker)),
      added_(std::make_shared<std::vector<AddedControl>>()) {
    Transcript* t = transcript_;
    document_ = ScriptedObject::make(t, "Document");
    WordDocumentStandIn* self = this;
    document_->on("UndoClear", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
    // A missing start means 0 and a missing end the document length, so Range without arguments
    // covers everything. The bounds are taken as given, without limiting them to the document.
    document_->on("Range", [self](ScriptedObject&, const Args& args, Variant& out) {
        out = Variant::fromDispatch(self->range(argLong(args, 0, 0), argLong(args, 1, self->fixture_.length)).get());
        return S_OK;
    });
    ScopedComPtr<ScriptedObject> setup = ScriptedObject::make(t, "PageSetup");
    setup->set("PageHeight", Variant::fromFloat(fixture_.pageHeight));
    document_->set("PageSetup", Variant::fromDispatch(setup.get()));

    // Bookmarks: hidden ones are listed only once ShowHidden is set.
    ScopedComPtr<ScriptedObject> marks = collection(t, "Bookmarks", [self, t]() {
        std::vector<ScopedComPtr<ScriptedObject>> items;
        for (const auto& b : self->fixture_.bookmarks) {
            ScopedComPtr<ScriptedObject> m = ScriptedObject::make(t, "Bookmark[" + b.name + "]");
            m->set("Name", Variant::fromText(b.name.c_str()));
            // An empty range at the bookmark's position: Information and Font look bookmarks up by
            // an exact match with Start.
            m->set("Range", Variant::fromDispatch(self->range(b.pos, b.pos).get()));
            items.push_back(m);
        }
        return items;
    });
    marks->set("ShowHidden", Variant::fromBool(false));
    document_->set("Bookmarks", Variant::fromDispatch(marks.get()));

    ScopedComPtr<ScriptedObject> tocs = collection(t, "TablesOfContents", [self, t]() {
        std::vector<ScopedComPtr<ScriptedObject>> items;
        // There is at most one table of contents, holding all toc lines; without such lines Count
        // is 0.
        if (self->fixture_.toc.empty()) return items;
        ScopedComPtr<ScriptedObject> toc = ScriptedObject::make(t, "TableOfContents");
        ScopedComPtr<ScriptedObject> range = ScriptedObject::make(t, "TocRange");
        ScopedComPtr<ScriptedObject> paragraphs = collection(t, "Paragraphs", [self, t]() {
            std::vector<ScopedComPtr<ScriptedObject>> ps;
            int k = 0;
            for (const auto& line : self->fixture_.toc) {
                ++k;
                ScopedComPtr<ScriptedObject> p = ScriptedObject::make(t, "Paragraph#" + std::to_string(k));
                p->set("LeftIndent", Variant::fromFloat(line.indent));
                ScopedComPtr<ScriptedObject> r = ScriptedObject::make(t, "ParagraphRange#" + std::to_string(k));
                // Word's paragraph text includes its closing carriage return, so callers get it
                // here too.
                r->set("Text", Variant::fromText((line.text + "\r").c_str()));
                std::string sub = line.subAddress;
                ScopedComPtr<ScriptedObject> links = collection(t, "ParagraphHyperlinks", [sub, t]() {
                    std::vector<ScopedComPtr<ScriptedObject>> ls;
                    // A line given "-" as its sub-address has no hyperlink at all, rather than one
                    // with an empty target.
                    if (sub.empty()) return ls;
                    ScopedComPtr<ScriptedObject> h = ScriptedObject::make(t, "TocHyperlink[" + sub + "]");
                    h->set("SubAddress", Variant::fromText(sub.c_str()));
                    h->set("Address", Variant::fromText(""));
                    ls.push_back(h);
                    return ls;
                });
                r->set("Hyperlinks", Variant::fromDispatch(links.get()));
                p->set("Range", Variant::fromDispatch(r.get()));
                ps.push_back(p);
            }
            return ps;
        });
        range->set("Paragraphs", Variant::fromDispatch(paragraphs.get()));
        toc->set("Range", Variant::fromDispatch(range.get()));
        items.push_back(toc);
        return items;
    });
    document_->set("TablesOfContents", Variant::fromDispatch(tocs.get()));

    auto added = added_;
    ScopedComPtr<ScriptedObject> shapes = ScriptedObject::make(t, "Document.InlineShapes");
    // Expects the class type first and the range second. The control is recorded only once it has
    // been made, so a failed insertion leaves the list unchanged.
    shapes->on("AddOLEControl", [self, added](ScriptedObject&, const Args& args, Variant&) {
        if (args.size() < 2) return DISP_E_BADPARAMCOUNT;
        Variant classType;
        VariantCopy(classType.get(), const_cast<VARIANT*>(&deref(args[0])));
        Variant where;
        VariantCopy(where.get(), const_cast<VARIANT*>(&deref(args[1])));
        // Only the start of the passed range counts; its end is ignored.
        long position = Disp::fromVariant(where).get("Start").toLong();
        std::string progId = classType.toText();
        ScopedComPtr<IUnknown> control;
        HRESULT hr;
        if (self->maker_) {
            hr = self->maker_(progId, control.put());
        } else {
            CLSID clsid;
            hr = CLSIDFromProgID(toWideString(progId.c_str()).c_str(), &clsid);
            if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, control.putVoid());
        }
        if (FAILED(hr)) return scriptedError("Cannot insert the control");
        added->push_back({position, progId, std::move(control)});
        return S_OK;
    });
    document_->set("InlineShapes", Variant::fromDispatch(shapes.get()));
}

// The last page that starts at or before the position wins, which relies on ascending page starts.
// With starts 0, 100 and 200, position 99 is on page 1 and 100 on page 2; a position before the
// first start also gives 1.
int WordDocumentStandIn::pageOf(long position) const {
    int page = 1;
    for (std::size_t i = 0; i < fixture_.pages.size(); ++i)
        if (fixture_.pages[i] <= position) page = static_cast<int>(i + 1);
    return page;
}

// Start and End are properties of this one object, and Collapse and Move change them there without
// touching other ranges. Select, Information and Font read the current values, while the
// Hyperlinks and InlineShapes collections keep the bounds passed in here.
Disp WordDocumentStandIn::range(long start, long end) const {
    Transcript* t = transcript_;
    const WordFixture* f = &fixture_;
    auto added = added_;
    ScopedComPtr<ScriptedObject> r =
        ScriptedObject::make(t, "Range(" + std::to_string(start) + "," + std::to_string(end) + ")");
    r->set("Start", Variant::fromLong(start));
    r->set("End", Variant::fromLong(end));
    ScopedComPtr<ScriptedObject> setup = ScriptedObject::make(t, "RangePageSetup");
    setup->set("PageHeight", Variant::fromFloat(f->pageHeight));
    r->set("PageSetup", Variant::fromDispatch(setup.get()));
    const WordDocumentStandIn* self = this;
    auto selection = selection_;
    r->on("Select", [selection](ScriptedObject& me, const Args&, Variant&) {
        *selection = {me.value("Start").toLong(), me.value("End").toLong()};
        return S_OK;
    });
    r->on("GoTo", [self, f](ScriptedObject&, const Args& args, Variant& out) {
        // -1 goes to the last page; otherwise the count is an absolute page number, whatever the
        // range's own position. It is limited to the existing pages: of three pages, 0 gives the
        // first and 5 the third.
        long which = argLong(args, 1, 1);
        long count = argLong(args, 2, 1);
        std::size_t page = which == -1 ? f->pages.size() : static_cast<std::size_t>(count < 1 ? 1 : count);
        if (page > f->pages.size()) page = f->pages.size();
        long at = f->pages[page - 1];
        out = Variant::fromDispatch(self->range(at, at).get());
        return S_OK;
    });
    r->on("Collapse", [](ScriptedObject& me, const Args& args, Variant&) {
        // 0 collapses to the end, any other value or none to the start: 10 to 20 becomes 20 to 20
        // with 0, otherwise 10 to 10.
        long direction = argLong(args, 0, 1);
        long at = me.value(direction == 0 ? "End" : "Start").toLong();
        me.set("Start", Variant::fromLong(at));
        me.set("End", Variant::fromLong(at));
        return S_OK;
    });
    // Counts from Start and leaves an empty range. The first argument is not read, so every unit
    // moves by characters; the result stops at 0 but has no upper limit.
    r->on("Move", [](ScriptedObject& me, const Args& args, Variant&) {
        long count = argLong(args, 1, 1);
        long at = me.value("Start").toLong() + count;
        if (at < 0) at = 0;
        me.set("Start", Variant::fromLong(at));
        me.set("End", Variant::fromLong(at));
        return S_OK;
    });
    r->on("Information", [f, t](ScriptedObject& me, const Args& args, Variant& out) {
        long what = argLong(args, 0, 0);
        long at = me.value("Start").toLong();
        // -1 is the answer when the fixture has nothing at this position. Values 5 and 6 come from
        // bookmarks, 7 from hyperlinks.
        float v = -1;
        for (const auto& b : f->bookmarks)
            if (b.pos == at && (what == 5 || what == 6)) v = what == 5 ? b.x : b.y;
        for (const auto& h : f->hyperlinks) {
            if (what != 7) continue;
            // The end is exclusive, so the right edge belongs to the character before it: for a
            // link from 10 to 15, position 10 gives x1 and 14 gives x2. A link of one character
            // gives x1.
            if (h.start == at) v = h.x1;
            else if (h.end - 1 == at) v = h.x2;
        }
        out = Variant::fromFloat(v);
        return S_OK;
    });
    r->on("Font", [f, t](ScriptedObject& me, const Args&, Variant& out) {
        long at = me.value("Start").toLong();
        // 12 applies where neither a bookmark nor a link covers the position. Links are looked at
        // last, so their size wins over a bookmark's.
        float size = 12;
        for (const auto& b : f->bookmarks)
            if (b.pos == at) size = b.fontSize;
        for (const auto& h : f->hyperlinks)
            if (at >= h.start && at < h.end) size = h.fontSize;
        out = fontOfSize(t, size);
        return S_OK;
    });
    ScopedComPtr<ScriptedObject> links = collection(t, "Hyperlinks", [self, f, t, start, end]() {
        std::vector<ScopedComPtr<ScriptedObject>> items;
        int k = 0;
        for (const auto& h : f->hyperlinks) {
            ++k;
            // A link belongs to the range in which it starts, even if it runs past the end. An
            // empty range has none. `k` is counted before this test, so a link keeps its number in
            // the transcript whichever range lists it.
            if (h.start < start || h.start >= end) continue;
            ScopedComPtr<ScriptedObject> o = ScriptedObject::make(t, "Hyperlink#" + std::to_string(k));
            o->set("Type", Variant::fromLong(h.type));
            o->set("Address", Variant::fromText(h.address.c_str()));
            o->set("SubAddress", Variant::fromText(h.subAddress.c_str()));
            long hs = h.start, he = h.end;
            std::string text = h.text;
            // Ranges carry no Text of their own, so the link's text is put on the new one each
            // time.
            o->on("Range", [self, hs, he, text](ScriptedObject&, const Args&, Variant& out) {
                Disp r = self->range(hs, he);
                r.put("Text", Variant::fromText(text.c_str()));
                out = Variant::fromDispatch(r.get());
                return S_OK;
            });
            items.push_back(o);
        }
        return items;
    });
    r->set("Hyperlinks", Variant::fromDispatch(links.get()));
    ScopedComPtr<ScriptedObject> shapes = collection(t, "InlineShapes", [added, t, start, end]() {
        std::vector<ScopedComPtr<ScriptedObject>> items;
        for (std::size_t i = 0; i < added->size(); ++i) {
            const AddedControl& c = (*added)[i];
            // Both bounds are inclusive, unlike for hyperlinks, so an empty range at the insertion
            // point finds the control: one at 50 is listed for 50 to 50.
            if (c.position < start || c.position > end) continue;
            ScopedComPtr<ScriptedObject> s = ScriptedObject::make(t, "InlineShape#" + std::to_string(i + 1));
            s->set("Type", Variant::fromLong(1));
            ScopedComPtr<ScriptedObject> ole = ScriptedObject::make(t, "OLEFormat");
            ole->set("ProgID", Variant::fromText(c.classType.c_str()));
            s->set("OLEFormat", Variant::fromDispatch(ole.get()));
            // Indexes shift as soon as a control is erased, so Delete finds its entry by the
            // control's pointer. Finding no match still succeeds.
            IUnknown* id = c.control.get();
            s->on("Delete", [added, id](ScriptedObject&, const Args&, Variant&) {
                for (auto it = added->begin(); it != added->end(); ++it)
                    if (it->control.get() == id) {
                        added->erase(it);
                        break;
                    }
                return S_OK;
            });
            items.push_back(s);
        }
        return items;
    });
    r->set("InlineShapes", Variant::fromDispatch(shapes.get()));
    return Disp::query(static_cast<IDispatch*>(r.get()));
}

/*
 * Sets up the host's application object so that code driving Word can save, print, open and move
 * through a fixture document. PrintOut turns the chosen pages and the controls on them into a
 * PrintRequest, records it and passes it to printCommand. The selection moves work on the
 * selection kept by the WordDocumentStandIn, which is also where PrintOut looks for the pages to
 * print. Handlers hold plain pointers to this object and its document, so both must live as long
 * as the application object is used.
 */
#include "WordPrintHost.h"

namespace {

using Args = ScriptedObject::Args;

const VARIANT& deref(const VARIANT* v) { return (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) ? *v->pvarVal : *v; }

long argLong(const Args& args, std::size_t i, long def) {
    if (args.size() <= i) return def;
    const VARIANT& a = deref(args[i]);
    if (a.vt == VT_ERROR || a.vt == VT_EMPTY) return def;
    Variant copy;
    VariantCopy(copy.get(), const_cast<VARIANT*>(&a));
    return copy.toLong();
}

}  // namespace

WordPrintHost::WordPrintHost(OfficeHost& host, const WordFixture& fixture, WordDocumentStandIn::ControlMaker maker)
    : host_(host), document_(new WordDocumentStandIn(fixture, &host.transcript(), std::move(maker))) {
    Transcript* t = &host.transcript();
    ScriptedObject* app = host.application();
    WordDocumentStandIn* doc = document_.get();
    ScriptedObject* d = documentObject();
    d->set("Name", Variant::fromText("report.doc"));
    d->set("Path", Variant::fromText("C:\\docs"));
    d->set("ReadOnly", Variant::fromBool(false));
    d->set("Saved", Variant::fromBool(true));
    // Save only marks the document as saved; nothing is written.
    d->on("Save", [](ScriptedObject& me, const Args&, Variant&) {
        me.set("Saved", Variant::fromBool(true));
        return S_OK;
    });
    d->on("Repaginate", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
    d->on("Close", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
    d->on("PrintOut", [this, app, doc](ScriptedObject&, const Args& args, Variant&) {
        PrintRequest request;
        request.printer = app->value("ActivePrinter").toText();
        request.document = "report.doc";
        // 1 prints the pages from the selection's start to its end; any other value, or none,
        // prints the whole document. With pages starting at 0, 100 and 200, a selection from 120
        // to 230 prints pages 2 and 3.
        long range = argLong(args, 2, 0);
        int first = 1, last = static_cast<int>(doc->fixture().pages.size());
        if (range == 1) {
            first = doc->pageOf(doc->selection().first);
            last = doc->pageOf(doc->selection().second);
        }
        for (int p = first; p <= last; ++p) {
            PrintedPage page;
            // Each page has this line, so one without controls still has text that tells it apart
            // in the output. The control texts follow in the order of insertion.
            page.texts.push_back("report.doc page " + std::to_string(p));
            for (const AddedControl& c : doc->added())
                if (doc->pageOf(c.position) == p) page.texts.push_back(controlText(c.control.get()));
            request.pages.push_back(page);
        }
        // Recorded before the command runs, so a job that fails is in printed() as well. Without a
        // printCommand the job is just recorded and succeeds.
        printed_.push_back(request);
        if (printCommand && !printCommand(request)) return scriptedError("The printer is not available");
        return S_OK;
    });
    app->set("ActiveDocument", Variant::fromDispatch(d));
    app->set("ScreenUpdating", Variant::fromBool(true));
    app->set("ActivePrinter", Variant::fromText("Office Laser on LPT2:"));
    app->set("PathSeparator", Variant::fromText("\\"));
    ScopedComPtr<ScriptedObject> options = ScriptedObject::make(t, "Options");
    options->set("Pagination", Variant::fromBool(false));
    app->set("Options", Variant::fromDispatch(options.get()));
    ScopedComPtr<ScriptedObject> window = ScriptedObject::make(t, "ActiveWindow");
    window->on("ScrollIntoView", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
    app->set("ActiveWindow", Variant::fromDispatch(window.get()));
    ScopedComPtr<ScriptedObject> documents = ScriptedObject::make(t, "Documents");
    // The handler shares these values with the members, so a later failOpen takes effect and
    // opened() sees its count.
    auto fails = openFails_;
    auto opened = opened_;
    documents->on("Open", [fails, opened, d](ScriptedObject&, const Args&, Variant& out) {
        // A refused Open is not counted. A successful one gives the same document whatever path is
        // asked for.
        if (*fails) return scriptedError("The file is in use");
        ++*opened;
        out = Variant::fromDispatch(d);
        return S_OK;
    });
    app->set("Documents", Variant::fromDispatch(documents.get()));

    // The selection: its range, and the page moves the current-page print makes.
    selection_ = ScriptedObject::make(t, "Selection");
    app->on("Selection", [this](ScriptedObject&, const Args&, Variant& out) {
        out = Variant::fromDispatch(selection_.get());
        return S_OK;
    });
    // Built from the selection as it is now. A range fetched earlier does not follow later moves,
    // and changing it moves the selection only through its Select.
    selection_->on("Range", [doc](ScriptedObject&, const Args&, Variant& out) {
        out = Variant::fromDispatch(doc->range(doc->selection().first, doc->selection().second).get());
        return S_OK;
    });
    // Every page move ends here: the selection becomes empty at the target, and the caller gets a
    // range there.
    auto moveTo = [doc](long at, Variant& out) {
        doc->select(at, at);
        out = Variant::fromDispatch(doc->range(at, at).get());
    };
    selection_->on("GoTo", [doc, moveTo](ScriptedObject&, const Args& args, Variant& out) {
        const auto& pages = doc->fixture().pages;
        long which = argLong(args, 1, 1), count = argLong(args, 2, 1);
        std::size_t page = which == -1 ? pages.size() : static_cast<std::size_t>(count < 1 ? 1 : count);
        if (page > pages.size()) page = pages.size();
        moveTo(pages[page - 1], out);
        return S_OK;
    });
    // Goes to the first page start after the selection's start, or to the end of the document from
    // the last page. With starts 0, 100 and 200 and length 250, 120 leads to 200 and 200 to 250.
    selection_->on("GoToNext", [doc, moveTo](ScriptedObject&, const Args&, Variant& out) {
        long at = doc->selection().first, to = at;
        for (long p : doc->fixture().pages)
            if (p > at) {
                to = p;
                break;
            }
        if (to == at) to = doc->fixture().length;
        moveTo(to, out);
        return S_OK;
    });
    // Takes the last page start strictly before the selection's start: 120 leads to 100, 100 to 0,
    // and 0 stays at 0.
    selection_->on("GoToPrevious", [doc, moveTo](ScriptedObject&, const Args&, Variant& out) {
        long at = doc->selection().first, to = 0;
        for (long p : doc->fixture().pages)
            if (p < at) to = p;
        moveTo(to, out);
        return S_OK;
    });
}

// The cast holds because the document's dispatch pointer was made from a ScriptedObject. The
// caller gets no reference; document_ keeps the object alive.
ScriptedObject* WordPrintHost::documentObject() const {
    return static_cast<ScriptedObject*>(static_cast<IDispatch*>(document_->document().get()));
}

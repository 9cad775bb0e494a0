/*
 * Builds an Office application out of scripted objects and runs real add-ins against it. The
 * constructor hangs the command bars on the application, or on an explorer for Outlook; start()
 * reads the registry, creates each enabled add-in in this process and connects it, and the add-in
 * then fills the bars through their Add handlers. The tests read the same object tree directly and
 * click buttons by firing their event. Parents own their children through `items` and `Controls`,
 * while children and handlers keep plain pointers back, so no reference cycle arises. stop() must
 * run while the application and bars still exist, which the destructor ensures.
 */
#include "OfficeHost.h"

#include "OfficeIds.h"
#include "TvrOfficeAddin.h"

#include <algorithm>

namespace {

using Args = ScriptedObject::Args;

// Follows one level of reference, for callers that pass a VARIANT by reference; the result points
// into the caller's argument and must not outlive it.
const VARIANT& deref(const VARIANT* v) { return (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) ? *v->pvarVal : *v; }

// VT_ERROR is how automation callers pass an omitted optional argument. The null test has to come
// first, since deref() reads through the pointer.
bool isMissing(const VARIANT* v) { return !v || deref(v).vt == VT_ERROR || deref(v).vt == VT_EMPTY; }

// Converts a copy, so the caller's argument keeps its type. The pointer must not be null; only
// longOf() checks for a missing value itself.
std::string textOf(const VARIANT* v) {
    Variant copy;
    VariantCopy(copy.get(), const_cast<VARIANT*>(&deref(v)));
    return copy.toText();
}

long longOf(const VARIANT* v, long def) {
    if (isMissing(v)) return def;
    Variant copy;
    VariantCopy(copy.get(), const_cast<VARIANT*>(&deref(v)));
    return copy.toLong();
}

// Item(index) and Item(name) of a collection whose members are named by
// `key` ("Name" for bars, "Caption" for controls).
void serveCollection(ScriptedObject& c, const char* key) {
    // The handlers run long after this call, so they capture their own copy of the key.
    std::string k = key;
    c.on("Count", [](ScriptedObject& self, const Args&, Variant& out) {
        out = Variant::fromLong(static_cast<long>(self.items.size()));
        return S_OK;
    });
    // Text picks the first member whose key matches exactly; anything else is taken as a number
    // counted from 1. With three items, 1 to 3 are valid, while 0 and 4 give "Invalid index". A
    // missing index becomes 0 and so fails the same way.
    c.on("Item", [k](ScriptedObject& self, const Args& args, Variant& out) {
        if (args.empty()) return DISP_E_BADPARAMCOUNT;
        const VARIANT& a = deref(args[0]);
        if (a.vt == VT_BSTR) {
            std::string want = textOf(args[0]);
            for (auto& item : self.items) {
                if (item->value(k).toText() == want) {
                    out = Variant::fromDispatch(item.get());
                    return S_OK;
                }
            }
            return scriptedError("Invalid index");
        }
        long i = longOf(args[0], 0);
        if (i < 1 || static_cast<std::size_t>(i) > self.items.size()) return scriptedError("Invalid index");
        out = Variant::fromDispatch(self.items[i - 1].get());
        return S_OK;
    });
}

// Declared ahead because the two makers need each other: a popup gets a collection, and the
// collection's Add makes controls, popups among them.
ScopedComPtr<ScriptedObject> makeControl(Transcript* t, ScriptedObject* parent, int type, int number);

// The host's paste switch, for the controls made while it runs.
std::shared_ptr<bool> g_pasteFails;

// The Add handler keeps `counter` and uses it at each later call, so it must point at something
// that outlives the collection; the callers pass the global counter.
ScopedComPtr<ScriptedObject> makeControlsOf(Transcript* t, const std::string& owner, int* counter) {
    ScopedComPtr<ScriptedObject> c = ScriptedObject::make(t, owner + ".Controls");
    serveCollection(*c.get(), "Caption");
    ScriptedObject* self = c.get();
    c->on("Add", [t, self, counter](ScriptedObject&, const Args& args, Variant& out) {
        int type = static_cast<int>(longOf(args.size() > 0 ? args[0] : nullptr, office::kControlButton));
        ScopedComPtr<ScriptedObject> control = makeControl(t, self, type, (*counter)++);
        // Taken before the push_back, which moves the reference out of `control` and leaves it
        // empty.
        out = Variant::fromDispatch(control.get());
        self->items.push_back(std::move(control));
        return S_OK;
    });
    return c;
}

// Shared by all hosts of the process, so a name such as "Button#7" stands for one control only,
// even in a test with several hosts.
int g_controlCounter = 1;

ScopedComPtr<ScriptedObject> makeControl(Transcript* t, ScriptedObject* parent, int type, int number) {
    std::string name = (type == office::kControlPopup ? "Popup#" : "Button#") + std::to_string(number);
    ScopedComPtr<ScriptedObject> c = ScriptedObject::make(t, name);
    c->parent = parent;
    c->set("Type", Variant::fromLong(type));
    c->set("Caption", Variant::fromText(""));
    c->set("Visible", Variant::fromBool(false));
    ScriptedObject* self = c.get();
    // A null parent marks a control as deleted, so a second Delete reports an error. The parent is
    // cleared before the list is searched.
    c->on("Delete", [self](ScriptedObject&, const Args&, Variant&) {
        ScriptedObject* p = self->parent;
        if (!p) return scriptedError("Control already deleted");
        self->parent = nullptr;
        auto& items = p->items;
        // Keeps the object alive past its removal: the caller holds it too.
        ScopedComPtr<ScriptedObject> hold;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->get() == self) {
                hold = std::move(*it);
                items.erase(it);
                break;
            }
        }
        return S_OK;
    });
    if (type == office::kControlPopup) {
        ScopedComPtr<ScriptedObject> controls = makeControlsOf(t, name, &g_controlCounter);
        c->set("Controls", Variant::fromDispatch(controls.get()));
    } else {
        c->set("Style", Variant::fromLong(0));
        c->set("TooltipText", Variant::fromText(""));
        c->addEventSource(office::DIID_CommandBarButtonEvents);
        // Each button shares ownership of the switch that was current when it was made. Later
        // changes through setPasteFaceFails() still reach it, and a newer host that replaces the
        // global does not.
        std::shared_ptr<bool> fails = g_pasteFails;
        c->on("PasteFace", [self, fails](ScriptedObject&, const Args&, Variant&) {
            if (fails && *fails) return scriptedError("The picture cannot be pasted");
            // The bitmap stays the clipboard's property, so it is only measured, before the
            // clipboard is closed, and not deleted. What remains is its size as text: a 16 by 16
            // picture gives the Face "16x16".
            if (!OpenClipboard(nullptr)) return scriptedError("Clipboard busy");
            HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
            BITMAP info = {};
            bool ok = bitmap && GetObject(bitmap, sizeof info, &info);
            CloseClipboard();
            if (!ok) return scriptedError("No picture on the clipboard");
            self->set("Face", Variant::fromText(
                                  (std::to_string(info.bmWidth) + "x" + std::to_string(info.bmHeight)).c_str()));
            return S_OK;
        });
    }
    return c;
}

// Writes each control before its children, two spaces per level: a button directly on the bar has
// no indent, one inside a popup has two spaces, one in a popup within that has four.
void describe(std::string& out, const std::vector<ScopedComPtr<ScriptedObject>>& items, int depth) {
    for (const auto& item : items) {
        out += std::string(depth * 2, ' ');
        out += item->value("Type").toLong() == office::kControlPopup ? "popup " : "button ";
        out += item->value("Caption").toText();
        out += "\n";
        if (item->value("Type").toLong() == office::kControlPopup) {
            Disp controls = Disp::fromVariant(item->value("Controls"));
            ScriptedObject* c = nullptr;
            // The collection is one of ours.
            c = static_cast<ScriptedObject*>(static_cast<IDispatch*>(controls.get()));
            describe(out, c->items, depth + 1);
        }
    }
}

// Returns a plain pointer with no reference for the caller; the object's own "Controls" value is
// what keeps the collection alive. Call it only for a bar or a popup.
ScriptedObject* controlsOf(ScriptedObject* object) {
    Disp controls = Disp::fromVariant(object->value("Controls"));
    return static_cast<ScriptedObject*>(static_cast<IDispatch*>(controls.get()));
}

const char* progIdOf(HostKind kind) {
    switch (kind) {
    case HostKind::word: return "Word.Application";
    case HostKind::excel: return "Excel.Application";
    case HostKind::powerpoint: return "PowerPoint.Application";
    case HostKind::outlook: return "Outlook.Application";
    }
    return "";
}

}  // namespace

const char* hostKeyName(HostKind kind) {
    switch (kind) {
    case HostKind::word: return "Word";
    case HostKind::excel: return "Excel";
    case HostKind::powerpoint: return "PowerPoint";
    case HostKind::outlook: return "Outlook";
    }
    return "";
}

int BarControl::type() const { return static_cast<int>(object->value("Type").toLong()); }
std::string BarControl::caption() const { return object->value("Caption").toText(); }

OfficeHost::OfficeHost(HostKind kind) : kind_(kind) {
    // makeControl() is not told its host, so the switch goes through a global: controls take the
    // one of the host constructed last.
    g_pasteFails = pasteFails_;
    bars_ = makeBars();
    app_ = ScriptedObject::make(&transcript_, "Application");
    app_->set("Name", Variant::fromText((std::string("Microsoft ") + hostKeyName(kind)).c_str()));
    switch (kind) {
    case HostKind::word:
        app_->answers(office::IID_WordApplication);
        app_->addEventSource(office::DIID_WordApplicationEvents);
        break;
    case HostKind::excel: app_->answers(office::IID_ExcelApplication); break;
    case HostKind::powerpoint: app_->answers(office::IID_PowerPointApplication); break;
    case HostKind::outlook: app_->answers(office::IID_OutlookApplication); break;
    }
    // Outlook's application has no CommandBars of its own here; the add-in must go through
    // ActiveExplorer or Explorers to reach the same bars.
    if (kind != HostKind::outlook) {
        app_->set("CommandBars", Variant::fromDispatch(bars_.get()));
    } else {
        ScopedComPtr<ScriptedObject> explorer = ScriptedObject::make(&transcript_, "Explorer");
        explorer->set("CommandBars", Variant::fromDispatch(bars_.get()));
        ScopedComPtr<ScriptedObject> explorers = ScriptedObject::make(&transcript_, "Explorers");
        serveCollection(*explorers.get(), "Caption");
        explorers->items.push_back(explorer);
        app_->set("Explorers", Variant::fromDispatch(explorers.get()));
        // A plain pointer is enough: the Explorers list holds the explorer, and the application
        // holds that list.
        ScriptedObject* e = explorer.get();
        app_->on("ActiveExplorer", [e](ScriptedObject&, const Args&, Variant& out) {
            out = Variant::fromDispatch(e);
            return S_OK;
        });
    }
    app_->on("Quit", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
}

// Add-ins are disconnected first, while the application and bars they may still call exist.
// running_ stays 0 unless registerRunning() succeeded.
OfficeHost::~OfficeHost() {
    stop(0);
    if (running_) RevokeActiveObject(running_, nullptr);
    // The bars and the application refer to each other only downwards.
}

ScopedComPtr<ScriptedObject> OfficeHost::makeBars() {
    ScopedComPtr<ScriptedObject> bars = ScriptedObject::make(&transcript_, "CommandBars");
    serveCollection(*bars.get(), "Name");
    ScriptedObject* self = bars.get();
    // A call without a name gives a bar called "Custom". Names are not checked for duplicates, and
    // Position is set only when the caller passed one.
    bars->on("Add", [this, self](ScriptedObject&, const Args& args, Variant& out) {
        std::string name = args.empty() || isMissing(args[0]) ? "Custom" : textOf(args[0]);
        ScopedComPtr<ScriptedObject> bar = makeBar(name);
        bar->parent = self;
        if (args.size() > 1 && !isMissing(args[1])) bar->set("Position", Variant::fromLong(longOf(args[1], 0)));
        out = Variant::fromDispatch(bar.get());
        self->items.push_back(std::move(bar));
        return S_OK;
    });
    return bars;
}

// The bar is not in any list yet: the caller sets its parent and stores it. Until the parent is
// set, Delete answers as for a deleted bar.
ScopedComPtr<ScriptedObject> OfficeHost::makeBar(const std::string& name) {
    ScopedComPtr<ScriptedObject> bar = ScriptedObject::make(&transcript_, "Bar[" + name + "]");
    bar->set("Name", Variant::fromText(name.c_str()));
    bar->set("Visible", Variant::fromBool(false));
    ScopedComPtr<ScriptedObject> controls = makeControlsOf(&transcript_, "Bar[" + name + "]", &g_controlCounter);
    bar->set("Controls", Variant::fromDispatch(controls.get()));
    ScriptedObject* self = bar.get();
    bar->on("Delete", [self](ScriptedObject&, const Args&, Variant&) {
        ScriptedObject* p = self->parent;
        if (!p) return scriptedError("Bar already deleted");
        self->parent = nullptr;
        ScopedComPtr<ScriptedObject> hold;
        for (auto it = p->items.begin(); it != p->items.end(); ++it) {
            if (it->get() == self) {
                hold = std::move(*it);
                p->items.erase(it);
                break;
            }
        }
        return S_OK;
    });
    return bar;
}

int OfficeHost::start() {
    int loaded = 0;
    std::vector<std::string> seen;
    // Per-user entries come first, and `seen` keeps a machine entry of the same name from loading
    // the add-in twice. Only entries with LoadBehavior 3 get into `seen`: a per-user 2 with a
    // machine 3 still loads the add-in, once, from the machine key.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::string path = std::string("Software\\Microsoft\\Office\\") + hostKeyName(kind_) + "\\Addins";
        ScopedRegKey key;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) continue;
        char name[256];
        for (DWORD i = 0; RegEnumKeyA(key.get(), i, name, sizeof name) == ERROR_SUCCESS; ++i) {
            DWORD behavior = 0, size = sizeof behavior, type = 0;
            ScopedRegKey entry;
            if (RegOpenKeyExA(key.get(), name, 0, KEY_READ, entry.put()) != ERROR_SUCCESS) continue;
            // `size` limits the read to four bytes, so a longer value fails the query, and a value
            // of another type is turned down by the type test.
            if (RegQueryValueExA(entry.get(), "LoadBehavior", nullptr, &type, reinterpret_cast<BYTE*>(&behavior),
                                 &size) != ERROR_SUCCESS ||
                type != REG_DWORD || behavior != 3)
                continue;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            // Noted before the class is created, so a name that fails here is not tried again
            // under the machine key.
            seen.push_back(name);
            CLSID clsid;
            if (FAILED(CLSIDFromProgID(toWideString(name).c_str(), &clsid))) {
                transcript_.add(std::string("host: no class for ") + name);
                continue;
            }
            ScopedComPtr<_IDTExtensibility2> addin;
            HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__IDTExtensibility2, addin.putVoid());
            if (FAILED(hr)) {
                transcript_.add(std::string("host: cannot create ") + name);
                continue;
            }
            // An array of no elements, passed by address to both calls; the host owns it and
            // destroys it after the last one.
            SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
            ScopedComPtr<ScriptedObject> inst = ScriptedObject::make(&transcript_, std::string("COMAddIn[") + name + "]");
            hr = addin->OnConnection(app_.get(), ext_cm_Startup, inst.get(), &custom);
            transcript_.add(std::string("host: OnConnection ") + name + (SUCCEEDED(hr) ? " ok" : " failed"));
            // OnStartupComplete follows only a successful connection. Its own failure goes into
            // the transcript, but the add-in still counts as loaded and is disconnected later by
            // stop().
            if (SUCCEEDED(hr)) {
                hr = addin->OnStartupComplete(&custom);
                transcript_.add(std::string("host: OnStartupComplete ") + name + (SUCCEEDED(hr) ? " ok" : " failed"));
                // release() hands the one reference over to the list without counting it again;
                // stop() asks for the extensibility interface anew.
                addins_.push_back(ScopedComPtr<IDispatch>(static_cast<IDispatch*>(addin.release())));
                ++loaded;
            }
            SafeArrayDestroy(custom);
        }
    }
    return loaded;
}

// Clearing the list releases the add-ins, also those that no longer give the interface. A further
// call finds the list empty and does nothing, so the destructor may follow an explicit stop().
void OfficeHost::stop(int removeMode) {
    for (auto& a : addins_) {
        ScopedComPtr<_IDTExtensibility2> addin;
        if (FAILED(a->QueryInterface(IID__IDTExtensibility2, addin.putVoid()))) continue;
        SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
        addin->OnBeginShutdown(&custom);
        addin->OnDisconnection(static_cast<ext_DisconnectMode>(removeMode), &custom);
        SafeArrayDestroy(custom);
    }
    if (!addins_.empty()) transcript_.add("host: add-ins unloaded");
    addins_.clear();
}

std::vector<std::string> OfficeHost::barNames() const {
    std::vector<std::string> names;
    for (auto& b : bars_->items) names.push_back(b->value("Name").toText());
    return names;
}

// Walks down by name: path[0] is the bar, and each further caption is looked up among the controls
// of the object found before. A step without a match ends the walk with an empty result. Where
// names repeat, the last match is taken, whereas Item(name) gives the first.
ScopedComPtr<ScriptedObject> OfficeHost::findControl(const std::vector<std::string>& path) const {
    if (path.empty()) return {};
    ScriptedObject* at = nullptr;
    for (auto& b : bars_->items)
        if (b->value("Name").toText() == path[0]) at = b.get();
    for (std::size_t i = 1; at && i < path.size(); ++i) {
        ScriptedObject* controls = controlsOf(at);
        at = nullptr;
        for (auto& c : controls->items)
            if (c->value("Caption").toText() == path[i]) at = c.get();
    }
    // The smart pointer takes over a reference without adding one, so it is added here; the lists
    // keep their own.
    if (at) at->AddRef();
    return ScopedComPtr<ScriptedObject>(at);
}

std::vector<BarControl> OfficeHost::controls(const std::vector<std::string>& path) const {
    std::vector<BarControl> out;
    ScopedComPtr<ScriptedObject> at = findControl(path);
    // A plain button has no "Controls", so a path that ends at one gives an empty list, as an
    // unknown path does.
    if (!at || !at->has("Controls")) return out;
    for (auto& c : controlsOf(at.get())->items) out.push_back({c});
    return out;
}

std::string OfficeHost::describeBar(const std::string& name) const {
    std::string out;
    ScopedComPtr<ScriptedObject> bar = findControl({name});
    if (bar) describe(out, controlsOf(bar.get())->items, 0);
    return out;
}

bool OfficeHost::click(const std::vector<std::string>& path) {
    ScopedComPtr<ScriptedObject> button = findControl(path);
    if (!button) return false;
    Variant cancel = Variant::fromBool(false);
    VARIANT_BOOL cancelValue = VARIANT_FALSE;
    Variant cancelRef;
    // The event's second argument goes by reference, so a sink can write through it; cancelValue
    // therefore has to live until fire() returns.
    cancelRef.get()->vt = VT_BOOL | VT_BYREF;
    cancelRef.get()->pboolVal = &cancelValue;
    int sinks = button->fire(office::DIID_CommandBarButtonEvents, office::kDispidClick,
                             {Variant::fromDispatch(button.get()), cancelRef});
    // The reference points at a local: it must not be cleared as a BSTR or object.
    cancelRef.get()->vt = VT_EMPTY;
    transcript_.add("host: click " + button->name() + " reached " + std::to_string(sinks) + " sink(s)");
    // True means that the button was found, even if no sink was connected; the transcript line
    // holds how many were reached.
    return true;
}

void OfficeHost::fireDocumentChange() { app_->fire(office::DIID_WordApplicationEvents, office::kDispidDocumentChange, {}); }

// Drops the host's references only. A bar that an add-in still holds lives on with its parent set,
// so its Delete finds nothing to remove and still succeeds.
void OfficeHost::resetBars() { bars_->items.clear(); }

// Fails where the ProgID is not registered on the machine. The strong registration holds a
// reference to the application until the destructor revokes it.
bool OfficeHost::registerRunning() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(toWideString(progIdOf(kind_)).c_str(), &clsid))) return false;
    return SUCCEEDED(RegisterActiveObject(static_cast<IDispatch*>(app_.get()), clsid, ACTIVEOBJECT_STRONG, &running_));
}

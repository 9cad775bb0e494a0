/*
 * Acts as an automation object whose members get their values or handlers at run time, and writes
 * the calls made on it to a transcript as readable lines. A client turns a name into an id with
 * GetIDsOfNames, and Invoke turns the id back into a lower-case key that selects a handler or a
 * stored value. Events run the other way: a client finds a connection point and advises a sink,
 * and fire calls the sinks of that interface. The sinks and the cookie counter live in the object;
 * connection points only refer to it.
 */
#include "ScriptedObject.h"

#include "Registrar.h"

#include <algorithm>
#include <cstdio>

// Plain substring search that respects case; the lines come back in recorded order, and an empty
// text matches all of them.
std::vector<std::string> Transcript::matching(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

namespace {

// Asked for by the transcript to tell our objects from others.
const IID kScriptedObjectIid = {0x7d1c2e55, 0x31a4, 0x4f0e, {0x9b, 0x61, 0x2c, 0x77, 0x10, 0x45, 0xaa, 0x03}};

// Folds ASCII letters only, which is enough to make member names case-insensitive without
// depending on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string variantText(const VARIANT& v0) {
    const VARIANT* v = &v0;
    // Script engines may pass a variable as a reference to another VARIANT. One level is followed,
    // so the text shows the value and not the reference.
    if (V_VT(v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(v)) v = V_VARIANTREF(v);
    char buf[64];
    switch (V_VT(v)) {
    case VT_EMPTY: return "<empty>";
    case VT_ERROR: return V_ERROR(v) == static_cast<SCODE>(DISP_E_PARAMNOTFOUND) ? "<missing>" : "<error>";
    case VT_BOOL: return V_BOOL(v) ? "true" : "false";
    case VT_BOOL | VT_BYREF: return "&bool";
    case VT_BSTR: return "\"" + (V_BSTR(v) ? toNarrowString(V_BSTR(v), CP_UTF8) : std::string()) + "\"";
    case VT_I2: std::snprintf(buf, sizeof buf, "%d", V_I2(v)); return buf;
    case VT_I4: std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(V_I4(v))); return buf;
    case VT_INT: std::snprintf(buf, sizeof buf, "%d", V_INT(v)); return buf;
    // %g keeps six significant digits: 0.5 prints as 0.5, but 1234567 prints as 1.23457e+06.
    case VT_R4: std::snprintf(buf, sizeof buf, "%g", V_R4(v)); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "%g", V_R8(v)); return buf;
    case VT_DISPATCH: {
        if (!V_DISPATCH(v)) return "<null>";
        // Our own objects name themselves.
        ScopedComPtr<ScriptedObject> own;
        // The private IID yields a ScriptedObject pointer and not an interface pointer, so name()
        // can be called on it directly. Other objects refuse the IID and print as a plain object.
        if (SUCCEEDED(V_DISPATCH(v)->QueryInterface(kScriptedObjectIid, own.putVoid()))) return "<" + own->name() + ">";
        return "<object>";
    }
    default: std::snprintf(buf, sizeof buf, "<vt %d>", V_VT(v)); return buf;
    }
}

// Leaves the description in the thread's error object, where Invoke picks it up for EXCEPINFO. A
// handler should return this value at once, before another call replaces the error object. If the
// error object can't be made, the caller still gets DISP_E_EXCEPTION, without a description.
HRESULT scriptedError(const char* description) {
    ScopedComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
        WString text = toWideString(description);
        create->SetDescription(&text[0]);
        ScopedComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.putVoid()))) SetErrorInfo(0, info.get());
    }
    return DISP_E_EXCEPTION;
}

// One connection point of one dispinterface.
class ScriptedObject::Point final : public IConnectionPoint {
public:
    // The extra reference keeps the object alive for as long as a client holds the connection
    // point.
    Point(ScriptedObject* owner, const IID& events) : owner_(owner), events_(events) { owner->AddRef(); }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
            *out = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = events_;
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = owner_.get();
        owner_->AddRef();
        return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        ScopedComPtr<IDispatch> d;
        // A sink may answer to the event interface or just to IDispatch. Either pointer is stored
        // as IDispatch, so the event interface has to be a dispinterface.
        if (FAILED(sink->QueryInterface(events_, d.putVoid())) && FAILED(sink->QueryInterface(IID_IDispatch, d.putVoid())))
            return CONNECT_E_CANNOTCONNECT;
        *cookie = owner_->nextCookie_++;
        owner_->sinks_.push_back({events_, *cookie, std::move(d)});
        if (owner_->transcript_) owner_->transcript_->add(owner_->name_ + ".Advise " + guidText(events_));
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
        auto& s = owner_->sinks_;
        // The cookie alone identifies the sink, so a client may disconnect through a different
        // Point than the one it advised on.
        auto it = std::find_if(s.begin(), s.end(), [&](const Sink& k) { return k.cookie == cookie; });
        if (it == s.end()) return CONNECT_E_NOCONNECTION;
        s.erase(it);
        if (owner_->transcript_) owner_->transcript_->add(owner_->name_ + ".Unadvise " + guidText(events_));
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~Point() = default;
    volatile LONG refs_ = 1;
    ScopedComPtr<ScriptedObject> owner_;  // adopts the reference the constructor took
    IID events_;
};

ScopedComPtr<ScriptedObject> ScriptedObject::make(Transcript* transcript, const std::string& name) {
    return ScopedComPtr<ScriptedObject>(new ScriptedObject(transcript, name));
}

void ScriptedObject::set(const std::string& member, Variant value) {
    // Registers the name first, so that the member has an id before any client asks for it.
    memberId(member);
    values_[lower(member)] = std::move(value);
}

// A member that holds nothing gives an empty Variant, the same as one set to empty; has() tells
// the two apart.
Variant ScriptedObject::value(const std::string& member) const {
    auto it = values_.find(lower(member));
    return it == values_.end() ? Variant() : it->second;
}

bool ScriptedObject::has(const std::string& member) const { return values_.count(lower(member)) != 0; }

void ScriptedObject::on(const std::string& member, Handler handler) {
    memberId(member);
    handlers_[lower(member)] = std::move(handler);
}

void ScriptedObject::onPut(const std::string& member, Handler handler) {
    memberId(member);
    putHandlers_[lower(member)] = std::move(handler);
}

// Ids are positions in names_ plus one, so the first name gets 1 and 0 stays free for
// DISPID_VALUE. Names must not be removed or reordered, or ids that clients hold would change
// meaning. The first spelling seen is the one the transcript shows.
int ScriptedObject::memberId(const std::string& member) {
    std::string key = lower(member);
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (lower(names_[i]) == key) return static_cast<int>(i + 1);
    names_.push_back(member);
    return static_cast<int>(names_.size());
}

std::string ScriptedObject::memberName(DISPID id) const {
    if (id >= 1 && static_cast<std::size_t>(id) <= names_.size()) return names_[id - 1];
    // An id without a name becomes text such as #0 for the default member. Invoke uses the same
    // text as its key, so a handler registered under "#0" answers calls to id 0.
    return "#" + std::to_string(id);
}

int ScriptedObject::fire(const IID& events, DISPID id, std::vector<Variant> args) {
    std::vector<VARIANT> argv;
    // DISPPARAMS lists arguments last first: for {a, b}, rgvarg[0] is b and rgvarg[1] is a. The
    // entries are shallow copies, so args keeps ownership until the calls are over.
    for (auto it = args.rbegin(); it != args.rend(); ++it) argv.push_back(it->ref());
    DISPPARAMS params = {argv.empty() ? nullptr : argv.data(), nullptr, static_cast<UINT>(argv.size()), 0};
    // A sink may disconnect while it runs: call a copy.
    std::vector<ScopedComPtr<IDispatch>> targets;
    for (const Sink& s : sinks_)
        if (IsEqualIID(s.events, events)) targets.push_back(s.sink);
    for (auto& t : targets) {
        Variant result;
        t->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(), nullptr, nullptr);
    }
    // Counts the sinks called, whether or not their Invoke succeeded.
    return static_cast<int>(targets.size());
}

int ScriptedObject::sinkCount(const IID& events) const {
    int n = 0;
    for (const Sink& s : sinks_)
        if (IsEqualIID(s.events, events)) ++n;
    return n;
}

STDMETHODIMP ScriptedObject::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The object has more than one base, so each interface needs its own cast to get the right
    // pointer. IUnknown always goes through IDispatch, since COM compares that pointer to tell
    // objects apart.
    if (IsEqualIID(iid, kScriptedObjectIid)) {
        *out = this;
    } else if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else {
        // The extra interfaces are answered with the IDispatch pointer, which fits dispinterfaces
        // only.
        for (const IID& e : extraIids_)
            if (IsEqualIID(e, iid)) *out = static_cast<IDispatch*>(this);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) ScriptedObject::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) ScriptedObject::Release() {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

STDMETHODIMP ScriptedObject::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP ScriptedObject::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP ScriptedObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count < 1) return E_INVALIDARG;
    // Any name has an id, so that a put can create a property; a get of one
    // that holds nothing fails in Invoke.
    ids[0] = memberId(toNarrowString(names[0]));
    // The names after the first are parameter names, which are not supported.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

STDMETHODIMP ScriptedObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* info, UINT*) {
    std::string member = memberName(id);
    std::string key = lower(member);
    UINT named = params ? params->cNamedArgs : 0;
    Args args;
    // Restores the written order and leaves out named arguments, which come first in rgvarg: with
    // cArgs 3 and cNamedArgs 1, args gets rgvarg[2] and then rgvarg[1].
    if (params)
        for (UINT i = params->cArgs; i > named; --i) args.push_back(&params->rgvarg[i - 1]);
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    std::string line = name_ + (put ? ".put " : ".") + member;
    if (put) {
        // In a property put the new value is rgvarg[0]. It is a named argument, so args does not
        // contain it.
        line += " = " + (params && params->cArgs ? variantText(params->rgvarg[0]) : std::string("?"));
    } else {
        line += "(";
        for (std::size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + variantText(*args[i]);
        line += ")";
    }
    HRESULT hr = S_OK;
    Variant out;
    if (put) {
        if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
        auto h = putHandlers_.find(key);
        if (h != putHandlers_.end()) {
            Args value = {&params->rgvarg[0]};
            hr = h->second(*this, value, out);
        } else {
            Variant v;
            // Follows a by-reference value and stores a copy, so that the property does not point
            // into the caller's memory.
            VariantCopyInd(v.get(), &params->rgvarg[0]);
            values_[key] = v;
        }
    } else {
        // A handler takes precedence over a stored value. Method calls and property gets share
        // this path, so a stored value also answers a call.
        auto h = handlers_.find(key);
        if (h != handlers_.end()) {
            hr = h->second(*this, args, out);
        } else if (values_.count(key)) {
            out = values_[key];
        } else {
            hr = DISP_E_MEMBERNOTFOUND;
        }
    }
    if (FAILED(hr)) line += " -> error";
    else if (!put && !out.isEmpty()) line += " -> " + variantText(out.ref());
    // Added after the handler has run, so calls that the handler itself causes on the same
    // transcript appear before this line.
    if (transcript_) transcript_->add(line);
    if (FAILED(hr)) {
        // Only DISP_E_EXCEPTION tells a caller to read EXCEPINFO; other failures go back as the
        // bare code. The structure is cleared first, so the description stays null when the thread
        // has no error object.
        if (hr == DISP_E_EXCEPTION && info) {
            *info = {};
            ScopedComPtr<IErrorInfo> e;
            if (GetErrorInfo(0, e.put()) == S_OK) e->GetDescription(&info->bstrDescription);
            info->scode = E_FAIL;
        }
        return hr;
    }
    // VariantCopy first frees what the target holds, so the caller must pass an initialised
    // VARIANT; it then owns the copy.
    if (result) VariantCopy(result, out.get());
    return S_OK;
}

STDMETHODIMP ScriptedObject::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP ScriptedObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only interfaces listed as event sources have a connection point. Each request makes a new
    // Point, which starts with the one reference that passes to the caller.
    for (const IID& e : sources_) {
        if (IsEqualIID(e, iid)) {
            *out = new Point(this, iid);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

// An automation object for stand-ins of programs that Wine lacks: members by
// name, each a stored property or a handler, events through connection
// points, extra interface identifiers it answers to, and a transcript line
// for every call it receives. It reports; what it answers is the test's.
#pragma once

#include "DispatchCall.h"
#include "Handles.h"

#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Transcript {
    std::vector<std::string> lines;
    void add(const std::string& line) { lines.push_back(line); }
    // Lines containing `text`.
    std::vector<std::string> matching(const std::string& text) const;
    std::size_t count(const std::string& text) const { return matching(text).size(); }
};

// A VARIANT as transcript text: numbers, "text", true/false, <missing>,
// <object Name>, <empty>.
std::string variantText(const VARIANT& v);

class ScriptedObject : public IDispatch, public IConnectionPointContainer {
public:
    // Arguments in call order (first argument first); missing ones are VT_ERROR.
    using Args = std::vector<const VARIANT*>;
    using Handler = std::function<HRESULT(ScriptedObject& self, const Args& args, Variant& result)>;

    // A new object with one reference, held by the caller.
    static ScopedComPtr<ScriptedObject> make(Transcript* transcript, const std::string& name);

    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

    // A stored property (get and put by name, case ignored).
    void set(const std::string& member, Variant value);
    Variant value(const std::string& member) const;
    bool has(const std::string& member) const;
    // A method, or a property whose get runs code; a put then stores as usual
    // unless `onPut` is given.
    void on(const std::string& member, Handler handler);
    void onPut(const std::string& member, Handler handler);
    // Further interface identifiers QueryInterface answers with this object.
    void answers(const IID& iid) { extraIids_.push_back(iid); }
    // A dispinterface that sinks may connect to.
    void addEventSource(const IID& events) { sources_.push_back(events); }
    // Calls every connected sink; arguments in call order. The number of sinks.
    int fire(const IID& events, DISPID id, std::vector<Variant> args);
    int sinkCount(const IID& events) const;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                        UINT*) override;
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    Transcript* transcript() const { return transcript_; }

    // The members of a collection object, for stand-ins that serve one.
    std::vector<ScopedComPtr<ScriptedObject>> items;
    // The collection this object is a member of (not held).
    ScriptedObject* parent = nullptr;

private:
    ScriptedObject(Transcript* transcript, const std::string& name) : transcript_(transcript), name_(name) {}
    virtual ~ScriptedObject() = default;
    class Point;
    friend class Point;

    int memberId(const std::string& member);
    std::string memberName(DISPID id) const;

    volatile LONG refs_ = 1;
    Transcript* transcript_;
    std::string name_;
    std::vector<std::string> names_;  // dispid n is names_[n - 1]
    std::map<std::string, Variant> values_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, Handler> putHandlers_;
    std::vector<IID> extraIids_;
    std::vector<IID> sources_;
    struct Sink {
        IID events;
        DWORD cookie;
        ScopedComPtr<IDispatch> sink;
    };
    std::vector<Sink> sinks_;
    DWORD nextCookie_ = 1;
};

// A COM error with a description, as a handler returns it.
HRESULT scriptedError(const char* description);

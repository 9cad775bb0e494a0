/*
 * Calls Automation objects by member name. Disp looks the name up, packs the arguments and calls
 * Invoke; the result comes back as a Variant, which converts to plain types or to another Disp. A
 * failed lookup, call or conversion is thrown as a ComError with the code and the member or step,
 * which traceComError can write to the debug output.
 */
#include "DispatchCall.h"

#include "DebugOutput.h"

#include <cstdio>
#include <vector>

Variant::Variant(const Variant& other) {
    // VariantCopy clears its destination first, so the destination must already be a valid
    // variant.
    VariantInit(&v_);
    VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
}

Variant::Variant(Variant&& other) noexcept {
    v_ = other.v_;
    // The source becomes VT_EMPTY, so only one of the two holds the string or the reference.
    VariantInit(&other.v_);
}

// The parameter is already a copy or a moved value, so a swap is enough, and the old value leaves
// with `other`. Assigning a variant to itself works too.
Variant& Variant::operator=(Variant other) noexcept {
    VARIANT t = v_;
    v_ = other.v_;
    other.v_ = t;
    return *this;
}

// The Automation convention for an optional argument that is left out; VT_EMPTY would count as a
// value.
Variant Variant::missing() {
    Variant v;
    V_VT(&v.v_) = VT_ERROR;
    V_ERROR(&v.v_) = DISP_E_PARAMNOTFOUND;
    return v;
}

Variant Variant::fromInt(int value) {
    Variant v;
    V_VT(&v.v_) = VT_INT;
    V_INT(&v.v_) = value;
    return v;
}

Variant Variant::fromLong(long value) {
    Variant v;
    V_VT(&v.v_) = VT_I4;
    V_I4(&v.v_) = value;
    return v;
}

Variant Variant::fromBool(bool value) {
    Variant v;
    V_VT(&v.v_) = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the C++ bool cannot be stored directly.
    V_BOOL(&v.v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::fromFloat(float value) {
    Variant v;
    V_VT(&v.v_) = VT_R4;
    V_R4(&v.v_) = value;
    return v;
}

Variant Variant::fromText(const char* text) { return fromWide(toWideString(text ? text : "").c_str()); }

Variant Variant::fromWide(const WCHAR* text) {
    Variant v;
    V_VT(&v.v_) = VT_BSTR;
    V_BSTR(&v.v_) = SysAllocString(text);
    return v;
}

Variant Variant::fromDispatch(IDispatch* object) {
    Variant v;
    V_VT(&v.v_) = VT_DISPATCH;
    V_DISPATCH(&v.v_) = object;
    // The variant holds a reference of its own; the caller keeps the one it had.
    if (object) object->AddRef();
    return v;
}

namespace {

// Converts into a new variant and leaves the input as it is. Text "12" becomes 12 for VT_I4, while
// "abc" throws a type mismatch.
Variant converted(const VARIANT& in, VARTYPE type) {
    Variant out;
    HRESULT hr = VariantChangeType(out.get(), const_cast<VARIANT*>(&in), 0, type);
    if (FAILED(hr)) throw ComError{hr, "VariantChangeType", ""};
    return out;
}

}  // namespace

long Variant::toLong() const {
    Variant c = converted(v_, VT_I4);
    return V_I4(&c.ref());
}

float Variant::toFloat() const {
    Variant c = converted(v_, VT_R4);
    return V_R4(&c.ref());
}

bool Variant::toBool() const {
    Variant c = converted(v_, VT_BOOL);
    return V_BOOL(&c.ref()) != VARIANT_FALSE;
}

WString Variant::toWide() const {
    if (V_VT(&v_) == VT_EMPTY) return WString();
    Variant b = converted(v_, VT_BSTR);
    BSTR s = V_BSTR(&b.ref());
    // The length comes from the BSTR, so embedded null characters are kept. A null BSTR means
    // empty text.
    return s ? WString(s, SysStringLen(s)) : WString();
}

// Only the text up to the first null character gets through, as a plain pointer is passed on.
std::string Variant::toText() const { return toNarrowString(toWide().c_str()); }

// Returns a new reference that the caller must release, or null for an empty variant or a null
// object. Both object types share one place in the union, so V_UNKNOWN reads either.
IDispatch* Variant::toDispatch() const {
    if (V_VT(&v_) == VT_EMPTY) return nullptr;
    if (V_VT(&v_) == VT_DISPATCH || V_VT(&v_) == VT_UNKNOWN) {
        if (!V_UNKNOWN(&v_)) return nullptr;
        IDispatch* d = nullptr;
        HRESULT hr = V_UNKNOWN(&v_)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        if (FAILED(hr)) throw ComError{hr, "QueryInterface(IDispatch)", ""};
        return d;
    }
    throw ComError{DISP_E_TYPEMISMATCH, "object expected", ""};
}

// A null object asked for "Count" gives "Count: 0x80004003 no object".
std::string ComError::text() const {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    std::string out = member + ": " + code;
    if (!description.empty()) out += " " + description;
    return out;
}

Disp Disp::fromVariant(const Variant& v) { return Disp(v.toDispatch()); }

// Unlike fromVariant, this does not throw when the object has no IDispatch; the result is an empty
// Disp.
Disp Disp::query(IUnknown* object) {
    if (!object) return Disp();
    IDispatch* d = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) return Disp();
    return Disp(d);
}

DISPID Disp::id(const char* name) const {
    if (!p_) throw ComError{E_POINTER, name, "no object"};
    WString wide = toWideString(name);
    // GetIDsOfNames takes writable strings, hence the pointer into a local copy.
    LPOLESTR names[] = {&wide[0]};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) throw ComError{hr, name, "unknown member"};
    return id;
}

Variant Disp::invoke(const char* name, WORD flags, std::initializer_list<Variant> args, const Variant* putValue) const {
    DISPID member = id(name);
    // Arguments go in reverse order; a put value comes first, as the one
    // named argument.
    std::vector<VARIANT> argv;
    if (putValue) argv.push_back(putValue->ref());
    // These are bitwise copies that own nothing; `args` keeps the strings and references alive
    // until Invoke returns. Arguments (a, b) arrive as {b, a}.
    for (auto it = args.end(); it != args.begin();) argv.push_back((--it)->ref());
    DISPPARAMS params = {};
    params.cArgs = static_cast<UINT>(argv.size());
    params.rgvarg = argv.empty() ? nullptr : argv.data();
    DISPID putId = DISPID_PROPERTYPUT;
    if (putValue) {
        // Automation requires the new value of a property put to be named DISPID_PROPERTYPUT.
        params.cNamedArgs = 1;
        params.rgdispidNamedArgs = &putId;
    }
    Variant result;
    EXCEPINFO info = {};
    UINT argError = 0;
    HRESULT hr = p_->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, putValue ? nullptr : result.get(),
                            &info, &argError);
    if (FAILED(hr)) {
        std::string description;
        // The caller of Invoke owns the three strings, so the description is copied before they
        // are freed.
        if (info.bstrDescription) description = toNarrowString(info.bstrDescription);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        // DISP_E_EXCEPTION only says that the member raised an error; scode, when set, says which.
        if (hr == DISP_E_EXCEPTION && info.scode) hr = info.scode;
        throw ComError{hr, name, description};
    }
    return result;
}

Variant Disp::get(const char* name, std::initializer_list<Variant> args) const {
    // Both flags are passed because many servers do not separate a property with arguments from a
    // method; call does the same.
    return invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, nullptr);
}

void Disp::put(const char* name, const Variant& value) const { invoke(name, DISPATCH_PROPERTYPUT, {}, &value); }

Variant Disp::call(const char* name, std::initializer_list<Variant> args) const {
    return invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, nullptr);
}

Disp Disp::object(const char* name, std::initializer_list<Variant> args) const {
    Disp d = fromVariant(get(name, args));
    // An empty or null result ends here as E_POINTER; a result that is no object has already
    // thrown in toDispatch.
    if (!d) throw ComError{E_POINTER, name, "no object"};
    return d;
}

Disp Disp::callObject(const char* name, std::initializer_list<Variant> args) const {
    Disp d = fromVariant(call(name, args));
    if (!d) throw ComError{E_POINTER, name, "no object"};
    return d;
}

void traceComError(const char* file, int step, int line, const ComError& e) {
    char text[1200];
    // `step` is printed after the word line, and `line` in the brackets. Text beyond the buffer is
    // cut off.
    std::snprintf(text, sizeof text,
                  "XXXXXXXXXXXXX - Com Error %s line %d (%d)\nCode = %08lx\nCode meaning = %s\n", file, step, line,
                  static_cast<unsigned long>(e.hr), e.text().c_str());
    debugOut(text);
}

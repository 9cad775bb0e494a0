// Late-bound calls on an automation object by member name, for hosts whose
// object models are reached only through IDispatch. A failed call raises
// ComError; callers catch it at their outer level.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <oleauto.h>

#include <initializer_list>
#include <string>

// One owned VARIANT.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(Variant other) noexcept;
    ~Variant() { VariantClear(&v_); }

    static Variant missing();
    static Variant fromInt(int value);   // VT_INT
    static Variant fromLong(long value); // VT_I4
    static Variant fromBool(bool value);
    static Variant fromFloat(float value);
    static Variant fromText(const char* text);
    static Variant fromWide(const WCHAR* text);
    // Takes a reference of its own.
    static Variant fromDispatch(IDispatch* object);

    VARIANT* get() { return &v_; }
    const VARIANT& ref() const { return v_; }
    VARTYPE type() const { return V_VT(&v_); }
    bool isEmpty() const { return V_VT(&v_) == VT_EMPTY; }

    // Conversions; ComError when the value does not convert.
    long toLong() const;
    float toFloat() const;
    bool toBool() const;
    std::string toText() const;  // narrow (ANSI)
    WString toWide() const;
    // A new reference; null for VT_EMPTY or a null object.
    IDispatch* toDispatch() const;

private:
    VARIANT v_;
};

struct ComError {
    HRESULT hr;
    std::string member;       // what was called
    std::string description;  // the object's exception text, when it gave one
    // "<member>: 0x........ <text>"
    std::string text() const;
};

// An automation object held by reference.
class Disp {
public:
    Disp() = default;
    explicit Disp(IDispatch* adopt) : p_(adopt) {}
    static Disp fromVariant(const Variant& v);
    // The object's IDispatch, queried from any interface (null stays null).
    static Disp query(IUnknown* object);

    IDispatch* get() const { return p_.get(); }
    explicit operator bool() const { return static_cast<bool>(p_); }

    Variant get(const char* name, std::initializer_list<Variant> args = {}) const;
    void put(const char* name, const Variant& value) const;
    Variant call(const char* name, std::initializer_list<Variant> args = {}) const;
    // A property or method whose result is an object; ComError when it is none.
    Disp object(const char* name, std::initializer_list<Variant> args = {}) const;
    Disp callObject(const char* name, std::initializer_list<Variant> args = {}) const;

    // The dispatch identifier of a member; ComError when unknown.
    DISPID id(const char* name) const;

private:
    Variant invoke(const char* name, WORD flags, std::initializer_list<Variant> args, const Variant* putValue) const;
    ScopedComPtr<IDispatch> p_;
};

// The debugger line of a COM error caught at a routine's outer level.
void traceComError(const char* file, int step, int line, const ComError& e);

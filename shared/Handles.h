// Scoped owners of kernel handles, critical sections, GDI objects, DCs,
// selections, enhanced metafiles, COM pointers and registry keys, so that no
// code closes, releases or leaves by hand on each return path.
#pragma once

#include <windows.h>

#include <utility>

// Owns one kernel handle. Both null and INVALID_HANDLE_VALUE mean "none", since
// CreateFile and the others disagree on which one they return on failure.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE h) : h_(h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }

    // Closes the handle held (if any) and takes `h`.
    void reset(HANDLE h = nullptr) {
        if (valid())
            CloseHandle(h_);
        h_ = h;
    }
    // Gives the handle up without closing it.
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

private:
    HANDLE h_ = nullptr;
};

// A critical section that lives as long as its owner.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { EnterCriticalSection(&cs_); }
    void leave() { LeaveCriticalSection(&cs_); }
    CRITICAL_SECTION* get() { return &cs_; }

private:
    CRITICAL_SECTION cs_;
};

// Holds a critical section for one scope.
class CsLock {
public:
    explicit CsLock(CriticalSection& cs) : cs_(cs.get()) { EnterCriticalSection(cs_); }
    explicit CsLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CsLock() { LeaveCriticalSection(cs_); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

// Owns one handle of type T that `Closer::close(T)` gives back; a null handle
// means "none". Move-only. `put()` serves the many calls that return the
// handle through an out parameter: it closes what is held and hands out the
// address of the (now empty) slot.
template <typename T, typename Closer>
class ScopedOwner {
public:
    ScopedOwner() = default;
    explicit ScopedOwner(T h) : h_(h) {}
    ~ScopedOwner() { reset(); }
    ScopedOwner(const ScopedOwner&) = delete;
    ScopedOwner& operator=(const ScopedOwner&) = delete;
    ScopedOwner(ScopedOwner&& other) noexcept : h_(other.release()) {}
    ScopedOwner& operator=(ScopedOwner&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

    // Closes the handle held (if any) and takes `h`.
    void reset(T h = nullptr) {
        T old = h_;
        h_ = h;
        if (old != nullptr && old != h)
            Closer::close(old);
    }
    // Gives the handle up without closing it.
    T release() {
        T h = h_;
        h_ = nullptr;
        return h;
    }
    // Closes what is held and gives the slot to an out parameter.
    T* put() {
        reset();
        return &h_;
    }

private:
    T h_ = nullptr;
};

struct GdiObjectCloser {
    static void close(HGDIOBJ h) { DeleteObject(h); }
};
struct CreatedDcCloser {
    static void close(HDC dc) { DeleteDC(dc); }
};
struct EnhMetaFileCloser {
    static void close(HENHMETAFILE mf) { DeleteEnhMetaFile(mf); }
};
struct RegKeyCloser {
    static void close(HKEY key) { RegCloseKey(key); }
};

// A GDI object (font, pen, brush, bitmap, region, palette) given back with
// DeleteObject: ScopedGdiObj<HFONT> and kin. It must not be selected into a DC
// when it goes: declare it before the ScopedSelect that selects it.
template <typename T>
using ScopedGdiObj = ScopedOwner<T, GdiObjectCloser>;

// A DC made by CreateCompatibleDC, CreateDC or CreateIC, given back with DeleteDC.
using ScopedCreatedDC = ScopedOwner<HDC, CreatedDcCloser>;

// An enhanced metafile (CloseEnhMetaFile, GetEnhMetaFile, SetEnhMetaFileBits).
using ScopedEnhMetaFile = ScopedOwner<HENHMETAFILE, EnhMetaFileCloser>;

// A registry key opened or created by RegOpenKeyEx, RegCreateKeyEx and kin.
// The predefined roots (HKEY_CURRENT_USER...) are never put in one.
using ScopedRegKey = ScopedOwner<HKEY, RegKeyCloser>;

// A window's (or, with no window, the screen's) DC from GetDC, given back with
// ReleaseDC to the same window. The two-argument form takes a DC already got
// (GetWindowDC, GetDCEx).
class ScopedWindowDC {
public:
    explicit ScopedWindowDC(HWND window = nullptr) : window_(window), dc_(GetDC(window)) {}
    ScopedWindowDC(HWND window, HDC dc) : window_(window), dc_(dc) {}
    ~ScopedWindowDC() {
        if (dc_)
            ReleaseDC(window_, dc_);
    }
    ScopedWindowDC(const ScopedWindowDC&) = delete;
    ScopedWindowDC& operator=(const ScopedWindowDC&) = delete;
    ScopedWindowDC(ScopedWindowDC&& other) noexcept
        : window_(other.window_), dc_(std::exchange(other.dc_, nullptr)) {}
    ScopedWindowDC& operator=(ScopedWindowDC&&) = delete;

    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// Selects an object into a DC for one scope and puts the one it replaced
// back; restore() does it early. A failed selection restores nothing.
class ScopedSelect {
public:
    ScopedSelect(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {
        if (previous_ == HGDI_ERROR)
            previous_ = nullptr;
    }
    ~ScopedSelect() { restore(); }
    ScopedSelect(const ScopedSelect&) = delete;
    ScopedSelect& operator=(const ScopedSelect&) = delete;
    ScopedSelect(ScopedSelect&& other) noexcept
        : dc_(other.dc_), previous_(std::exchange(other.previous_, nullptr)) {}
    ScopedSelect& operator=(ScopedSelect&&) = delete;

    // Whether the selection took place.
    explicit operator bool() const { return previous_ != nullptr; }
    // The object the selection replaced.
    HGDIOBJ previous() const { return previous_; }

    void restore() {
        if (previous_)
            SelectObject(dc_, std::exchange(previous_, nullptr));
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Holds one reference to a COM interface. Taking a raw pointer (constructor,
// reset) adopts a reference the caller already owns; copying adds one. put()
// and putVoid() release what is held and give the slot to an out parameter
// (QueryInterface, CoCreateInstance, the Get... methods).
template <typename T>
class ScopedComPtr {
public:
    ScopedComPtr() = default;
    explicit ScopedComPtr(T* p) : p_(p) {}
    ~ScopedComPtr() { reset(); }
    ScopedComPtr(const ScopedComPtr& other) : p_(other.p_) {
        if (p_)
            p_->AddRef();
    }
    ScopedComPtr& operator=(const ScopedComPtr& other) {
        if (other.p_)
            other.p_->AddRef();
        reset(other.p_);
        return *this;
    }
    ScopedComPtr(ScopedComPtr&& other) noexcept : p_(other.release()) {}
    ScopedComPtr& operator=(ScopedComPtr&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Releases the reference held (if any) and adopts `p`.
    void reset(T* p = nullptr) {
        T* old = p_;
        p_ = p;
        if (old)
            old->Release();
    }
    // Gives the reference up without releasing it.
    T* release() { return std::exchange(p_, nullptr); }
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

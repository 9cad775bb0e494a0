/*
 * Checks that the scoped owners give each resource back exactly once, whichever way ownership
 * travels. The tests keep the raw handle beside its owner and ask the system about it before and
 * after the owner goes. COM references are counted by a small fake object instead, and the
 * critical section is probed from a second thread.
 */
#include "Handles.h"

#include <unknwn.h>

#include <gtest/gtest.h>

namespace {

// The query fails on a closed handle. The answer is reliable only while no new handle has been
// given the same value.
bool isOpen(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

TEST(ScopedHandle, ClosesOnceWhateverWayItGoes) {
    HANDLE raw = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(raw != nullptr);
    {
        ScopedHandle a(raw);
        ScopedHandle b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        ScopedHandle c;
        c = std::move(b);
        // Ownership has gone from a through b to c, and neither move may close the event.
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    HANDLE kept = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        ScopedHandle d(kept);
        EXPECT_EQ(d.release(), kept);
    }
    EXPECT_TRUE(isOpen(kept));
    // The event survived d because release() gave it up, so e can adopt it.
    ScopedHandle e(kept);
    e.reset(INVALID_HANDLE_VALUE);  // closes `kept`, holds "none"
    EXPECT_FALSE(isOpen(kept));
    EXPECT_FALSE(e.valid());
}

// Returns 1 when the section was free and 0 when another thread holds it. It must run on a thread
// of its own, because a critical section lets its owner enter again.
DWORD WINAPI tryEnter(void* cs) {
    CriticalSection* section = static_cast<CriticalSection*>(cs);
    if (!TryEnterCriticalSection(section->get()))
        return 0;
    section->leave();
    return 1;
}

DWORD runOnThread(CriticalSection& cs) {
    HANDLE t = CreateThread(nullptr, 0, tryEnter, &cs, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    // Neither of tryEnter's answers, so a failed query cannot pass for one.
    DWORD code = 2;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code;
}

TEST(CsLock, HoldsTheSectionForItsScope) {
    CriticalSection cs;
    {
        CsLock lock(cs);
        EXPECT_EQ(runOnThread(cs), 0u);
    }
    EXPECT_EQ(runOnThread(cs), 1u);
}

// A GDI object is alive while GetObjectType knows it.
bool gdiAlive(HGDIOBJ h) { return GetObjectType(h) != 0; }

// Each kind of GDI object: deleted once when its owner goes, whether the owner
// was moved, reset or given a new one through put(); never deleted after release().
template <typename T>
void checkGdiOwner(T (*make)()) {
    T first = make();
    T second = make();
    ASSERT_TRUE(gdiAlive(first) && gdiAlive(second));
    {
        ScopedGdiObj<T> a(first);
        ScopedGdiObj<T> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), first);
        // reset() skips the close when old and new are the same handle; otherwise the owner would
        // be left with a deleted object.
        b.reset(first);  // the same object again: kept
        EXPECT_TRUE(gdiAlive(first));
        b.reset(second);
        EXPECT_FALSE(gdiAlive(first));
        EXPECT_TRUE(gdiAlive(second));
        T* slot = b.put();  // lets `second` go before the slot is filled
        EXPECT_FALSE(gdiAlive(second));
        *slot = make();
        // Remembers the object made into the slot, so the check after the scope covers the owner's
        // destructor.
        second = b.get();
    }
    EXPECT_FALSE(gdiAlive(second));

    T kept = make();
    {
        ScopedGdiObj<T> c(kept);
        EXPECT_EQ(c.release(), kept);
    }
    EXPECT_TRUE(gdiAlive(kept));
    // release() left the object to the test, which has to delete it.
    DeleteObject(kept);
}

TEST(ScopedGdiObj, DeletesEachKindOnce) {
    // The type is named each time because a lambda converts to the function pointer only when T
    // need not be deduced from it.
    checkGdiOwner<HFONT>([] {
        return CreateFontA(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    });
    checkGdiOwner<HPEN>([] { return CreatePen(PS_SOLID, 1, RGB(1, 2, 3)); });
    checkGdiOwner<HBRUSH>([] { return CreateSolidBrush(RGB(4, 5, 6)); });
    checkGdiOwner<HBITMAP>([] { return CreateBitmap(4, 4, 1, 1, nullptr); });
    checkGdiOwner<HRGN>([] { return CreateRectRgn(0, 0, 8, 8); });
}

TEST(ScopedSelect, PutsThePreviousObjectBack) {
    ScopedCreatedDC dc(CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc);
    HGDIOBJ original = GetCurrentObject(dc.get(), OBJ_BITMAP);
    ScopedGdiObj<HBITMAP> first(CreateBitmap(2, 2, 1, 1, nullptr));
    ScopedGdiObj<HBITMAP> second(CreateBitmap(3, 3, 1, 1, nullptr));
    {
        ScopedSelect outer(dc.get(), first.get());
        ASSERT_TRUE(outer);
        EXPECT_EQ(outer.previous(), original);
        {
            ScopedSelect inner(dc.get(), second.get());
            EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), second.get());
            // The move empties inner's previous object, so inner's destructor selects nothing and
            // moved puts first back.
            ScopedSelect moved(std::move(inner));  // restores once, at the end of `moved`
        }
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), first.get());
        outer.restore();
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), original);
        // Selected by hand as a marker: if outer's destructor restored a second time, original
        // would be found here instead.
        SelectObject(dc.get(), second.get());  // stays: the early restore was the one
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), second.get());
    // Takes second out of the DC before its owner deletes it at the end of the test.
    SelectObject(dc.get(), original);

    // A selection that fails (a deleted object) has nothing to put back.
    HBITMAP gone = CreateBitmap(2, 2, 1, 1, nullptr);
    DeleteObject(gone);
    // SelectObject returns null for the deleted bitmap, and the destructor then has nothing to
    // select.
    ScopedSelect failed(dc.get(), gone);
    EXPECT_FALSE(failed);
}

TEST(ScopedCreatedDC, DeletesTheDcAndLetsTheBitmapGo) {
    HDC raw = CreateCompatibleDC(nullptr);
    ASSERT_EQ(GetObjectType(raw), static_cast<DWORD>(OBJ_MEMDC));
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 1, nullptr);
    {
        // Destruction runs in reverse order of declaration, so the bitmap's owner has to come
        // first and the selection last.
        ScopedGdiObj<HBITMAP> owned(bitmap);
        ScopedCreatedDC dc(raw);
        ScopedSelect select(dc.get(), bitmap);
        ASSERT_TRUE(select);
    }  // the selection ends, then the DC, then the bitmap, which is free by then
    EXPECT_EQ(GetObjectType(raw), 0u);
    EXPECT_FALSE(gdiAlive(bitmap));
}

TEST(ScopedWindowDC, GivesTheScreenDcBack) {
    ScopedWindowDC screen;
    ASSERT_TRUE(screen);
    EXPECT_GT(GetDeviceCaps(screen.get(), HORZRES), 0);
    ScopedWindowDC moved(std::move(screen));
    // The move clears the source's DC, so only moved releases it.
    EXPECT_FALSE(screen);
    EXPECT_TRUE(moved);
    // A DC given back already cannot be released again.
    HDC raw = GetDC(nullptr);
    { ScopedWindowDC adopted(nullptr, raw); }
    // ReleaseDC returns 0 because adopted has already released this DC.
    EXPECT_EQ(ReleaseDC(nullptr, raw), 0);
}

HENHMETAFILE makeMetafile() {
    // Without a file name the metafile is kept in memory.
    HDC rec = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    Rectangle(rec, 0, 0, 10, 10);
    // Closing ends the recording DC and yields the metafile handle, which the caller then owns.
    return CloseEnhMetaFile(rec);
}

TEST(ScopedEnhMetaFile, DeletesTheMetafile) {
    HENHMETAFILE raw = makeMetafile();
    // With no buffer the call returns the header's size, or 0 for a dead handle, which makes it a
    // test of life.
    ASSERT_NE(GetEnhMetaFileHeader(raw, 0, nullptr), 0u);
    {
        ScopedEnhMetaFile a(raw);
        ScopedEnhMetaFile b;
        b = std::move(a);
        EXPECT_NE(GetEnhMetaFileHeader(raw, 0, nullptr), 0u);
    }
    EXPECT_EQ(GetEnhMetaFileHeader(raw, 0, nullptr), 0u);
}

TEST(ScopedRegKey, ClosesTheKeyOpenedThroughPut) {
    ScopedRegKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    HKEY raw = key.get();
    DWORD subkeys = 0;
    EXPECT_EQ(RegQueryInfoKeyA(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Opening again through put() closes the first key first.
    HKEY* slot = key.put();
    // raw still holds the old value, and the query fails because put() closed that key.
    EXPECT_NE(RegQueryInfoKeyA(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, slot), ERROR_SUCCESS);
    raw = key.get();
    key.reset();
    EXPECT_FALSE(key);
    EXPECT_NE(RegQueryInfoKeyA(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// Counts its references; says how many are left.
class CountedUnknown : public IUnknown {
public:
    // Starts with the references the test claims to hold already. The objects live on the stack,
    // so Release only counts and never deletes, and the count can be read after it reaches 0.
    explicit CountedUnknown(LONG refs) : refs_(refs) {}
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }
    LONG refs() const { return refs_; }

private:
    LONG refs_;
};

TEST(ScopedComPtr, HoldsExactlyTheReferencesItTook) {
    CountedUnknown one(1), two(1);
    {
        ScopedComPtr<IUnknown> a(&one);  // adopts the one reference
        EXPECT_EQ(one.refs(), 1);
        {
            ScopedComPtr<IUnknown> copy(a);
            EXPECT_EQ(one.refs(), 2);
            ScopedComPtr<IUnknown> assigned;
            assigned = copy;
            // The assignment adds a reference before it drops the old one, so the count goes 3, 4,
            // 3 and could not touch 0 even for a sole reference.
            assigned = assigned;  // self-assignment keeps the count
            EXPECT_EQ(one.refs(), 3);
        }
        // The two inner holders have gone and taken the count from 3 back to 1.
        EXPECT_EQ(one.refs(), 1);
        ScopedComPtr<IUnknown> moved(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(one.refs(), 1);
        // put() releases what is held before the callee fills the slot.
        *moved.put() = &two;
        EXPECT_EQ(one.refs(), 0);
        EXPECT_EQ(moved.get(), &two);
        EXPECT_EQ(moved.release(), &two);
        // release() hands the pointer back without touching the count.
        EXPECT_EQ(two.refs(), 1);
        // Adopts the same reference again, so the destructor brings the count to 0.
        moved.reset(&two);
    }
    EXPECT_EQ(two.refs(), 0);

    // putVoid() serves QueryInterface; a failed one leaves the holder empty.
    CountedUnknown three(1);
    ScopedComPtr<IUnknown> holder(&three);
    const IID anyInterface{};
    // The argument is evaluated first: putVoid() drops the only reference before QueryInterface
    // runs, which works here because three lives on the stack.
    EXPECT_EQ(three.QueryInterface(anyInterface, holder.putVoid()), E_NOINTERFACE);
    EXPECT_FALSE(holder);
    EXPECT_EQ(three.refs(), 0);
}

}  // namespace

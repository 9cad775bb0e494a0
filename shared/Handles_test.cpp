#include "Handles.h"

#include <gtest/gtest.h>

namespace {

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
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    HANDLE kept = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        ScopedHandle d(kept);
        EXPECT_EQ(d.release(), kept);
    }
    EXPECT_TRUE(isOpen(kept));
    ScopedHandle e(kept);
    e.reset(INVALID_HANDLE_VALUE);  // closes `kept`, holds "none"
    EXPECT_FALSE(isOpen(kept));
    EXPECT_FALSE(e.valid());
}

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

}  // namespace

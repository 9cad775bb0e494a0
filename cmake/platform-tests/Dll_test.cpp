/*
 * Loads the probe DLL at run time and calls its export through a __stdcall pointer, checking that
 * the plain name resolves and the decorated one does not.
 */
#include <windows.h>

#include <gtest/gtest.h>

TEST(Platform, StdcallExportLoadsUndecorated) {
    HMODULE dll = LoadLibraryA(QM_PROBE_DLL);
    ASSERT_NE(dll, nullptr) << "LoadLibrary failed: " << GetLastError();
    using AddFn = int(WINAPI*)(int, int);
    auto add = reinterpret_cast<AddFn>(reinterpret_cast<void*>(GetProcAddress(dll, "ProbeAdd")));
    ASSERT_NE(add, nullptr) << "no undecorated ProbeAdd export";
    EXPECT_EQ(add(40, 2), 42);
    EXPECT_EQ(GetProcAddress(dll, "ProbeAdd@8"), nullptr);
    FreeLibrary(dll);
}

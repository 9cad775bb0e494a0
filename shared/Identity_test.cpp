/*
 * Checks the SID text, the shared cache of the domain controller's name and the real Netapi call.
 * The cache tests replace the lookup with stubs that count their calls, and open the same mapping
 * a second time to act as another process: they set or inspect the state byte and name directly
 * while getDomainControllerName works on its own view. Where polling matters, a fake clock records
 * the sleeps. The hooks are process-wide, so each test that sets them must put them back.
 */
#include "Identity.h"

#include "Handles.h"
#include "NamedObjects.h"
#include "OsVersion.h"
#include "SidText.h"
#include "testing/FakeClock.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string text(const TCHAR* t) { return fromTString(t); }

// Tells a cached answer from a fresh lookup: the count stays put when the cache answers.
int g_calls = 0;
bool dcFound(WString& name, bool* present) {
    ++g_calls;
    *present = true;
    name = toWideString("\\\\DC1");
    return true;
}
// Netapi could be called but knows no domain controller, which is an answer worth caching.
bool dcNone(WString&, bool* present) {
    ++g_calls;
    *present = true;
    return false;
}
// The call could not be made at all, so nothing may be cached.
bool dcNoNetapi(WString&, bool* present) {
    ++g_calls;
    *present = false;
    return false;
}

class DcCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs and neighbouring tests from seeing each
        // other's cache state.
        std::string n = "qmtest-dc-" + std::to_string(GetCurrentProcessId()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
#ifdef UNICODE
        n += "-w";
#endif
        name = toTString(n.c_str());
        setDcCacheName(name.c_str());
        ASSERT_TRUE(peer.open(name.c_str(), kDcCacheSize));  // another process's view
        g_calls = 0;
    }
    // Closes both views of the mapping, then goes back to the default cache name and the real
    // lookup for whatever test runs next.
    void TearDown() override {
        peer.close();
        setDcCacheName(nullptr);
        setDcNameSource(nullptr);
    }
    unsigned char* cache() { return static_cast<unsigned char*>(peer.data()); }
    TString name;
    SharedMemory peer;
};

}  // namespace

TEST(Identity, SidToStringForms) {
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID sid = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 1000, 0, 0, 0, &sid));
    TCHAR buf[260];
    DWORD len = 260;
    ASSERT_TRUE(sidToString(sid, buf, &len));
    EXPECT_EQ(text(buf), "S-1-5-21-1-2-3-1000");
    // The length on success leaves out the terminator.
    EXPECT_EQ(len, 19u);

    len = 175;  // 56 + 24 * 5 is needed, whatever the text's own length
    // Reset so that the error checked below can only come from this call.
    SetLastError(0);
    EXPECT_FALSE(sidToString(sid, buf, &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(len, 176u);
    FreeSid(sid);

    // An authority that does not fit in 32 bits is written in hexadecimal, unlike the decimal 5
    // above.
    SID_IDENTIFIER_AUTHORITY big = {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}};
    ASSERT_TRUE(AllocateAndInitializeSid(&big, 1, 7, 0, 0, 0, 0, 0, 0, 0, &sid));
    len = 260;
    ASSERT_TRUE(sidToString(sid, buf, &len));
    EXPECT_EQ(text(buf), "S-1-0x123456789abc-7");
    FreeSid(sid);

    // The first byte of a SID is its revision, which must be 1; with 9 IsValidSid refuses it.
    unsigned char invalid[16] = {9, 1};
    len = 260;
    EXPECT_FALSE(sidToString(invalid, buf, &len));
    EXPECT_FALSE(sidToString(nullptr, buf, &len));
}

TEST(Identity, UserSidIsWhatTheSystemSays) {
    // With no domain controller to ask, the account is looked up from the local computer. The
    // separate cache name keeps this stubbed answer out of the default cache.
    setDcNameSource(dcNone);
    setDcCacheName(TEXT("qmtest-dc-usersid"));
    HANDLE raw;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
    ScopedHandle token(raw);
    char info[512];
    DWORD len = sizeof info;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, info, len, &len));
    LPTSTR expected = nullptr;
    ASSERT_TRUE(ConvertSidToStringSid(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &expected));

    TCHAR* sid = getUserSidString();
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(text(sid), text(expected));
    // The two texts come from different allocators: new[] in getUserSidString, LocalAlloc in
    // ConvertSidToStringSid.
    delete[] sid;
    LocalFree(expected);

    // Windows 9x has no SIDs.
    setOsVersionSource([](OsVersionInfo& v) {
        v.platformId = 1;
        v.major = 4;
        return true;
    });
    EXPECT_EQ(getUserSidString(), nullptr);
    setOsVersionSource(nullptr);
    setDcCacheName(nullptr);
    setDcNameSource(nullptr);
}

TEST_F(DcCacheTest, FoundNameIsCachedForEveryone) {
    setDcNameSource(dcFound);
    WString dc;
    EXPECT_TRUE(getDomainControllerName(dc));
    EXPECT_EQ(toNarrowString(dc.c_str()), "\\\\DC1");
    EXPECT_EQ(cache()[0], 'r');
    EXPECT_EQ(cache()[1], 0);
    WString stored(reinterpret_cast<const WCHAR*>(cache() + kDcNameOffset));
    EXPECT_EQ(stored, dc);
    EXPECT_TRUE(getDomainControllerName(dc));
    // The second call found 'r' and did not reach the stub.
    EXPECT_EQ(g_calls, 1);
}

TEST_F(DcCacheTest, NoDomainIsRememberedButNotSuccess) {
    setDcNameSource(dcNone);
    WString dc;
    EXPECT_FALSE(getDomainControllerName(dc));
    EXPECT_TRUE(dc.empty());
    // State 'r' with an empty name stands for "no domain controller", so the call still returns
    // false.
    EXPECT_EQ(cache()[0], 'r');
    EXPECT_FALSE(getDomainControllerName(dc));
    EXPECT_EQ(g_calls, 1);  // later calls answer at once
}

TEST_F(DcCacheTest, MissingNetapiLeavesTheCacheEmpty) {
    setDcNameSource(dcNoNetapi);
    WString dc;
    EXPECT_FALSE(getDomainControllerName(dc));
    // Back at 0 rather than left at 'w', which would make the next caller poll instead of looking
    // up again.
    EXPECT_EQ(cache()[0], 0);
    EXPECT_FALSE(getDomainControllerName(dc));
    EXPECT_EQ(g_calls, 2);
}

TEST_F(DcCacheTest, HalfWrittenCacheIsAbandonedAfterTheLimit) {
    setDcNameSource(dcFound);
    cache()[0] = 'w';
    FakeClock clock;
    WString dc;
    EXPECT_FALSE(getDomainControllerName(dc));
    // Looked at every 876 ms until 60000 ms had passed.
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>(69, 876));
    // A reader that gives up neither runs the lookup nor touches the state, which still belongs to
    // the filler.
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(cache()[0], 'w');
}

TEST_F(DcCacheTest, ReaderWaitsForTheFiller) {
    setDcNameSource(dcFound);
    cache()[0] = 'w';
    FakeClock clock;
    // The other process finishes while the reader sleeps its third time.
    clock.beforeWait = [this](FakeClock& c) {
        // The hook runs before the current sleep is recorded, so two recorded sleeps mean the
        // third is about to start.
        if (c.sleeps.size() != 2) return;
        WString n = toWideString("\\\\LATE");
        // Same order as the real filler: the name with its terminator first, then 'r'.
        std::memcpy(cache() + kDcNameOffset, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
        cache()[0] = 'r';
    };
    WString dc;
    EXPECT_TRUE(getDomainControllerName(dc));
    EXPECT_EQ(toNarrowString(dc.c_str()), "\\\\LATE");
    EXPECT_EQ(clock.sleeps.size(), 3u);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(DcCacheTest, OverlongNameInTheCacheIsCut) {
    cache()[0] = 'r';
    // Fills all 520 bytes of the name area, 260 wide characters. The reader overwrites the last
    // one with its terminator, which leaves 259.
    for (DWORD i = kDcNameOffset; i < kDcCacheSize; ++i) cache()[i] = 'A';  // no terminator anywhere
    WString dc;
    EXPECT_TRUE(getDomainControllerName(dc));
    EXPECT_EQ(dc.size(), static_cast<size_t>(kDcNameMax));
}

TEST_F(DcCacheTest, CacheThreadFillsItOnce) {
    setDcNameSource(dcFound);
    {
        DomainControllerNameCacheThread thread;
        ASSERT_TRUE(thread.start());
        // Bounded, so a hanging lookup shows up as a failure here, though the destructor would
        // still wait for the thread. Leaving the block guarantees it has ended before the cache is
        // checked.
        EXPECT_TRUE(thread.wait(10000));
    }
    EXPECT_EQ(cache()[0], 'r');
    EXPECT_EQ(g_calls, 1);
}

TEST(Identity, NetapiUnderThisSystem) {
    // Wine has Netapi32 but no domain: the call is made and finds nothing.
    WString dc;
    bool present = false;
    bool found = getDcNameFromNetapi(dc, &present);
    EXPECT_TRUE(present);
    // Whether a domain exists depends on the machine, so either outcome passes; a failed lookup
    // must leave the name untouched.
    if (!found) EXPECT_TRUE(dc.empty());
}

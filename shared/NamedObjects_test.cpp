/*
 * Tests the named objects on real kernel objects, with child processes playing the other side. A
 * child runs one of the role functions registered here, takes the object names as words of its
 * argument text, and reports by exit code: 0 for success, another number for the step that failed.
 * The parent creates the events and mappings before it starts a child, because the child's event
 * calls only open by name. Events and exit codes, not delays, put the steps of the two processes
 * in order.
 */
#include "NamedObjects.h"

#include "OsVersion.h"
#include "testing/VersionSeams.h"
#include "testing/ChildProcess.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TString T(const std::string& s) { return toTString(s.c_str()); }

// Children: each takes names from its arguments.

// hold-mutex MUTEX READY GO MODE: owns the mutex, signals READY, waits for GO,
// then releases (MODE "release") or exits still owning it ("abandon").
int holdMutex(const std::string& args) {
    NamedMutex m(T(childArgWord(args, 0)).c_str());
    NamedEvent ready(T(childArgWord(args, 1)).c_str(), false, false);
    NamedEvent go(T(childArgWord(args, 2)).c_str(), false, false);
    // Owned from its creation, so the parent cannot get the mutex between READY and GO.
    if (!m.create(true)) return 3;
    if (!ready.set()) return 4;
    if (go.wait(30000) != WAIT_OBJECT_0) return 5;
    // In the other mode the thread ends while it still owns the mutex. Closing the handle does not
    // release it, so Windows marks it abandoned.
    if (childArgWord(args, 3) == "release") m.release();
    return 0;
}

// wait-event EVENT: exits 0 when the (manual-reset) event wakes it within 30 s.
int waitEvent(const std::string& args) {
    NamedEvent ev(T(childArgWord(args, 0)).c_str(), true, false);
    return ev.wait(30000) == WAIT_OBJECT_0 ? 0 : 6;
}

const int kCounterRounds = 300;

// count MUTEX MAPPING: adds 1 to the counter in the mapping kCounterRounds
// times, each time as a slow read-modify-write under the global mutex.
int countUnderLock(const std::string& args) {
    GlobalMutex mutex(T(childArgWord(args, 0)).c_str());
    SharedMemory shm;
    if (!shm.open(T(childArgWord(args, 1)).c_str(), 64)) return 7;
    // volatile makes the compiler do a real read and a real write in each round.
    volatile LONG* counter = static_cast<volatile LONG*>(shm.data());
    for (int i = 0; i < kCounterRounds; ++i) {
        GlobalMutexLock lock(mutex);
        if (!lock.locked()) return 8;
        LONG v = *counter;
        // Gives the other process a chance to run between the read and the write. Without the lock
        // both could read 5 and both write 6, and one addition would be lost.
        Sleep(0);
        *counter = v + 1;
    }
    return 0;
}

// shm-write MAPPING TEXT: writes the text at the start of the mapping.
int shmWrite(const std::string& args) {
    SharedMemory shm;
    if (!shm.open(T(childArgWord(args, 0)).c_str(), 522)) return 9;
    std::string text = childArgWord(args, 1);
    // The extra byte is the terminating zero, which lets the parent compare the mapping as a C
    // string.
    CopyMemory(shm.data(), text.c_str(), text.size() + 1);
    return shm.created() ? 10 : 0;  // the parent made it
}

// The comma expression registers the roles while globals are initialised, before main runs; its
// last operand gives the flag its value.
const bool g_roles = (registerChildRole("hold-mutex", holdMutex), registerChildRole("wait-event", waitEvent),
                      registerChildRole("count", countUnderLock), registerChildRole("shm-write", shmWrite),
                      true);

// A name unique to this process, so that parallel test runs do not meet.
std::string uniqueName(const char* base) {
    return std::string("qm_test_") + base + "_" + std::to_string(GetCurrentProcessId());
}

}  // namespace

TEST(NamedObjects, GlobalPrefixFollowsTheVersion) {
    struct Case {
        OsVersionSource source;
        const char* expected;
    } cases[] = {{nullptr, "Global\\umdriver"}, {nt4Version, "umdriver"}};
    // Each row builds the same four objects. Three follow the prefix rule and change with the
    // version, while `plain` does not ask for the prefix and keeps the bare name in both rows.
    for (const Case& c : cases) {
        VersionOverride v(c.source);
        GlobalMutex m;
        m.create(TEXT("umdriver"));
        EXPECT_EQ(fromTString(m.name()), c.expected);
        NamedEvent global(TEXT("umdriver"), false, true);
        EXPECT_EQ(fromTString(global.name()), c.expected);
        NamedEvent plain(TEXT("umdriver"), false, false);
        EXPECT_EQ(fromTString(plain.name()), "umdriver");
        NamedEvent init;
        init.initGlobal(TEXT("umdriver"));
        EXPECT_EQ(fromTString(init.name()), c.expected);
    }
}

TEST(NamedObjects, MutexIsExclusiveAcrossProcessesAndAbandonedOneIsAcquired) {
    for (const char* mode : {"release", "abandon"}) {
        std::string m = uniqueName("mutex"), r = uniqueName("ready"), g = uniqueName("go");
        NamedEvent ready(T(r).c_str(), false, false), go(T(g).c_str(), false, false);
        // Both events must exist before the child starts, since its set and wait do not create
        // them.
        ASSERT_TRUE(ready.create());
        ASSERT_TRUE(go.create());
        ScopedHandle child = startChild(nullptr, T("--child=hold-mutex " + m + " " + r + " " + g + " " + mode));
        ASSERT_TRUE(child.valid());
        // READY comes after the child has taken the mutex, so the checks below cannot run too
        // early.
        ASSERT_EQ(ready.wait(30000), static_cast<DWORD>(WAIT_OBJECT_0));

        NamedMutex mine(T(m).c_str());
        EXPECT_TRUE(NamedMutex::exists(T(m).c_str()));
        // The failed wait still leaves `mine` with an open handle. That keeps the mutex alive once
        // the child exits; in the abandon round the later wait might otherwise find no object.
        EXPECT_FALSE(mine.wait(50)) << "the child owns it";  // opens by name
        go.set();
        EXPECT_TRUE(mine.wait(30000)) << mode;
        EXPECT_TRUE(mine.release());
        // The next round uses the same names, so this child must be gone first; a mutex left over
        // from it would not be owned on creation.
        EXPECT_EQ(finishChild(std::move(child), 30000), 0u);
    }
}

TEST(NamedObjects, MutexWithoutObjectFails) {
    NamedMutex none(T(uniqueName("nobody")).c_str());
    // Fails because there is nothing to open, not because the time ran out.
    EXPECT_FALSE(none.wait(0));
    EXPECT_FALSE(none.release());
    EXPECT_FALSE(NamedMutex::exists(T(uniqueName("nobody")).c_str()));
    NamedMutex unnamed;
    EXPECT_FALSE(unnamed.create(false));
    EXPECT_TRUE(none.create(false));
    EXPECT_TRUE(none.create(false)) << "a held handle counts";
    EXPECT_TRUE(NamedMutex::exists(none.name()));
    none.close();
    EXPECT_FALSE(NamedMutex::exists(T(uniqueName("nobody")).c_str())) << "the name goes with the last handle";
}

TEST(NamedObjects, ManualResetEventWakesWaitersAndIsLeftReset) {
    std::string name = uniqueName("manual");
    NamedEvent ev(T(name).c_str(), true, false);
    ASSERT_TRUE(ev.create());
    ScopedHandle child = startChild(nullptr, T("--child=wait-event " + name));
    ASSERT_TRUE(child.valid());
    // Set until the child has been woken: a set before it waits wakes no one.
    DWORD code = 0xDEAD;
    // 0xDEAD stands for a child that has not ended. 300 rounds of up to 100 ms give about 30 s,
    // the same limit as the child's own wait.
    for (int i = 0; i < 300 && code == 0xDEAD; ++i) {
        ASSERT_TRUE(ev.set());
        // A wait of 0 ms only samples the state, and on a manual-reset event it changes nothing.
        EXPECT_EQ(WaitForSingleObject(ev.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "left reset";
        if (WaitForSingleObject(child.get(), 100) == WAIT_OBJECT_0) GetExitCodeProcess(child.get(), &code);
    }
    EXPECT_EQ(code, 0u);
}

TEST(NamedObjects, EventWaitResults) {
    NamedEvent missing(T(uniqueName("missing")).c_str(), false, false);
    EXPECT_EQ(missing.wait(0), NamedEvent::kCannotOpen);
    EXPECT_FALSE(missing.set());

    std::string name = uniqueName("auto");
    NamedEvent creator(T(name).c_str(), false, false);
    ASSERT_TRUE(creator.create());
    NamedEvent other(T(name).c_str(), false, false);  // opens by name
    EXPECT_EQ(other.wait(0), static_cast<DWORD>(WAIT_TIMEOUT)) << "created not signalled";
    EXPECT_TRUE(other.set());
    // set does not reset an auto-reset event, so the signal stays until a wait takes it. This wait
    // does, and the next one finds the event unsignalled.
    EXPECT_EQ(creator.wait(0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(creator.wait(0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset";
}

TEST(NamedObjects, GlobalMutexLockSerialisesProcesses) {
    std::string m = uniqueName("count_lock"), s = uniqueName("count_shm");
    SharedMemory shm;
    // Made before the children start, so that both open this one mapping and count on from its
    // zero.
    ASSERT_TRUE(shm.open(T(s).c_str(), 64));
    EXPECT_TRUE(shm.created());
    EXPECT_EQ(*static_cast<LONG*>(shm.data()), 0) << "a new mapping is zero-filled";
    ScopedHandle a = startChild(nullptr, T("--child=count " + m + " " + s));
    ScopedHandle b = startChild(nullptr, T("--child=count " + m + " " + s));
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(finishChild(std::move(a), 60000), 0u);
    EXPECT_EQ(finishChild(std::move(b), 60000), 0u);
    // Two children with 300 rounds each give 600; a smaller number means that an addition was
    // lost.
    EXPECT_EQ(*static_cast<volatile LONG*>(shm.data()), 2 * kCounterRounds);

    GlobalMutex mutex(T(m).c_str());
    {
        GlobalMutexLock lock(mutex);
        EXPECT_TRUE(lock.locked());
        // Clears the flag as well, so the destructor at the end of the scope does not release a
        // second time.
        lock.unlock();
        EXPECT_FALSE(lock.locked());
    }
    GlobalMutex unnamed;
    EXPECT_FALSE(unnamed.create(nullptr));
    // The name is empty, so lock fails at the open instead of waiting for ever.
    GlobalMutexLock none(unnamed);
    EXPECT_FALSE(none.locked());
}

TEST(NamedObjects, SharedMemoryIsSharedUnderItsGlobalName) {
    std::string s = uniqueName("shm");
    SharedMemory shm;
    ASSERT_TRUE(shm.open(T(s).c_str(), 522));
    EXPECT_TRUE(shm.isOpen());
    // Exit code 0 also proves that the child opened the parent's mapping; had it created its own,
    // it would return 10.
    EXPECT_EQ(finishChild(startChild(nullptr, T("--child=shm-write " + s + " written-by-child")), 30000), 0u);
    EXPECT_STREQ(static_cast<const char*>(shm.data()), "written-by-child");

    TString global;
    makeGlobalName(global, T(s).c_str());
    // Asks Windows directly, so the check does not depend on SharedMemory applying the same prefix
    // on both sides.
    EXPECT_TRUE(ScopedHandle(OpenFileMapping(FILE_MAP_READ, FALSE, global.c_str())).valid())
        << "the mapping carries the prefixed name";
    shm.close();
    EXPECT_FALSE(shm.isOpen());
    EXPECT_EQ(shm.data(), nullptr);

    SharedMemory bad;
    // An empty name and a size of 0 are both refused before any system call.
    EXPECT_FALSE(bad.open(TEXT(""), 10));
    EXPECT_FALSE(bad.open(T(uniqueName("zero")).c_str(), 0));
}

TEST(NamedObjects, ObjectsCarryTheSafeDescriptor) {
    NamedMutex m(T(uniqueName("dacl")).c_str());
    ASSERT_TRUE(m.create(false));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(m.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a null DACL would let anyone in";
    // One entry each for the user, SYSTEM and Administrators.
    EXPECT_EQ(dacl->AceCount, 3);
    // `dacl` points into this block, so it is freed only after the last look at the list.
    LocalFree(sd);
}

/*
 * Checks, with plain function pointers and then an object pointer, that set() hands back the
 * replacement it displaces and that null restores the system's value.
 */
#include "ProcessHook.h"

#include <gtest/gtest.h>

namespace {

int systemAnswer() { return 1; }
int testAnswer() { return 2; }
int otherAnswer() { return 3; }

ProcessHook<int (*)()> g_answer(systemAnswer);

TEST(ProcessHook, ReplacementsNestAndNullBringsTheSystemsBack) {
    EXPECT_EQ(g_answer.get()(), 1);
    int (*outer)() = g_answer.set(testAnswer);
    EXPECT_EQ(outer, systemAnswer);
    int (*inner)() = g_answer.set(otherAnswer);
    EXPECT_EQ(inner, testAnswer);
    EXPECT_EQ(g_answer.get()(), 3);
    // Giving back what set() returned, and not null, keeps the outer replacement: testAnswer is in
    // use again, not systemAnswer.
    g_answer.set(inner);  // the inner test ends
    EXPECT_EQ(g_answer.get()(), 2);
    EXPECT_EQ(g_answer.set(nullptr), testAnswer);
    EXPECT_EQ(g_answer.get(), systemAnswer);
}

struct Thing {};

TEST(ProcessHook, AnObjectHookWithoutASystemObjectGivesNullBack) {
    ProcessHook<Thing*> hook(nullptr);
    Thing mine;
    EXPECT_EQ(hook.set(&mine), nullptr);
    EXPECT_EQ(hook.get(), &mine);
    EXPECT_EQ(hook.set(nullptr), &mine);
    EXPECT_EQ(hook.get(), nullptr);
}

}  // namespace

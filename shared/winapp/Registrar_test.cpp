/*
 * Runs registrar scripts against the real registry, below a scratch key in HKEY_CURRENT_USER, and
 * reads the outcome back with the raw helpers. The fixture clears the scratch key before each test
 * and deletes its parent afterwards. run() wraps a script body in the keys leading down to the
 * scratch key, so bodies name their keys relative to it.
 */
#include "Registrar.h"

#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

namespace {

// Scripts run against a scratch tree of the user's registry.
class RegistrarTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = scratchKeyPath("registrar");
        deleteKeyTree(HKEY_CURRENT_USER, scratch_.c_str());
        // The script names the scratch key by its last part.
        TString leaf = scratch_.substr(scratch_.rfind('\\') + 1);
        vars_["LEAF"] = fromTString(leaf.c_str());
        parent_ = scratch_.substr(0, scratch_.rfind('\\'));
        // For a path ending in \P\L, LEAF is L and PARENT is P. run() nests four keys, so scratch_
        // must have the same four parts, or the script would write elsewhere than path() looks.
        vars_["PARENT"] = fromTString(parent_.substr(parent_.rfind('\\') + 1).c_str());
    }
    void TearDown() override {
        // One level above scratch_, as the parent is a NoRemove key that unregistering leaves
        // behind.
        TString top = parent_;
        deleteKeyTree(HKEY_CURRENT_USER, top.c_str());
    }

    // The keys around body are all NoRemove, so an unregistering run leaves the scratch key and
    // those above it in place.
    bool run(const char* body, bool registering, TString* error = nullptr) {
        std::string script = std::string("HKCU { NoRemove Software { NoRemove Quiremill { NoRemove '%PARENT%' { ") +
                             "NoRemove '%LEAF%' { " + body + " } } } } }";
        TString ignored;
        return runRegistrarScript(script, vars_, registering, error ? error : &ignored);
    }
    TString path(const TCHAR* sub) const { return scratch_ + TEXT("\\") + sub; }
    bool exists(const TCHAR* sub) const { return rawKeyExists(HKEY_CURRENT_USER, path(sub).c_str()); }

    TString scratch_, parent_;
    RegistrarReplacements vars_;
};

// Mixes plain, NoRemove and ForceRemove keys. The two literals join without a blank, which works
// because } is a token by itself. Programmable is a key with neither value nor block, ended by the
// val after it.
const char kServer[] =
    "Obj.Class = s 'The Class' { CLSID = s '{1}' CurVer = s 'Obj.Class.1' }"
    "NoRemove Shared { ForceRemove Owned = s 'x' { Programmable val Count = d 5 } Plain { val Name = s 'n' } }";

TEST_F(RegistrarTest, RegisterWritesEveryKeyAndValue) {
    ASSERT_TRUE(run(kServer, true));
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path(TEXT("Obj.Class")).c_str(), nullptr), "The Class");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path(TEXT("Obj.Class\\CurVer")).c_str(), nullptr), "Obj.Class.1");
    EXPECT_TRUE(exists(TEXT("Shared\\Owned\\Programmable")));
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, path(TEXT("Shared\\Owned")).c_str(), TEXT("Count")), 5);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path(TEXT("Shared\\Plain")).c_str(), TEXT("Name")), "n");
}

TEST_F(RegistrarTest, UnregisterRemovesOnlyWhatTheScriptOwns) {
    ASSERT_TRUE(run(kServer, true));
    // Other programs' entries: a value in a plain key, a key beside ours, a
    // key below a ForceRemove key.
    rawSetString(HKEY_CURRENT_USER, path(TEXT("Shared\\Plain")).c_str(), TEXT("Foreign"), TEXT("keep"));
    rawSetString(HKEY_CURRENT_USER, path(TEXT("Shared\\Other")).c_str(), nullptr, TEXT("keep"));
    rawSetString(HKEY_CURRENT_USER, path(TEXT("Shared\\Owned\\Inside")).c_str(), nullptr, TEXT("gone"));
    ASSERT_TRUE(run(kServer, false));
    // A plain key, gone because its listed children were all it held.
    EXPECT_FALSE(exists(TEXT("Obj.Class")));
    EXPECT_FALSE(exists(TEXT("Shared\\Owned")));
    EXPECT_TRUE(exists(TEXT("Shared\\Other")));
    // Foreign keeps this plain key alive, though the script's own value Name is taken out of it.
    EXPECT_TRUE(exists(TEXT("Shared\\Plain")));
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path(TEXT("Shared\\Plain")).c_str(), TEXT("Foreign")), "keep");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path(TEXT("Shared\\Plain")).c_str(), TEXT("Name")), "<missing>");
    // Unregistering what is gone already is no error.
    EXPECT_TRUE(run(kServer, false));
}

TEST_F(RegistrarTest, ForceRemoveReplacesAndDeleteRemoves) {
    // Planted before registering, so that ForceRemove and Delete have something to clear.
    rawSetString(HKEY_CURRENT_USER, path(TEXT("Shared\\Owned")).c_str(), TEXT("Stale"), TEXT("old"));
    rawSetString(HKEY_CURRENT_USER, path(TEXT("Legacy\\Deep")).c_str(), nullptr, TEXT("old"));
    ASSERT_TRUE(run((std::string(kServer) + " Delete Legacy").c_str(), true));
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path(TEXT("Shared\\Owned")).c_str(), TEXT("Stale")), "<missing>");
    EXPECT_FALSE(exists(TEXT("Legacy")));
}

TEST_F(RegistrarTest, ScriptErrorChangesNothing) {
    TString error;
    // First is well formed and precedes the faulty Second, so its absence shows that nothing was
    // written before the error was found.
    EXPECT_FALSE(run("First = s 'a' Second = q 'b'", true, &error));
    EXPECT_NE(fromTString(error.c_str()).find("unknown value type 'q'"), std::string::npos);
    EXPECT_FALSE(exists(TEXT("First")));
}

}  // namespace

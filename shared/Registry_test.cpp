/*
 * Runs the registry code against a real registry, below a scratch path in HKEY_CURRENT_USER and,
 * for a few cases, below HKEY_LOCAL_MACHINE. Replaceable sources for the system version and the
 * per-user calls steer getHKCU into its branches, and the raw helpers read and write beside the
 * classes under test, so a result is not confirmed by the code that produced it. The fixture
 * clears the scratch path around each test and puts those two sources back.
 */
#include "Registry.h"

#include "Handles.h"
#include "Identity.h"
#include "OsVersion.h"
#include "testing/VersionSeams.h"
#include "testing/DebugCapture.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = scratchKeyPath();
        // Keys left by a run that broke off would make the createdNew checks fail, so the path is
        // cleared before the test as well as after it.
        deleteKeyTree(HKEY_CURRENT_USER, path.c_str());
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, path.c_str());
        // The sources outlive a single test; left in place, a replaced one would decide the branch
        // that later tests take.
        setCurrentUserApiSource(nullptr);
        setOsVersionSource(nullptr);
    }
    TString path;
};

// Replaces the domain controller lookup with a fixed answer that leaves the name untouched, so the
// NT 4.0 test does not depend on the network it runs in.
bool noDomain(WString&, bool* present) {
    *present = true;
    return false;
}

// Comparing as std::string compares the characters rather than the pointers, in wide and narrow
// builds alike.
std::string text(const TCHAR* t) { return fromTString(t); }

}  // namespace

TEST_F(RegistryTest, UserRootBranches) {
    // Wine has RegOpenCurrentUser: a key of its own that is the user's hive.
    HKEY root = getHKCU(KEY_READ | KEY_WRITE);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(isPredefinedKey(root));
    {
        // The inner scope closes the subkey before the root it was opened from is released.
        RegistryAccesser acc(root, path.c_str(), KEY_READ | KEY_WRITE);
        ASSERT_TRUE(acc.isOpen());
        EXPECT_TRUE(acc.createdNew());
        EXPECT_TRUE(acc.setString(TEXT("viaRoot"), TEXT("yes")));
    }
    closeRootKey(root);
    // Written through the root from getHKCU and read through HKEY_CURRENT_USER: finding the value
    // shows that both lead to the same hive.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path.c_str(), TEXT("viaRoot")), "yes");

    setOsVersionSource(win98Version);
    EXPECT_EQ(getHKCU(KEY_READ), HKEY_CURRENT_USER);
    // The version must be back to normal before the next step, since getHKCU returns early on
    // Windows 9x and would not ask the replaced source at all.
    setOsVersionSource(nullptr);

    setCurrentUserApiSource(noAdvapiCurrentUserApi);
    EXPECT_EQ(getHKCU(KEY_READ), HKEY_CURRENT_USER);
}

TEST_F(RegistryTest, FailingOpenCurrentUserGivesNoKeyAndNoFallback) {
    // Stored directly, so the value does exist in HKEY_CURRENT_USER. Had getHKCU fallen back to
    // that root, the reads below would find "stored" instead of their defaults.
    rawSetString(HKEY_CURRENT_USER, path.c_str(), TEXT("name"), TEXT("stored"));
    setCurrentUserApiSource(failingCurrentUserApi);
    EXPECT_EQ(getHKCU(KEY_READ), nullptr);

    RegistryAccesser acc;
    EXPECT_FALSE(acc.openUserKey(KEY_READ | KEY_WRITE, path.c_str()));
    EXPECT_FALSE(acc.isOpen());
    TCHAR buf[32];
    EXPECT_FALSE(acc.getString(TEXT("name"), buf, 32, TEXT("default")));
    EXPECT_EQ(text(buf), "default");
    // Starts different from the default, which shows that getDword fills in the default even when
    // it returns false.
    DWORD d = 1;
    EXPECT_FALSE(acc.getDword(TEXT("n"), &d, 7));
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(acc.getDwordValue(TEXT("n"), 9), 9u);
    EXPECT_FALSE(acc.setString(TEXT("written"), TEXT("x")));
    EXPECT_FALSE(acc.setDword(TEXT("written"), 1));
    EXPECT_FALSE(acc.setFromText(TEXT("written"), TEXT("1")));
    EXPECT_FALSE(acc.deleteValue(TEXT("name")));
    EXPECT_FALSE(acc.valueExists(TEXT("name")));
    // The refused writes must not have reached HKEY_CURRENT_USER by another way, and the refused
    // deletion must have left the old value there.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path.c_str(), TEXT("written")), "<missing>");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path.c_str(), TEXT("name")), "stored");
}

TEST_F(RegistryTest, NT4UsesTheHiveOfTheSidUnlessTheMachineSaysNo) {
    MachineValuesLock lock;
    setDcCacheName(TEXT("qmtest-dc-registry"));
    DcNameSource oldDc = setDcNameSource(noDomain);
    setOsVersionSource(nt4Version);
    // All of these replacements are needed to reach the SID branch: the version must not be 9x,
    // and Advapi32 must be present but without RegOpenCurrentUser.
    setCurrentUserApiSource(nt4CurrentUserApi);
    TString machine = TString(productKey());
    // Remembered so that the cleanup removes the product key only if this test brought it into
    // being.
    bool hadKey = rawKeyExists(HKEY_LOCAL_MACHINE, machine.c_str());

    // Without the machine value: HKEY_USERS\<SID>, which is this user's hive.
    HKEY root = getHKCU(KEY_READ | KEY_WRITE);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(isPredefinedKey(root));
    {
        RegistryAccesser acc(root, path.c_str(), KEY_READ | KEY_WRITE);
        EXPECT_TRUE(acc.setDword(TEXT("viaSid"), 5));
    }
    closeRootKey(root);
    // The value went in below HKEY_USERS and comes out below HKEY_CURRENT_USER, so the SID named
    // the right hive.
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, path.c_str(), TEXT("viaSid")), 5);

    // With it (any type, presence is what counts): HKEY_CURRENT_USER.
    ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, machine.c_str(), TEXT("DisableDomainControllerLookup"), TEXT("")));
    EXPECT_EQ(getHKCU(KEY_READ), HKEY_CURRENT_USER);
    ASSERT_TRUE(rawDelete(HKEY_LOCAL_MACHINE, machine.c_str(), TEXT("DisableDomainControllerLookup")));
    if (!hadKey) RegDeleteKey(HKEY_LOCAL_MACHINE, machine.c_str());

    // TearDown does not reset the domain controller settings, so the test puts them back itself.
    setDcNameSource(oldDc);
    setDcCacheName(nullptr);
}

TEST_F(RegistryTest, ReadsWithDefaultsAndBounds) {
    RegistryAccesser acc;
    ASSERT_TRUE(acc.openUserKey(KEY_READ | KEY_WRITE, path.c_str()));
    EXPECT_TRUE(acc.createdNew());
    TCHAR buf[8];

    // A missing value: true and the default (cut to the buffer).
    EXPECT_TRUE(acc.getString(TEXT("missing"), buf, 8, TEXT("def")));
    EXPECT_EQ(text(buf), "def");
    // Seven characters and the terminator fill the buffer of 8. Cutting the default is no error,
    // while a stored value that does not fit is one.
    EXPECT_TRUE(acc.getString(TEXT("missing"), buf, 8, TEXT("a long default")));
    EXPECT_EQ(text(buf), "a long ");
    EXPECT_TRUE(acc.getString(TEXT("missing"), buf, 8, nullptr));
    EXPECT_EQ(text(buf), "");

    struct Case {
        const char* value;
        bool ok;
        const char* read;
    } cases[] = {
        {"", true, ""},
        {"1234567", true, "1234567"},  // 7 characters and the terminator: fits
        {"12345678", false, "def"},    // longer than the buffer
        {"a much longer value", false, "def"},
    };
    for (const Case& c : cases) {
        TString v = toTString(c.value);
        ASSERT_TRUE(acc.setString(TEXT("v"), v.c_str()));
        // The same value name is overwritten in each round, so a refused text shows "def" and not
        // a remnant of the longer value.
        EXPECT_EQ(acc.getString(TEXT("v"), buf, 8, TEXT("def")), c.ok) << c.value;
        EXPECT_EQ(text(buf), c.read) << c.value;
    }

    // Stored without terminator: terminated when there is room, else too long.
    ASSERT_TRUE(rawSet(HKEY_CURRENT_USER, path.c_str(), TEXT("raw"), REG_SZ, TEXT("abc"), 3 * sizeof(TCHAR)));
    EXPECT_TRUE(acc.getString(TEXT("raw"), buf, 8, TEXT("def")));
    EXPECT_EQ(text(buf), "abc");
    // Three characters fill the buffer of 3 and leave no place for a terminator. The default is
    // cut to the same buffer, hence "de".
    EXPECT_FALSE(acc.getString(TEXT("raw"), buf, 3, TEXT("def")));
    EXPECT_EQ(text(buf), "de");

    // Any type reads as text; a DWORD's four bytes are not a text but still read.
    ASSERT_TRUE(rawSet(HKEY_CURRENT_USER, path.c_str(), TEXT("bin"), REG_BINARY, "\x41\0\0\0\0\0\0\0", 8));
    // The eight bytes are four wide or eight narrow characters, the last of them zero in both
    // builds, so getString finds the text terminated.
    EXPECT_TRUE(acc.getString(TEXT("bin"), buf, 8, TEXT("def")));
    // A missing buffer is refused before the name is used or anything is written.
    EXPECT_FALSE(acc.getString(nullptr, nullptr, 0, TEXT("def")));

    // DWORDs: default for missing, false for a value of another size.
    DWORD d = 0;
    EXPECT_TRUE(acc.getDword(TEXT("missing"), &d, 17));
    EXPECT_EQ(d, 17u);
    ASSERT_TRUE(acc.setDword(TEXT("n"), 42));
    EXPECT_TRUE(acc.getDword(TEXT("n"), &d, 17));
    EXPECT_EQ(d, 42u);
    // Eight bytes do not fit a DWORD, so the query fails and the default set at the start remains
    // in d.
    EXPECT_FALSE(acc.getDword(TEXT("bin"), &d, 17));
    EXPECT_EQ(d, 17u);
    EXPECT_EQ(acc.getDwordValue(TEXT("n")), 42u);
    EXPECT_EQ(acc.getDwordValue(TEXT("missing"), 3), 3u);
    EXPECT_EQ(acc.getDwordValue(TEXT("bin"), 3), 3u);
    // Of an open key, only a REG_DWORD: four bytes of another type give the default.
    ASSERT_TRUE(rawSet(HKEY_CURRENT_USER, path.c_str(), TEXT("four"), REG_BINARY, "\x2A\0\0\0", 4));
    EXPECT_EQ(readDwordValue(acc.key(), TEXT("n"), 3), 42u);
    // 0x2A is 42 in little-endian order, so a result of 3 shows that the type was checked and not
    // just the size.
    EXPECT_EQ(readDwordValue(acc.key(), TEXT("four"), 3), 3u);
    EXPECT_EQ(readDwordValue(acc.key(), TEXT("missing"), 3), 3u);
    EXPECT_EQ(readDwordValue(nullptr, TEXT("n"), 3), 3u);

    // Any length as text.
    std::string big(3000, 'q');
    ASSERT_TRUE(acc.setString(TEXT("big"), toTString(big.c_str()).c_str()));
    // getText asks for the size first and allocates to match, so the 3000 characters come back
    // whole.
    EXPECT_EQ(fromTString(acc.getText(TEXT("big"), TEXT("d")).c_str()), big);
    EXPECT_EQ(fromTString(acc.getText(TEXT("missing"), TEXT("d")).c_str()), "d");
    DWORD size = 1;
    EXPECT_TRUE(acc.getValueSize(TEXT("big"), &size));
    EXPECT_EQ(size, 3001 * sizeof(TCHAR));
    EXPECT_FALSE(acc.getValueSize(TEXT("missing"), &size));
    // A failed query resets the size; the 6002 bytes of a wide build from the call before must not
    // linger.
    EXPECT_EQ(size, 0u);
}

TEST_F(RegistryTest, WritesAndTextClassification) {
    RegistryAccesser acc;
    ASSERT_TRUE(acc.openUserKey(KEY_READ | KEY_WRITE, path.c_str()));
    struct Case {
        const char* text;
        long long dword;  // -1: stored as text
    } cases[] = {{"0042", 42}, {"", 0}, {"42a", -1}, {"4294967296", -1}, {"-3", -1}};
    for (const Case& c : cases) {
        TString t = toTString(c.text);
        // Each case overwrites the same value, so its type also has to change between REG_DWORD
        // and REG_SZ along the way.
        ASSERT_TRUE(acc.setFromText(TEXT("x"), t.c_str())) << c.text;
        if (c.dword >= 0) {
            EXPECT_EQ(rawDword(HKEY_CURRENT_USER, path.c_str(), TEXT("x")), c.dword) << c.text;
        } else {
            EXPECT_EQ(rawText(HKEY_CURRENT_USER, path.c_str(), TEXT("x")), c.text);
        }
    }
    // A null text is refused, unlike the empty text, which is stored as 0.
    EXPECT_FALSE(acc.setFromText(TEXT("x"), nullptr));
    EXPECT_FALSE(acc.setString(TEXT("x"), nullptr));

    // REG_SZ includes its terminator.
    ASSERT_TRUE(acc.setString(TEXT("s"), TEXT("abc")));
    std::string bytes;
    DWORD type;
    ASSERT_TRUE(rawValue(HKEY_CURRENT_USER, path.c_str(), TEXT("s"), &type, &bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(bytes.size(), 4 * sizeof(TCHAR));

    EXPECT_TRUE(acc.valueExists(TEXT("s")));
    EXPECT_TRUE(acc.deleteValue(TEXT("s")));
    EXPECT_FALSE(acc.valueExists(TEXT("s")));
    // The value is already gone, and deleting a missing value is reported as a failure.
    EXPECT_FALSE(acc.deleteValue(TEXT("s")));

    // Reopening an existing key says so; closing drops the key.
    RegistryAccesser again;
    ASSERT_TRUE(again.openUserKey(KEY_READ, path.c_str()));
    EXPECT_EQ(again.disposition(), static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    again.close();
    EXPECT_FALSE(again.isOpen());
    // The value x exists, but the closed holder has no key to read it from and gives the default.
    EXPECT_EQ(again.getDwordValue(TEXT("x"), 8), 8u);

    // Without a subkey the holder is the root itself.
    RegistryAccesser rootHolder(HKEY_CURRENT_USER, nullptr, KEY_READ);
    EXPECT_EQ(rootHolder.key(), HKEY_CURRENT_USER);
}

TEST_F(RegistryTest, SubkeysAreListedByNameAndAMissingKeyIsNotMade) {
    const TString longName(200, TEXT('n'));
    // The last leaf lies inside "a", which gives four values but three direct subkeys.
    for (const TString& leaf : {TString(TEXT("a")), TString(TEXT("B b")), longName, TString(TEXT("a\\deep"))})
        ASSERT_TRUE(rawSetDword(HKEY_CURRENT_USER, (path + TEXT("\\") + leaf).c_str(), TEXT("v"), 1));
    RegistryAccesser key;
    ASSERT_EQ(key.openExisting(HKEY_CURRENT_USER, path.c_str(), KEY_READ), ERROR_SUCCESS);
    std::vector<TString> names = key.subkeyNames();
    // The system's order need not be that of TString, so both lists are sorted the same way before
    // they are compared.
    std::sort(names.begin(), names.end());
    std::vector<TString> expected = {TEXT("B b"), TEXT("a"), longName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);  // direct subkeys only, a long name whole
    TString name = TEXT("left over");
    // The three subkeys have the indexes 0 to 2, so 3 is the first one past the end. The old text
    // in name must be gone although no name was found.
    EXPECT_EQ(key.subkeyName(3, name), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(name.empty());

    // A key without subkeys lists none; a missing one is not created by looking.
    ASSERT_EQ(key.openExisting(HKEY_CURRENT_USER, (path + TEXT("\\a\\deep")).c_str(), KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(key.subkeyNames().empty());
    const TString missing = path + TEXT("\\missing");
    EXPECT_EQ(key.openExisting(HKEY_CURRENT_USER, missing.c_str(), KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(key.subkeyName(0, name), ERROR_INVALID_HANDLE);
    HKEY raw = nullptr;
    // Asks the system directly, since a key created by the failed open would be found here.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &raw), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, RegistryPathOperations) {
    Registry reg(path.c_str(), HKEY_CURRENT_USER);
    EXPECT_EQ(text(reg.path()), text(path.c_str()));

    // Even this read goes through createKey, so it brings the scratch key into being although the
    // value is missing.
    TCHAR* t = reg.GetProfileString(TEXT("missing"), TEXT("dflt"));
    EXPECT_EQ(text(t), "dflt");
    delete[] t;
    EXPECT_EQ(reg.setProfileString(TEXT("s"), TEXT("short")), 1);
    t = reg.GetProfileString(TEXT("s"), TEXT("dflt"));
    EXPECT_EQ(text(t), "short");
    // Each call returns a new array that the caller owns, so it is freed before the pointer is
    // used again.
    delete[] t;
    std::string big(1000, 'z');
    EXPECT_EQ(reg.setProfileString(TEXT("s"), toTString(big.c_str()).c_str()), 1);
    // 1000 characters exceed the first buffer of 261, so this read takes the second attempt with a
    // larger one.
    t = reg.GetProfileString(TEXT("s"), TEXT("dflt"));
    EXPECT_EQ(text(t), big);
    delete[] t;
    EXPECT_EQ(reg.setProfileString(TEXT("s"), nullptr), 0);

    EXPECT_EQ(reg.getDword(TEXT("n"), 11), 11u);
    EXPECT_TRUE(reg.setDword(TEXT("n"), 12));
    EXPECT_EQ(reg.getDword(TEXT("n"), 11), 12u);
    // The long text does not fit four bytes, the query fails and the default comes back.
    EXPECT_EQ(reg.getDword(TEXT("s"), 11), 11u);  // not a DWORD
    EXPECT_TRUE(reg.deleteValue(TEXT("n")));
    EXPECT_FALSE(reg.deleteValue(TEXT("n")));
    EXPECT_FALSE(reg.deleteValue(nullptr));

    // No path: nothing is opened (never the root itself).
    Registry none(nullptr, HKEY_CURRENT_USER);
    // The null path has become the empty text, and createKey refuses it before calling the system;
    // the operations below fail or give their default for that reason.
    EXPECT_EQ(none.createKey(none.path()), nullptr);
    EXPECT_EQ(none.setProfileString(TEXT("s"), TEXT("x")), 0);
    EXPECT_FALSE(none.setDword(TEXT("n"), 1));
    t = none.GetProfileString(TEXT("s"), TEXT("d"));
    EXPECT_EQ(text(t), "d");
    delete[] t;

    reg.setPath(scratchKeyPath("other").c_str());
    EXPECT_TRUE(reg.setDword(TEXT("m"), 1));
    // After setPath the same object works below the new path while its root stays unchanged.
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, scratchKeyPath("other").c_str(), TEXT("m")), 1);
}

namespace {

// The DACL of a key: its ACE count and whether the first ACE is the user's.
void keyDacl(HKEY key, DWORD* aces, bool* firstIsUser) {
    *aces = 0;
    *firstIsUser = false;
    DWORD size = 0;
    // Called without a buffer to learn the size; the descriptor is then read into a string that is
    // a little larger.
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::string sd(size + 16, '\0');
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd[0], &size) != ERROR_SUCCESS) return;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    // A key without a DACL, or with a null one, leaves the count at 0, so it cannot pass for the
    // three entries the test expects.
    if (!GetSecurityDescriptorDacl(&sd[0], &present, &acl, &defaulted) || !present || !acl) return;
    *aces = acl->AceCount;
    void* ace = nullptr;
    HANDLE raw;
    if (!GetAce(acl, 0, &ace) || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    ScopedHandle token(raw);
    char user[256];
    DWORD len = sizeof user;
    // The token gives the user's SID in the same buffer, behind the TOKEN_USER structure that
    // points to it. SidStart is where the SID inside the ACE begins, so the two can be compared
    // directly.
    if (GetTokenInformation(token.get(), TokenUser, user, len, &len))
        *firstIsUser = EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                                reinterpret_cast<TOKEN_USER*>(user)->User.Sid) != FALSE;
}

}  // namespace

TEST_F(RegistryTest, CreatedUserKeysGetTheSafeDescriptorMachineKeysKeepTheirs) {
    Registry reg(path.c_str(), HKEY_CURRENT_USER);
    ScopedRegKey key(reg.createKey(path.c_str()));
    ASSERT_TRUE(key);
    DWORD aces;
    bool firstIsUser;
    keyDacl(key.get(), &aces, &firstIsUser);
    key.reset();
    EXPECT_EQ(aces, 3u);  // user, SYSTEM, Administrators: never a null DACL
    EXPECT_TRUE(firstIsUser);

    TString machinePath = scratchKeyPath();
    Registry machine(machinePath.c_str());
    ASSERT_EQ(machine.root(), HKEY_LOCAL_MACHINE);
    ScopedRegKey mkey(machine.createKey(machinePath.c_str()));
    ASSERT_TRUE(mkey);
    keyDacl(mkey.get(), &aces, &firstIsUser);
    mkey.reset();
    // The inherited entries are not known in advance, so the test rules out just the combination
    // that createKey gives to user keys.
    EXPECT_FALSE(aces == 3 && firstIsUser);
    EXPECT_TRUE(machine.setDword(TEXT("m"), 2));
    EXPECT_EQ(rawDword(HKEY_LOCAL_MACHINE, machinePath.c_str(), TEXT("m")), 2);
    // TearDown clears HKEY_CURRENT_USER alone; the machine key has to be removed here.
    deleteKeyTree(HKEY_LOCAL_MACHINE, machinePath.c_str());
}

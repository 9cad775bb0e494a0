/*
 * Checks adding, listing and deleting ports and the record of an open port, with an in-memory key
 * tree standing in for the system registry. Typed tests run once with char and once with char16_t,
 * so sizes are written in terms of sizeof(Ch). A test seeds the tree, calls one of the port
 * functions through the fake, then compares the Outcome, the outputs and the keys left behind.
 * Failures and changes in mid-listing are set on the fake's public fields before the call. The
 * fake counts open keys, and the fixture's TearDown expects that count to be back at zero.
 */
#include "PortList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace portmon;

namespace {

// Relative to the fake's top node, which plays HKEY_LOCAL_MACHINE. find() has to make this key
// before the port functions can open it.
const char kRoot[] = "System\\CurrentControlSet\\Control\\Print\\Monitors\\PDF Port Monitor";

// Widens ASCII test text to the character type under test.
template <class Ch>
Text<Ch> T(const std::string& s) { return ascii<Ch>(s.c_str()); }

// Narrows back for comparison by casting unit by unit, so only ASCII text survives the round trip.
// A null pointer gives an empty string.
template <class Ch>
std::string N(const Ch* s) {
    std::string out;
    for (; s && *s; ++s) out += static_cast<char>(*s);
    return out;
}

// The registry below HKEY_LOCAL_MACHINE as a tree of keys (sorted by name,
// which is the order they are listed in), with the failures a test asks for.
template <class Ch>
class FakeRegistry : public MonitorRegistry<Ch> {
public:
    using Key = typename MonitorRegistry<Ch>::Key;
    using Access = typename MonitorRegistry<Ch>::Access;
    using Created = typename MonitorRegistry<Ch>::Created;
    using Listed = typename MonitorRegistry<Ch>::Listed;

    // A node owns its children, so erasing one removes everything below it.
    struct Node {
        std::map<std::string, std::unique_ptr<Node>> children;
        std::map<std::string, std::string> strings;  // REG_SZ values
        // readString looks in strings alone, so a name entered here reads as a missing string,
        // just like a value whose type is not REG_SZ.
        std::set<std::string> dwords;                // values of another type
    };

    // Paths given to find() and to an open without a parent start here.
    Node machine;
    std::uint32_t openError = 0;               // every open fails with it
    // Compared with the path exactly as create receives it, that is relative to the opened root,
    // such as "Ports\PDFPORT5:".
    std::set<std::string> refuseCreate;        // paths below the root that cannot be made
    std::uint32_t deleteError = 0;             // every deletion fails with it
    // It runs before the children are counted, so a port it adds can already be seen by the same
    // listing step.
    std::function<void(std::uint32_t)> onList;  // called before subkey `index` is listed
    // Lets a test see where the name buffer started and how far it grew.
    std::vector<std::size_t> rooms;             // every name buffer offered
    // Successful opens less closes. create hands out no key and so does not count.
    int openKeys = 0;

    // With make set, every missing key on the path is created; otherwise a missing one gives null.
    Node* find(const std::string& path, bool make) { return child(&machine, path, make); }
    // Null as long as no "Ports" key exists, which is a state several tests depend on.
    Node* ports() { return find(std::string(kRoot) + "\\Ports", false); }
    // Also makes the root and "Ports" when they are missing, so a fresh fake needs no other
    // set-up. It bypasses create, so refuseCreate has no effect on it.
    void addPort(const std::string& name, const char* description = nullptr) {
        Node* p = find(std::string(kRoot) + "\\Ports\\" + name, true);
        if (description) p->strings["Description"] = description;
    }
    // A missing "Ports" key and an empty one both give an empty list here.
    std::vector<std::string> portNames() {
        std::vector<std::string> names;
        if (Node* p = ports())
            for (auto& c : p->children) names.push_back(c.first);
        return names;
    }

    // Without a parent the path is walked from the top node, as SystemRegistry::open does from
    // HKEY_LOCAL_MACHINE. The error is written only on failure, and only a key really handed out
    // raises openKeys.
    Key open(Key parent, const Text<Ch>& path, Access, std::uint32_t* error) override {
        if (openError) {
            *error = openError;
            return nullptr;
        }
        std::string full = N(path.c_str());
        Node* n = parent ? child(static_cast<Node*>(parent), full, false) : find(full, false);
        if (!n) *error = kErrorFileNotFound;
        if (n) ++openKeys;
        return n;
    }
    // The parent must be an open key, since it is followed without a null check. Missing keys in
    // between are made too, as RegCreateKeyEx does, so "Ports\PDFPORT1:" works on a bare root.
    Created create(Key parent, const Text<Ch>& path, std::uint32_t* error) override {
        std::string p = N(path.c_str());
        if (refuseCreate.count(p)) {
            *error = 5;
            return Created::Failed;
        }
        Node* base = static_cast<Node*>(parent);
        // Looking before making is what tells Existing from New; the second walk alone would
        // succeed in both cases.
        if (child(base, p, false)) return Created::Existing;
        child(base, p, true);
        return Created::New;
    }
    // Indexes follow the sorted map at the time of each call, so a key added or erased between
    // calls can shift the ones after it.
    Listed subkeyName(Key key, std::uint32_t index, std::size_t room, Text<Ch>& name) override {
        rooms.push_back(room);
        if (onList) onList(index);
        Node* n = static_cast<Node*>(key);
        if (index >= n->children.size()) return Listed::NoMore;
        auto it = n->children.begin();
        std::advance(it, index);
        // The room includes the terminator: a name of 9 characters needs a room of 10, and with 9
        // it gives MoreData. The name is left untouched then.
        if (it->first.size() >= room) return Listed::MoreData;
        name = T<Ch>(it->first);
        return Listed::Ok;
    }
    // A missing subkey and a missing value both give false and leave the output as it was.
    bool readString(Key key, const Text<Ch>& subkey, const Text<Ch>& value, Text<Ch>& out) override {
        Node* n = child(static_cast<Node*>(key), N(subkey.c_str()), false);
        if (!n) return false;
        auto it = n->strings.find(N(value.c_str()));
        if (it == n->strings.end()) return false;
        out = T<Ch>(it->second);
        return true;
    }
    // The name is matched whole as one child, so "PDFPORT2:\inner" is not followed down as a path
    // and gives kErrorFileNotFound. Erasing a child takes its subtree with it.
    std::uint32_t deleteSubkey(Key key, const Text<Ch>& name) override {
        if (deleteError) return deleteError;
        Node* n = static_cast<Node*>(key);
        return n->children.erase(N(name.c_str())) ? 0 : kErrorFileNotFound;
    }
    void close(Key) override { --openKeys; }

private:
    // Walks one part per round: "Ports\PDFPORT5:" goes to "Ports" first, then to "PDFPORT5:". The
    // base itself is never the result, because an empty path is looked up as a child with an empty
    // name.
    Node* child(Node* base, const std::string& path, bool make) {
        Node* n = base;
        std::size_t pos = 0;
        for (;;) {
            std::size_t sep = path.find('\\', pos);
            std::string part = path.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
            auto it = n->children.find(part);
            if (it == n->children.end()) {
                if (!make) return nullptr;
                // Keys made before the end of the path stay in the tree; nothing is rolled back.
                it = n->children.emplace(part, std::unique_ptr<Node>(new Node)).first;
            }
            n = it->second.get();
            if (sep == std::string::npos) return n;
            // Steps over the separator. A path ending in one would look up a final empty part.
            pos = sep + 1;
        }
    }
};

template <class Ch>
class PortListTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no keys or failure settings carry over to
    // the next one.
    FakeRegistry<Ch> reg;
    Text<Ch> root = T<Ch>(kRoot);
    // Only the root is made. "Ports" stays absent until a test adds it, so the first port added
    // there has to create it.
    void SetUp() override { reg.find(kRoot, true); }
    // Covers the fixture's own registry only; a test that builds a local one has to check its
    // openKeys itself.
    void TearDown() override { EXPECT_EQ(reg.openKeys, 0) << "a key was left open"; }

    // An empty vector becomes a null buffer, which is how a caller asks for the size. cb is passed
    // apart from the vector's size, so a test can offer less than it allocated and watch the bytes
    // behind.
    Outcome enumerate(std::uint32_t level, std::vector<unsigned char>& buf, std::uint32_t cb, std::uint32_t* needed,
                      std::uint32_t* count, const Ch* server = nullptr) {
        return enumPorts<Ch>(reg, root, server, level, buf.empty() ? nullptr : buf.data(), cb, needed, count);
    }
};

using CharTypes = ::testing::Types<char, char16_t>;
// Each TYPED_TEST below becomes two tests, one for each character type, matching the narrow and
// the wide build of the monitor.
TYPED_TEST_SUITE(PortListTest, CharTypes);

// --- numbering ----------------------------------------------------------------

TYPED_TEST(PortListTest, AddPortTakesTheFirstFreeNumber) {
    using Ch = TypeParam;
    // Each row gives the ports already there and the number that must come next. portsKey tells a
    // missing "Ports" key from an empty one.
    struct Case {
        const char* what;
        std::vector<int> taken;
        std::vector<std::string> others;
        bool portsKey;
        int expected;
    };
    // Numbers 1 to 98, which leave 99 as the single free one.
    std::vector<int> all98;
    for (int n = 1; n <= 98; ++n) all98.push_back(n);
    const Case cases[] = {
        {"no Ports key", {}, {}, false, 1},
        {"empty Ports key", {}, {}, true, 1},
        {"gap at 2", {1, 3}, {}, true, 2},
        {"gap at 1", {2, 3}, {}, true, 1},
        {"no gap", {1, 2, 3}, {}, true, 4},
        {"others do not count", {}, {"LPT9:", "PDFPORT01:", "pdfport:"}, true, 1},
        {"only 99 left", all98, {}, true, 99},
    };
    // Every row gets its own registry, since the port it adds would change the answer of the next
    // row.
    for (const Case& c : cases) {
        FakeRegistry<Ch> reg;
        reg.find(kRoot, true);
        if (c.portsKey) reg.find(std::string(kRoot) + "\\Ports", true);
        for (int n : c.taken) reg.addPort("PDFPORT" + std::to_string(n) + ":");
        for (const std::string& o : c.others) reg.addPort(o);
        // Starts at a value that is no port number, so a call that leaves the output alone is
        // noticed.
        int number = -1;
        Outcome r = addPort<Ch>(reg, T<Ch>(kRoot), nullptr, 0, &number);
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.error, 0u) << c.what;
        EXPECT_EQ(number, c.expected) << c.what;
        std::vector<std::string> names = reg.portNames();
        // Exactly one key more than before: with {1, 3} taken there must be three afterwards, so
        // the ports already there were neither replaced nor dropped.
        EXPECT_EQ(names.size(), c.taken.size() + c.others.size() + 1) << c.what;
        EXPECT_TRUE(reg.find(std::string(kRoot) + "\\Ports\\PDFPORT" + std::to_string(c.expected) + ":", false))
            << c.what;
        EXPECT_EQ(reg.openKeys, 0) << c.what;
    }
}

TYPED_TEST(PortListTest, AddPortThatCreatesNothingFails) {
    using Ch = TypeParam;
    // Fills the whole range through portName, so the names are the ones addPort itself would try.
    for (int n = 1; n <= kMaxPortNumber; ++n) this->reg.addPort(N(portName<Ch>(n).c_str()));
    int number = -1;
    Outcome r = addPort<Ch>(this->reg, this->root, nullptr, 0, &number);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kErrorAlreadyExists);
    // The -1 from above must be gone: a failed call reports number 0.
    EXPECT_EQ(number, 0);
    EXPECT_EQ(this->reg.portNames().size(), 99u);

    // A number the registry refuses is passed over; when every free one is
    // refused, the registry's error is the result.
    this->reg.ports()->children.erase("PDFPORT5:");
    // Now 5 and 9 are free. With 5 refused the search has to go on to 9 instead of giving up at
    // the first failure.
    this->reg.ports()->children.erase("PDFPORT9:");
    this->reg.refuseCreate = {"Ports\\PDFPORT5:"};
    r = addPort<Ch>(this->reg, this->root, nullptr, 0, &number);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(number, 9);
    // The call before made port 9, so it is removed again to have two free numbers, both refused
    // this time.
    this->reg.ports()->children.erase("PDFPORT9:");
    this->reg.refuseCreate = {"Ports\\PDFPORT5:", "Ports\\PDFPORT9:"};
    r = addPort<Ch>(this->reg, this->root, nullptr, 0, &number);
    EXPECT_FALSE(r.ok);
    // The fake's refusal code must come through, not kErrorAlreadyExists, which is kept for a
    // range that is really full.
    EXPECT_EQ(r.error, 5u);

    // A root that cannot be opened: nothing done, the registry's error.
    this->reg.openError = 2;
    r = addPort<Ch>(this->reg, this->root, nullptr, 0, &number);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 2u);
}

TYPED_TEST(PortListTest, AddPortServesTheLocalMachineOnly) {
    using Ch = TypeParam;
    Text<Ch> server = T<Ch>("\\\\printsrv");
    // The number output is left out here, as PortMonitor.cpp does in its own call.
    Outcome r = addPort<Ch>(this->reg, this->root, server.c_str());
    EXPECT_FALSE(r.ok);
    // finish() in PortMonitor.cpp sets the last error only for a nonzero code, so 0 here means the
    // caller's last error stays as it was.
    EXPECT_EQ(r.error, 0u);  // no last error
    EXPECT_TRUE(this->reg.portNames().empty());
    r = addPortEx<Ch>(this->reg, this->root, server.c_str(), 1, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 0u);
    EXPECT_TRUE(this->reg.portNames().empty());
    // An empty server name is the local machine.
    Text<Ch> empty;
    EXPECT_TRUE(addPort<Ch>(this->reg, this->root, empty.c_str()).ok);
    EXPECT_EQ(this->reg.portNames(), std::vector<std::string>{"PDFPORT1:"});
}

TYPED_TEST(PortListTest, AddPortExMakesAFreeOwnNameAsAskedElseTheNextNumber) {
    using Ch = TypeParam;
    // sevenTaken adds PDFPORT7: beside the PDFPORT1: that is always there. number is the port
    // expected afterwards, or 0 when the call is refused.
    struct Case {
        std::uint32_t level;
        const char* requested;  // null: no name
        bool sevenTaken;
        bool ok;
        int number;
    };
    // PDFPORT1: exists in every case.
    const Case cases[] = {
        {1, "LPT9:", false, true, 2},  // not a name of this monitor
        {2, "PDFPORT7:", false, true, 7},  // free: made as asked
        {1, "PDFPORT7:", true, true, 2},   // taken
        {1, "PDFPORT1:", false, true, 2},
        {1, "PDFPORT0:", false, true, 2},
        {1, "PDFPORT100:", false, true, 2},
        {2, "PDFPORT07:", false, true, 2},  // "%d" never writes a leading zero
        {1, "pdfport5:", false, true, 2},
        {2, "PDFPORT5", false, true, 2},
        {1, nullptr, false, true, 2},
        {0, "PDFPORT8:", false, false, 0},
        {3, "PDFPORT8:", false, false, 0},
    };
    for (const Case& c : cases) {
        FakeRegistry<Ch> reg;
        reg.addPort("PDFPORT1:");
        if (c.sevenTaken) reg.addPort("PDFPORT7:");
        // Kept in a variable because the call receives a pointer into it.
        Text<Ch> name = c.requested ? T<Ch>(c.requested) : Text<Ch>();
        int number = -1;
        // A null name is passed as null rather than as an empty string, so the row without a name
        // really tests the missing pointer.
        Outcome r = addPortEx<Ch>(reg, this->root, nullptr, c.level, c.requested ? name.c_str() : nullptr, &number);
        std::string what = std::to_string(c.level) + " " + (c.requested ? c.requested : "(null)");
        EXPECT_EQ(r.ok, c.ok) << what;
        EXPECT_EQ(r.error, 0u) << what;  // a bad level sets no last error either
        EXPECT_EQ(number, c.number) << what;
        std::size_t before = c.sevenTaken ? 2 : 1;
        // A refused level must add nothing. An accepted request adds one key, whether it got its
        // own name or the next number.
        EXPECT_EQ(reg.portNames().size(), before + (c.ok ? 1 : 0)) << what;
        if (c.ok)
            EXPECT_TRUE(reg.find(std::string(kRoot) + "\\Ports\\" + N(portName<Ch>(c.number).c_str()), false))
                << what;
    }
}

// --- listing ------------------------------------------------------------------

template <class Ch>
bool inside(const Ch* p, const std::vector<unsigned char>& buf, std::uint32_t cb) {
    // Measured against cb, not the vector's size, because the vectors often carry guard bytes
    // behind cb. The end is exclusive, and only the first character of the string is checked.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return b >= buf.data() && b < buf.data() + cb;
}

TYPED_TEST(PortListTest, EnumPortsSizesAndPacksBothLevels) {
    using Ch = TypeParam;
    this->reg.addPort("LPT9:");
    this->reg.addPort("PDFPORT1:", "First port");
    this->reg.addPort("PDFPORT2:");
    // The sizes differ between 32-bit and 64-bit builds and between character types, so the
    // expected totals are built from these two.
    const std::size_t P = sizeof(void*), C = sizeof(Ch);
    // Worked out by hand: names of 5, 9 and 9 characters, the monitor name
    // of 16, descriptions of 0, 10 and 0, each with its terminator.
    const std::uint32_t expected[3] = {0, static_cast<std::uint32_t>(3 * P + (6 + 10 + 10) * C),
                                       static_cast<std::uint32_t>(3 * (3 * P + 8) + (6 + 10 + 10) * C +
                                                                  3 * 17 * C + (1 + 11 + 1) * C)};
    for (std::uint32_t level : {1u, 2u}) {
        std::vector<unsigned char> none;
        // Both start at a wrong value so that the call has to write them, also when it fails.
        std::uint32_t needed = 99, count = 99;
        Outcome r = this->enumerate(level, none, 0, &needed, &count);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kErrorInsufficientBuffer);
        EXPECT_EQ(needed, expected[level]) << level;
        EXPECT_EQ(count, 0u);

        // One byte short is the hardest case: the call may not fill in even the records that would
        // fit.
        std::vector<unsigned char> small(needed - 1, 0xAB);
        r = this->enumerate(level, small, needed - 1, &needed, &count);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kErrorInsufficientBuffer);
        for (unsigned char b : small) ASSERT_EQ(b, 0xAB) << "a short buffer was written";

        // Exactly the size, then with room to spare; guard bytes after it.
        for (std::uint32_t extra : {0u, 100u}) {
            std::uint32_t cb = expected[level] + extra;
            // The 64 extra bytes lie beyond the cb the call is told about, so any change to them
            // is an overrun.
            std::vector<unsigned char> buf(cb + 64, 0xAB);
            r = this->enumerate(level, buf, cb, &needed, &count);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(needed, expected[level]);
            ASSERT_EQ(count, 3u);
            for (std::size_t i = cb; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << "written past the buffer";
            const char* names[] = {"LPT9:", "PDFPORT1:", "PDFPORT2:"};
            const char* descriptions[] = {"", "First port", ""};
            // Starts at the end of the offered space and is pulled down by each string, so in the
            // end it marks where the text begins.
            const unsigned char* lowest = buf.data() + cb;
            auto track = [&](const Ch* p) {
                EXPECT_TRUE(inside(p, buf, cb));
                lowest = std::min(lowest, reinterpret_cast<const unsigned char*>(p));
            };
            for (int i = 0; i < 3; ++i) {
                if (level == 1) {
                    PortInfo1<Ch> info;
                    // The vector holds plain bytes, so each record is copied into a real object
                    // before its fields are read.
                    std::memcpy(&info, buf.data() + i * sizeof info, sizeof info);
                    track(info.pName);
                    // Records must come in the order the registry lists them, which for the fake
                    // is by name.
                    EXPECT_EQ(N(info.pName), names[i]);
                } else {
                    PortInfo2<Ch> info;
                    std::memcpy(&info, buf.data() + i * sizeof info, sizeof info);
                    track(info.pPortName);
                    track(info.pMonitorName);
                    track(info.pDescription);
                    EXPECT_EQ(N(info.pPortName), names[i]);
                    EXPECT_EQ(N(info.pMonitorName), "PDF Port Monitor");
                    EXPECT_EQ(N(info.pDescription), descriptions[i]);
                    EXPECT_EQ(info.fPortType, 1u);
                    EXPECT_EQ(info.Reserved, 0u);
                    // Port name first, then the monitor name below it, the description below that.
                    EXPECT_GT(info.pPortName, info.pMonitorName);
                    EXPECT_GT(info.pMonitorName, info.pDescription);
                }
            }
            std::size_t recordBytes = 3 * (level == 1 ? sizeof(PortInfo1<Ch>) : sizeof(PortInfo2<Ch>));
            // The strings fill the end of the buffer and stay clear of the records.
            EXPECT_EQ(static_cast<std::size_t>(buf.data() + cb - lowest), expected[level] - recordBytes);
            EXPECT_GE(lowest, buf.data() + recordBytes);
        }
    }
}

TYPED_TEST(PortListTest, EnumPortsRefusals) {
    using Ch = TypeParam;
    this->reg.addPort("PDFPORT1:");
    std::vector<unsigned char> buf(512);
    // Nonzero at the start, so that the zeros expected after the first refusal must have been
    // written by the call.
    std::uint32_t needed = 7, count = 7;
    struct Case {
        std::uint32_t level;
        const char* server;
        std::uint32_t error;
    };
    // A bad level has an error code of its own, while a server name fails with code 0. The second
    // server row has no leading backslashes: any name that is not empty counts as another machine.
    const Case cases[] = {{0, nullptr, kErrorInvalidLevel}, {3, nullptr, kErrorInvalidLevel},
                          {1, "\\\\printsrv", 0}, {2, "printsrv", 0}};
    for (const Case& c : cases) {
        Text<Ch> server = c.server ? T<Ch>(c.server) : Text<Ch>();
        Outcome r = this->enumerate(c.level, buf, 512, &needed, &count, c.server ? server.c_str() : nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(needed, 0u);
        EXPECT_EQ(count, 0u);
    }
    // Outputs that are not there.
    EXPECT_EQ(enumPorts<Ch>(this->reg, this->root, nullptr, 1, buf.data(), 512, nullptr, &count).error,
              kErrorInvalidParameter);
    // The adapter in PortMonitor.cpp passes a missing output on as null, so this check is what
    // gives the spooler its error code.
    EXPECT_EQ(enumPorts<Ch>(this->reg, this->root, nullptr, 1, buf.data(), 512, &needed, nullptr).error,
              kErrorInvalidParameter);
}

TYPED_TEST(PortListTest, EnumPortsWithoutPortsIsAnEmptyList) {
    std::vector<unsigned char> none;
    std::uint32_t needed = 7, count = 7;
    // Zero bytes are needed and zero are offered, so the call succeeds even with a null buffer.
    // Deleting differs: there a missing "Ports" key is an error.
    Outcome r = this->enumerate(2, none, 0, &needed, &count);  // no "Ports" key at all
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);
    this->reg.find(std::string(kRoot) + "\\Ports", true);
    r = this->enumerate(1, none, 0, &needed, &count);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);
}

TYPED_TEST(PortListTest, EnumPortsReadsLongNamesWholeAndCutsDescriptions) {
    using Ch = TypeParam;
    // Longer than the 63 characters kept of a description, to show that names are not cut that
    // way.
    std::string longName(240, 'n');
    std::string longDescription(100, 'd');
    this->reg.addPort(longName, longDescription.c_str());
    this->reg.addPort("PDFPORT1:");
    // Gives the port a description that is not a string. The port must still be listed, just with
    // empty text.
    this->reg.find(std::string(kRoot) + "\\Ports\\PDFPORT1:", false)->dwords.insert("Description");
    std::vector<unsigned char> none;
    std::uint32_t needed = 0, count = 0;
    this->enumerate(2, none, 0, &needed, &count);
    std::vector<unsigned char> buf(needed);
    ASSERT_TRUE(this->enumerate(2, buf, needed, &needed, &count).ok);
    ASSERT_EQ(count, 2u);
    PortInfo2<Ch> info[2];
    std::memcpy(info, buf.data(), sizeof info);
    // The short name comes first because 'P' sorts before 'n'.
    EXPECT_EQ(N(info[0].pPortName), "PDFPORT1:");
    EXPECT_EQ(N(info[0].pDescription), "");  // a value of another type is no description
    EXPECT_EQ(N(info[1].pPortName), longName);
    // 63 characters and the terminator fill a field of 64.
    EXPECT_EQ(N(info[1].pDescription), std::string(63, 'd'));
    // In characters with terminators: 10 for "PDFPORT1:", 17 for the monitor name and 1 for the
    // empty description, then 241, 17 and 64 for the long port, 350 in all.
    EXPECT_EQ(needed, 2 * sizeof(PortInfo2<Ch>) + (10 + 17 + 1 + 241 + 17 + 64) * sizeof(Ch));
    // The name buffer started at the build's size and grew for the long name.
    EXPECT_EQ(this->reg.rooms.front(), firstNameChars<Ch>());
    // With its terminator the name needs room for 241, so a buffer that never grew past 240 could
    // not have read it.
    EXPECT_GT(*std::max_element(this->reg.rooms.begin(), this->reg.rooms.end()), 240u);
}

TYPED_TEST(PortListTest, EnumPortsOfHundredsOfPorts) {
    using Ch = TypeParam;
    // Gives PDFPORT0:, PORT1:, PORT2:, PDFPORT3: and so on. The number is part of each name, so
    // all 600 differ.
    for (int i = 0; i < 600; ++i) this->reg.addPort((i % 3 ? "PORT" : "PDFPORT") + std::to_string(i) + ":", "x");
    for (std::uint32_t level : {1u, 2u}) {
        std::vector<unsigned char> none;
        std::uint32_t needed = 0, count = 0;
        this->enumerate(level, none, 0, &needed, &count);
        std::vector<unsigned char> buf(needed);
        ASSERT_TRUE(this->enumerate(level, buf, needed, &needed, &count).ok);
        ASSERT_EQ(count, 600u);
        std::set<std::string> seen;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (level == 1) {
                PortInfo1<Ch> info;
                std::memcpy(&info, buf.data() + i * sizeof info, sizeof info);
                // Stops the test before N() would read through a pointer outside the buffer.
                ASSERT_TRUE(inside(info.pName, buf, needed));
                seen.insert(N(info.pName));
            } else {
                PortInfo2<Ch> info;
                std::memcpy(&info, buf.data() + i * sizeof info, sizeof info);
                ASSERT_TRUE(inside(info.pPortName, buf, needed));
                ASSERT_TRUE(inside(info.pDescription, buf, needed));
                ASSERT_EQ(N(info.pDescription), "x");
                seen.insert(N(info.pPortName));
            }
        }
        // count alone would also be 600 if one port were listed twice and another left out; the
        // set shows that each came once.
        EXPECT_EQ(seen.size(), 600u);
    }
}

TYPED_TEST(PortListTest, APortAppearingWhileListingNeverOverrunsTheBuffer) {
    using Ch = TypeParam;
    this->reg.addPort("PDFPORT1:");
    this->reg.addPort("PDFPORT2:");
    std::vector<unsigned char> none;
    std::uint32_t needed = 0, count = 0;
    this->enumerate(2, none, 0, &needed, &count);
    // The size for two ports, kept because needed is overwritten by the calls that follow.
    const std::uint32_t sized = needed;

    // Between the caller's sizing and packing calls: the packing call asks
    // for more instead of writing past the end.
    this->reg.addPort("PDFPORT3:", "arrived late");
    // Larger than the cb passed on, so an overrun lands in bytes the test can look at.
    std::vector<unsigned char> buf(sized + 256, 0xCD);
    Outcome r = this->enumerate(2, buf, sized, &needed, &count);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kErrorInsufficientBuffer);
    EXPECT_GT(needed, sized);
    EXPECT_EQ(count, 0u);
    for (std::size_t i = sized; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCD);

    // While one call walks the key: ports keep appearing; the call lists a
    // consistent set within the buffer or asks for more.
    int added = 0;
    this->reg.onList = [&](std::uint32_t index) {
        // Adds one port each time subkey 1 is about to be listed, named PDFPORT50: to PDFPORT99:.
        // The limit of 50 lets the listing end even if it starts over after each change.
        if (index == 1 && added < 50) this->reg.addPort("PDFPORT" + std::to_string(50 + added++) + ":", "new");
    };
    // Fits the three ports known so far, so whether the next call succeeds depends on how many
    // newcomers it sees.
    std::uint32_t cb = needed;
    std::vector<unsigned char> big(cb + 256, 0xCD);
    r = this->enumerate(2, big, cb, &needed, &count);
    for (std::size_t i = cb; i < big.size(); ++i) ASSERT_EQ(big[i], 0xCD);
    // Either result is right; what matters is that count, pointers and size agree with each other.
    if (r.ok) {
        for (std::uint32_t i = 0; i < count; ++i) {
            PortInfo2<Ch> info;
            std::memcpy(&info, big.data() + i * sizeof info, sizeof info);
            ASSERT_TRUE(inside(info.pPortName, big, cb));
        }
    } else {
        EXPECT_EQ(r.error, kErrorInsufficientBuffer);
        EXPECT_GT(needed, cb);
    }
}

// --- deletion -----------------------------------------------------------------

TYPED_TEST(PortListTest, DeletePortCases) {
    using Ch = TypeParam;
    // left counts the keys directly below "Ports", so the key inside PDFPORT2: is not part of it.
    struct Case {
        const char* what;
        const char* port;  // null: no name
        const char* server;
        bool portsKey;
        std::uint32_t deleteError;
        bool ok;
        std::uint32_t error;
        std::size_t left;  // ports left of the two
    };
    const Case cases[] = {
        {"existing port", "PDFPORT2:", nullptr, true, 0, true, 0, 1},
        {"no such port", "PDFPORT7:", nullptr, true, 0, false, kErrorUnknownPort, 2},
        {"no name", nullptr, nullptr, true, 0, false, kErrorUnknownPort, 2},
        {"empty name", "", nullptr, true, 0, false, kErrorUnknownPort, 2},
        {"a key inside a port", "PDFPORT2:\\inner", nullptr, true, 0, false, kErrorUnknownPort, 2},
        {"server name", "PDFPORT2:", "\\\\printsrv", true, 0, false, 0, 2},
        {"registry refuses", "PDFPORT2:", nullptr, true, 5, false, 5, 2},
        {"no Ports key", "PDFPORT2:", nullptr, false, 0, false, kRegdbKeyMissing, 0},
    };
    for (const Case& c : cases) {
        FakeRegistry<Ch> reg;
        reg.find(kRoot, true);
        if (c.portsKey) {
            reg.addPort("PDFPORT1:");
            reg.addPort("PDFPORT2:");
            // Gives the second port a key of its own, so the row with a path in the name points at
            // something that exists.
            reg.find(std::string(kRoot) + "\\Ports\\PDFPORT2:\\inner", true);
        }
        reg.deleteError = c.deleteError;
        Text<Ch> port = c.port ? T<Ch>(c.port) : Text<Ch>();
        Text<Ch> server = c.server ? T<Ch>(c.server) : Text<Ch>();
        // Null and empty are passed as different things, because the table has a row for each.
        Outcome r = deletePort<Ch>(reg, T<Ch>(kRoot), c.server ? server.c_str() : nullptr,
                                   c.port ? port.c_str() : nullptr);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        // A port that is not there must come back as kErrorUnknownPort, although the fake itself
        // answers kErrorFileNotFound. A refusal set through deleteError comes back unchanged.
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(reg.portNames().size(), c.left) << c.what;
        // After a failed call the inner key must still be there, which the count of ports alone
        // would not show.
        if (c.portsKey && !c.ok)
            EXPECT_TRUE(reg.find(std::string(kRoot) + "\\Ports\\PDFPORT2:\\inner", false)) << c.what;
        EXPECT_EQ(reg.openKeys, 0) << c.what;
    }
}

// --- an open port ------------------------------------------------------------

TYPED_TEST(PortListTest, PortRecordKeepsItsNameAndTheLatestJob) {
    using Ch = TypeParam;
    PortRecord<Ch> r;
    // openPort in PortMonitor.cpp gets zeroed memory from GlobalAlloc, and this gives the record
    // the same start.
    std::memset(&r, 0, sizeof r);
    Text<Ch> longPort = T<Ch>(std::string(100, 'p'));
    openRecord(r, longPort.c_str());
    // A port name of 100 characters is cut to 63, which leaves room for the terminator.
    EXPECT_EQ(N(r.portName), std::string(63, 'p'));
    EXPECT_EQ(r.started, 0u);

    Text<Ch> first = T<Ch>("First Printer");
    startRecord(r, first.c_str(), 7);
    EXPECT_EQ(r.started, 1u);
    EXPECT_EQ(r.jobId, 7u);
    EXPECT_EQ(N(r.printerName), "First Printer");
    // A second job on the same port replaces the first's printer and job.
    Text<Ch> second = T<Ch>(std::string(300, 's'));
    startRecord(r, second.c_str(), 8);
    EXPECT_EQ(r.jobId, 8u);
    // The printer field holds 255 characters and the terminator. The port name is checked next,
    // since a copy that ran over could have changed it.
    EXPECT_EQ(N(r.printerName), std::string(255, 's'));
    EXPECT_EQ(N(r.portName), std::string(63, 'p'));
    // startDocPort passes the spooler's printer pointer on without a check, so a null has to be
    // accepted here. It clears the name of the job before.
    startRecord(r, static_cast<const Ch*>(nullptr), 9);
    EXPECT_EQ(N(r.printerName), "");
    EXPECT_EQ(r.jobId, 9u);
}

}  // namespace

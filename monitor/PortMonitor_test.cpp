// The monitor library itself, loaded as the spooler loads it and driven
// through the table its entry point hands out, on a monitor root of the
// test's own in Wine's registry. Built wide (TVRPMNT) and narrow (TVRPM95).
#include "Handles.h"
#include "MonitorTable.h"
#include "PortList.h"
#include "Registry.h"
#include "TString.h"
#include "testing/DebugStrings.h"
#include "testing/RegistryFixture.h"

#include <winspool.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using portmon::PortRecord;

// A null string becomes "<null>", so a missing name shows up as a readable mismatch in a
// comparison instead of crashing the test.
std::string narrow(const TCHAR* s) { return s ? fromTString(s) : std::string("<null>"); }

// The slots both builds share, whatever table they come from.
struct Slots {
    // initialize() fills these fields by position from a braced list, one list per build, so a
    // field moved or added here must be moved or added in both lists.
    portmon::EnumPortsFn enumPorts;
    portmon::OpenPortFn openPort;
    portmon::StartDocPortFn startDocPort;
    portmon::WritePortFn writePort;
    portmon::ReadPortFn readPort;
    portmon::EndDocPortFn endDocPort;
    portmon::ClosePortFn closePort;
    portmon::AddPortFn addPort;
    portmon::AddPortExFn addPortEx;  // null in the 9x build
    portmon::ConfigurePortFn configurePort;
    portmon::DeletePortFn deletePort;
    portmon::SetPortTimeOutsFn setPortTimeOuts;
};

#ifdef UNICODE
const TCHAR kLibrary[] = TEXT("TVRPMNT.dll");
#else
const TCHAR kLibrary[] = TEXT("TVRPM95.dll");
#endif

// The library is loaded once for the suite, while each test starts with a fresh, empty root key
// and has the entry point called on it. Tests then call through m_ and check the outcome with
// portExists() and portNames(), which read the registry directly and so do not depend on the
// library's own listing.
class MonitorLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = LoadLibrary(kLibrary);
        ASSERT_TRUE(module_) << GetLastError();
    }
    static void TearDownTestSuite() { FreeLibrary(module_); }

    void SetUp() override {
        // A fatal assertion in SetUpTestSuite() returns from that function only, so the handle is
        // checked again before it is used.
        ASSERT_TRUE(module_);
        root_ = scratchKeyPath("PDF Port Monitor");
        // Ports left by a run that never reached TearDown() would upset the numbering and the
        // counts, so the root is emptied before use as well as after.
        deleteKeyTree(HKEY_LOCAL_MACHINE, root_.c_str());
        ScopedRegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, root_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                                 nullptr),
                  ERROR_SUCCESS);
        // Closed first, so that the monitor meets the root with no handle of the test's still open
        // on it.
        key.reset();
        ASSERT_TRUE(initialize(root_, &m_));
    }
    void TearDown() override { deleteKeyTree(HKEY_LOCAL_MACHINE, scratchKeyPath().c_str()); }

    // The entry point of the build; false when it refuses the root.
    static bool initialize(const TString& root, Slots* out) {
#ifdef UNICODE
        // The step through void* keeps compilers from warning about a cast between unrelated
        // function types.
        auto init = reinterpret_cast<portmon::InitializePrintMonitorFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "InitializePrintMonitor")));
        if (!init) return false;
        portmon::MonitorExNt* t = init(const_cast<LPWSTR>(root.c_str()));
        if (!t) return false;
        // The table stays the library's; only the function pointers are copied out, and they hold
        // good while module_ is loaded.
        const portmon::MonitorNt& m = t->Monitor;
        *out = {m.pfnEnumPorts, m.pfnOpenPort,  m.pfnStartDocPort,   m.pfnWritePort,
                m.pfnReadPort,  m.pfnEndDocPort, m.pfnClosePort,      m.pfnAddPort,
                m.pfnAddPortEx, m.pfnConfigurePort, m.pfnDeletePort, m.pfnSetPortTimeOuts};
#else
        auto init = reinterpret_cast<portmon::InitializeMonitorExFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "InitializeMonitorEx")));
        if (!init) return false;
        // Here the caller supplies the table and the library fills it. A local one will do, since
        // its pointers are copied before it goes out of scope.
        portmon::Monitor9x m = {};
        if (!init(const_cast<LPSTR>(root.c_str()), &m)) return false;
        *out = {m.pfnEnumPorts, m.pfnOpenPort,  m.pfnStartDocPort, m.pfnWritePort,
                m.pfnReadPort,  m.pfnEndDocPort, m.pfnClosePort,    m.pfnAddPort,
                nullptr,        m.pfnConfigurePort, m.pfnDeletePort, m.pfnSetPortTimeOuts};
#endif
        return true;
    }

    TString portsPath() const { return root_ + TEXT("\\Ports"); }
    bool portExists(const TCHAR* name) const {
        return rawKeyExists(HKEY_LOCAL_MACHINE, (portsPath() + TEXT("\\") + name).c_str());
    }
    // Writes the key directly instead of calling AddPort, so a test can have names that AddPort
    // would not choose, such as one of 200 letters. Without a description no value is written at
    // all, which differs from an empty one.
    void makePort(const TString& name, const TCHAR* description = nullptr) {
        ScopedRegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, (portsPath() + TEXT("\\") + name).c_str(), 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and takes in the terminator: "Quiremill port" has 14 characters, so
        // 15 are stored, 30 bytes in the wide build.
        if (description)
            RegSetValueEx(key.get(), TEXT("Description"), 0, REG_SZ, reinterpret_cast<const BYTE*>(description),
                          static_cast<DWORD>((lstrlen(description) + 1) * sizeof(TCHAR)));
    }
    // A missing "Ports" key gives an empty list, the same as a key with no ports. The names keep
    // the order in which subkeyNames() returns them, and tests that compare whole vectors depend
    // on that order.
    std::vector<std::string> portNames() const {
        std::vector<std::string> names;
        RegistryAccesser ports;
        if (ports.openExisting(HKEY_LOCAL_MACHINE, portsPath().c_str(), KEY_READ) != ERROR_SUCCESS) return names;
        for (const TString& name : ports.subkeyNames()) names.push_back(narrow(name.c_str()));
        return names;
    }
    // EnumPorts sized by a first call, then packed.
    std::vector<BYTE> listPorts(DWORD level, DWORD* count) {
        DWORD needed = 0;
        // The sizing call may succeed only when nothing is needed; success together with a size
        // above 0 would mean that ports were left out. The && makes sure needed is read after the
        // call has set it.
        EXPECT_FALSE(m_.enumPorts(nullptr, level, nullptr, 0, &needed, count) && needed);
        std::vector<BYTE> buf(needed);
        EXPECT_TRUE(m_.enumPorts(nullptr, level, buf.data(), needed, &needed, count));
        return buf;
    }

    static HMODULE module_;
    TString root_;
    Slots m_ = {};
};

HMODULE MonitorLibrary::module_ = nullptr;

TEST_F(MonitorLibrary, EntryPointHandsOutTheTable) {
#ifdef UNICODE
    auto init = reinterpret_cast<portmon::InitializePrintMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "InitializePrintMonitor")));
    ASSERT_TRUE(init);
    // Each build exports the entry point of its own spooler and not the other's.
    EXPECT_FALSE(GetProcAddress(module_, "InitializeMonitorEx"));
    portmon::MonitorExNt* t = init(const_cast<LPWSTR>(root_.c_str()));
    ASSERT_TRUE(t);
    // The size covers 14 pointers, the twelve slots checked below and the two expected to be null:
    // 14 * 8 = 112 or 14 * 4 = 56. The tail is not counted in it.
    EXPECT_EQ(t->dwMonitorSize, sizeof(void*) == 8 ? 112u : 56u);
    const portmon::MonitorNt& m = t->Monitor;
    EXPECT_TRUE(m.pfnEnumPorts && m.pfnOpenPort && m.pfnStartDocPort && m.pfnWritePort && m.pfnReadPort &&
                m.pfnEndDocPort && m.pfnClosePort && m.pfnAddPort && m.pfnAddPortEx && m.pfnConfigurePort &&
                m.pfnDeletePort && m.pfnSetPortTimeOuts);
    EXPECT_FALSE(m.pfnOpenPortEx);
    EXPECT_FALSE(m.pfnGetPrinterDataFromPort);
    // Spoolers that read the longer table find no Xcv slots.
    for (void* p : t->tail) EXPECT_FALSE(p);
    // The same table each time, for the life of the process.
    EXPECT_EQ(init(const_cast<LPWSTR>(root_.c_str())), t);

    // These two lengths stand on either side of the limit: a root of 255 characters is accepted
    // and one of 256 is refused. The accepted one need not exist in the registry.
    TString longest(255, TEXT('r')), tooLong(256, TEXT('r'));
    EXPECT_EQ(init(&longest[0]), t);
    EXPECT_FALSE(init(&tooLong[0]));
    EXPECT_FALSE(init(nullptr));
#else
    auto init = reinterpret_cast<portmon::InitializeMonitorExFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "InitializeMonitorEx")));
    ASSERT_TRUE(init);
    EXPECT_FALSE(GetProcAddress(module_, "InitializePrintMonitor"));
    portmon::Monitor9x m;
    // The block is filled with a non-zero pattern so that the slots found null below must have
    // been cleared by the library, not left at zero by the caller.
    memset(&m, 0x5A, sizeof m);
    ASSERT_TRUE(init(const_cast<LPSTR>(root_.c_str()), &m));
    EXPECT_TRUE(m.pfnEnumPorts && m.pfnOpenPort && m.pfnStartDocPort && m.pfnWritePort && m.pfnReadPort &&
                m.pfnEndDocPort && m.pfnClosePort && m.pfnAddPort && m.pfnConfigurePort && m.pfnDeletePort &&
                m.pfnSetPortTimeOuts);
    EXPECT_FALSE(m.pfnOpenPortEx);
    EXPECT_FALSE(m.pfnGetPrinterDataFromPort);
    TString longest(255, 'r'), tooLong(256, 'r');
    EXPECT_TRUE(init(&longest[0], &m));
    EXPECT_FALSE(init(&tooLong[0], &m));
    EXPECT_FALSE(init(nullptr, &m));
    EXPECT_FALSE(init(const_cast<LPSTR>(root_.c_str()), nullptr));
#endif
    // Both names of the entry routine are the one routine.
    EXPECT_TRUE(GetProcAddress(module_, "DllMain"));
    EXPECT_EQ(GetProcAddress(module_, "DllMain"), GetProcAddress(module_, "DllEntryPoint"));
    // The last root accepted above was the 255-letter one, so the entry point is called again with
    // the test's own.
    ASSERT_TRUE(initialize(root_, &m_));
}

TEST_F(MonitorLibrary, AddPortNumbersAndReportsWhatItDid) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(m_.addPort(nullptr, nullptr, nullptr));
    EXPECT_EQ(portNames(), (std::vector<std::string>{"PDFPORT1:", "PDFPORT2:", "PDFPORT3:"}));
    // With 2 freed and 3 still there, the next AddPort must give PDFPORT2: and not PDFPORT4:,
    // which shows that the lowest free number is taken. The monitor name passed along makes no
    // difference.
    EXPECT_TRUE(m_.deletePort(nullptr, nullptr, const_cast<TCHAR*>(TEXT("PDFPORT2:"))));
    EXPECT_TRUE(m_.addPort(nullptr, nullptr, const_cast<TCHAR*>(TEXT("PDF Port Monitor"))));
    EXPECT_TRUE(portExists(TEXT("PDFPORT2:")));
    // No "Description" is written.
    ScopedRegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, (portsPath() + TEXT("\\PDFPORT2:")).c_str(), 0, KEY_READ, key.put()), 0);
    // Starts at 9 so that a query that fails cannot pass for a key with no values.
    DWORD values = 9;
    RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                    nullptr);
    EXPECT_EQ(values, 0u);

    // All 99 taken: nothing done, and the caller is told.
    for (int n = 4; n <= 99; ++n) makePort(TEXT("PDFPORT") + toTString(std::to_string(n).c_str()) + TEXT(":"));
    // The last error is reset before a call that should fail, so that the code read afterwards
    // must come from that call and not from an earlier one.
    SetLastError(0);
    EXPECT_FALSE(m_.addPort(nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(portNames().size(), 99u);

    // A root that is not there.
    deleteKeyTree(HKEY_LOCAL_MACHINE, root_.c_str());
    SetLastError(0);
    EXPECT_FALSE(m_.addPort(nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The failed call must not have created the root or its "Ports" key again.
    EXPECT_TRUE(portNames().empty());
}

#ifdef UNICODE
// The 9x table has no AddPortEx.
TEST_F(MonitorLibrary, AddPortExTakesAFreeNameOfItsOwnForm) {
    TCHAR lpt[] = TEXT("LPT9:"), seven[] = TEXT("PDFPORT7:");
    PORT_INFO_1 one = {lpt};
    PORT_INFO_2 two = {seven, nullptr, nullptr, 0, 0};
    // Four calls, four ports: LPT9: is not of the monitor's form and gets the first free number,
    // 1; PDFPORT7: is free and is taken as asked; asked for again it is occupied, so 2 is given;
    // with no port info at all the result is 3.
    EXPECT_TRUE(m_.addPortEx(nullptr, 1, reinterpret_cast<LPBYTE>(&one), nullptr));
    EXPECT_TRUE(m_.addPortEx(nullptr, 2, reinterpret_cast<LPBYTE>(&two), nullptr));
    EXPECT_TRUE(m_.addPortEx(nullptr, 2, reinterpret_cast<LPBYTE>(&two), nullptr));
    EXPECT_TRUE(m_.addPortEx(nullptr, 1, nullptr, nullptr));
    // PDFPORT7: was added second but is expected last, so the list is compared in name order and
    // not in order of creation.
    EXPECT_EQ(portNames(), (std::vector<std::string>{"PDFPORT1:", "PDFPORT2:", "PDFPORT3:", "PDFPORT7:"}));
    // An unknown level fails without touching the last error, and 4242 is a marker that shows it
    // was left alone.
    SetLastError(4242);
    EXPECT_FALSE(m_.addPortEx(nullptr, 3, reinterpret_cast<LPBYTE>(&one), nullptr));
    EXPECT_EQ(GetLastError(), 4242u);
    EXPECT_EQ(portNames().size(), 4u);
}
#endif

TEST_F(MonitorLibrary, ServerNamesAreRefusedWithoutALastError) {
    // A port that exists gives the refused DeletePort below something it could have removed; the
    // last check finds it still there.
    makePort(TEXT("PDFPORT1:"));
    TCHAR server[] = TEXT("\\\\printsrv"), port[] = TEXT("PDFPORT1:");
    // Both start above 0, so the zeros expected below must have been written by the refused call.
    DWORD needed = 5, count = 5;
    BYTE buf[256];
    SetLastError(4242);
    EXPECT_FALSE(m_.enumPorts(server, 1, buf, sizeof buf, &needed, &count));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(m_.addPort(server, nullptr, nullptr));
    if (m_.addPortEx) EXPECT_FALSE(m_.addPortEx(server, 1, nullptr, nullptr));
    EXPECT_FALSE(m_.deletePort(server, nullptr, port));
    // One check serves for all the calls above, since any of them that set a last error would have
    // replaced the marker.
    EXPECT_EQ(GetLastError(), 4242u);
    EXPECT_EQ(portNames(), std::vector<std::string>{"PDFPORT1:"});
}

TEST_F(MonitorLibrary, EnumPortsPacksBothLevelsInTheCallersBuffer) {
    makePort(TEXT("PDFPORT1:"), TEXT("Quiremill port"));
    makePort(TEXT("PDFPORT2:"));
    makePort(TString(200, TEXT('n')), TString(100, TEXT('d')).c_str());
    // A level 1 entry is one pointer; a level 2 entry is three pointers and two DWORDs, hence 3 *
    // P + 8. In a 64-bit wide build level 1 comes to 3 * 8 + 221 * 2 = 466 bytes and level 2 to 3
    // * 32 + 352 * 2 = 800.
    const std::size_t P = sizeof(void*), C = sizeof(TCHAR);
    // Names of 9, 9 and 200 characters, the monitor name of 16, descriptions
    // of 14, 0 and 63 (cut), each with its terminator.
    const DWORD expected1 = static_cast<DWORD>(3 * P + (10 + 10 + 201) * C);
    const DWORD expected2 = static_cast<DWORD>(3 * (3 * P + 8) + (10 + 10 + 201 + 3 * 17 + 15 + 1 + 64) * C);
    for (DWORD level : {1u, 2u}) {
        DWORD needed = 0, count = 7;
        SetLastError(0);
        EXPECT_FALSE(m_.enumPorts(nullptr, level, nullptr, 0, &needed, &count));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(needed, level == 1 ? expected1 : expected2);
        EXPECT_EQ(count, 0u);
        // The 32 bytes past the end keep a known pattern. The call is told only of the exact size,
        // so a change in them would show that it wrote beyond the buffer.
        std::vector<BYTE> buf(needed + 32, 0xEE);
        DWORD cb = needed;
        ASSERT_TRUE(m_.enumPorts(nullptr, level, buf.data(), cb, &needed, &count));
        ASSERT_EQ(count, 3u);
        for (std::size_t i = cb; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
        // The strings must start within the cb bytes reported as needed, not in memory of the
        // library's own.
        auto inside = [&](const TCHAR* p) {
            const BYTE* b = reinterpret_cast<const BYTE*>(p);
            return b >= buf.data() && b < buf.data() + cb;
        };
        // Collected in a set because the order of the entries is not part of what is checked here.
        std::set<std::string> names;
        for (DWORD i = 0; i < count; ++i) {
            if (level == 1) {
                const PORT_INFO_1* info = reinterpret_cast<const PORT_INFO_1*>(buf.data()) + i;
                ASSERT_TRUE(inside(info->pName));
                names.insert(narrow(info->pName));
            } else {
                const PORT_INFO_2* info = reinterpret_cast<const PORT_INFO_2*>(buf.data()) + i;
                ASSERT_TRUE(inside(info->pPortName) && inside(info->pMonitorName) && inside(info->pDescription));
                std::string name = narrow(info->pPortName);
                names.insert(name);
                EXPECT_EQ(narrow(info->pMonitorName), "PDF Port Monitor");
                EXPECT_EQ(info->fPortType, static_cast<DWORD>(PORT_TYPE_WRITE));
                EXPECT_EQ(info->Reserved, 0u);
                // A port without a "Description" yields an empty string, not a null pointer, and
                // the one of 100 letters comes back cut to 63.
                std::string want = name == "PDFPORT1:" ? "Quiremill port" : name == "PDFPORT2:" ? "" : std::string(63, 'd');
                EXPECT_EQ(narrow(info->pDescription), want) << name;
            }
        }
        EXPECT_EQ(names, (std::set<std::string>{"PDFPORT1:", "PDFPORT2:", std::string(200, 'n')}));
    }
    SetLastError(0);
    DWORD needed = 5, count = 5;
    EXPECT_FALSE(m_.enumPorts(nullptr, 3, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    EXPECT_EQ(needed, 0u);
}

TEST_F(MonitorLibrary, EnumPortsOfAMissingOrCrowdedPortsKey) {
    DWORD needed = 5, count = 5;
    // SetUp() creates the root but no "Ports" key. That counts as a list of no ports, so the call
    // succeeds even without a buffer.
    EXPECT_TRUE(m_.enumPorts(nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);

    for (int i = 0; i < 300; ++i) makePort(TEXT("PORT") + toTString(std::to_string(i).c_str()) + TEXT(":"));
    std::vector<BYTE> buf = listPorts(2, &count);
    EXPECT_EQ(count, 300u);
    std::set<std::string> names;
    const PORT_INFO_2* info = reinterpret_cast<const PORT_INFO_2*>(buf.data());
    for (DWORD i = 0; i < count; ++i) names.insert(narrow(info[i].pPortName));
    // The count shows that no port was dropped, and the number of distinct names shows that none
    // was listed twice in place of another.
    EXPECT_EQ(names.size(), 300u);
}

TEST_F(MonitorLibrary, DeletePortReportsWhatItDid) {
    makePort(TEXT("PDFPORT1:"));
    makePort(TEXT("PDFPORT2:"));
    TCHAR two[] = TEXT("PDFPORT2:"), empty[] = TEXT(""), inner[] = TEXT("PDFPORT1:\\x");
    EXPECT_TRUE(m_.deletePort(nullptr, nullptr, two));
    EXPECT_FALSE(portExists(two));
    SetLastError(0);
    EXPECT_FALSE(m_.deletePort(nullptr, nullptr, two));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    // Names that would reach "Ports" itself or a key below a port.
    for (TCHAR* bad : {empty, inner, static_cast<TCHAR*>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(m_.deletePort(nullptr, nullptr, bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    }
    // The name with a backslash began with this port's name, yet the port is untouched.
    EXPECT_EQ(portNames(), std::vector<std::string>{"PDFPORT1:"});

    deleteKeyTree(HKEY_LOCAL_MACHINE, portsPath().c_str());
    SetLastError(0);
    EXPECT_FALSE(m_.deletePort(nullptr, nullptr, two));
    // With the whole "Ports" key gone the code differs from that for an unknown port. It is an
    // HRESULT, cast because the last error is a DWORD.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(REGDB_E_KEYMISSING));
}

TEST_F(MonitorLibrary, APortTakesJobsAndDropsTheirBytes) {
    HANDLE h = nullptr;
    SetLastError(0);
    EXPECT_FALSE(m_.openPort(nullptr, &h));
    // The name is longer than the record keeps: of 100 letters 63 remain, and opening succeeds all
    // the same.
    TString longPort(100, TEXT('p'));
    ASSERT_TRUE(m_.openPort(&longPort[0], &h));
    ASSERT_TRUE(h);
    // The handle is the record block itself.
    const PortRecord<TCHAR>* r = static_cast<const PortRecord<TCHAR>*>(h);
    EXPECT_EQ(r->started, 0u);
    EXPECT_EQ(narrow(r->portName), std::string(63, 'p'));

    TCHAR first[] = TEXT("First printer");
    EXPECT_TRUE(m_.startDocPort(h, first, 11, 1, nullptr));
    EXPECT_EQ(r->started, 1u);
    EXPECT_EQ(r->jobId, 11u);
    EXPECT_EQ(narrow(r->printerName), "First printer");
    std::vector<BYTE> data(10000, 0x42);
    DWORD written = 0;
    EXPECT_TRUE(m_.writePort(h, data.data(), 10000, &written));
    EXPECT_EQ(written, 10000u);
    // The bytes are never read: a missing buffer or a huge length changes nothing.
    EXPECT_TRUE(m_.writePort(h, nullptr, 0xFFFFFFFFu, &written));
    EXPECT_EQ(written, 0xFFFFFFFFu);
    SetLastError(0);
    // The place for the written count is the one argument WritePort insists on, even with a valid
    // handle and buffer.
    EXPECT_FALSE(m_.writePort(h, data.data(), 10, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(m_.endDocPort(h));
    EXPECT_EQ(r->started, 1u);  // left as it was

    // A second job on the same port replaces the first's printer and job.
    TString second(300, TEXT('s'));
    // The printer name is cut to 255 characters, and the port name is read again afterwards to
    // show that the long name did not run over into it.
    EXPECT_TRUE(m_.startDocPort(h, &second[0], 12, 1, nullptr));
    EXPECT_EQ(r->jobId, 12u);
    EXPECT_EQ(narrow(r->printerName), std::string(255, 's'));
    EXPECT_EQ(narrow(r->portName), std::string(63, 'p'));
    EXPECT_TRUE(m_.setPortTimeOuts(h, nullptr, 0));

    DWORD read = 7;
    DWORD start = GetTickCount();
    EXPECT_TRUE(m_.readPort(h, data.data(), 100, &read));
    // ReadPort is expected to wait about a second before it reports no data. The bound of 900 ms
    // leaves room for the coarse steps of GetTickCount(), and the unsigned difference stays right
    // if the counter wraps.
    EXPECT_GE(GetTickCount() - start, 900u);
    EXPECT_EQ(read, 0u);
    read = 7;
    EXPECT_TRUE(m_.readPort(nullptr, nullptr, 0, &read));  // the handle is not looked at
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(m_.closePort(h));
}

TEST_F(MonitorLibrary, NullForeignAndClosedHandlesAreRefused) {
    HANDLE h = nullptr;
    TCHAR name[] = TEXT("PDFPORT1:");
    ASSERT_TRUE(m_.openPort(name, &h));
    // From here on h is a stale handle, one of the three kinds tried in the loop below.
    ASSERT_TRUE(m_.closePort(h));
    // A block that looks like a record but never was one.
    PortRecord<TCHAR> foreign;
    memset(&foreign, 0x33, sizeof foreign);
    const PortRecord<TCHAR> before = foreign;
    std::vector<BYTE> data(16);
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), h, static_cast<HANDLE>(&foreign)}) {
        DWORD written = 77;
        SetLastError(0);
        EXPECT_FALSE(m_.startDocPort(bad, name, 1, 1, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(m_.writePort(bad, data.data(), 16, &written));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // A refused write leaves the caller's count as it was instead of setting it to 0.
        EXPECT_EQ(written, 77u);
        SetLastError(0);
        EXPECT_FALSE(m_.endDocPort(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // Closing is the exception: it reports success for a handle that the other calls refuse,
        // including one already closed.
        EXPECT_TRUE(m_.closePort(bad));
    }
    EXPECT_EQ(memcmp(&foreign, &before, sizeof foreign), 0) << "a foreign block was written";
}

TEST_F(MonitorLibrary, ConfigurePortAnswersOnTheDebuggerOutput) {
    // Must exist before the call, so that the string is caught when it is sent.
    DebugStrings debug;
    TCHAR port[] = TEXT("PDFPORT1:");
    EXPECT_TRUE(m_.configurePort(nullptr, GetDesktopWindow(), port));
    EXPECT_EQ(debug.calls(), std::vector<std::string>{"Nothing to configure!\n"});
}

}  // namespace

/*
 * Exercises the option store against the real per-user registry and real ini files, with paths,
 * folders and the port lookup redirected by hooks. The fixture gives each process and character
 * width its own printer key and temporary files, and restores the shared printerName afterwards.
 * Most tests act through a PrinterOptions and then check the result from outside, with raw
 * registry or profile calls, so that a mistake made equally in writing and reading still shows.
 * Several cases depend on the first access to a missing key, which is what triggers the defaults.
 */
#include "PrinterOptions.h"

#include "HandOffValues.h"
#include "OptionFormats.h"
#include "ProgramDirectory.h"
#include "testing/DebugCapture.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The hooks are plain function pointers and cannot carry state, so they read these globals at
// every call. A test can therefore redirect a path halfway through by assigning a new one.
std::string g_ini;       // path of the test's tvrconf.ini
std::string g_cfg;       // path of the test's tvrcfg.1
bool g_haveViewer = true;

// The process id and the width mark keep test binaries that run at the same time off each other's
// files: process 1234 gets "qmtest-1234-a-tvrconf.ini" in the ANSI build and
// "qmtest-1234-w-tvrconf.ini" in the Unicode build.
std::string tempPath(const char* name) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string p = std::string(dir) + "qmtest-" + std::to_string(GetCurrentProcessId());
#ifdef UNICODE
    p += "-w-";
#else
    p += "-a-";
#endif
    return p + name;
}

bool copyOut(const std::string& s, TCHAR* out, int outLen) {
    TString t = toTString(s.c_str());
    // Equal length is refused too, because the terminator needs a place. This is the same rule
    // that the system's driver path hook follows.
    if (static_cast<int>(t.size()) >= outLen) return false;
    lstrcpy(out, t.c_str());
    return true;
}
bool testIni(TCHAR* out, int len) { return copyOut(g_ini, out, len); }
bool testCfg(TCHAR* out, int len) { return copyOut(g_cfg, out, len); }
void testAppData(TCHAR* out) { lstrcpy(out, TEXT("C:\\qmtest\\appdata\\Quiremill")); }
// Fails either when the test has switched the viewer off or when the text does not fit; the store
// treats both alike and leaves ExecCmdLine out.
bool testViewer(TCHAR* out, int len) {
    return g_haveViewer && copyOut("\"C:\\prog\\tvrview.exe\" -nav=\"%s\" -docname=\"%s\"", out, len);
}
// Knows a single port. For others it returns false and leaves the buffer alone, which must end in
// an empty printer name.
bool testFindPort(const TCHAR* port, TCHAR* printer, int len) {
    if (fromTString(port) != ",,srv,p") return false;
    return copyOut("Suite Printer", printer, len);
}

// Turns both character widths into std::string, so one table of expected char literals serves both
// builds.
std::string utf8(const TCHAR* t) {
#ifdef UNICODE
    return toNarrowString(t, CP_UTF8);
#else
    return t ? t : "";
#endif
}

// Through the system's file calls: in the winelib build the C++ library is
// Linux's and does not know Windows paths.
void writeFile(const std::string& path, const std::string& text) {
    // CREATE_ALWAYS replaces the earlier content, which lets a test rewrite the ini file between
    // steps.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
}
// Gives an empty string when the file cannot be opened. The loop ends when ReadFile fails or
// delivers no more bytes.
std::string readFile(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    std::string all;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n) all.append(buffer, n);
    CloseHandle(f);
    return all;
}

// Sets up redirected hooks and an absent printer key before each test, and puts back the user's
// state afterwards.
class PrinterOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ini = tempPath("tvrconf.ini");
        g_cfg = tempPath("tvrcfg.1");
        DeleteFileA(g_ini.c_str());
        DeleteFileA(g_cfg.c_str());
        g_haveViewer = true;
        // Begins with the system's set, so that each pointer is valid before the replacements. The
        // local struct may end with SetUp because the store keeps a copy.
        OptionStoreHooks h = systemOptionStoreHooks();
        h.iniFilePath = testIni;
        h.appDataFolder = testAppData;
        h.viewerCommandLine = testViewer;
        h.findPrinterByPort = testFindPort;
        h.driverConfigFilePath = testCfg;
        setOptionStoreHooks(&h);
        // The name becomes the registry key, so it carries process id and width like the file
        // names, for example "qmtest 1234 w".
        std::string n = "qmtest " + std::to_string(GetCurrentProcessId());
#ifdef UNICODE
        n += " w";
#else
        n += " a";
#endif
        printer = toTString(n.c_str());
        keyPath = TString(productKey()) + printer;
        // Also done before the test: a key left by an interrupted run with the same process id
        // would keep the defaults from being written.
        cleanKeys();
        // Must be read before the test body runs, since writing the defaults of a new key replaces
        // this value.
        savedPrinterName = rawText(HKEY_CURRENT_USER, productKey(), handoff::kPrinterName);
    }
    void TearDown() override {
        cleanKeys();
        // rawText uses this marker for a value that does not exist. Such a value has to be deleted
        // again, not restored as a text.
        if (savedPrinterName == "<missing>") {
            rawDelete(HKEY_CURRENT_USER, productKey(), handoff::kPrinterName);
        } else {
            rawSetString(HKEY_CURRENT_USER, productKey(), handoff::kPrinterName,
                         toTString(savedPrinterName.c_str()).c_str());
        }
        setOptionStoreHooks(nullptr);
        // Puts the normal user root back even when a test ends before doing so itself.
        setCurrentUserApiSource(nullptr);
        DeleteFileA(g_ini.c_str());
        DeleteFileA(g_cfg.c_str());
    }
    // The printer's key differs for each process, but the two port keys have fixed names and need
    // their own removal.
    void cleanKeys() {
        deleteKeyTree(HKEY_CURRENT_USER, keyPath.c_str());
        deleteKeyTree(HKEY_CURRENT_USER, (TString(productKey()) + TEXT(",,srv,p")).c_str());
        deleteKeyTree(HKEY_CURRENT_USER, (TString(productKey()) + TEXT(",nobody")).c_str());
    }
    std::string text(const TCHAR* name) { return rawText(HKEY_CURRENT_USER, keyPath.c_str(), name); }
    long long dword(const TCHAR* name) { return rawDword(HKEY_CURRENT_USER, keyPath.c_str(), name); }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it covers both
    // the saving and the restoring of the name.
    MachineValuesLock lock;  // the per-user printerName is shared by the test binaries
    TString printer;
    TString keyPath;
    std::string savedPrinterName;
};

}  // namespace

// readAll on a missing key has to create it, write the defaults and load them. Each row is checked
// twice, once raw in the registry and once in the map, where numbers appear as decimal text.
TEST_F(PrinterOptionsTest, NewKeyGetsTheDefaults) {
    struct Row {
        const TCHAR* name;
        DWORD type;
        const char* value;
    } table[] = {
        {TEXT("NextAction"), REG_DWORD, "3"},
        {TEXT("SaveFilenameAction"), REG_DWORD, "3"},
        {TEXT("LastDir"), REG_SZ, "C:\\qmtest\\appdata\\Quiremill"},
        {TEXT("DefaultSaveDir"), REG_SZ, "C:\\qmtest\\appdata\\Quiremill"},
        {TEXT("ExecCmdLine"), REG_SZ, "\"C:\\prog\\tvrview.exe\" -nav=\"%s\" -docname=\"%s\""},
        {TEXT("DefaultSaveFilename"), REG_SZ, "tmp.pdf"},
        {TEXT("resIndex"), REG_DWORD, "3"},
        {TEXT("jpegImageQuality"), REG_DWORD, "75"},
        {TEXT("imageDPI"), REG_DWORD, "300"},
        {TEXT("TrimNameChar"), REG_DWORD, "45"},
        {TEXT("showKelpstoreButton"), REG_DWORD, "0"},
    };
    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.readAll());
    // The exact count, 11 rows, also shows that no value beyond the table was written.
    EXPECT_EQ(opts.map().count(), static_cast<int>(sizeof table / sizeof table[0]));
    for (const Row& r : table) {
        if (r.type == REG_DWORD) {
            EXPECT_EQ(std::to_string(dword(r.name)), r.value) << utf8(r.name);
        } else {
            EXPECT_EQ(text(r.name), r.value) << utf8(r.name);
        }
        const TCHAR* v = opts.map().get(r.name);
        ASSERT_NE(v, nullptr) << utf8(r.name);
        EXPECT_EQ(utf8(v), r.value);
    }
    // Writing the defaults also records this printer as the user's last one.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, productKey(), handoff::kPrinterName), utf8(printer.c_str()));

    // Without a viewer command line that fits, ExecCmdLine is left out.
    cleanKeys();
    // The key was just removed, so the second store writes its defaults anew, this time without
    // the viewer.
    g_haveViewer = false;
    PrinterOptions again(printer.c_str());
    ASSERT_TRUE(again.readAll());
    EXPECT_EQ(again.map().get(TEXT("ExecCmdLine")), nullptr);
    EXPECT_EQ(again.getInt(TEXT("imageDPI"), 0), 300);
}

// Values build up in layers. In the first case NextAction is 3 from the defaults, 1 from "init"
// and 2 from the printer's section, so 2 remains, while imageDPI keeps its default 300. A name
// with an empty value and a line without "=" leave nothing behind. Texts made only of digits
// arrive as DWORDs, others as strings.
TEST_F(PrinterOptionsTest, IniLayering) {
    struct Expect {
        const TCHAR* name;
        const char* key;  // "<missing>", a text, or "dword:N"
        const char* map;  // null: absent from the map
    };
    struct Case {
        const char* ini;
        std::vector<Expect> expect;
    } cases[] = {
        {"[init]\r\njpegImageQuality=90\r\nEmailSubject=\r\nnoequals\r\nNextAction=1\r\n"
         "[PRINTER]\r\nNextAction=2\r\nEmailTo=a@b.c\r\n",
         {{TEXT("jpegImageQuality"), "dword:90", "90"},
          {TEXT("EmailSubject"), "<missing>", nullptr},
          {TEXT("NextAction"), "dword:2", "2"},
          {TEXT("EmailTo"), "a@b.c", "a@b.c"},
          {TEXT("imageDPI"), "dword:300", "300"}}},
        // Stored passwords in the shared file are never copied into the key.
        {"[init]\r\nsd_up=secret\r\nsd_op=owner\r\nEmailSmtpPass=pw\r\nsd_enabled=1\r\n",
         {{TEXT("sd_up"), "<missing>", nullptr},
          {TEXT("sd_op"), "<missing>", nullptr},
          {TEXT("EmailSmtpPass"), "<missing>", nullptr},
          {TEXT("sd_enabled"), "dword:1", "1"}}},
        // A missing file leaves the defaults.
        {nullptr, {{TEXT("jpegImageQuality"), "dword:75", "75"}, {TEXT("NextAction"), "dword:3", "3"}}},
        // Values that are not all digits stay text.
        {"[PRINTER]\r\nwatermark=Draft 1\r\nsd_permissionFlags=-64\r\n",
         {{TEXT("watermark"), "Draft 1", "Draft 1"}, {TEXT("sd_permissionFlags"), "-64", "-64"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The key has to be gone before each case, because the ini sections are applied here only
        // as part of a new key's defaults.
        cleanKeys();
        DeleteFileA(g_ini.c_str());
        if (c.ini) {
            std::string ini = c.ini;
            // The table cannot know the process-specific printer name, so the 7 characters of the
            // placeholder are replaced at run time.
            std::string::size_type at = ini.find("PRINTER");
            if (at != std::string::npos) ini.replace(at, 7, utf8(printer.c_str()));
            writeFile(g_ini, ini);
        }
        PrinterOptions opts(printer.c_str());
        ASSERT_TRUE(opts.readAll()) << n;
        for (const Expect& e : c.expect) {
            std::string key = e.key;
            // The first 6 characters tell a number from a text, and so which registry type the
            // value must have.
            if (key.compare(0, 6, "dword:") == 0)
                EXPECT_EQ("dword:" + std::to_string(dword(e.name)), key) << n << " " << utf8(e.name);
            else
                EXPECT_EQ(text(e.name), key) << n << " " << utf8(e.name);
            const TCHAR* v = opts.map().get(e.name);
            if (e.map) {
                ASSERT_NE(v, nullptr) << n << " " << utf8(e.name);
                EXPECT_EQ(utf8(v), e.map) << n;
            } else {
                EXPECT_EQ(v, nullptr) << n << " " << utf8(e.name);
            }
        }
        ++n;
    }
}

// An existing key does not take in the ini file by itself. Applying both sections with writing on
// replaces the user's own NextAction of 1 with 4 from "init" and sets imageDPI to 600 from the
// printer's section.
TEST_F(PrinterOptionsTest, OverrideAtEveryJob) {
    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.setDword(TEXT("NextAction"), 1));  // key exists, user's own value
    writeFile(g_ini, "[init]\r\noverrideUserSettings=1\r\nNextAction=4\r\n[" + utf8(printer.c_str()) +
                         "]\r\nimageDPI=600\r\n");
    TCHAR buf[16];
    // The result is the length of the text, not its value: "1" has one character.
    EXPECT_EQ(readIniSectionValue(TEXT("overrideUserSettings"), buf, 16, TEXT("0")), 1);
    EXPECT_EQ(utf8(buf), "1");
    // Zero means not found, yet the buffer still receives the default.
    EXPECT_EQ(readIniSectionValue(TEXT("missing"), buf, 16, TEXT("dflt")), 0);
    EXPECT_EQ(utf8(buf), "dflt");

    // A job start: both sections with writing on, then the key is read.
    PrinterOptions job(printer.c_str());
    EXPECT_TRUE(job.applyIniSection(true, TEXT("init")));
    EXPECT_TRUE(job.applyIniSection(true, nullptr));
    ASSERT_TRUE(job.readAll());
    EXPECT_EQ(job.getInt(TEXT("NextAction"), 0), 4);
    EXPECT_EQ(job.getInt(TEXT("imageDPI"), 0), 600);
    EXPECT_EQ(dword(TEXT("imageDPI")), 600);

    // Without writing only the map changes.
    writeFile(g_ini, "[init]\r\nNextAction=5\r\n");
    EXPECT_TRUE(job.applyIniSection(false, TEXT("init")));
    // The map has moved on to 5 while the key still holds the 4 written before.
    EXPECT_EQ(job.getInt(TEXT("NextAction"), 0), 5);
    EXPECT_EQ(dword(TEXT("NextAction")), 4);
    EXPECT_FALSE(job.applyIniSection(false, TEXT("no such section")));

    // A section name with "\" is looked up with ",".
    writeFile(g_ini, "[,,srv,p]\r\nEmailTo=x@y\r\n");
    // The slashes become commas first, so this finds the section ",,srv,p" written above.
    EXPECT_TRUE(job.applyIniSection(false, TEXT("\\\\srv\\p")));
    EXPECT_EQ(utf8(job.map().get(TEXT("EmailTo"))), "x@y");

    // An unreadable ini path gives false and changes nothing.
    g_ini = "Z:\\no\\such\\dir\\tvrconf.ini";
    EXPECT_FALSE(job.applyIniSection(true, TEXT("init")));
    EXPECT_EQ(readIniSectionValue(TEXT("overrideUserSettings"), buf, 16, TEXT("0")), 0);
}

// Shows the order within a first write: the defaults go in when the key is created, then the
// caller's value, and later writes leave the defaults alone.
TEST_F(PrinterOptionsTest, DefaultsOnceBeforeTheFirstWrite) {
    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.setString(TEXT("EmailSubject"), TEXT("first")));
    EXPECT_EQ(dword(TEXT("NextAction")), 3);
    // Changed behind the store's back to something other than the default, so that a second round
    // of defaults would show up as 3.
    ASSERT_TRUE(rawSetDword(HKEY_CURRENT_USER, keyPath.c_str(), TEXT("NextAction"), 1));
    ASSERT_TRUE(opts.setString(TEXT("EmailBody"), TEXT("second")));
    EXPECT_EQ(dword(TEXT("NextAction")), 1);  // not written again
    EXPECT_EQ(text(TEXT("EmailSubject")), "first");
    // Stored as "EmailBody" and found as "emailbody": the map ignores case in names.
    EXPECT_EQ(utf8(opts.map().get(TEXT("emailbody"))), "second");
}

// Covers the limits of the map reads first, then the calls that go straight to the key, and last
// the removal from both.
TEST_F(PrinterOptionsTest, ReadsWritesAndDeletes) {
    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.setDword(TEXT("sd_permissionFlags"), -64));
    ASSERT_TRUE(opts.readAll());
    EXPECT_EQ(opts.getInt(TEXT("sd_permissionFlags"), 0), -64);  // DWORDs read back signed
    EXPECT_EQ(opts.getInt(TEXT("missing"), 17), 17);

    // getString: a value exactly as long as the buffer gives the default.
    ASSERT_TRUE(opts.setString(TEXT("DocInfoTitle"), TEXT("12345678")));
    TCHAR buf[9];
    // The 8 characters and their terminator fill the 9 places exactly; one place fewer gives the
    // default.
    EXPECT_TRUE(opts.getString(TEXT("DocInfoTitle"), buf, 9, TEXT("d")));
    EXPECT_EQ(utf8(buf), "12345678");
    EXPECT_FALSE(opts.getString(TEXT("DocInfoTitle"), buf, 8, TEXT("d")));
    EXPECT_EQ(utf8(buf), "d");
    lstrcpy(buf, TEXT("keep"));
    EXPECT_FALSE(opts.getString(TEXT("missing"), buf, 9, nullptr));
    EXPECT_EQ(utf8(buf), "keep");  // untouched without a default
    ASSERT_TRUE(opts.setString(TEXT("Empty"), TEXT("")));
    // An option that is present but empty counts as not set.
    EXPECT_FALSE(opts.getString(TEXT("Empty"), buf, 9, TEXT("d")));
    EXPECT_EQ(utf8(buf), "d");

    // The key itself.
    DWORD d = 0;
    EXPECT_TRUE(opts.getDword(TEXT("imageDPI"), &d, 1));
    EXPECT_EQ(d, 300u);
    // A missing value in a readable key still succeeds and delivers the default. When the key
    // itself cannot be opened, the result is false.
    EXPECT_TRUE(opts.getDword(TEXT("missing"), &d, 1));
    EXPECT_EQ(d, 1u);
    EXPECT_TRUE(opts.getRegString(TEXT("DefaultSaveFilename"), buf, 9, TEXT("x")));
    EXPECT_EQ(utf8(buf), "tmp.pdf");
    // Far longer than the 260-character buffers used elsewhere, to show that getRegText returns a
    // long value whole.
    std::string big(2000, 'b');
    ASSERT_TRUE(opts.writeValue(TEXT("LinksXml"), toTString(big.c_str()).c_str()));
    EXPECT_EQ(opts.map().get(TEXT("LinksXml")), nullptr);  // writeValue leaves the map
    EXPECT_EQ(utf8(opts.getRegText(TEXT("LinksXml"), TEXT("d")).c_str()), big);
    EXPECT_EQ(utf8(opts.getRegText(TEXT("missing"), TEXT("d")).c_str()), "d");
    DWORD size = 1;
    EXPECT_TRUE(opts.getValueSize(TEXT("LinksXml"), &size));
    // The size is in bytes and includes the terminator: 2000 + 1 characters, so 4002 bytes in the
    // Unicode build and 2001 in the ANSI one.
    EXPECT_EQ(size, 2001 * sizeof(TCHAR));
    EXPECT_FALSE(opts.getValueSize(TEXT("missing"), &size));
    EXPECT_EQ(size, 0u);
    // A text of digits becomes a DWORD, and its leading zeros are lost: "0042" is read back as 42.
    ASSERT_TRUE(opts.writeValue(TEXT("resIndex"), TEXT("0042")));
    EXPECT_EQ(dword(TEXT("resIndex")), 42);

    EXPECT_TRUE(opts.valueExists(TEXT("DocInfoTitle")));
    EXPECT_TRUE(opts.deleteValue(TEXT("DocInfoTitle")));
    EXPECT_FALSE(opts.valueExists(TEXT("DocInfoTitle")));
    EXPECT_EQ(opts.map().get(TEXT("DocInfoTitle")), nullptr);
    // The value is already gone, so a second removal reports failure.
    EXPECT_FALSE(opts.deleteValue(TEXT("DocInfoTitle")));
}

// With the user's registry root failing, reads and writes have to report false and leave the
// loaded map as it was, so a job can go on with the options it already has.
TEST_F(PrinterOptionsTest, NoUserRootChangesNothing) {
    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.readAll());
    int before = opts.map().count();
    setCurrentUserApiSource(failingCurrentUserApi);
    EXPECT_FALSE(opts.readAll());
    EXPECT_EQ(opts.map().count(), before);
    EXPECT_FALSE(opts.setString(TEXT("NextAction"), TEXT("9")));
    EXPECT_FALSE(opts.setDword(TEXT("NextAction"), 9));
    // Neither failed write may reach the map, which still holds the default 3.
    EXPECT_EQ(opts.getInt(TEXT("NextAction"), 0), 3);
    DWORD d = 0;
    EXPECT_FALSE(opts.getDword(TEXT("NextAction"), &d, 8));
    // The default is delivered even though the call fails.
    EXPECT_EQ(d, 8u);
    EXPECT_FALSE(opts.storePrinterName());
    setCurrentUserApiSource(nullptr);
    // Checked after the root is back, to show that the key was not changed either.
    EXPECT_EQ(dword(TEXT("NextAction")), 3);
}

// Follows the choice of the key name: the port first, then the printer name, then the built-in
// name.
TEST_F(PrinterOptionsTest, PrinterAndPortNames) {
    PrinterOptions byPort(TEXT(",,srv,p"));
    EXPECT_EQ(utf8(byPort.printerName()), "Suite Printer");
    EXPECT_EQ(utf8(byPort.portName()), ",,srv,p");
    EXPECT_EQ(utf8(byPort.getKeyPath().c_str()), "Software\\Quiremill\\,,srv,p");

    PrinterOptions unknownPort(TEXT(",nobody"));
    EXPECT_EQ(utf8(unknownPort.printerName()), "");
    // No printer was found, but the port alone is enough to form a key, which the next call
    // creates with defaults.
    EXPECT_EQ(utf8(unknownPort.getKeyName().c_str()), ",nobody");
    ASSERT_TRUE(unknownPort.readAll());
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, (TString(productKey()) + TEXT(",nobody")).c_str(), TEXT("NextAction")), 3);

    PrinterOptions network(TEXT("x"));
    network.setPrinterName(TEXT("\\\\srv\\p"));  // "\" first: a port name
    EXPECT_EQ(utf8(network.getKeyPath().c_str()), "Software\\Quiremill\\,,srv,p");
    // A plain name has to clear the port set just before, or the port would go on deciding the
    // key.
    network.setPrinterName(TEXT("Plain"));
    EXPECT_EQ(utf8(network.portName()), "");
    EXPECT_EQ(utf8(network.getKeyName().c_str()), "Plain");
    // setName changes the printer name only. The port is already empty here, so the built-in name
    // is what remains.
    network.setName(TEXT(""));
    EXPECT_EQ(utf8(network.getKeyName().c_str()), "Talvora Quiremill");

    // With the product key in front, the path would take 19 + 300 = 319 characters, over the limit
    // of 259, so there is no path at all.
    std::string longName(300, 'n');
    PrinterOptions tooLong(toTString(longName.c_str()).c_str());
    EXPECT_TRUE(tooLong.getKeyPath().empty());
    EXPECT_FALSE(tooLong.setString(TEXT("a"), TEXT("b")));  // never the product key itself
    EXPECT_FALSE(tooLong.readAll());

    // The last job's printer.
    PrinterOptions named(printer.c_str());
    EXPECT_TRUE(named.storePrinterName());
    // The default constructor takes its name from the value stored one step earlier.
    PrinterOptions last;
    EXPECT_EQ(utf8(last.printerName()), utf8(printer.c_str()));
    rawSetString(HKEY_CURRENT_USER, productKey(), handoff::kPrinterName, TEXT(""));
    EXPECT_EQ(utf8(PrinterOptions().printerName()), "Talvora Quiremill");
}

// The key holds 11 defaults and 200 extra values, 211 in all, while the map takes 190. The
// remaining 21 are dropped with a debug line, and readAll still reports success.
TEST_F(PrinterOptionsTest, FullMapDropsTheRestWithALine) {
    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.readAll());
    for (int i = 0; i < 200; ++i)
        rawSetDword(HKEY_CURRENT_USER, keyPath.c_str(), toTString(("extra" + std::to_string(i)).c_str()).c_str(), i);
    // Has to exist before the second readAll, whose debug line it is to catch.
    DebugCapture debug;
    ASSERT_TRUE(opts.readAll());
    EXPECT_EQ(opts.map().count(), 190);
    EXPECT_NE(DebugCapture::text().find("Help!! too many parms \n"), std::string::npos);
}

// An export updates the names of the table and leaves other lines of the section alone. The
// passwords are put into the map on purpose, to show that they do not reach the file.
TEST_F(PrinterOptionsTest, IniExport) {
    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.readAll());
    opts.map().set(TEXT("sd_up"), TEXT("0123abcd"));
    opts.map().set(TEXT("sd_op"), TEXT("4567ef01"));
    opts.map().set(TEXT("EmailSubject"), TEXT("Report"));
    // Starts with a stale address, an old password and a foreign name, so that removal and keeping
    // can both be seen.
    writeFile(g_ini, "[" + utf8(printer.c_str()) + "]\r\nEmailTo=stale@x\r\nsd_up=old\r\nOther=kept\r\n");
    ASSERT_TRUE(opts.writeIniSection(nullptr, nullptr));
    auto ini = [&](const char* name) {
        char buf[512];
        // The default text separates a removed name from one that is present with an empty value.
        GetPrivateProfileStringA(utf8(printer.c_str()).c_str(), name, "<missing>", buf, 512, g_ini.c_str());
        return std::string(buf);
    };
    EXPECT_EQ(ini("NextAction"), "3");
    EXPECT_EQ(ini("EmailSubject"), "Report");
    EXPECT_EQ(ini("EmailTo"), "<missing>");  // absent options remove their name
    EXPECT_EQ(ini("sd_up"), "<missing>");    // passwords never leave the key
    EXPECT_EQ(ini("sd_op"), "<missing>");
    EXPECT_EQ(ini("Other"), "kept");
    EXPECT_EQ(ini("ExecCmdLine"), "");  // the viewer's own command line is not exported

    // A command that does not contain the viewer's file name is exported unchanged.
    opts.map().set(TEXT("ExecCmdLine"), TEXT("notepad.exe %s"));
    ASSERT_TRUE(opts.writeIniSection(TEXT("\\\\srv\\q"), g_ini.empty() ? nullptr : toTString(g_ini.c_str()).c_str()));
    char buf[64];
    GetPrivateProfileStringA(",,srv,q", "ExecCmdLine", "<missing>", buf, 64, g_ini.c_str());
    EXPECT_STREQ(buf, "notepad.exe %s");

    EXPECT_TRUE(opts.writeIniValue(TEXT("init"), TEXT("overrideUserSettings"), TEXT("1"), nullptr));
    EXPECT_EQ(GetPrivateProfileIntA("init", "overrideUserSettings", 0, g_ini.c_str()), 1u);
    EXPECT_TRUE(opts.writeIniValue(TEXT("init"), TEXT("overrideUserSettings"), nullptr, nullptr));
    // The default differs from the earlier 1 and 0, so getting 7 back proves that the name itself
    // is gone.
    EXPECT_EQ(GetPrivateProfileIntA("init", "overrideUserSettings", 7, g_ini.c_str()), 7u);
    EXPECT_FALSE(opts.writeIniSection(nullptr, TEXT("Z:\\no\\such\\dir\\x.ini")));
}

// The map is filled by hand, so the outcome does not depend on defaults. NextAction and the empty
// pdfTemplate do not appear in the text. The font name contains "&", which separates the pairs, so
// it is left out and named in a debug line.
TEST_F(PrinterOptionsTest, DriverConfigFile) {
    DebugCapture debug;
    PrinterOptions opts(printer.c_str());
    opts.map().set(TEXT("jpegImageQuality"), TEXT("75"));
    opts.map().set(TEXT("NextAction"), TEXT("3"));
    opts.map().set(TEXT("imageDPI"), TEXT("300"));
    opts.map().set(TEXT("watermark"), TEXT("Draft"));
    opts.map().set(TEXT("watermarkFontName"), TEXT("A&resolution=1"));
    opts.map().set(TEXT("pdfTemplate"), TEXT(""));
    ASSERT_TRUE(opts.copyNameValuesToPrinterDriverConfigFile());
    std::string bytes = readFile(g_cfg);
    std::u16string expected = u"jpegImageQuality=75&imageDPI=300&watermark=Draft&";
    // Compares raw bytes, which also fixes the byte order and rules out anything before or after
    // the text.
    EXPECT_EQ(bytes, utf16leBytes(expected));
    EXPECT_NE(DebugCapture::text().find("watermarkFontName"), std::string::npos);

    g_cfg = "Z:\\no\\such\\dir\\tvrcfg.1";
    EXPECT_FALSE(opts.copyNameValuesToPrinterDriverConfigFile());
}

TEST_F(PrinterOptionsTest, SystemPortLookupAndPrinterHandle) {
    // The system's lookup walks the real spooler: no suite printer uses this port.
    OptionStoreHooks h = setOptionStoreHooks(nullptr);
    h.findPrinterByPort = systemOptionStoreHooks().findPrinterByPort;
    setOptionStoreHooks(&h);
    PrinterOptions byPort(TEXT(",qmtest-no-such-port"));
    EXPECT_EQ(utf8(byPort.printerName()), "");
    EXPECT_EQ(utf8(byPort.getKeyName().c_str()), ",qmtest-no-such-port");
    // The lookup left the printer name empty, so there is nothing to open, and the handle must
    // remain null.
    EXPECT_FALSE(byPort.openPrinter(PRINTER_ACCESS_USE));
    EXPECT_EQ(byPort.printerHandle(), nullptr);

    PrinterOptions missing(TEXT("qmtest no such printer"));
    EXPECT_FALSE(missing.openPrinter(PRINTER_ACCESS_USE));
    // Closing without an open handle still forgets the name.
    missing.closePrinter();
    EXPECT_EQ(utf8(missing.printerName()), "");
}

// Runs the store on the system's own hooks, with only the program directory moved to the temporary
// folder.
TEST_F(PrinterOptionsTest, SystemHooksUseTheProgramDirectory) {
    setOptionStoreHooks(nullptr);
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);  // ends in "\"
    setProgramDirectoryForTesting(toTString(dir).c_str());
    std::string ini = std::string(dir) + "tvrconf.ini";
    // Each section changes a different default: "init" turns imageDPI from 300 to 150, and the
    // printer's section turns resIndex from 3 to 1.
    writeFile(ini, "[init]\r\nimageDPI=150\r\n[" + utf8(printer.c_str()) + "]\r\nresIndex=1\r\n");

    PrinterOptions opts(printer.c_str());
    ASSERT_TRUE(opts.readAll());
    EXPECT_EQ(opts.getInt(TEXT("imageDPI"), 0), 150);
    EXPECT_EQ(opts.getInt(TEXT("resIndex"), 0), 1);
    TCHAR folder[MAX_PATH];
    getAppDataFolder(folder);
    // The expected folder comes from the same function the hook calls, since it differs between
    // users and machines.
    EXPECT_EQ(text(TEXT("LastDir")), utf8(folder));
    TCHAR viewer[260];
    ASSERT_TRUE(getViewerCommandLine(viewer, 260));
    EXPECT_EQ(text(TEXT("ExecCmdLine")), utf8(viewer));
    EXPECT_NE(text(TEXT("ExecCmdLine")).find("tvrview.exe"), std::string::npos);

    // This file is not the one named by g_ini, so TearDown does not remove it.
    DeleteFileA(ini.c_str());
    setProgramDirectoryForTesting(nullptr);
}

// The add-in DLL as the hosts meet it: registered with regsvr32, loaded by
// the Office host stand-in through the add-in life cycle, building its bar
// for the suite's printers, and removed again by CleanUpCommandBars.
#include "Handles.h"
#include "OfficeHost.h"
#include "OfficeIds.h"
#include "TString.h"

#include "testing/ChildProcess.h"
#include "testing/RegistryFixture.h"
#include "testing/TestPrinter.h"

#include <gtest/gtest.h>

#include <winspool.h>

namespace {

const char kAddinKey[] = "TvrOfficeAddin.Addin";

TString dllPath() { return testProgramFolder() + TEXT("TvrOfficeAddin.dll"); }

// Runs the system's regsvr32 on the DLL and waits for it. With "/s" the command line is "<system
// folder>\regsvr32.exe" /s "<test folder>\TvrOfficeAddin.dll", both paths quoted because they may
// hold spaces. A process that does not start gives 0xFFFF, so comparing the result with 0 catches
// that case too.
DWORD regsvr32(const TString& args) {
    TCHAR system[MAX_PATH];
    GetSystemDirectory(system, MAX_PATH);
    TString exe = TString(system) + TEXT("\\regsvr32.exe");
    TString line = TEXT("\"") + exe + TEXT("\" ") + args + TEXT(" \"") + dllPath() + TEXT("\"");
    STARTUPINFO si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // CreateProcess may write into the command line, hence the pointer to the string's own buffer.
    if (!CreateProcess(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xFFFF;
    ScopedHandle thread(pi.hThread);
    return finishChild(ScopedHandle(pi.hProcess), 60000);
}

// officeKey("Word", "Addins\\Other.Addin") gives
// Software\Microsoft\Office\Word\Addins\Other.Addin; the root key is passed separately.
std::string officeKey(const char* host, const char* leaf) {
    return std::string("Software\\Microsoft\\Office\\") + host + "\\" + leaf;
}

// A null name reads the key's default value, which is where COM keeps CLSIDs and ProgIDs.
std::string text(HKEY root, const std::string& path, const char* name) {
    return rawText(root, toTString(path.c_str()).c_str(), name ? toTString(name).c_str() : nullptr);
}

long long dword(HKEY root, const std::string& path, const char* name) {
    return rawDword(root, toTString(path.c_str()).c_str(), toTString(name).c_str());
}

bool keyExists(HKEY root, const std::string& path) { return rawKeyExists(root, toTString(path.c_str()).c_str()); }

// The printers of the suite this test made; removed again at the end.
class SuitePrinters {
public:
    // Names count from 1, so SuitePrinters(1) makes "Quiremill Addin Test 1". A printer that fails
    // to install is left out of names_: size() then falls short of count, and the destructor does
    // not try to remove it.
    explicit SuitePrinters(int count) {
        for (int i = 1; i <= count; ++i) {
            TString name = TEXT("Quiremill Addin Test ") + toTString(std::to_string(i).c_str());
            if (installTestPrinter(name.c_str(), TEXT("LPT1:"))) names_.push_back(name);
        }
    }
    ~SuitePrinters() {
        for (const TString& n : names_) removeTestPrinter(n.c_str());
    }
    std::size_t size() const { return names_.size(); }
    std::string name(std::size_t i) const { return fromTString(names_[i].c_str()); }

private:
    std::vector<TString> names_;
};

// Every printer of the suite in the prefix, in the spooler's order: other
// test programs leave theirs installed, and the bar has a group for each.
std::vector<std::string> suitePrinterNames() {
    std::vector<std::string> names;
    DWORD needed = 0, count = 0;
    DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    // This first call has no buffer and only reports the size needed; the second call fills the
    // buffer.
    EnumPrinters(flags, nullptr, 2, nullptr, 0, &needed, &count);
    // At least one byte, so that the second call gets a real buffer even when there are no
    // printers.
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!EnumPrinters(flags, nullptr, 2, buf.data(), needed, &needed, &count)) return names;
    const PRINTER_INFO_2* p = reinterpret_cast<const PRINTER_INFO_2*>(buf.data());
    // rfind with position 0 tests for a prefix only. The strings of each entry lie inside buf, so
    // the names are copied out before it goes.
    for (DWORD i = 0; i < count; ++i)
        if (p[i].pDriverName && std::string(p[i].pDriverName).rfind("Talvora Quiremill", 0) == 0)
            names.push_back(p[i].pPrinterName);
    return names;
}

// The bar for those printers: the group straight in the popup for one
// printer, a numbered sub-popup per printer otherwise.
std::string expectedBar(const std::vector<std::string>& captions, const std::vector<std::string>& printers,
                        const char* options = "Options", const char* help = "Help") {
    // The popup comes first: the one-click button is made after it.
    std::string out = "popup Quiremill\n";
    // One printer puts its buttons straight into the popup. An empty list takes the other branch,
    // whose loop then adds nothing, leaving Help alone in the popup.
    if (printers.size() == 1) {
        for (const std::string& c : captions) out += "  button " + c + "\n";
        out += std::string("  button ") + options + "\n";
    } else {
        for (std::size_t p = 0; p < printers.size(); ++p) {
            out += "  popup " + printers[p] + "\n";
            // Numbers follow the order of the list from 1, so the second printer's first button
            // reads "2: Create PDF".
            std::string n = std::to_string(p + 1) + ": ";
            for (const std::string& c : captions) out += "    button " + n + c + "\n";
            out += "    button " + n + options + "\n";
        }
    }
    out += std::string("  button ") + help + "\n";
    // The one-click button has no caption, so its line ends after the blank.
    out += "button \n";
    return out;
}

// The path of one of our printer's buttons.
std::vector<std::string> buttonPath(const std::vector<std::string>& printers, const std::string& ours,
                                    const std::string& caption) {
    // The first "Quiremill" is the bar and the second the popup in it. With several printers the
    // path gains the printer's sub-popup and the caption its number, the same way expectedBar()
    // writes them.
    if (printers.size() == 1) return {"Quiremill", "Quiremill", caption};
    for (std::size_t i = 0; i < printers.size(); ++i)
        if (printers[i] == ours) return {"Quiremill", "Quiremill", ours, std::to_string(i + 1) + ": " + caption};
    // An empty path means that the printer is not in the list.
    return {};
}

// Registers the DLL once before the first test and leaves it registered between tests, so a test
// that unregisters it must register it again. COM is initialised and released around each test on
// the test's own thread.
class AddinHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(regsvr32(TEXT("/s")), 0u); }
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

// Checks the registry after the suite's registration, then unregisters and checks that the same
// keys are gone while a foreign add-in's entry is untouched. The class ids are read while the DLL
// is still registered, because the ProgID keys that lead to them disappear with it.
TEST_F(AddinHost, RegistrationWritesTheKeysEachHostReadsAndUnregistrationOnlyOurs) {
    // Another add-in of Word's must outlive our unregistration.
    std::string other = officeKey("Word", "Addins\\Other.Addin");
    ASSERT_TRUE(rawSetDword(HKEY_CURRENT_USER, toTString(other.c_str()).c_str(), TEXT("LoadBehavior"), 3));

    // The add-in is expected under both roots for each of the four hosts, eight entries in all.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const char* host : {"Outlook", "Word", "Excel", "PowerPoint"}) {
            std::string key = officeKey(host, "Addins\\TvrOfficeAddin.Addin");
            EXPECT_EQ(text(root, key, "FriendlyName"), "Quiremill Office Addin by Talvora Software") << key;
            EXPECT_EQ(text(root, key, "Description"), "ATLCOM Office Addin") << key;
            EXPECT_EQ(dword(root, key, "LoadBehavior"), 3) << key;
            EXPECT_EQ(dword(root, key, "CommandLineSafe"), 0) << key;
        }
    }
    std::string clsid = text(HKEY_CLASSES_ROOT, "TvrOfficeAddin.Addin\\CLSID", nullptr);
    // A class id in text form has 38 characters: 32 hex digits, 4 hyphens and 2 braces. Stopping
    // here keeps the key paths below from being built on the text for a missing value.
    ASSERT_EQ(clsid.size(), 38u) << clsid;
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, "TvrOfficeAddin.Addin\\CurVer", nullptr), "TvrOfficeAddin.Addin.1");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\ProgID", nullptr), "TvrOfficeAddin.Addin.1");
    std::string control = text(HKEY_CLASSES_ROOT, "TvrOfficeAddin.QuiremillPrintLink.1\\CLSID", nullptr);
    ASSERT_EQ(control.size(), 38u);
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + control + "\\Control"));
    // Only the resource number after the comma is compared, since the path in front of it depends
    // on where the DLL lies.
    EXPECT_NE(text(HKEY_CLASSES_ROOT, "CLSID\\" + control + "\\ToolboxBitmap32", nullptr).find(", 124"),
              std::string::npos);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, "CLSID\\" + control + "\\Version", nullptr), "1.0");

    ASSERT_EQ(regsvr32(TEXT("/u /s")), 0u);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const char* host : {"Outlook", "Word", "Excel", "PowerPoint"})
            EXPECT_FALSE(keyExists(root, officeKey(host, "Addins\\TvrOfficeAddin.Addin"))) << host;
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "TvrOfficeAddin.Addin"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + clsid));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + control));
    EXPECT_EQ(dword(HKEY_CURRENT_USER, other, "LoadBehavior"), 3);
    deleteKeyTree(HKEY_CURRENT_USER, toTString(other.c_str()).c_str());
    // The other tests load the add-in through its registration, so it has to be back before this
    // one ends.
    ASSERT_EQ(regsvr32(TEXT("/s")), 0u);
}

// What one host is expected to show for a printer. Options and Help are left out of the captions,
// as expectedBar() adds them itself.
struct HostCase {
    HostKind kind;
    std::vector<std::string> captions;  // the print buttons of one printer
};

// The order of the captions counts, because the whole bar is compared as one text. Outlook has a
// single print button, so tests that click "Create PDF" need another host.
const HostCase kHosts[] = {
    {HostKind::word,
     {"Create PDF", "Email PDF as attachment", "Create PDF From Selection", "Create PDF From Current Page",
      "PDF Mail Merge"}},
    {HostKind::excel,
     {"Create PDF", "Email PDF as attachment", "Create PDF From Selected Cells",
      "Create PDF From Selected Worksheets"}},
    {HostKind::powerpoint,
     {"Create PDF", "Email PDF as attachment", "Create PDF From Current Slide", "Create PDF From Selected Slides"}},
    {HostKind::outlook, {"Create PDF From Selected Item"}},
};

// The DLL in each host, with the suite's printers of the prefix (the bar's
// layouts for none, one and two printers are the parts test's, on a
// spooler of its own).
TEST_F(AddinHost, EachHostLoadsTheAddinAndBuildsItsBar) {
    SuitePrinters printers(1);
    ASSERT_EQ(printers.size(), 1u);
    // Read after the printer is installed, so that the expected bar includes it along with those
    // left by other programs.
    std::vector<std::string> names = suitePrinterNames();
    for (const HostCase& h : kHosts) {
        SCOPED_TRACE(hostKeyName(h.kind));
        OfficeHost host(h.kind);
        ASSERT_EQ(host.start(), 1) << host.transcript().lines.back();
        EXPECT_EQ(host.barNames(), std::vector<std::string>{"Quiremill"});
        EXPECT_EQ(host.describeBar("Quiremill"), expectedBar(h.captions, names));
        // The one-click button shows the face pasted from the clipboard.
        EXPECT_EQ(host.transcript().count("Bar[Quiremill].Controls.Add(1,"), 1u);
        std::vector<BarControl> top = host.controls({"Quiremill"});
        // The bar itself holds just two controls: the popup at 0 and the one-click button at 1.
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(top[1].object->value("Face").toText(), "16x16");
        EXPECT_EQ(top[1].object->value("Style").toLong(), 1);
        EXPECT_EQ(top[1].object->value("TooltipText").toText(), "Create PDF");
    }
}

// Starts the same host twice with two foreign controls slipped into the popup in between. The
// second start must end with the same bar as the first, having added nothing and deleted exactly
// those two.
TEST_F(AddinHost, ASecondStartReusesTheBarAndDropsStaleControls) {
    SuitePrinters printers(1);
    ASSERT_EQ(printers.size(), 1u);
    OfficeHost host(HostKind::excel);
    ASSERT_EQ(host.start(), 1);
    std::string first = host.describeBar("Quiremill");
    host.stop(0);
    // A host restarted: the bar stays, and something no button of ours
    // has any more sits in the popup.
    EXPECT_EQ(host.describeBar("Quiremill"), first);
    std::vector<BarControl> popup = host.controls({"Quiremill", "Quiremill"});
    ASSERT_FALSE(popup.empty());
    {
        // Any control of the popup leads to the collection it sits in, and the stale controls are
        // added through that. Without a parent the Disp is made from an empty Variant.
        Disp controls = Disp::fromVariant(popup[0].object->parent ? Variant::fromDispatch(popup[0].object->parent)
                                                                  : Variant());
        // Office's control types: 1 is a button, 10 a popup. One of each is planted, so that
        // dropping stale printers is covered as well as stale buttons.
        Disp stale = controls.callObject("Add", {Variant::fromInt(1)});
        stale.put("Caption", Variant::fromText("Old Button"));
        Disp stalePopup = controls.callObject("Add", {Variant::fromInt(10)});
        stalePopup.put("Caption", Variant::fromText("Removed Printer"));
    }
    // Cleared so that the counts below cover the second start alone; the first one did add the bar
    // and its controls.
    host.transcript().lines.clear();
    ASSERT_EQ(host.start(), 1);
    EXPECT_EQ(host.describeBar("Quiremill"), first);
    EXPECT_EQ(host.transcript().count("CommandBars.Add("), 0u);
    EXPECT_EQ(host.transcript().count(".Controls.Add("), 0u);
    // One delete for "Old Button" and one for "Removed Printer".
    EXPECT_EQ(host.transcript().count(".Delete(false)"), 2u);
}

// The argument of stop() is the disconnect mode: 0 for a host shutdown, 1 for the user unloading
// the add-in, the one mode in which OnDisconnection removes the bar. The start in between is
// needed because the first stop has already let the add-in go.
TEST_F(AddinHost, TheUserUnloadingRemovesTheBarAHostShutdownKeepsIt) {
    SuitePrinters printers(1);
    OfficeHost host(HostKind::powerpoint);
    ASSERT_EQ(host.start(), 1);
    host.stop(0);
    EXPECT_EQ(host.barNames(), std::vector<std::string>{"Quiremill"});
    ASSERT_EQ(host.start(), 1);
    host.stop(1);
    EXPECT_TRUE(host.barNames().empty());
}

// Follows the event connections rather than the layout. A click must reach one sink: none would
// mean a button that lost its control, two a button connected twice, which would run its command
// twice.
TEST_F(AddinHost, ClicksReachTheButtonsAndWordReattachesOnDocumentChange) {
    SuitePrinters printers(1);
    OfficeHost host(HostKind::word);
    ASSERT_EQ(host.start(), 1);
    std::vector<std::string> names = suitePrinterNames();
    ASSERT_TRUE(host.click(buttonPath(names, printers.name(0), "Create PDF")));
    EXPECT_EQ(host.transcript().count("reached 1 sink(s)"), 1u) << host.transcript().lines.back();
    ASSERT_TRUE(host.click(buttonPath(names, printers.name(0), "Email PDF as attachment")));
    // The transcript still holds the first click, so the count is 2 after the second.
    EXPECT_EQ(host.transcript().count("reached 1 sink(s)"), 2u);
    EXPECT_EQ(host.application()->sinkCount(office::DIID_WordApplicationEvents), 1);
    host.transcript().lines.clear();
    host.fireDocumentChange();
    // Every button let go of its control and took it again: six per
    // printer, Help and the one-click button.
    std::size_t buttons = 6 * names.size() + 2;
    EXPECT_EQ(host.transcript().count(".Unadvise"), buttons);
    EXPECT_EQ(host.transcript().count(".Advise"), buttons);
    // Clicked after the reattachment, to show that the new connection works and that the old one
    // is gone.
    ASSERT_TRUE(host.click(buttonPath(names, printers.name(0), "Create PDF From Selection")));
    EXPECT_EQ(host.transcript().count("reached 1 sink(s)"), 1u);
    host.stop(0);
    // The add-in's own connection to Word's application events must end with it, even though the
    // bar stays.
    EXPECT_EQ(host.application()->sinkCount(office::DIID_WordApplicationEvents), 0);
}

// The language of the printer of the last job (option LANG) picks the
// captions: German from the string table.
TEST_F(AddinHost, GermanCaptionsFromTheLanguageOption) {
    SuitePrinters printers(1);
    TString product = TEXT("Software\\Quiremill");
    // The user's current value is kept, to be put back at the end.
    std::string before = rawText(HKEY_CURRENT_USER, product.c_str(), TEXT("printerName"));
    TString key = TEXT("qmtest-addin-lang");
    ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, product.c_str(), TEXT("printerName"), key.c_str()));
    // The language is looked up in two steps: printerName under the product key names the printer,
    // and the subkey of that name holds its LANG option. A made-up printer name keeps real
    // settings out of it.
    ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, (product + TEXT("\\") + key).c_str(), TEXT("LANG"), TEXT("de")));
    {
        // The inner scope ends the host before the registry values it was started with are
        // removed.
        OfficeHost host(HostKind::word);
        ASSERT_EQ(host.start(), 1);
        EXPECT_EQ(host.describeBar("Quiremill"),
                  expectedBar({"PDF erstellen", "Email PDF als Anhang", "PDF aus Selektion erstellen",
                               "PDF aus aktueller Seite erstellen", "PDF Serienbrief"},
                              suitePrinterNames(), "Optionen", "Hilfe"));
    }
    // The host's own thread locale is back.
    EXPECT_NE(GetThreadLocale(), static_cast<LCID>(1031));
    deleteKeyTree(HKEY_CURRENT_USER, (product + TEXT("\\") + key).c_str());
    // A value that did not exist before is deleted again instead of being written back as the text
    // "<missing>".
    if (before == "<missing>")
        rawDelete(HKEY_CURRENT_USER, product.c_str(), TEXT("printerName"));
    else
        rawSetString(HKEY_CURRENT_USER, product.c_str(), TEXT("printerName"), toTString(before.c_str()).c_str());
}

// A running Word with our bar: CleanUpCommandBars deletes the bar and puts
// our add-in entry back; another add-in's entry is never moved.
TEST_F(AddinHost, CleanUpCommandBarsRemovesTheBarAndTouchesOnlyOurEntries) {
    SuitePrinters printers(1);
    const char* wordClsid = "{5d3f6a2f-8c4e-4b7a-9e02-6f1b2a7c3d40}";
    // The ProgID entries by which a Word is known on the system, written for this test and deleted
    // with their whole tree at the end.
    ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, TEXT("Word.Application\\CLSID"), nullptr, toTString(wordClsid).c_str()));
    ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, TEXT("Word.Application\\CurVer"), nullptr, TEXT("Word.Application.11")));
    std::string other = officeKey("Word", "Addins\\Other.Addin");
    ASSERT_TRUE(rawSetDword(HKEY_CURRENT_USER, toTString(other.c_str()).c_str(), TEXT("LoadBehavior"), 3));
    {
        OfficeHost host(HostKind::word);
        ASSERT_EQ(host.start(), 1);
        ASSERT_TRUE(host.registerRunning());
        // The add-in is unloaded with the bar left standing, so its removal below can only come
        // from CleanUpCommandBars.
        host.stop(0);
        ASSERT_EQ(host.barNames(), std::vector<std::string>{"Quiremill"});

        HMODULE dll = LoadLibrary(dllPath().c_str());
        ASSERT_TRUE(dll);
        // The calling convention has to match the exported function, or a 32-bit call leaves the
        // stack unbalanced. The step through void* keeps the compiler from warning about casting
        // between unrelated function types.
        auto cleanUp = reinterpret_cast<int(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "CleanUpCommandBars")));
        ASSERT_TRUE(cleanUp);
        EXPECT_EQ(cleanUp(), 0);
        EXPECT_TRUE(host.barNames().empty());
        EXPECT_EQ(host.transcript().count("Bar[Quiremill].Delete()"), 1u);
        FreeLibrary(dll);
    }
    // After the clean-up our entry must stand under its usual key with its values intact, and the
    // addinsTEMPX key must not remain under either root.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        EXPECT_EQ(dword(root, officeKey("Word", "Addins\\TvrOfficeAddin.Addin"), "LoadBehavior"), 3);
        EXPECT_EQ(text(root, officeKey("Word", "Addins\\TvrOfficeAddin.Addin"), "FriendlyName"),
                  "Quiremill Office Addin by Talvora Software");
        EXPECT_FALSE(keyExists(root, officeKey("Word", "addinsTEMPX")));
    }
    EXPECT_EQ(dword(HKEY_CURRENT_USER, other, "LoadBehavior"), 3);
    deleteKeyTree(HKEY_CURRENT_USER, toTString(other.c_str()).c_str());
    deleteKeyTree(HKEY_CLASSES_ROOT, TEXT("Word.Application"));
}

}  // namespace

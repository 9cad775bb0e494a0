// The add-in's pieces inside the test program: the link marker drawing its
// record in both delivery modes, the pending link's rules, and the helpers
// of the command bar and of the clean-up.
#include "AddinSupport.h"
#include "CleanUp.h"
#include "Ex.h"
#include "ComObject.h"
#include "Handles.h"
#include "OfficeAddin.h"
#include "PrintLink.h"

#include "testing/ChildProcess.h"
#include "testing/TestPrinter.h"
#include "OfficeIds.h"
#include "testing/ScriptedObject.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text drawn into an enhanced metafile by one Draw of the control.
struct Drawn {
    // One entry per text record, in the order the records were made, narrowed to char so that a
    // test can compare it with the marker text directly.
    std::vector<std::string> texts;
    int escapes = 0;
    // Set when a bit-block record with the BLACKNESS raster operation turns up. PatBlt is recorded
    // as EMR_BITBLT too, so it does not matter which of the two calls filled the bounds.
    bool blackness = false;
};

// Enumeration callback of drawToMetafile, which passes its Drawn as the LPARAM. The records are
// read and not played, so the device context and the handle table stay unused.
int CALLBACK collect(HDC, HANDLETABLE*, const ENHMETARECORD* r, int, LPARAM p) {
    Drawn& d = *reinterpret_cast<Drawn*>(p);
    if (r->iType == EMR_EXTTEXTOUTA || r->iType == EMR_EXTTEXTOUTW) {
        // The ANSI and the wide text record share one layout, so this type reads both; what
        // differs is the width of the characters found at offString.
        const EMREXTTEXTOUTA* t = reinterpret_cast<const EMREXTTEXTOUTA*>(r);
        const BYTE* base = reinterpret_cast<const BYTE*>(r);
        std::string s;
        if (r->iType == EMR_EXTTEXTOUTA) {
            // offString counts bytes from the start of the record, not from emrtext, hence the
            // base pointer. The length has to come from nChars because the string need not end in
            // a zero.
            s.assign(reinterpret_cast<const char*>(base + t->emrtext.offString), t->emrtext.nChars);
        } else {
            const WCHAR* w = reinterpret_cast<const WCHAR*>(base + t->emrtext.offString);
            // The cast keeps the low byte of a wide character, which is enough for a prefix and
            // hex digits but would garble text outside Latin-1.
            for (DWORD i = 0; i < t->emrtext.nChars; ++i) s += static_cast<char>(w[i]);
        }
        d.texts.push_back(s);
    }
    // The type is tested first because the cast to EMRBITBLT is valid for that record alone.
    if (r->iType == EMR_BITBLT && reinterpret_cast<const EMRBITBLT*>(r)->dwRop == BLACKNESS) d.blackness = true;
    // A zero here would end the enumeration at this record and lose whatever was drawn after it.
    return 1;
}

// Creates the control with no outer object. A new control takes over the link that is pending at
// that moment, so a test calls setPendingLink before this helper. The check is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
ScopedComPtr<IViewObject> makeMarker() {
    ScopedComPtr<IViewObject> view;
    EXPECT_EQ(CQuiremillPrintLink::create(nullptr, IID_IViewObject, view.putVoid()), S_OK);
    return view;
}

Drawn drawToMetafile(IViewObject* view) {
    // Without a file name the metafile is kept in memory, and without a reference device it takes
    // the resolution of the display.
    HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
    RECTL bounds = {0, 0, 20, 10};
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    // Closing ends the recording and uses up dc, so the control must have drawn by now. The scoped
    // handle then deletes the metafile when the function returns.
    ScopedEnhMetaFile mf(CloseEnhMetaFile(dc));
    Drawn d;
    // A null device context is enough since collect plays nothing back.
    EnumEnhMetaFile(nullptr, mf.get(), collect, &d, nullptr);
    return d;
}

// The pending link and the marker mode belong to the process and not to a control, so the fixture
// sets the mode before a test and resets both afterwards.
class PrintLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        // A fixed mode keeps the drawing tests independent of the Windows they run on; an
        // undecided one would be settled by what kernel32 exports.
        setLinkMarkerMode(LinkMarkerMode::text);
    }
    void TearDown() override {
        // A link left pending would be picked up by the first marker of the next test.
        clearPendingLink();
        setLinkMarkerMode(LinkMarkerMode::undecided);
        CoUninitialize();
    }
};

TEST_F(PrintLinkTest, TextModeDrawsThePrefixedHexRecordAndBlackBounds) {
    addin::LinkTarget link;
    link.width = 40.5f;
    link.height = 12;
    link.target = "c:\\docs\\a.pdf";
    setPendingLink(link);
    ScopedComPtr<IViewObject> view = makeMarker();
    Drawn d = drawToMetafile(view.get());
    addin::LinkTarget expected = link;
    // The path was set with backslashes and no scheme. The record is expected to hold the file
    // URL, so the conversion has to happen between setPendingLink and the drawing.
    expected.target = "file://c:/docs/a.pdf";
    std::string record = addin::linkMarkerText(addin::buildLinkMarkerRecord(expected));
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0], record);
    // Two hex digits for a byte after a prefix of 11 characters: the URL has 20 characters, so the
    // text is 11 + 2 * (20 + 21) = 93 long.
    EXPECT_EQ(d.texts[0].size(), 11 + 2 * (expected.target.size() + 21));
    EXPECT_TRUE(d.blackness);
}

TEST_F(PrintLinkTest, PositionRecordsInTextModeForEveryPageField) {
    // 0 and 65535 are the ends of an unsigned 16-bit range, with an ordinary page between them.
    // These links have no target text, so the record carries page and position instead.
    for (int page : {0, 2, 65535}) {
        addin::LinkTarget link;
        link.width = 10;
        link.height = 10;
        link.page = page;
        link.x = 72;
        link.y = 640;
        // Needed in each round: the marker of the round before has used up its link.
        setPendingLink(link);
        ScopedComPtr<IViewObject> view = makeMarker();
        Drawn d = drawToMetafile(view.get());
        ASSERT_EQ(d.texts.size(), 1u);
        EXPECT_EQ(d.texts[0], addin::linkMarkerText(addin::buildLinkMarkerRecord(link))) << page;
    }
}

// A marker made without a pending link (a saved document opened again)
// carries none; one pending link makes one marker; a negative width set
// through the property suppresses the record.
TEST_F(PrintLinkTest, NoPendingLinkNoRecordAndNegativeWidthSuppresses) {
    // Created before this test sets a link, which is the state of a control loaded from a saved
    // document.
    ScopedComPtr<IViewObject> stray = makeMarker();
    EXPECT_TRUE(drawToMetafile(stray.get()).texts.empty());

    addin::LinkTarget link;
    link.width = 5;
    link.target = "http://example.org/";
    setPendingLink(link);
    ScopedComPtr<IViewObject> first = makeMarker();
    // The first marker has already taken the link, so this one starts empty although
    // setPendingLink was called just above.
    ScopedComPtr<IViewObject> second = makeMarker();
    EXPECT_EQ(drawToMetafile(first.get()).texts.size(), 1u);
    EXPECT_TRUE(drawToMetafile(second.get()).texts.empty());

    ScopedComPtr<IQuiremillPrintLink> props;
    ASSERT_EQ(first->QueryInterface(IID_IQuiremillPrintLink, props.putVoid()), S_OK);
    float w = 0;
    // The width comes from the link and not from a default, which shows that the control copied it
    // at its creation.
    ASSERT_EQ(props->get_width(&w), S_OK);
    EXPECT_EQ(w, 5.0f);
    // The property changes the living control: the same marker that drew its record a moment ago
    // draws none the next time.
    ASSERT_EQ(props->put_width(-1), S_OK);
    EXPECT_TRUE(drawToMetafile(first.get()).texts.empty());

    // The longest target the size field holds still draws; one more does not.
    link.target.assign(addin::kMaxLinkTargetLength, 'q');
    link.width = 1;
    setPendingLink(link);
    ScopedComPtr<IViewObject> longest = makeMarker();
    EXPECT_EQ(drawToMetafile(longest.get()).texts.size(), 1u);
    link.target += "q";
    // Neither step reports the excess character. Creation and Draw both still return S_OK, and
    // what shows it is the absent text.
    setPendingLink(link);
    ScopedComPtr<IViewObject> tooLong = makeMarker();
    EXPECT_TRUE(drawToMetafile(tooLong.get()).texts.empty());
}

TEST_F(PrintLinkTest, ControlReportsItsExtentAndClass) {
    ScopedComPtr<IViewObject> view = makeMarker();
    ScopedComPtr<IOleObject> ole;
    ASSERT_EQ(view->QueryInterface(IID_IOleObject, ole.putVoid()), S_OK);
    SIZEL size = {};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    // OLE extents are in hundredths of a millimetre, so the control claims 0.27 mm each way.
    EXPECT_EQ(size.cx, 27);
    EXPECT_EQ(size.cy, 27);
    CLSID clsid;
    ASSERT_EQ(ole->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QuiremillPrintLink));
    ScopedComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(view->QueryInterface(IID_IPersistStreamInit, persist.putVoid()), S_OK);
    EXPECT_EQ(persist->InitNew(), S_OK);
    // One identity for every interface.
    ScopedComPtr<IUnknown> a, b;
    view->QueryInterface(IID_IUnknown, a.putVoid());
    ole->QueryInterface(IID_IUnknown, b.putVoid());
    // COM clients tell objects apart by their IUnknown pointer. If view and ole gave different
    // ones, a container would take one control for two.
    EXPECT_EQ(a.get(), b.get());
}

TEST_F(PrintLinkTest, ModeFollowsTheWow64Export) {
    // Undoes the mode that SetUp forced, so that linkMarkerMode has to choose by itself.
    setLinkMarkerMode(LinkMarkerMode::undecided);
    // The function is looked up by name because some Windows versions do not export it. With the
    // export the expected mode is text, without it escape.
    bool wow64 = GetProcAddress(GetModuleHandleA("kernel32.dll"), "Wow64DisableWow64FsRedirection") != nullptr;
    EXPECT_EQ(linkMarkerMode(), wow64 ? LinkMarkerMode::text : LinkMarkerMode::escape);
}

TEST(AddinParts, PrinterKeyNames) {
    // An ordinary port leaves the printer's own name. A port that begins with two backslashes
    // replaces it, each backslash turned into a comma since a registry key name cannot contain
    // one: \\server\PDF gives ",,server,PDF". A single leading backslash does not count as a
    // network port.
    EXPECT_EQ(printerKeyName(TEXT("PDF"), TEXT("LPT1:")), TEXT("PDF"));
    EXPECT_EQ(printerKeyName(TEXT("PDF"), TEXT("\\\\server\\PDF")), TEXT(",,server,PDF"));
    EXPECT_EQ(printerKeyName(TEXT("PDF"), TEXT("\\local")), TEXT("PDF"));
}

TEST(AddinParts, HostVersionFromCurVer) {
    struct Case {
        const TCHAR* curVer;
        // Zero means no usable version. The table gets it for 8 while 9 is accepted, for 1000, for
        // an empty tail, for a tail that is not wholly digits such as "1x", and for "W.9" although
        // it ends in a valid number.
        int version;
    } cases[] = {
        {TEXT("Word.Application.11"), 11}, {TEXT("Excel.Application.9"), 9},   {TEXT("Word.Application.8"), 0},
        {TEXT("Word.Application.1000"), 0}, {TEXT("Word.Application."), 0},    {TEXT("W.9"), 0},
        {TEXT("Word.Application"), 0},      {TEXT("Outlook.Application.16"), 16}, {TEXT("Word.App.1x"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(hostVersionFromCurVer(c.curVer), c.version) << c.curVer;
}

TEST(AddinParts, OptionsCommandLineQuotesAndRefusesQuotes) {
    TString line;
    ASSERT_TRUE(optionsCommandLine(TEXT("My PDF"), line));
    // Just the tail is compared, from the backslash before the program name on; the folder in
    // front of it is left open.
    EXPECT_NE(line.find(TEXT("\\tvrview.exe\" -printer=\"My PDF\" -config")), TString::npos) << line;
    EXPECT_EQ(line[0], '"');
    // A quote inside the name would close the quoted argument early and turn the rest into
    // switches of its own. The function returns false for it and does not try to escape it.
    EXPECT_FALSE(optionsCommandLine(TEXT("x\" -useRegistryParams \""), line));
    ASSERT_TRUE(helpCommandLine(line));
    EXPECT_EQ(line.substr(0, 4), TEXT("hh \""));
    EXPECT_NE(line.find(TEXT("\\tvrhelp.chm\"")), TString::npos);
}

// The user's clipboard comes back whole: every format, not only the first.
TEST(AddinParts, ClipboardSaverKeepsEveryFormat) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Fills one format while the clipboard is open. The clipboard needs movable memory and owns it
    // once SetClipboardData succeeds, so the block is not freed here.
    auto put = [](UINT format, const char* text) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
        memcpy(GlobalLock(h), text, strlen(text) + 1);
        GlobalUnlock(h);
        SetClipboardData(format, h);
    };
    // A registered format beside CF_TEXT shows that the saver walks through the formats and does
    // not just copy text.
    UINT custom = RegisterClipboardFormatA("Quiremill Test Format");
    put(CF_TEXT, "plain text");
    put(custom, "custom bytes");
    CloseClipboard();

    ClipboardSaver saver;
    ASSERT_TRUE(saver.save());
    // One saver holds one saved set. A second save throws, so it cannot silently replace the
    // contents still waiting to be restored.
    EXPECT_THROW(saver.save(), Ex);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Emptied between save and restore, so that whatever is read below must have been put there by
    // restore.
    EmptyClipboard();
    CloseClipboard();
    ASSERT_TRUE(saver.restore());

    ASSERT_TRUE(OpenClipboard(nullptr));
    auto read = [](UINT format) {
        HANDLE h = GetClipboardData(format);
        std::string s = h ? static_cast<const char*>(GlobalLock(h)) : "<none>";
        if (h) GlobalUnlock(h);
        return s;
    };
    EXPECT_EQ(read(CF_TEXT), "plain text");
    EXPECT_EQ(read(custom), "custom bytes");
    EmptyClipboard();
    CloseClipboard();
}

}  // namespace

namespace {

// Escape mode hands the record to the printer driver as a PostScript
// pass-through: through Wine's PostScript driver it reaches the job's
// output unchanged after the count word the escape begins with.
TEST_F(PrintLinkTest, EscapeModeSendsTheRecordToThePrinterDriver) {
    const TCHAR printer[] = TEXT("Quiremill Addin Escape Test");
    ASSERT_TRUE(installTestPrinter(printer, TEXT("LPT1:")));
    // Overrides the text mode from SetUp before the marker is created and drawn.
    setLinkMarkerMode(LinkMarkerMode::escape);
    addin::LinkTarget link;
    link.width = 33;
    link.height = 9;
    link.target = "http://escape.example/page";
    setPendingLink(link);
    ScopedComPtr<IViewObject> view = makeMarker();

    TString output = tempPath(TEXT("qm-escape.ps"));
    // A file from an earlier run could hold the same record and let the test pass without
    // printing.
    DeleteFile(output.c_str());
    {
        // The inner block deletes the device context before the output is read and the printer is
        // removed.
        ScopedCreatedDC dc(CreateDC(nullptr, printer, nullptr, nullptr));
        ASSERT_TRUE(dc);
        DOCINFO info = {sizeof info};
        info.lpszDocName = TEXT("escape");
        // Sends the job to this file and not to the printer's port, which is what makes its bytes
        // readable afterwards.
        info.lpszOutput = output.c_str();
        ASSERT_GT(StartDoc(dc.get(), &info), 0);
        StartPage(dc.get());
        RECTL bounds = {0, 0, 10, 10};
        EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc.get(), &bounds, nullptr, nullptr, 0),
                  S_OK);
        EndPage(dc.get());
        EndDoc(dc.get());
    }
    removeTestPrinter(printer);
    // Binary mode, because the record holds raw bytes that a text stream on Windows might
    // translate.
    std::ifstream in(fromTString(output.c_str()), std::ios::binary);
    std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> record = addin::buildLinkMarkerRecord(link);
    // Built from iterators, so zero bytes inside the record stay part of the string and find
    // compares them as well.
    std::string body(record.begin() + 2, record.end());
    EXPECT_NE(job.find(body), std::string::npos) << job.size() << " bytes of output";
    // Nothing was drawn as text.
    EXPECT_EQ(job.find(addin::kLinkMarkerTextPrefix), std::string::npos);
    DeleteFile(output.c_str());
}

}  // namespace

#include "testing/VersionSeams.h"

namespace {

// Which host loaded the add-in: the application interfaces in the order
// Word, Outlook, Excel, PowerPoint; Outlook only on the NT family.
TEST(AddinParts, HostChoiceByApplicationInterface) {
    CoInitialize(nullptr);
    struct Case {
        // A null interface marks the last case, an application that answers to none of the four;
        // makeOfficeAddin must then return null.
        const GUID* iid;
        const TCHAR* name;
    } cases[] = {
        {&office::IID_WordApplication, TEXT("Word")},
        {&office::IID_OutlookApplication, TEXT("Outlook")},
        {&office::IID_ExcelApplication, TEXT("Excel")},
        {&office::IID_PowerPointApplication, TEXT("PowerPoint")},
        {nullptr, nullptr},
    };
    Transcript t;
    for (const Case& c : cases) {
        ScopedComPtr<ScriptedObject> app = ScriptedObject::make(&t, "Application");
        if (c.iid) app->answers(*c.iid);
        std::unique_ptr<OfficeAddin> addin = makeOfficeAddin(static_cast<IDispatch*>(app.get()));
        if (!c.name) {
            EXPECT_FALSE(addin);
            continue;
        }
        ASSERT_TRUE(addin) << c.name;
        EXPECT_EQ(TString(addin->appName()), c.name);
    }
    // Word answers first even when the object answers to every host.
    ScopedComPtr<ScriptedObject> all = ScriptedObject::make(&t, "Application");
    for (const Case& c : cases)
        if (c.iid) all->answers(*c.iid);
    EXPECT_EQ(TString(makeOfficeAddin(static_cast<IDispatch*>(all.get()))->appName()), TEXT("Word"));
    {
        // The Windows 98 version is in force until the closing brace. The object does answer as
        // Outlook, so the refusal can come from the version alone.
        VersionOverride nine(win98Version);
        ScopedComPtr<ScriptedObject> outlook = ScriptedObject::make(&t, "Application");
        outlook->answers(office::IID_OutlookApplication);
        EXPECT_FALSE(makeOfficeAddin(static_cast<IDispatch*>(outlook.get())));
    }
    CoUninitialize();
}

}  // namespace

#include "OfficeHost.h"
#include "testing/FakeSpooler.h"

namespace {

// The bar's layout for none, one and two printers of the suite, on a
// spooler of the test's own (the prefix's real one holds other tests'
// printers): printers of other drivers are left out, a printer on a
// network port keeps its options under the port's name.
TEST(AddinParts, BarLayoutForNoneOneAndTwoPrinters) {
    CoInitialize(nullptr);
    setAddinModule(GetModuleHandle(nullptr));
    struct Case {
        std::vector<FakePrinter> printers;
        // As describeBar writes it: two spaces for a level, then popup or button and the caption.
        // The closing "button " without a caption is the one-click button, which shows a face
        // instead.
        std::string bar;
        std::vector<std::string> keyNames;  // of the Options buttons, in order
    } cases[] = {
        {{}, "popup Quiremill\n  button Help\nbutton \n", {}},
        {{{TEXT("PDF One"), TEXT("LPT1:"), TEXT("Talvora Quiremill")}, {TEXT("Laser"), TEXT("LPT2:"), TEXT("Generic")}},
         "popup Quiremill\n  button Create PDF\n  button Email PDF as attachment\n  button Create PDF From Selection\n"
         "  button Create PDF From Current Page\n  button PDF Mail Merge\n  button Options\n  button Help\nbutton \n",
         {"PDF One"}},
        {{{TEXT("Net PDF"), TEXT("\\\\srv\\pdf"), TEXT("Talvora Quiremill PS")},
          {TEXT("Laser"), TEXT("LPT2:"), TEXT("Generic")},
          {TEXT("PDF Two"), TEXT("LPT3:"), TEXT("Talvora Quiremill")}},
         "popup Quiremill\n"
         "  popup Net PDF\n    button 1: Create PDF\n    button 1: Email PDF as attachment\n"
         "    button 1: Create PDF From Selection\n    button 1: Create PDF From Current Page\n"
         "    button 1: PDF Mail Merge\n    button 1: Options\n"
         "  popup PDF Two\n    button 2: Create PDF\n    button 2: Email PDF as attachment\n"
         "    button 2: Create PDF From Selection\n    button 2: Create PDF From Current Page\n"
         "    button 2: PDF Mail Merge\n    button 2: Options\n"
         "  button Help\nbutton \n",
         {",,srv,pdf", "PDF Two"}},
    };
    for (const Case& c : cases) {
        // The spooler is not handed to anyone; it takes effect by existing, so it has to be built
        // before install reads the printers. With two suite printers the numbers count those
        // alone: "PDF Two" is 2 although it stands third in the list.
        FakeSpooler fake;
        fake.printers = c.printers;
        OfficeHost host(HostKind::word);
        std::unique_ptr<OfficeAddin> addin = makeOfficeAddin(host.application());
        ASSERT_TRUE(addin);
        ASSERT_TRUE(addin->install());
        EXPECT_EQ(host.describeBar("Quiremill"), c.bar);
        std::vector<std::string> keys;
        // The cast picks out the Options buttons, one for a suite printer, in bar order. Their
        // keyName shows where the settings of that printer are kept.
        for (const auto& b : addin->buttons)
            if (dynamic_cast<OptionsButton*>(b.get())) keys.push_back(fromTString(b->keyName.c_str()));
        EXPECT_EQ(keys, c.keyNames);
        // The one-click button clicks the first print button, when there is one.
        EXPECT_EQ(addin->defaultButton != nullptr, !c.keyNames.empty());
        // The add-in lets go of its buttons while the host that owns the bar still exists.
        addin->release();
    }
    CoUninitialize();
}

}  // namespace

namespace {

std::string clipboardText() {
    std::string s = "<none>";
    if (!OpenClipboard(nullptr)) return "<busy>";
    if (HANDLE h = GetClipboardData(CF_TEXT)) {
        s = static_cast<const char*>(GlobalLock(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return s;
}

// A failed ASSERT leaves this helper but not the test that called it; the test would then fail at
// its own comparison.
void setClipboardText(const char* text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
    memcpy(GlobalLock(h), text, strlen(text) + 1);
    GlobalUnlock(h);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

// The face goes through the clipboard and the user's clipboard comes back;
// a face the host refuses leaves a caption button "PDF".
TEST(AddinParts, OneClickFaceKeepsTheClipboardAndFallsBackToPdf) {
    CoInitialize(nullptr);
    setAddinModule(GetModuleHandle(nullptr));
    FakeSpooler fake;
    fake.printers = {{TEXT("PDF One"), TEXT("LPT1:"), TEXT("Talvora Quiremill")}};
    for (bool fails : {false, true}) {
        setClipboardText("the user's text");
        OfficeHost host(HostKind::excel);
        // Must come before install, which is where the face is pasted.
        host.setPasteFaceFails(fails);
        std::unique_ptr<OfficeAddin> addin = makeOfficeAddin(host.application());
        ASSERT_TRUE(addin && addin->install());
        std::vector<BarControl> top = host.controls({"Quiremill"});
        // The first control is the menu, the second the one-click button that the next checks look
        // at.
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(top[1].caption(), fails ? "PDF" : "");
        // Office's button styles: 1 shows the icon alone, 2 the caption alone. The refused face
        // therefore changes the style as well as the caption.
        EXPECT_EQ(top[1].object->value("Style").toLong(), fails ? 2 : 1);
        EXPECT_EQ(top[1].object->value("TooltipText").toText(), "Create PDF");
        EXPECT_EQ(clipboardText(), "the user's text") << (fails ? "refused face" : "pasted face");
        // The next start finds the button whichever way it looks.
        host.transcript().lines.clear();
        // The first add-in goes away and a second starts on the same bar. The count must stay at
        // two; an add-in that did not recognise its controls would add them again.
        addin.reset();
        addin = makeOfficeAddin(host.application());
        ASSERT_TRUE(addin && addin->install());
        EXPECT_EQ(host.controls({"Quiremill"}).size(), 2u);
    }
    CoUninitialize();
}

}  // namespace

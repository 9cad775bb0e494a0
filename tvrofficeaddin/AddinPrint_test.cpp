// The print roads of the add-in against the Office host stand-in, printing
// for real: each host's print command sends its pages through the stand-in
// printer graphics driver into tvrumpd2k.dll. The channel tvrsend is received
// either by a recorder here, which keeps every message in order and keeps
// the progress flags as the dispatcher does, or by the real dispatcher, which
// hands the job to a recording stand-in of the viewer.
#include "AddinSupport.h"
#include "HandOffValues.h"
#include "Handles.h"
#include "InterProcessComms.h"
#include "LauncherProxy.h"
#include "LinkMarkerRecord.h"
#include "OfficeAddin.h"
#include "OfficeIds.h"
#include "PrintLink.h"
#include "PrintProtocol.h"
#include "PrinterOptions.h"
#include "Registry.h"
#include "StandInPrint.h"
#include "WordDocument.h"
#include "WordPrintHost.h"
#include "resource.h"

#include "testing/ChildProcess.h"
#include "testing/Corpus.h"
#include "testing/DispatcherFixture.h"
#include "testing/RecordingReporter.h"
#include "testing/RegistryFixture.h"
#include "testing/TestPrinter.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Doubles as the name of the registry key with the printer's settings, because its port LPT1: is
// not a network port.
const TCHAR kPrinter[] = TEXT("Quiremill Addin Print");
// Installed by the Outlook test with a different driver, so it can be the user's default printer
// without appearing in the add-in's bar.
const TCHAR kOtherPrinter[] = TEXT("Addin Test Office Laser");

// Reads a test document below QM_SOURCE_DIR, or below the current directory when the variable is
// not set. A failed load marks the test as failed but still returns f, since a function with a
// result cannot use ASSERT.
WordFixture fixture(const char* name) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    std::string path = std::string(root ? root : ".") + "/tvrofficeaddin/testdata/" + name;
    WordFixture f;
    std::string error;
    EXPECT_TRUE(WordFixture::load(path, f, &error)) << error;
    return f;
}

// Creates the marker control inside the test program, so that it need not be registered. Another
// program id gets the error COM gives for an unregistered class. Both the Word host and the
// PowerPoint slides create their controls through it.
HRESULT makeHere(const std::string& progId, IUnknown** out) {
    if (progId != kPrintLinkProgId) return REGDB_E_CLASSNOTREG;
    return CQuiremillPrintLink::create(nullptr, IID_IUnknown, reinterpret_cast<void**>(out));
}

// A file that cannot be opened gives an empty string, so callers test for that or for the "%PDF-"
// start.
std::string readFile(const TString& path) {
    std::ifstream in(utf8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a value of the whole product. The printers' own settings lie in subkeys below this key
// and are reached through PrinterOptions.
void setProductDword(const TCHAR* name, DWORD value) {
    RegistryAccesser key(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), KEY_WRITE);
    key.setDword(name, value);
}

// The receiver of tvrsend in the dispatcher's place: it keeps the messages
// and the progress flags (1 from "startprint", -1 from "stopprint"), and
// sets the cancel flag at a chosen message as a user's Cancel would.
class ChannelRecorder : public IpcCallback {
public:
    ChannelRecorder() : channel_(TEXT("tvrsend"), InterProcessComms::kInfinite) {}
    // Stops the receiver while the lock and the list still exist. Both are declared after the
    // channel and so are destroyed before it, and a message arriving in between would use them.
    ~ChannelRecorder() override { channel_.stopReceiver(); }
    bool start() { return channel_.startReceiver(this); }
    // The flags are written before the message enters the list. A test that has waited for
    // "stopprint" can therefore rely on the progress flag being updated already. A null text is
    // the request to quit: it is recorded as "<quit>" and answered with false.
    bool processMsg(const TCHAR* text) override {
        std::string m = text ? fromTString(text) : "<quit>";
        if (m == "startprint") setProductDword(handoff::kProgressDialog, 1);
        if (m == "stopprint") setProductDword(handoff::kProgressDialog, 0xFFFFFFFF);
        if (!cancelAt.empty() && m == cancelAt) setProductDword(handoff::kProgressDialogCancelled, 1);
        // Taken after the registry work, so that the lock covers no more than the list.
        CsLock lock(cs_);
        messages_.push_back(m);
        return text != nullptr;
    }
    bool idle() override { return true; }
    // Returns a copy made under the lock, so that a test can walk through it while further
    // messages arrive.
    std::vector<std::string> messages() {
        CsLock lock(cs_);
        return messages_;
    }
    // Counts messages equal to the whole text; "progresstext Printing" is not found by
    // "progresstext".
    std::size_t count(const std::string& m) {
        auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), m));
    }
    // Empty means that nothing is cancelled. It is read without the lock, so set it before
    // start().
    std::string cancelAt;

private:
    InterProcessComms channel_;
    CriticalSection cs_;
    std::vector<std::string> messages_;
};

// Moves on by one character after a hit, so overlapping matches count as well: "aa" is found twice
// in "aaa".
std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Gives each test a printer with known settings, an empty hand-off state and no running
// dispatcher. A test then starts either a ChannelRecorder or the real dispatcher, since both
// receive on the same channel.
class AddinPrint : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        // In text mode a marker becomes ordinary text of the page, so the tests can look for it as
        // "(...) show" in the print stream.
        setLinkMarkerMode(LinkMarkerMode::text);
        // TearDown puts 1000 back. The shorter interval keeps the test in which nobody answers
        // from waiting long.
        g_startPrintRetryMs = 50;
        // A dispatcher left from an earlier test would take the messages meant for the recorder.
        ASSERT_TRUE(endDispatcher());
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        // Ends in a backslash because file names and the search pattern are appended to it as they
        // are.
        outDir_ = tempPath(TEXT("qmaddinprint\\"));
        // The result is ignored: after the first test the folder is usually there already.
        CreateDirectory(outDir_.c_str(), nullptr);
        PrinterOptions options(kPrinter);
        options.setString(TEXT("DefaultSaveDir"), outDir_.c_str());
        options.setDword(TEXT("SaveFilenameAction"), 0);
        options.setDword(handoff::kShowStatusWindow, 1);
        options.setDword(TEXT("NextAction"), 0);
        // These values pass from one print to the next. One left by an earlier test would change
        // the coming job or be taken for its result.
        for (const TCHAR* name : {handoff::kFinishEvent, handoff::kPassThrough, TEXT("AutoAppend"), TEXT("checkfile"),
                                  TEXT("BookmarksXml"), TEXT("BookmarksFilename"), TEXT("EmailOneShot"),
                                  handoff::kLastFile})
            options.deleteValue(name);
        // With these gone productDword reads -1, so a later 1 must have been written during the
        // test.
        for (const TCHAR* name : {handoff::kProgressDialog, handoff::kProgressDialogCancelled, TEXT("PSAPP")})
            deleteProductValue(name);
        // Nothing starts a dispatcher of its own behind the recorder's back.
        removeProgram(TEXT("tvrmsnd.exe"));
    }
    void TearDown() override {
        setLinkMarkerMode(LinkMarkerMode::undecided);
        g_startPrintRetryMs = 1000;
        CoUninitialize();
    }
    // The path of a button of the printer's group in the bar.
    std::vector<std::string> buttonPath(UINT captionId) {
        TvrPrintersList printers;
        std::string caption = fromTString(loadAddinString(captionId).c_str());
        std::vector<std::string> path = {"Quiremill", "Quiremill"};
        // A single printer has its buttons directly in the popup, with no number in front.
        if (printers.size() == 1) return path.push_back(caption), path;
        for (std::size_t i = 0; i < printers.size(); ++i)
            if (printers.names[i] == kPrinter) {
                // With several printers there is a popup for each, and the captions carry its
                // number counted from 1: the second printer's button reads "2: Create PDF". If the
                // printer is not in the list, the path ends at the popup and names no button.
                path.push_back(fromTString(kPrinter));
                path.push_back(std::to_string(i + 1) + ": " + caption);
            }
        return path;
    }
    // Reads below the printer's own key. A value that does not exist comes back as "<missing>",
    // which several tests compare with.
    std::string printerValue(const TCHAR* name) {
        return rawText(HKEY_CURRENT_USER, (TString(TEXT("Software\\Quiremill\\")) + kPrinter).c_str(), name);
    }
    // The job's PDF the hand-off left, once "stopprint" has come.
    std::string lastPdf() {
        // The hand-off leaves the file's name in the printer key. No name and an unreadable file
        // both give an empty string, so a caller that needs the PDF checks for that first.
        PrinterOptions options(kPrinter);
        TString last = options.getRegText(handoff::kLastFile, TEXT(""));
        return last.empty() ? std::string() : readFile(last);
    }

    // Collects the message boxes the add-in would show and returns its answer as the user's
    // choice, so that no test stops at a real dialog.
    RecordingReporter boxes_;
    TString outDir_;
};

// The records expected for the two links of report.txt, the URL first and the place in the
// document second. The callers rely on that order.
std::vector<std::string> expectedMarkerTexts() {
    addin::LinkTarget url;
    url.target = "http://a.example/q1";
    url.width = 50;
    url.height = 10;
    addin::LinkTarget place;
    place.width = 7.2f;
    place.height = 12;
    // Pages count from zero in the record, as in the slide test, where a link to slide 1 gives 0;
    // 3 is the fourth page.
    place.page = 3;
    place.x = 72;
    // Turns a distance from the top into a height above the bottom of a page 792 points high: 792
    // - 100 + 16 = 708.
    place.y = 792 - 100 + 16;
    return {addin::linkMarkerText(addin::buildLinkMarkerRecord(url)),
            addin::linkMarkerText(addin::buildLinkMarkerRecord(place))};
}

TEST_F(AddinPrint, WordPrintsWithProgressBookmarksAndMarkersAndPutsTheDocumentBack) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("report.txt"), &makeHere);
    std::string driverLog;
    // Sends the pages through the real driver road. The other Word tests that print without it
    // return true here and look at the request alone.
    word.printCommand = [&](const PrintRequest& r) { return printThroughDriver(r, &driverLog); };
    // A selection that is easy to recognise, because reading the headings and adding the markers
    // move around in the document and have to put it back.
    word.document().select(150, 155);
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());

    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF))) << host.describeBar("Quiremill");
    ASSERT_EQ(word.printed().size(), 1u) << joined(host.transcript().lines);
    // The print command has finished when click returns, but "stopprint" comes from the job's
    // hand-off later, so it must be waited for.
    ASSERT_TRUE(waitUntil([&] { return recorder.count("stopprint") >= 1; }, 20000)) << driverLog;

    // The protocol on tvrsend: the add-in's window first, its texts, then the
    // job's own messages from the hand-off; the add-in closes nothing twice.
    std::vector<std::string> m = recorder.messages();
    ASSERT_GE(m.size(), 4u) << joined(m);
    EXPECT_EQ(m.front(), "startprint");
    // A text that was not sent gets the index m.size(). The two comparisons below then fail for a
    // missing first or second text, and the last check covers "progresstext Printing".
    auto at = [&](const std::string& s) { return std::find(m.begin(), m.end(), s) - m.begin(); };
    EXPECT_LT(at("progresstext Reading Headings"), at("progresstext Reading Hyperlinks")) << joined(m);
    EXPECT_LT(at("progresstext Reading Hyperlinks"), at("progresstext Printing")) << joined(m);
    EXPECT_LT(at("progresstext Printing"), static_cast<long>(m.size())) << joined(m);
    EXPECT_EQ(m.back(), "stopprint") << joined(m);
    EXPECT_EQ(recorder.count("stopprint"), 1u) << joined(m);

    // What the viewer will read: the outline in the printer key, PSAPP, and
    // the markers' records in the print stream (the job's PDF).
    std::string xml = printerValue(TEXT("BookmarksXml"));
    EXPECT_NE(xml.find("<title>1 Overview</title><page>1</page>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<title>2 Outlook</title><page>4</page>"), std::string::npos) << xml;
    EXPECT_EQ(productDword(TEXT("PSAPP")), 1);
    std::string pdf = lastPdf();
    ASSERT_FALSE(pdf.empty()) << driverLog;
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    // The space after "/Page" keeps the page tree's "/Type /Pages" out of the count.
    EXPECT_EQ(countOf(pdf, "/Type /Page "), 4u) << pdf;
    // Each marker on the page of its link: the URL's on page 1, the place's on page 2.
    std::string stream = lastPrintStream();
    std::vector<std::string> markers = expectedMarkerTexts();
    // The page comments divide the stream, so a marker's page follows from its position between
    // them.
    std::size_t page2 = stream.find("%%Page: 2 2"), page3 = stream.find("%%Page: 3 3");
    std::size_t url = stream.find("(" + markers[0] + ") show"), place = stream.find("(" + markers[1] + ") show");
    // A missing text has the largest possible position. A lost URL marker therefore fails here,
    // and a lost place marker fails the comparison with page3 although it would pass the one with
    // page2.
    EXPECT_LT(url, page2) << stream;
    EXPECT_GT(place, page2) << stream;
    EXPECT_LT(place, page3) << stream;
    EXPECT_EQ(word.printed()[0].printer, fromTString(kPrinter));
    EXPECT_EQ(word.printed()[0].pages.size(), 4u);

    // The user's document as it was: printer, screen updating, selection;
    // the markers gone with the reopen; the undo history kept.
    Transcript& t = host.transcript();
    // The printer the host had before the click; the add-in switched away from it to print.
    EXPECT_EQ(host.application()->value("ActivePrinter").toText(), "Office Laser on LPT2:");
    EXPECT_TRUE(host.application()->value("ScreenUpdating").toBool());
    EXPECT_EQ(word.document().selection(), std::make_pair(150L, 155L));
    // Zero tells Word to close without saving, which is what drops the inserted markers from the
    // document.
    EXPECT_EQ(t.count("Document.Close(0)"), 1u) << joined(t.lines);
    EXPECT_EQ(t.count("Documents.Open(\"C:\\docs\\report.doc\", <missing>, false)"), 1u) << joined(t.lines);
    EXPECT_EQ(t.count("UndoClear"), 0u);
    // The first argument turns background printing off. PrintOut then returns when the pages have
    // been handed over, and the document can be closed right after it without losing them.
    EXPECT_EQ(t.count("Document.PrintOut(false, <missing>, 0)"), 1u) << joined(t.lines);
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(AddinPrint, WordCurrentPageAndSelectionPrintTheirPagesOnly) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("report.txt"), &makeHere);
    // Reports success without printing; these cases check which pages were asked for, not how they
    // come out.
    word.printCommand = [&](const PrintRequest&) { return true; };
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    struct Case {
        UINT button;
        // In report.txt the positions 50, 150, 250 and 350 lie on pages 1, 2, 3 and 4. Equal start
        // and end stand for a cursor with nothing selected.
        long selStart, selEnd;
        std::vector<int> pages;  // first and last page printed
    } cases[] = {
        {IDS_CURRENT_PAGE, 150, 150, {2, 2}},
        {IDS_CURRENT_PAGE, 350, 350, {4, 4}},  // on the last page: to the end of the document
        {IDS_SELECTION, 50, 250, {1, 3}},
    };
    for (const Case& c : cases) {
        word.document().select(c.selStart, c.selEnd);
        // The requests of earlier cases stay in the list, so the new one is recognised by the
        // growth of the list by one.
        std::size_t before = word.printed().size();
        ASSERT_TRUE(host.click(buttonPath(c.button)));
        ASSERT_EQ(word.printed().size(), before + 1) << joined(host.transcript().lines);
        const PrintRequest& r = word.printed().back();
        // First and last page both count: pages 1 to 3 make 3 - 1 + 1 = 3 pages.
        EXPECT_EQ(static_cast<int>(r.pages.size()), c.pages[1] - c.pages[0] + 1) << c.selStart;
        EXPECT_EQ(r.pages.front().texts.front(), "report.doc page " + std::to_string(c.pages[0])) << c.selStart;
        // The current page is printed as a selection, so the add-in must widen the user's cursor
        // for a moment and restore it after the print.
        EXPECT_EQ(word.document().selection(), std::make_pair(c.selStart, c.selEnd)) << "the user's selection again";
    }
    // Range 1 is Word's value for printing the selection, and both buttons use it, once for each
    // of the three cases.
    EXPECT_EQ(host.transcript().count("Document.PrintOut(false, <missing>, 1)"), 3u);
}

TEST_F(AddinPrint, WordCancelDuringTheMarkersPrintsNothingAndReopens) {
    ChannelRecorder recorder;
    // The recorder sets the cancel flag when this text arrives, after the headings and before the
    // print. It has to be set before start().
    recorder.cancelAt = "progresstext Reading Hyperlinks";
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("report.txt"), &makeHere);
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    EXPECT_TRUE(word.printed().empty());
    // The document is opened again although nothing was printed, because markers may already be in
    // it when the cancel is noticed.
    EXPECT_EQ(word.opened(), 1);
    // PSAPP was deleted in SetUp and reads as -1 until a print command has run.
    EXPECT_EQ(productDword(TEXT("PSAPP")), -1) << "no print command ran";
    std::vector<std::string> m = recorder.messages();
    ASSERT_FALSE(m.empty());
    // There is no job that could close the progress window, so this message comes from the add-in
    // itself.
    EXPECT_EQ(m.back(), "stopprint") << joined(m);
    EXPECT_EQ(recorder.count("progresstext Printing"), 0u) << joined(m);
}

TEST_F(AddinPrint, WordUnsavedDocumentWithLinksAsksFirstAndAFailedReopenSaysWhereItIs) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("report.txt"), &makeHere);
    word.printCommand = [&](const PrintRequest&) { return true; };
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());

    // Cancel: nothing printed, nothing saved.
    word.documentObject()->set("Saved", Variant::fromBool(false));
    boxes_.answer = IDCANCEL;
    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "Quiremill needs to save the document before continuing.");
    EXPECT_EQ(boxes_.boxes[0].caption, "Quiremill");
    EXPECT_TRUE(word.printed().empty());
    EXPECT_EQ(host.transcript().count("Document.Save()"), 0u);
    // The question comes before the progress window is opened, so a refusal leaves nothing to
    // close.
    EXPECT_EQ(recorder.count("startprint"), 0u);

    // OK: saved before anything changes; the reopen fails and says where the document is.
    boxes_.answer = IDOK;
    // Opening fails from here on, after the save and the print have gone through.
    word.failOpen(true);
    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    EXPECT_EQ(host.transcript().count("Document.Save()"), 1u);
    EXPECT_EQ(word.printed().size(), 1u);
    // The question from the cancelled click, the same question again, and the report of the failed
    // reopen. The document was still unsaved, so the second click had to ask once more.
    ASSERT_EQ(boxes_.boxes.size(), 3u);
    EXPECT_NE(boxes_.boxes[2].text.find("C:\\docs\\report.doc"), std::string::npos) << boxes_.boxes[2].text;
}

TEST_F(AddinPrint, WordWithoutLinksIsNeitherSavedNorReopened) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("toc-plain.txt"), &makeHere);
    word.printCommand = [&](const PrintRequest&) { return true; };
    // Unsaved as in the test before, but without links no marker is inserted and nothing has to be
    // reopened, so there is no reason to ask.
    word.documentObject()->set("Saved", Variant::fromBool(false));
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(host.click(buttonPath(IDS_EMAIL_PDF)));
    EXPECT_EQ(word.printed().size(), 1u);
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(word.opened(), 0);
    EXPECT_EQ(host.transcript().count("Document.Close"), 0u);
    DWORD email = 0;
    // The e-mail button prints like the PDF button and differs in this flag, which it leaves in
    // the printer key. The default of 0 makes an absent value fail the check.
    PrinterOptions(kPrinter).getDword(TEXT("EmailOneShot"), &email, 0);
    EXPECT_EQ(email, 1u);
}

TEST_F(AddinPrint, StartPrintReportsADispatcherThatNeverAnswers) {
    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("report.txt"), &makeHere);
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    // Takes the first button of this printer from the list, to call startPrint and stopPrint
    // directly and without a click.
    ButtonInfo* button = nullptr;
    for (auto& b : addin.buttons)
        if (b->keyName == kPrinter && !button) button = b.get();
    ASSERT_NE(button, nullptr);
    PrinterOptions(kPrinter).setString(handoff::kLastFile, TEXT("C:\\old.pdf"));
    // No receiver is running, so the call must give up by itself and return false, and a flag
    // value of 1 must not stay behind.
    EXPECT_FALSE(button->startPrint(IDS_PRINTING));
    EXPECT_EQ(productDword(handoff::kProgressDialog), -1);
    // The old name goes even when the start fails; otherwise a later reader could take the old PDF
    // for the new job's.
    EXPECT_EQ(printerValue(handoff::kLastFile), "<missing>") << "a new print forgets the last file";
    // Without a window, stopPrint sends nothing (and does not block).
    button->stopPrint();

    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    // Now the recorder receives "startprint" and sets the progress flag to 1, and the same button
    // starts successfully after its failure.
    EXPECT_TRUE(button->startPrint(IDS_PRINTING));
    button->stopPrint();
    // Compared as a whole list: the failed start and the stop without a window left no message
    // behind, and none is sent twice. It is read without waiting, so the messages must have
    // arrived when stopPrint returns.
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"startprint", "progresstext Printing", "stopprint"}));
}

// The whole road: the real dispatcher takes the job from the hand-off and
// starts the viewer (its recording stand-in), which finds the job's PDF,
// the document's name and the outline where it reads them.
TEST_F(AddinPrint, WordJobTakesTheWholeRoadToTheViewer) {
    TString record = tempPath(TEXT("qmaddin-viewer.log"));
    // Starts recorded in an earlier run would be counted as this job's.
    DeleteFile(record.c_str());
    // Child processes inherit the environment as it is when they start. The viewer gets it through
    // the dispatcher, so it has to be set before the launcher runs.
    SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), record.c_str());
    SetEnvironmentVariable(TEXT("QM_VIEWER_DELAY"), TEXT("100"));
    ASSERT_TRUE(installProgram(TEXT("tvrmsnd.exe"), TEXT("tvrmsnd.exe")));
    // Copied under the viewer's name, so that the dispatcher starts it the way it would start the
    // real one.
    ASSERT_TRUE(installProgram(TEXT("qm_standin_viewer.exe"), TEXT("tvrview.exe")));
    PrinterOptions(kPrinter).setDword(TEXT("CheckVerTime"), static_cast<int>(std::time(nullptr)));
    LauncherProxy proxy;
    ASSERT_TRUE(proxy.startLauncher());
    // Starting the process does not mean that it receives yet; a job printed too early would find
    // nobody on the channel.
    ASSERT_TRUE(waitUntil([&] { return proxy.isLauncherRunning(); }, 20000)) << "the dispatcher did not come up";

    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("report.txt"), &makeHere);
    std::string driverLog;
    word.printCommand = [&](const PrintRequest& r) { return printThroughDriver(r, &driverLog); };
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    ASSERT_EQ(word.printed().size(), 1u);

    std::vector<ViewerRun> starts;
    // The record is read again at each try, and the assignment inside the condition keeps the last
    // list for the checks below.
    ASSERT_TRUE(waitUntil([&] { return !(starts = viewerStarts(record)).empty(); }, 30000))
        << "no viewer started\n" << driverLog;
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].args.find("-useRegistryParams"), std::string::npos) << starts[0].args;
    EXPECT_EQ(starts[0].docName, "report.doc");
    std::string lastfile = starts[0].lastfile;
    // Compares the beginning of the path with the folder that SetUp stored as DefaultSaveDir,
    // which shows that the printer's setting was followed.
    EXPECT_EQ(lastfile.compare(0, utf8(outDir_).size(), utf8(outDir_)), 0) << lastfile;
    // The record holds the path in UTF-8, so it is converted before the file is opened.
    EXPECT_EQ(readFile(toTString(lastfile.c_str(), CP_UTF8)).compare(0, 5, "%PDF-"), 0) << lastfile;
    std::string xml = printerValue(TEXT("BookmarksXml"));
    EXPECT_NE(xml.find("<title>1.1 Figures</title><page>2</page>"), std::string::npos) << xml;
    // The progress window closes with the job; the add-in sends no second stop.
    EXPECT_TRUE(waitUntil([] { return productDword(handoff::kProgressDialog) != 1; }, 30000));

    // The dispatcher ends first, so that it cannot start the program that is being removed.
    EXPECT_TRUE(endDispatcher());
    removeProgram(TEXT("tvrview.exe"));
    // Cleared, or the child processes of later tests would inherit it.
    SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), nullptr);
}

// The whole road with the real viewer, whose next action saves the job: the
// saved PDF carries the outline the add-in handed over in the printer key,
// as qpdf reads it, and qpdf finds no fault in it.
TEST_F(AddinPrint, WordJobSavedByTheViewerHasTheDocumentsOutline) {
    // Lists the PDFs in the output folder with their full paths. It is called before the job to
    // clear the folder, while waiting, and to find the result.
    auto pdfsInOutput = [&] {
        std::vector<TString> files;
        WIN32_FIND_DATA fd;
        HANDLE h = FindFirstFile((outDir_ + TEXT("*.pdf")).c_str(), &fd);
        // FindFirstFile reports a folder without a match this way, so it means an empty list and
        // not a failure.
        if (h == INVALID_HANDLE_VALUE) return files;
        do
            files.push_back(outDir_ + fd.cFileName);
        while (FindNextFile(h, &fd));
        FindClose(h);
        return files;
    };
    // An older PDF would spoil the wait below, which looks for exactly one file.
    for (const TString& f : pdfsInOutput()) DeleteFile(f.c_str());
    ASSERT_TRUE(installProgram(TEXT("tvrmsnd.exe"), TEXT("tvrmsnd.exe")));
    ASSERT_TRUE(installProgram(TEXT("tvrview.exe"), TEXT("tvrview.exe")));
    PrinterOptions options(kPrinter);
    options.setDword(TEXT("CheckVerTime"), static_cast<int>(std::time(nullptr)));
    options.setDword(TEXT("NextAction"), 1);
    // A question at the end would keep the viewer open, and the wait for its end would run out.
    options.setDword(TEXT("PromptForSaveOnExit"), 0);
    LauncherProxy proxy;
    ASSERT_TRUE(proxy.startLauncher());
    ASSERT_TRUE(waitUntil([&] { return proxy.isLauncherRunning(); }, 20000)) << "the dispatcher did not come up";

    OfficeHost host(HostKind::word);
    WordPrintHost word(host, fixture("report.txt"), &makeHere);
    std::string driverLog;
    word.printCommand = [&](const PrintRequest& r) { return printThroughDriver(r, &driverLog); };
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    ASSERT_EQ(word.printed().size(), 1u);

    // The viewer starts with the job and ends once it has saved it.
    auto state = [&] {
        std::string s = "driver: " + driverLog + "\noutput:";
        for (const TString& f : pdfsInOutput()) s += " " + utf8(f);
        s += "\nviewers running: " + std::to_string(processesNamed(TEXT("tvrview.exe")).size());
        s += "\nLastMsg: " + printerValue(TEXT("LastMsg"));
        return s;
    };
    // Both conditions are needed. The file can exist while it is still being written, and the end
    // of the viewer shows that the saving is over.
    bool saved = waitUntil([&] { return pdfsInOutput().size() == 1 && processesNamed(TEXT("tvrview.exe")).empty(); },
                           60000);
    // Taken before the clean-up, which could change what is running and what the key holds.
    std::string seen = state();
    EXPECT_TRUE(endDispatcher());
    removeProgram(TEXT("tvrview.exe"));
    // Checked after the clean-up, because a failed ASSERT returns at once and would leave the
    // dispatcher running for the next test.
    ASSERT_TRUE(saved) << seen;

    std::string path = utf8(pdfsInOutput()[0]);
    // The path goes into command lines for qpdf, where forward slashes need no escaping.
    for (char& c : path)
        if (c == '\\') c = '/';
    EXPECT_TRUE(qpdfCheckFile(path));
    // qpdf lists a child before its parent.
    std::vector<std::pair<std::string, int>> expected = {
        {"\"1.1 Figures\"", 2}, {"\"1 Overview\"", 1}, {"\"2 Outlook\"", 4}};
    // The titles are expected with the double quotes they are listed in, and the pages as numbers
    // counted from 1.
    EXPECT_EQ(outlines(path, ""), expected) << seen;
    ToolRun pages = runTool("qpdf --show-npages '" + path + "'");
    EXPECT_EQ(std::atoi(pages.output.c_str()), 4) << pages.output;
    // The hand-over values were used once.
    EXPECT_EQ(printerValue(TEXT("BookmarksXml")), "<missing>");
}

// --- PowerPoint ----------------------------------------------------------------------

// A slide's text as PowerPoint's text ranges serve it: paragraphs, their
// sentences, first words and indent levels.
ScopedComPtr<ScriptedObject> textRange(Transcript* t, const std::vector<std::pair<std::string, int>>& paragraphs) {
    using Args = ScriptedObject::Args;
    // Automation arguments may arrive by reference. VariantCopyInd follows the reference first, so
    // that toLong sees the value itself. The index is not checked, so the caller must have passed
    // that argument.
    auto arg = [](const Args& args, std::size_t i) {
        Variant v;
        VariantCopyInd(v.get(), const_cast<VARIANT*>(args[i]));
        return v.toLong();
    };
    ScopedComPtr<ScriptedObject> r = ScriptedObject::make(t, "TextRange");
    // The texts are captured by value because the handler runs long after this function has
    // returned. The transcript is held as a plain pointer and has to outlive the object.
    r->on("Paragraphs", [t, paragraphs, arg](ScriptedObject&, const Args& args, Variant& out) {
        long start = arg(args, 0), length = arg(args, 1);
        ScopedComPtr<ScriptedObject> p = ScriptedObject::make(t, "Paragraph");
        // The total of paragraphs whatever range was asked for, so a caller can learn the count
        // from any call.
        p->set("Count", Variant::fromLong(static_cast<long>(paragraphs.size())));
        // Paragraphs count from 1. Text is offered for a single paragraph within the range;
        // another request gets an object with nothing but the count.
        if (length == 1 && start >= 1 && start <= static_cast<long>(paragraphs.size())) {
            std::string text = paragraphs[static_cast<std::size_t>(start - 1)].first;
            int indent = paragraphs[static_cast<std::size_t>(start - 1)].second;
            std::vector<std::string> sentences;
            // Cuts after ". " and leaves the separator with its sentence: "Quarterly figures.
            // Draft" becomes "Quarterly figures. " and "Draft". The last sentence runs to the end,
            // and an empty text has none.
            for (std::size_t at = 0; at < text.size();) {
                std::size_t dot = text.find(". ", at);
                std::size_t end = dot == std::string::npos ? text.size() : dot + 2;
                sentences.push_back(text.substr(at, end - at));
                at = end;
            }
            p->on("Sentences", [t, sentences, indent, arg](ScriptedObject&, const Args& a, Variant& o) {
                // The second argument is the number of sentences wanted, taken from the start of
                // the paragraph; the first one is not looked at. Asking for more than there are
                // returns what exists.
                long n = arg(a, 1);
                ScopedComPtr<ScriptedObject> s = ScriptedObject::make(t, "Sentences");
                std::string joinedText;
                for (long i = 0; i < n && i < static_cast<long>(sentences.size()); ++i) joinedText += sentences[i];
                s->set("Text", Variant::fromText(joinedText.c_str()));
                // Again the total and not the number returned, so that a caller can see whether a
                // second sentence exists.
                s->set("Count", Variant::fromLong(static_cast<long>(sentences.size())));
                s->set("IndentLevel", Variant::fromLong(indent));
                o = Variant::fromDispatch(s.get());
                return S_OK;
            });
            // Without a space find gives npos and the whole text is the word, as for "Thanks".
            std::string word = text.substr(0, text.find(' '));
            p->on("Words", [t, word](ScriptedObject&, const Args&, Variant& o) {
                ScopedComPtr<ScriptedObject> w = ScriptedObject::make(t, "Words");
                w->set("Text", Variant::fromText(word.c_str()));
                o = Variant::fromDispatch(w.get());
                return S_OK;
            });
        }
        out = Variant::fromDispatch(p.get());
        return S_OK;
    });
    return r;
}

TEST_F(AddinPrint, PowerPointSlideTitlesBecomeTheOutlineAndThePrintOptionsComeBack) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::powerpoint);
    Transcript* t = &host.transcript();
    using Args = ScriptedObject::Args;
    ScopedComPtr<ScriptedObject> presentation = ScriptedObject::make(t, "Presentation");
    presentation->set("Saved", Variant::fromLong(0));
    ScopedComPtr<ScriptedObject> printOptions = ScriptedObject::make(t, "PrintOptions");
    printOptions->set("ActivePrinter", Variant::fromText("Office Laser on LPT2:"));
    printOptions->set("PrintInBackground", Variant::fromBool(true));
    presentation->set("PrintOptions", Variant::fromDispatch(printOptions.get()));
    // Text and indent level of each paragraph. The sentences are chosen so that some first words
    // are a whole sentence and others are not, which decides how the titles are cut.
    std::vector<std::vector<std::pair<std::string, int>>> texts = {
        {{"Quarterly figures. Draft", 1}, {"Revenue grew", 2}},
        {{"Outlook. For next year", 1}, {"Next steps. Hiring", 1}, {"Thanks", 1}},
    };
    std::vector<ScopedComPtr<ScriptedObject>> slides;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ScopedComPtr<ScriptedObject> slide = ScriptedObject::make(t, "Slide#" + std::to_string(i + 1));
        slide->set("SlideIndex", Variant::fromLong(static_cast<long>(i + 1)));
        ScopedComPtr<ScriptedObject> links = ScriptedObject::make(t, "Hyperlinks");
        links->set("Count", Variant::fromLong(0));
        slide->set("Hyperlinks", Variant::fromDispatch(links.get()));
        ScopedComPtr<ScriptedObject> shape = ScriptedObject::make(t, "Shape");
        // Office's shape type 14 is a placeholder, and -1 in the next line is Office's value for
        // true.
        shape->set("Type", Variant::fromLong(14));
        shape->set("HasTextFrame", Variant::fromLong(-1));
        ScopedComPtr<ScriptedObject> frame = ScriptedObject::make(t, "TextFrame");
        frame->set("HasText", Variant::fromLong(-1));
        frame->set("TextRange", Variant::fromDispatch(textRange(t, texts[i]).get()));
        shape->set("TextFrame", Variant::fromDispatch(frame.get()));
        ScopedComPtr<ScriptedObject> shapes = ScriptedObject::make(t, "Shapes");
        shapes->set("Count", Variant::fromLong(1));
        shapes->items.push_back(std::move(shape));
        // Returns the one shape whatever index is asked for.
        shapes->on("Item", [](ScriptedObject& self, const Args&, Variant& out) {
            out = Variant::fromDispatch(self.items[0].get());
            return S_OK;
        });
        slide->set("Shapes", Variant::fromDispatch(shapes.get()));
        slides.push_back(slide);
    }
    // Shared by the whole slide range and the collection. Slides count from 1 and the vector from
    // 0, hence the subtraction; an index outside the two slides must not be passed.
    auto item = [&slides](ScriptedObject&, const Args& args, Variant& out) {
        Variant v;
        VariantCopyInd(v.get(), const_cast<VARIANT*>(args[0]));
        out = Variant::fromDispatch(slides[static_cast<std::size_t>(v.toLong() - 1)].get());
        return S_OK;
    };
    ScopedComPtr<ScriptedObject> all = ScriptedObject::make(t, "SlideRange");
    all->set("Count", Variant::fromLong(2));
    all->on("Item", item);
    ScopedComPtr<ScriptedObject> collection = ScriptedObject::make(t, "Slides");
    collection->on("Item", item);
    // The handler holds a plain pointer, which works because all stays alive until the end of the
    // test.
    ScriptedObject* allRange = all.get();
    collection->on("Range", [allRange](ScriptedObject&, const Args&, Variant& out) {
        out = Variant::fromDispatch(allRange);
        return S_OK;
    });
    presentation->set("Slides", Variant::fromDispatch(collection.get()));
    std::string log;
    std::vector<std::string> printedOn;
    ScriptedObject* po = printOptions.get();
    presentation->on("PrintOut", [&, po](ScriptedObject&, const Args&, Variant&) {
        PrintRequest r;
        // Read at the moment of printing, so it shows whether the add-in had already switched the
        // printer when it called PrintOut.
        r.printer = po->value("ActivePrinter").toText();
        r.document = "figures.ppt";
        r.pages = {{{"slide 1"}}, {{"slide 2"}}};
        printedOn.push_back(r.printer);
        return printThroughDriver(r, &log) ? S_OK : E_FAIL;
    });
    host.application()->set("ActivePresentation", Variant::fromDispatch(presentation.get()));
    PowerPointAddin addin(host.application());
    ASSERT_TRUE(addin.install());

    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    // The comparison with a list of one also proves that there was just one print.
    ASSERT_EQ(printedOn, std::vector<std::string>{fromTString(kPrinter)}) << joined(host.transcript().lines);
    EXPECT_EQ(printOptions->value("ActivePrinter").toText(), "Office Laser on LPT2:");
    // 1 is PowerPoint's value for printing the whole presentation. The range has to be set because
    // a choice left in the options would otherwise apply to this print.
    EXPECT_EQ(host.transcript().count("PrintOptions.put RangeType = 1"), 1u);
    // From and to are -1, so no page range is given; the rest asks for no output file and one
    // collated copy.
    EXPECT_EQ(host.transcript().count("Presentation.PrintOut(-1, -1, \"\", 1, true)"), 1u)
        << joined(host.transcript().lines);
    // Later lines of a slide become children of its first, at indent 1 as well as 2. "Quarterly
    // figures. Draft" is cut to its first sentence. In "Outlook. For next year" the first sentence
    // is one word, so the second joins it. "Thanks" has no second sentence and is left out.
    EXPECT_EQ(printerValue(TEXT("BookmarksXml")),
              "<xml>\n<bookmark><title>Quarterly figures</title><page>1</page>"
              "\n<bookmark><title>Revenue grew</title><page>1</page></bookmark></bookmark>"
              "\n<bookmark><title>Outlook. For next year</title><page>2</page>"
              "\n<bookmark><title>Next steps</title><page>2</page></bookmark></bookmark></xml>")
        << "a title that is its first word takes two sentences, or none when there is one";
    // No hyperlinks: never saved, closed or reopened.
    EXPECT_EQ(host.transcript().count("Presentation.Save"), 0u);
    EXPECT_EQ(host.transcript().count("Presentation.Close"), 0u);
    EXPECT_TRUE(boxes_.boxes.empty());
    // Waits for the job to end before the recorder goes out of scope and before its messages are
    // read.
    ASSERT_TRUE(waitUntil([&] { return recorder.count("stopprint") >= 1; }, 20000)) << log;
    std::vector<std::string> m = recorder.messages();
    EXPECT_EQ(m.front(), "startprint");
    EXPECT_NE(std::find(m.begin(), m.end(), "progresstext Heading 2"), m.end()) << joined(m);
    EXPECT_NE(std::find(m.begin(), m.end(), "progresstext Printing"), m.end()) << joined(m);
}

// A saved presentation of two slides whose texts carry links: "the site"
// on slide 1 to a URL, "back" on slide 2 to slide 1. Its characters answer
// as PowerPoint's text ranges do; AddOLEObject makes the control here and
// keeps it on its slide; PrintOut prints each slide with its controls'
// drawn texts; Presentations.Open fails when told to.
struct LinkedPresentation {
    using Args = ScriptedObject::Args;
    struct Link {
        // Character positions counted from 1: "the site" begins at 5 in "See the site. More" and
        // is 8 long, "back" begins at 4 in "Go back now" and is 4 long.
        long start, length;
        // A link to the web fills address. A link inside the presentation leaves it empty and
        // fills subAddress with the slide's id, its number and its title, as in "256,1,Intro".
        std::string address, subAddress;
    };
    struct SlideText {
        std::string text;
        std::vector<Link> links;
    };

    // Builds the object tree that the add-in walks through and hooks it into the host. The
    // handlers keep this, so the object must not be copied or moved and has to live as long as the
    // host uses it.
    explicit LinkedPresentation(OfficeHost& host) {
        Transcript* t = &host.transcript();
        presentation = ScriptedObject::make(t, "Presentation");
        // -1 is true: the presentation counts as saved, so no question is expected before the
        // markers go in.
        presentation->set("Saved", Variant::fromLong(-1));
        presentation->set("FullName", Variant::fromText("C:\\talks\\linked.ppt"));
        presentation->on("Close", [](ScriptedObject&, const Args&, Variant&) { return S_OK; });
        ScopedComPtr<ScriptedObject> setup = ScriptedObject::make(t, "PageSetup");
        // The height in points. A link to a slide points to its top edge, which is y = 540 when
        // measured from the bottom.
        setup->set("SlideHeight", Variant::fromFloat(540));
        presentation->set("PageSetup", Variant::fromDispatch(setup.get()));
        ScopedComPtr<ScriptedObject> printOptions = ScriptedObject::make(t, "PrintOptions");
        printOptions->set("ActivePrinter", Variant::fromText("Office Laser on LPT2:"));
        presentation->set("PrintOptions", Variant::fromDispatch(printOptions.get()));
        texts = {{"See the site. More", {{5, 8, "http://p.example/talk", ""}}},
                 {"Go back now", {{4, 4, "", "256,1,Intro"}}}};
        // Sized before the slides are made, since AddOLEObject puts its control into the entry of
        // its slide. The texts have to be there even earlier because makeSlide reads them.
        controls.resize(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) slides.push_back(makeSlide(t, i));
        auto item = [this](ScriptedObject&, const Args& args, Variant& out) {
            out = Variant::fromDispatch(slides[static_cast<std::size_t>(longAt(args, 0) - 1)].get());
            return S_OK;
        };
        ScopedComPtr<ScriptedObject> all = ScriptedObject::make(t, "SlideRange");
        all->set("Count", Variant::fromLong(static_cast<long>(texts.size())));
        all->on("Item", item);
        ScopedComPtr<ScriptedObject> collection = ScriptedObject::make(t, "Slides");
        collection->on("Item", item);
        ScriptedObject* allRange = all.get();
        // The Range handler below has a plain pointer to this object, and this entry keeps it
        // alive after the constructor returns.
        keep.push_back(all);
        collection->on("Range", [allRange](ScriptedObject&, const Args&, Variant& out) {
            out = Variant::fromDispatch(allRange);
            return S_OK;
        });
        presentation->set("Slides", Variant::fromDispatch(collection.get()));
        ScriptedObject* po = printOptions.get();
        presentation->on("PrintOut", [this, po](ScriptedObject&, const Args&, Variant&) {
            PrintRequest r;
            r.printer = po->value("ActivePrinter").toText();
            r.document = "linked.ppt";
            // One page for a slide: its own line, then what its controls draw. A marker added to
            // the wrong slide would therefore come out on the wrong page.
            for (std::size_t i = 0; i < controls.size(); ++i) {
                PrintedPage page;
                page.texts.push_back("slide " + std::to_string(i + 1));
                for (const auto& c : controls[i]) page.texts.push_back(controlText(c.get()));
                r.pages.push_back(page);
            }
            // Counted before the driver runs, so a print that fails there still counts as
            // attempted.
            ++printed;
            return printThroughDriver(r, &driverLog) ? S_OK : E_FAIL;
        });
        ScopedComPtr<ScriptedObject> presentations = ScriptedObject::make(t, "Presentations");
        presentations->on("Open", [this](ScriptedObject&, const Args&, Variant&) {
            // openFails is looked at when Open is called, so a test can set it after the
            // presentation has been built.
            return openFails ? scriptedError("The file is locked") : S_OK;
        });
        host.application()->set("Presentations", Variant::fromDispatch(presentations.get()));
        host.application()->set("ActivePresentation", Variant::fromDispatch(presentation.get()));
    }

    static long longAt(const Args& args, std::size_t i) {
        Variant v;
        // An argument that was not passed leaves v empty, so the optional arguments of a call need
        // no separate check.
        if (i < args.size()) VariantCopyInd(v.get(), const_cast<VARIANT*>(args[i]));
        return v.toLong();
    }
    // The end is exclusive: "the site" covers positions 5 to 12, and 13 belongs to no link. The
    // pointer leads into texts, which therefore must not change while it is used.
    const Link* linkAt(const SlideText& s, long at) const {
        for (const Link& l : s.links)
            if (at >= l.start && at < l.start + l.length) return &l;
        return nullptr;
    }

    ScopedComPtr<ScriptedObject> makeSlide(Transcript* t, std::size_t index) {
        const SlideText& st = texts[index];
        ScopedComPtr<ScriptedObject> slide = ScriptedObject::make(t, "Slide#" + std::to_string(index + 1));
        slide->set("SlideIndex", Variant::fromLong(static_cast<long>(index + 1)));
        ScopedComPtr<ScriptedObject> links = ScriptedObject::make(t, "Hyperlinks");
        links->set("Count", Variant::fromLong(static_cast<long>(st.links.size())));
        slide->set("Hyperlinks", Variant::fromDispatch(links.get()));
        // Starts from the paragraph range used for the outline and adds the members needed to
        // search a text for links.
        ScopedComPtr<ScriptedObject> range = textRange(t, {{st.text, 1}});
        long length = static_cast<long>(st.text.size());
        range->set("Length", Variant::fromLong(length));
        range->on("Characters", [this, t, index, length](ScriptedObject&, const Args& args, Variant& out) {
            long start = longAt(args, 0), n = longAt(args, 1);
            // Cuts the range at the end of the text. In "Go back now" with its 11 characters,
            // start 4 and length 20 give min(20, 11 - 4 + 1) = 8. Start 13 would give -1, which
            // max turns into 0.
            long got = std::max(0L, std::min(n, length - start + 1));
            ScopedComPtr<ScriptedObject> c = ScriptedObject::make(t, "Characters");
            c->set("Length", Variant::fromLong(got));
            // The geometry follows from the position: 10 points to the left edge for each
            // character number, 6 points of width for a character. "the site" is therefore 48
            // points wide, the width the marker test expects.
            c->set("BoundLeft", Variant::fromFloat(10.0f * start));
            c->set("BoundTop", Variant::fromFloat(100));
            c->set("BoundWidth", Variant::fromFloat(6.0f * got));
            c->set("BoundHeight", Variant::fromFloat(12));
            // The first character decides for the whole range, even where the range runs past the
            // end of the link. To find how far a link reaches, the caller has to ask about further
            // positions.
            const Link* l = linkAt(texts[index], start);
            ScopedComPtr<ScriptedObject> hyperlink = ScriptedObject::make(t, "Hyperlink");
            // The hyperlink object exists for plain text too; two empty strings are what shows
            // that there is no link.
            hyperlink->set("Address", Variant::fromText(l ? l->address.c_str() : ""));
            hyperlink->set("SubAddress", Variant::fromText(l ? l->subAddress.c_str() : ""));
            ScopedComPtr<ScriptedObject> action = ScriptedObject::make(t, "ActionSetting");
            action->set("Hyperlink", Variant::fromDispatch(hyperlink.get()));
            ScopedComPtr<ScriptedObject> settings = ScriptedObject::make(t, "ActionSettings");
            settings->items.push_back(action);
            // Gives the same action for whatever index is asked for.
            settings->on("Item", [](ScriptedObject& self, const Args&, Variant& o) {
                o = Variant::fromDispatch(self.items[0].get());
                return S_OK;
            });
            c->set("ActionSettings", Variant::fromDispatch(settings.get()));
            out = Variant::fromDispatch(c.get());
            return S_OK;
        });
        ScopedComPtr<ScriptedObject> shape = ScriptedObject::make(t, "Shape");
        shape->set("Type", Variant::fromLong(14));
        shape->set("HasTextFrame", Variant::fromLong(-1));
        ScopedComPtr<ScriptedObject> frame = ScriptedObject::make(t, "TextFrame");
        frame->set("HasText", Variant::fromLong(-1));
        frame->set("TextRange", Variant::fromDispatch(range.get()));
        shape->set("TextFrame", Variant::fromDispatch(frame.get()));
        ScopedComPtr<ScriptedObject> shapes = ScriptedObject::make(t, "Shapes");
        shapes->set("Count", Variant::fromLong(1));
        shapes->items.push_back(std::move(shape));
        shapes->on("Item", [](ScriptedObject& self, const Args&, Variant& out) {
            out = Variant::fromDispatch(self.items[0].get());
            return S_OK;
        });
        shapes->on("AddOLEObject", [this, index](ScriptedObject&, const Args& args, Variant&) {
            Variant progId;
            // The fifth argument of AddOLEObject is the class name; the four before it are the
            // position and the size.
            VariantCopyInd(progId.get(), const_cast<VARIANT*>(args[4]));
            ScopedComPtr<IUnknown> control;
            // The control takes the pending link while it is being created, so the add-in must
            // have set that link before it calls AddOLEObject. A failure is returned to the add-in
            // and nothing is added.
            HRESULT hr = makeHere(progId.toText(), control.put());
            if (FAILED(hr)) return hr;
            controls[index].push_back(std::move(control));
            return S_OK;
        });
        slide->set("Shapes", Variant::fromDispatch(shapes.get()));
        return slide;
    }

    std::vector<SlideText> texts;
    ScopedComPtr<ScriptedObject> presentation;
    std::vector<ScopedComPtr<ScriptedObject>> slides, keep;
    // One list for a slide, under the same index as slides. The references keep the controls alive
    // until they are drawn in PrintOut and counted by the test.
    std::vector<std::vector<ScopedComPtr<IUnknown>>> controls;
    std::string driverLog;
    int printed = 0;
    bool openFails = false;
};

// Each link's marker is drawn on its own slide's page (the URL's with its
// address, the slide link's with the page of its slide), and the
// presentation the markers went into is closed and opened again.
TEST_F(AddinPrint, PowerPointLinksGetMarkersOnTheirSlidesAndThePresentationIsReopened) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::powerpoint);
    LinkedPresentation deck(host);
    PowerPointAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    ASSERT_EQ(deck.printed, 1) << joined(host.transcript().lines);
    // One control on each slide: a link is found once and not once for each of its characters.
    ASSERT_EQ(deck.controls[0].size(), 1u);
    ASSERT_EQ(deck.controls[1].size(), 1u);

    addin::LinkTarget url;
    url.target = "http://p.example/talk";
    // Eight characters of 6 points: 48, which proves that the marker covers the whole link text.
    url.width = 6.0f * 8;
    url.height = 12;
    addin::LinkTarget slideLink;
    slideLink.width = 6.0f * 4;
    slideLink.height = 12;
    // The record counts pages from zero, so the link to slide 1 has page 0 although it is drawn on
    // page 2.
    slideLink.page = 0;
    slideLink.y = 540;
    std::string stream = lastPrintStream();
    std::size_t page2 = stream.find("%%Page: 2 2");
    std::size_t urlAt = stream.find("(" + addin::linkMarkerText(addin::buildLinkMarkerRecord(url)) + ") show");
    std::size_t slideAt = stream.find("(" + addin::linkMarkerText(addin::buildLinkMarkerRecord(slideLink)) + ") show");
    // Without the page comment its position would be the largest possible value, and the next
    // comparison would hold for nearly everything.
    ASSERT_NE(page2, std::string::npos) << deck.driverLog;
    EXPECT_LT(urlAt, page2) << stream;
    // A missing marker would also lie behind page2, so its presence is checked before its place.
    EXPECT_NE(slideAt, std::string::npos) << stream;
    EXPECT_GT(slideAt, page2) << stream;

    Transcript& t = host.transcript();
    // Compares whole lines, so a line that just begins with this text, such as an access to Saved,
    // is not counted.
    EXPECT_EQ(std::count(t.lines.begin(), t.lines.end(), "Presentation.Save"), 0) << "saved already";
    EXPECT_EQ(t.count("Presentation.Close"), 1u) << joined(t.lines);
    EXPECT_EQ(t.count("Presentations.Open(\"C:\\talks\\linked.ppt\")"), 1u) << joined(t.lines);
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_TRUE(waitUntil([&] { return recorder.count("stopprint") >= 1; }, 20000)) << deck.driverLog;
}

// When the presentation cannot be opened again the user is told where it is.
TEST_F(AddinPrint, PowerPointFailedReopenTellsWhereThePresentationIs) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::powerpoint);
    LinkedPresentation deck(host);
    // Takes effect at the next Open, which comes after the print.
    deck.openFails = true;
    PowerPointAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    ASSERT_TRUE(host.click(buttonPath(IDS_CREATE_PDF)));
    // The print had already gone out when the reopening failed, so the message is about the
    // presentation and not about the job.
    EXPECT_EQ(deck.printed, 1);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_NE(boxes_.boxes[0].text.find("could not open the presentation again"), std::string::npos)
        << boxes_.boxes[0].text;
    EXPECT_NE(boxes_.boxes[0].text.find("C:\\talks\\linked.ppt"), std::string::npos) << boxes_.boxes[0].text;
    EXPECT_TRUE(waitUntil([&] { return recorder.count("stopprint") >= 1; }, 20000)) << deck.driverLog;
}

// --- Excel --------------------------------------------------------------------------

struct ExcelStandIn {
    explicit ExcelStandIn(OfficeHost& host) {
        Transcript* t = &host.transcript();
        ScriptedObject* app = host.application();
        book = ScriptedObject::make(t, "Workbook");
        sheet = ScriptedObject::make(t, "Worksheet");
        setup = ScriptedObject::make(t, "PageSetup");
        // The print area the user has set; it differs from the selection below, so the two can be
        // told apart when one replaces the other.
        setup->set("PrintArea", Variant::fromText("$A$1:$F$40"));
        sheet->set("PageSetup", Variant::fromDispatch(setup.get()));
        ScopedComPtr<ScriptedObject> range = ScriptedObject::make(t, "Range");
        range->set("Address", Variant::fromText("$B$2:$C$9"));
        sheets = ScriptedObject::make(t, "Sheets");
        ScopedComPtr<ScriptedObject> window = ScriptedObject::make(t, "Window");
        window->set("SelectedSheets", Variant::fromDispatch(sheets.get()));
        app->set("ActiveWorkbook", Variant::fromDispatch(book.get()));
        app->set("ActiveSheet", Variant::fromDispatch(sheet.get()));
        app->set("Selection", Variant::fromDispatch(range.get()));
        app->set("ActiveWindow", Variant::fromDispatch(window.get()));
        // Workbook, worksheet and selected sheets share one handler. The object's name goes into
        // the document's name and so tells a test which of them was asked to print.
        for (ScriptedObject* target : {book.get(), sheet.get(), sheets.get()}) {
            std::string name = target->name();
            target->on("PrintOut", [this, name](ScriptedObject&, const ScriptedObject::Args& args, Variant&) {
                PrintRequest r;
                Variant printer;
                // Excel's PrintOut takes the printer as its fifth argument. When fewer are passed
                // the name stays empty, and the check for the printer fails.
                if (args.size() > 4) VariantCopyInd(printer.get(), const_cast<VARIANT*>(args[4]));
                r.printer = printer.toText();
                r.document = "Book1.xls " + name;
                r.pages.push_back({{name + " printed"}});
                // Recorded before the driver runs, so the request can be examined even when
                // printing fails.
                requests.push_back(r);
                return printThroughDriver(r, &log) ? S_OK : scriptedError("The printer is not available");
            });
        }
    }
    ScopedComPtr<ScriptedObject> book, sheet, setup, sheets;
    std::vector<PrintRequest> requests;
    std::string log;
};

TEST_F(AddinPrint, ExcelRoadsNameThePrinterAndOnlyThePlainPrintLeavesTheWindowToTheJob) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::excel);
    ExcelStandIn excel(host);
    ExcelAddin addin(host.application());
    ASSERT_TRUE(addin.install());

    struct Case {
        UINT button;
        std::string target;
        // The plain print leaves the window to the job, which sends its own start and stop. On the
        // other two roads the add-in opens the window first with a text, so the job's start comes
        // as a second one, and there is still a single stop.
        std::vector<std::string> messages;
    } cases[] = {
        {IDS_CREATE_PDF, "Workbook", {"startprint", "stopprint"}},
        {IDS_SELECTED_SHEETS, "Sheets", {"startprint", "progresstext Printing", "startprint", "stopprint"}},
        {IDS_SELECTED_CELLS, "Worksheet", {"startprint", "progresstext Printing", "startprint", "stopprint"}},
    };
    for (const Case& c : cases) {
        // The recorder runs through all three cases, so the messages of a case are those after
        // this position.
        std::size_t before = recorder.messages().size();
        // Removed so that the values checked below come from this case and not from the one
        // before.
        deleteProductValue(handoff::kProgressDialog);
        deleteProductValue(TEXT("PSAPP"));
        ASSERT_TRUE(host.click(buttonPath(c.button)));
        ASSERT_FALSE(excel.requests.empty());
        EXPECT_EQ(excel.requests.back().document, "Book1.xls " + c.target);
        EXPECT_EQ(excel.requests.back().printer, fromTString(kPrinter));
        // Waits until there are enough messages; the comparison after it then shows that there are
        // no others among them.
        ASSERT_TRUE(waitUntil([&] { return recorder.messages().size() >= before + c.messages.size(); }, 20000))
            << joined(recorder.messages()) << excel.log;
        std::vector<std::string> m = recorder.messages();
        EXPECT_EQ(std::vector<std::string>(m.begin() + static_cast<long>(before), m.end()), c.messages)
            << c.target << "\n" << excel.log;
        EXPECT_EQ(productDword(TEXT("PSAPP")), 1) << c.target;
        EXPECT_EQ(lastPdf().compare(0, 5, "%PDF-"), 0) << c.target;
    }
    // The selected cells were printed as the print area; the workbook's own came back.
    EXPECT_EQ(host.transcript().count("PageSetup.put PrintArea = \"$B$2:$C$9\""), 1u) << joined(host.transcript().lines);
    EXPECT_EQ(excel.setup->value("PrintArea").toText(), "$A$1:$F$40");
}

TEST_F(AddinPrint, ExcelPrintAreaComesBackAfterAFailedPrint) {
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::excel);
    ExcelStandIn excel(host);
    // Replaces the handler of the worksheet alone, the object that prints the selected cells.
    excel.sheet->on("PrintOut", [](ScriptedObject&, const ScriptedObject::Args&, Variant&) {
        return scriptedError("The printer is not available");
    });
    ExcelAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    // The click itself succeeds: the error of the print command is dealt with inside the add-in
    // and does not reach the host.
    ASSERT_TRUE(host.click(buttonPath(IDS_SELECTED_CELLS)));
    EXPECT_EQ(excel.setup->value("PrintArea").toText(), "$A$1:$F$40");
    // No job was made, so the stop has to come from the add-in; without it the progress window
    // would stay open.
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"startprint", "progresstext Printing", "stopprint"}));
}

// --- Outlook ------------------------------------------------------------------------

std::string defaultPrinter() {
    TCHAR name[300];
    DWORD size = 300;
    return GetDefaultPrinter(name, &size) ? fromTString(name) : std::string();
}

TEST_F(AddinPrint, OutlookPrintsTheFirstItemOnTheSuitesPrinterAndPutsTheDefaultBack) {
    ASSERT_TRUE(installTestPrinter(kOtherPrinter, TEXT("LPT2:"), TEXT("Office Laser Driver"))) << GetLastError();
    // A known default that is not the suite's printer, so that both the switch and the return can
    // be seen.
    ASSERT_TRUE(SetDefaultPrinter(kOtherPrinter));
    ChannelRecorder recorder;
    ASSERT_TRUE(recorder.start());
    OfficeHost host(HostKind::outlook);
    Transcript* t = &host.transcript();
    ScopedComPtr<ScriptedObject> selection = ScriptedObject::make(t, "Selection");
    std::vector<std::string> printedOn;
    std::string log;
    bool fail = false;
    // Two items are selected, to show that the add-in prints the first and leaves the second
    // alone.
    for (int i = 0; i < 2; ++i) {
        ScopedComPtr<ScriptedObject> item = ScriptedObject::make(t, "MailItem#" + std::to_string(i + 1));
        // MailItem
        item->answers({0x00063034, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}});
        std::string name = item->name();
        // Outlook's PrintOut names no printer and uses the default of the system. The handler
        // therefore asks for the default at the moment of the call.
        item->on("PrintOut", [&, name](ScriptedObject&, const ScriptedObject::Args&, Variant&) {
            PrintRequest r;
            r.printer = defaultPrinter();
            r.document = name;
            r.pages.push_back({{name + " printed"}});
            // Noted before the failure is tried, so the failing attempt counts as well and the
            // list reaches three.
            printedOn.push_back(r.printer);
            if (fail) return scriptedError("Outlook cannot print");
            return printThroughDriver(r, &log) ? S_OK : E_FAIL;
        });
        selection->items.push_back(item);
    }
    selection->on("Count", [](ScriptedObject& self, const ScriptedObject::Args&, Variant& out) {
        out = Variant::fromLong(static_cast<long>(self.items.size()));
        return S_OK;
    });
    // The collection counts from 1 as Outlook does, and items from 0.
    selection->on("Item", [](ScriptedObject& self, const ScriptedObject::Args& args, Variant& out) {
        Variant i;
        VariantCopyInd(i.get(), const_cast<VARIANT*>(args[0]));
        out = Variant::fromDispatch(self.items[static_cast<std::size_t>(i.toLong() - 1)].get());
        return S_OK;
    });
    // ActiveExplorer is called as a method, and its result is cast back to the scripted class to
    // give it a selection. The cast is unchecked and relies on the host having built that object.
    Disp explorer = Disp::query(static_cast<IDispatch*>(host.application())).callObject("ActiveExplorer");
    static_cast<ScriptedObject*>(static_cast<IDispatch*>(explorer.get()))->set("Selection", Variant::fromDispatch(selection.get()));
    OutlookAddin addin(host.application());
    ASSERT_TRUE(addin.install());

    ASSERT_TRUE(host.click(buttonPath(IDS_SELECTED_ITEM)));
    ASSERT_EQ(printedOn, std::vector<std::string>{fromTString(kPrinter)}) << "only the first item, on our printer";
    // Checked right after the click and before the job's end is waited for: the default is given
    // back as soon as the print command returns.
    EXPECT_EQ(defaultPrinter(), fromTString(kOtherPrinter));
    EXPECT_TRUE(waitUntil([&] { return recorder.count("stopprint") == 1; }, 20000)) << log;
    EXPECT_EQ(productDword(TEXT("PSAPP")), 1);

    // A quit the print's message loop takes is passed on to the host.
    PostQuitMessage(7);
    ASSERT_TRUE(host.click(buttonPath(IDS_SELECTED_ITEM)));
    MSG quit;
    // Removing the message also keeps it from ending a message loop of a later test.
    ASSERT_TRUE(PeekMessage(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // The exit code must survive the passing on.
    EXPECT_EQ(quit.wParam, 7u);
    EXPECT_EQ(defaultPrinter(), fromTString(kOtherPrinter));
    // The recorder has been running since the first print, so its count covers both jobs.
    EXPECT_TRUE(waitUntil([&] { return recorder.count("stopprint") == 2; }, 20000)) << log;

    // A COM error in the print command still gives the default printer back.
    fail = true;
    ASSERT_TRUE(host.click(buttonPath(IDS_SELECTED_ITEM)));
    EXPECT_EQ(printedOn.size(), 3u);
    EXPECT_EQ(defaultPrinter(), fromTString(kOtherPrinter));
    // The failed print is not reported by a box of the add-in.
    EXPECT_TRUE(boxes_.boxes.empty());
    removeTestPrinter(kOtherPrinter);
}

}  // namespace

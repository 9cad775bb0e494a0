// The page printed for real through the whole road: the band frames the
// links of the stand-in's fixture page and prints it, the stand-in draws the
// live page through the GDI-to-PDF engine, the test printer driver prints
// the job through tvrumpd2k's hand-off, which starts the real tvrmsnd.exe,
// which starts the real tvrview.exe; the viewer's output processing turns
// the frames into link annotations and saves the document under its
// generated name (next action 1). qpdf and poppler judge the result.
#include "BrowserHost.h"
#include "HandOffValues.h"
#include "IePrint.h"
#include "PagePrinter.h"
#include "PrinterOptions.h"

#include "testing/ChildProcess.h"
#include "testing/DispatcherFixture.h"
#include "testing/HostTools.h"
#include "testing/PrintRoadState.h"
#include "testing/RegistryFixture.h"
#include "testing/TestPrinter.h"
#include "testing/WindowCloser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill Band Print");
const char kPageUrl[] = "http://example.org/docs/guide.html#intro";

std::string fixture(const char* name) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/toolband/testdata/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string judge() {
    const char* root = std::getenv("QM_SOURCE_DIR");
    return std::string("python3 ") + (root ? root : ".") + "/toolband/testing/judge-links.py ";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// "NAME x0 y0 x1 y1" lines by name.
std::map<std::string, std::vector<double>> boxesByName(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<double>> out;
    for (const std::string& line : lines) {
        std::stringstream s(line);
        std::string name;
        s >> name;
        std::vector<double> box(4, 0);
        for (double& v : box) s >> v;
        if (s) out[name] = box;
    }
    return out;
}

class PrintedPage : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        endDispatcher();
        ASSERT_TRUE(waitUntil([] { return processesNamed(TEXT("tvrmsnd.exe")).empty(); }, 20000));
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        // The hand-off starts the program directory's dispatcher, which starts the viewer there.
        ASSERT_TRUE(installProgram(TEXT("..\\dispatcher\\tvrmsnd.exe"), TEXT("tvrmsnd.exe")));
        ASSERT_TRUE(installProgram(TEXT("..\\tvrview\\tvrview.exe"), TEXT("tvrview.exe")));
        hostFolder_ = hostScratchFolder("band-print");
        folder_ = winPath(hostFolder_) + TEXT("\\");
        out_ = folder_ + TEXT("out\\");
        CreateDirectory(out_.c_str(), nullptr);
        clearOutput();

        key_ = PrinterOptions(kPrinter).getKeyPath();
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        PrinterOptions options(kPrinter);
        options.setString(TEXT("DefaultSaveDir"), out_.c_str());
        options.setDword(TEXT("SaveFilenameAction"), 0);
        options.setDword(handoff::kShowStatusWindow, 1);
        // Checked just now: no weekly check among the dispatcher's work.
        options.setDword(TEXT("CheckVerTime"), static_cast<int>(std::time(nullptr)));
        options.setDword(TEXT("PromptForSaveOnExit"), 0);
        options.setDword(TEXT("NextAction"), 1);

        host_.reset(new BrowserHost(&transcript_));
        ASSERT_TRUE(host_->ok());
        host_->servePageSetup({"Other Printer", fromTString(kPrinter)}, "Other Printer");
        pagePrinter_.reset(new PagePrinter(TEXT("..\\umpd\\qmtestdrv.exe"), folder_));
        host_->onPrint = [this] {
            printed_ = pagePrinter_->print(*host_->page(), host_->printer(), "guide.html");
        };
    }
    void TearDown() override {
        host_.reset();
        WindowCloser frames(TEXT("QuiremillWebFrame"));
        EXPECT_TRUE(viewersEnd(20000)) << state();
        frames.stop();
        endDispatcher();
        EXPECT_TRUE(waitUntil([] { return processesNamed(TEXT("tvrmsnd.exe")).empty(); }, 20000)) << state();
        for (const TCHAR* name : {TEXT("tvrmsnd.exe"), TEXT("tvrview.exe")}) removeProgram(name);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        CoUninitialize();
    }

    // Prints the page through the band (the printer chosen in the browser's
    // page setup) and waits for the viewer to save it and end. The driver's
    // PDF is kept as `name`-printed.pdf, the viewer's as `name`.pdf; the
    // latter's host path.
    std::string print(bool frameLinks, const std::string& name) {
        printed_ = false;
        clearOutput();
        IePrint print(Disp::query(static_cast<IDispatch*>(&host_->browser())), kPrinter);
        EXPECT_TRUE(print.printToPdf(true, frameLinks, nullptr));
        EXPECT_TRUE(printed_) << pagePrinter_->log();
        EXPECT_EQ(host_->printer(), "Other Printer") << "the browser's printer is put back";
        TString printed = folder_ + toTString(name.c_str()) + TEXT("-printed.pdf");
        EXPECT_TRUE(CopyFile(pagePrinter_->jobPdf().c_str(), printed.c_str(), FALSE));
        // The job's file lands in the output folder first; the viewer saves
        // over it under the same name and ends.
        bool saved = waitUntil([&] { return outputFiles().size() == 1 && processesNamed(TEXT("tvrview.exe")).empty(); },
                               60000);
        EXPECT_TRUE(saved) << state();
        std::vector<TString> files = outputFiles();
        if (files.size() != 1) return std::string();
        EXPECT_EQ(fromTString(files[0].substr(out_.size()).c_str()), "guide.html.pdf") << "the generated name";
        TString kept = folder_ + toTString(name.c_str()) + TEXT(".pdf");
        EXPECT_TRUE(MoveFileEx(files[0].c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
        return hostFolder_ + "/" + name + ".pdf";
    }
    std::string printedPdf(const std::string& name) const { return hostFolder_ + "/" + name + "-printed.pdf"; }

    std::vector<TString> outputFiles() const { return filesInFolder(out_); }
    void clearOutput() {
        for (const TString& f : outputFiles()) DeleteFile(f.c_str());
    }
    bool viewersEnd(DWORD ms) {
        return waitUntil([] { return processesNamed(TEXT("tvrview.exe")).empty(); }, ms);
    }
    // How the road stood, for a wait that gave up.
    std::string state() {
        std::string s = "output folder:";
        for (const TString& f : outputFiles()) s += " " + utf8(f);
        s += "\nLastMsg: " + rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg"));
        s += "\nlastfile: " + rawText(HKEY_CURRENT_USER, key_.c_str(), handoff::kLastFile);
        return s + "\n" + printRoadState({folder_ + TEXT("page-job.log")});
    }
    static TString winPath(const std::string& host) {
        TString p = toTString(host.c_str());
        for (TCHAR& c : p)
            if (c == TEXT('/')) c = TEXT('\\');
        return p;
    }
    std::string render(const std::string& pdf, const std::string& stem) {
        HostRun r = runOnHost("pdftoppm -r 96 -aa no -aaVector no -singlefile -f 1 -l 1 '" + pdf + "' '" +
                              hostFolder_ + "/" + stem + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return hostFolder_ + "/" + stem + ".ppm";
    }
    // The hand-over is used once: the viewer deletes it.
    void expectHandOverUsed() {
        EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LinksXml")), "<missing>");
    }

    Transcript transcript_;
    std::unique_ptr<BrowserHost> host_;
    std::unique_ptr<PagePrinter> pagePrinter_;
    bool printed_ = false;
    std::string hostFolder_;
    TString folder_, out_, key_;
};

TEST_F(PrintedPage, TheViewerGetsEveryLinkAndNoFrameIsLeft) {
    host_->load(kPageUrl, fixture("links.html"));
    const std::string plain = print(false, "plain");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(transcript_.count("Browser.ExecWB"), 3u) << "page setup twice, print once";
    const std::string linked = print(true, "linked");
    ASSERT_FALSE(linked.empty());
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);
    expectHandOverUsed();

    // The frames are on the printed page, each in its link's colour.
    const std::string framedPicture = render(printedPdf("linked"), "framed");
    HostRun boxes = runOnHost(judge() + "boxes '" + framedPicture +
                              "' 96 fdfaf2 fdfaf3 fdfaf4 fdfaf5 fdfaf6 fdfaf7 fdfaf8");
    ASSERT_EQ(boxes.status, 0) << boxes.output;
    std::map<std::string, std::vector<double>> frames = boxesByName(linesOf(boxes.output));
    for (const char* colour : {"fdfaf2", "fdfaf3", "fdfaf4", "fdfaf5", "fdfaf6", "fdfaf7"})
        EXPECT_TRUE(frames.count(colour)) << colour << " not printed:\n" << boxes.output;
    EXPECT_FALSE(frames.count("fdfaf8")) << "the link too long to frame has no frame";

    HostRun check = runOnHost("qpdf --check '" + linked + "'");
    EXPECT_EQ(check.status, 0) << check.output;

    // Every web link with its address, over its frame.
    HostRun annotations = runOnHost(judge() + "links '" + linked + "'");
    ASSERT_EQ(annotations.status, 0) << annotations.output;
    std::map<std::string, std::vector<double>> links = boxesByName(linesOf(annotations.output));
    const struct {
        const char* url;
        const char* colour;
    } expected[] = {
        {"http://example.org/docs/b.html", "fdfaf3"},
        {"http://example.org/docs/img/a.html?x=1", "fdfaf5"},
        {"http://example.org/docsold/a.html", "fdfaf6"},
        {"http://other.org/docs/b.html#s", "fdfaf7"},
    };
    EXPECT_EQ(links.size(), 4u) << annotations.output;
    for (const auto& e : expected) {
        ASSERT_TRUE(links.count(e.url)) << e.url << " missing:\n" << annotations.output;
        const std::vector<double>& rect = links[e.url];
        const std::vector<double>& frame = frames[e.colour];
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rect[i], frame[i], 1.5)
                << e.url << " side " << i << "\n" << annotations.output << boxes.output;
    }

    // The frames are gone from the page: it renders as the page printed without them.
    HostRun same = runOnHost(judge() + "differ '" + render(linked, "linked") + "' '" + render(plain, "plain") + "'");
    EXPECT_EQ(same.output, "0\n");
    HostRun differs = runOnHost(judge() + "differ '" + framedPicture + "' '" + hostFolder_ + "/plain.ppm'");
    EXPECT_NE(differs.output, "0\n") << "the framed print shows its frames";
}

// A link to a named anchor of the same page arrives as a go-to link over its
// frame; the anchor's own frame leaves no link, and no frame is left.
TEST_F(PrintedPage, AnInternalLinkGoesToItsAnchor) {
    host_->load(kPageUrl,
                "<html><body><p>Read <a href=\"http://example.org/docs/guide.html#ch2\">chapter two</a> first.</p>"
                "<h1><a name=\"ch2\"></a>Chapter two</h1><p>The end.</p></body></html>");
    const std::string plain = print(false, "plain-internal");
    const std::string linked = print(true, "linked-internal");
    ASSERT_FALSE(plain.empty() || linked.empty());
    HostRun boxes =
        runOnHost(judge() + "boxes '" + render(printedPdf("linked-internal"), "framed-internal") + "' 96 fdfaf2 fdfaf3");
    ASSERT_EQ(boxes.status, 0) << boxes.output;
    std::map<std::string, std::vector<double>> frames = boxesByName(linesOf(boxes.output));
    ASSERT_TRUE(frames.count("fdfaf2") && frames.count("fdfaf3")) << boxes.output;

    HostRun annotations = runOnHost(judge() + "links '" + linked + "'");
    ASSERT_EQ(annotations.status, 0) << annotations.output;
    std::vector<std::string> lines = linesOf(annotations.output);
    ASSERT_EQ(lines.size(), 1u) << annotations.output;
    std::map<std::string, std::vector<double>> links = boxesByName(lines);
    ASSERT_TRUE(links.count("GoTo")) << annotations.output;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(links["GoTo"][i], frames["fdfaf2"][i], 1.5) << i;
    HostRun same = runOnHost(judge() + "differ '" + render(linked, "linked-internal") + "' '" +
                             render(plain, "plain-internal") + "'");
    EXPECT_EQ(same.output, "0\n");
}

// A page without links leaves no hand-over: the viewer adds nothing and the
// printed page stays as it was.
TEST_F(PrintedPage, APageWithoutLinksReachesTheViewerUnchanged) {
    // A hand-over an earlier print left behind must not reach this page.
    PrinterOptions(kPrinter).setString(TEXT("LinksXml"), TEXT("<xml>old</xml>"));
    host_->load("http://example.org/plain.html", fixture("nolinks.html"));
    const std::string saved = print(true, "nolinks");
    ASSERT_FALSE(saved.empty());
    expectHandOverUsed();
    HostRun annotations = runOnHost(judge() + "links '" + saved + "'");
    EXPECT_EQ(annotations.status, 0) << annotations.output;
    EXPECT_EQ(annotations.output, "");
    HostRun same = runOnHost(judge() + "differ '" + render(saved, "nolinks-saved") + "' '" +
                             render(printedPdf("nolinks"), "nolinks") + "'");
    EXPECT_EQ(same.output, "0\n");
}

}  // namespace

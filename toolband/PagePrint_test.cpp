// The page printed for real through the whole road: the band frames the
// links of the stand-in's fixture page and prints it, the stand-in draws the
// live page through the GDI-to-PDF engine, the test printer driver prints
// the job through tvrumpd2k's hand-off, and the viewer's link pass turns the
// frames into link annotations. qpdf and poppler judge the result.
#include "BrowserHost.h"
#include "HandOffValues.h"
#include "IePrint.h"
#include "PagePrinter.h"
#include "PrinterOptions.h"

#include "testing/ChildProcess.h"
#include "testing/HostTools.h"
#include "testing/TestPrinter.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

std::string readAll(const TString& path) {
    std::ifstream in(fromTString(path.c_str()), std::ios::binary);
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
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        hostFolder_ = hostScratchFolder("band-print");
        folder_ = toTString(hostFolder_.c_str());
        for (TCHAR& c : folder_)
            if (c == TEXT('/')) c = TEXT('\\');
        folder_ += TEXT("\\");
        PrinterOptions options(kPrinter);
        options.setString(TEXT("DefaultSaveDir"), folder_.c_str());
        options.setDword(TEXT("SaveFilenameAction"), 1);
        options.setString(TEXT("DefaultSaveFilename"), TEXT("job.pdf"));
        // No dispatcher here: the job ends with the event, the test plays the viewer's link pass.
        options.setDword(handoff::kFinishEvent, 1);
        options.deleteValue(TEXT("LinksXml"));
        options.deleteValue(TEXT("LinksFilename"));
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
        PrinterOptions options(kPrinter);
        options.deleteValue(handoff::kFinishEvent);
        CoUninitialize();
    }

    // Prints the page through the band (the printer chosen in the browser's
    // page setup); the PDF the hand-off delivered, copied as `name`, by its
    // host path.
    std::string print(bool frameLinks, const char* name) {
        printed_ = false;
        DeleteFile((folder_ + TEXT("job.pdf")).c_str());
        IePrint print(Disp::query(static_cast<IDispatch*>(&host_->browser())), kPrinter);
        EXPECT_TRUE(print.printToPdf(true, frameLinks, nullptr));
        EXPECT_TRUE(printed_) << pagePrinter_->log();
        EXPECT_EQ(host_->printer(), "Other Printer") << "the browser's printer is put back";
        EXPECT_EQ(readAll(folder_ + TEXT("job.pdf")), readAll(pagePrinter_->jobPdf()))
            << "the hand-off delivers the driver's PDF unchanged";
        TString copy = folder_ + toTString(name);
        EXPECT_TRUE(CopyFile((folder_ + TEXT("job.pdf")).c_str(), copy.c_str(), FALSE))
            << "no PDF from the hand-off; the driver's log:\n" << pagePrinter_->log();
        return hostFolder_ + "/" + name;
    }
    // The viewer's link pass over `in`, written to `out`; its exit code and output.
    DWORD linkPass(const std::string& in, const std::string& out, std::string* output) {
        TString log = folder_ + TEXT("linkpass.txt");
        DeleteFile(log.c_str());
        TString args = TString(TEXT("\"")) + kPrinter + TEXT("\" \"") + winPath(in) + TEXT("\" \"") + winPath(out) +
                       TEXT("\" \"") + log + TEXT("\"");
        ScopedHandle child = startChild(TEXT("qmlinkpass.exe"), args);
        EXPECT_TRUE(child);
        DWORD code = finishChild(std::move(child), 60000);
        std::ifstream file(fromTString(log.c_str()), std::ios::binary);
        std::stringstream s;
        s << file.rdbuf();
        *output = s.str();
        return code;
    }
    TString winPath(const std::string& host) const {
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

    Transcript transcript_;
    std::unique_ptr<BrowserHost> host_;
    std::unique_ptr<PagePrinter> pagePrinter_;
    bool printed_ = false;
    std::string hostFolder_;
    TString folder_;
};

TEST_F(PrintedPage, TheViewerGetsEveryLinkAndNoFrameIsLeft) {
    host_->load(kPageUrl, fixture("links.html"));
    const std::string plain = print(false, "plain.pdf");
    EXPECT_EQ(transcript_.count("Browser.ExecWB"), 3u) << "page setup twice, print once";
    const std::string framed = print(true, "framed.pdf");
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);

    // The frames are on the printed page, each in its link's colour.
    const std::string framedPicture = render(framed, "framed");
    HostRun boxes = runOnHost(judge() + "boxes '" + framedPicture +
                              "' 96 fdfaf2 fdfaf3 fdfaf4 fdfaf5 fdfaf6 fdfaf7 fdfaf8");
    ASSERT_EQ(boxes.status, 0) << boxes.output;
    std::map<std::string, std::vector<double>> frames = boxesByName(linesOf(boxes.output));
    for (const char* colour : {"fdfaf2", "fdfaf3", "fdfaf4", "fdfaf5", "fdfaf6", "fdfaf7"})
        EXPECT_TRUE(frames.count(colour)) << colour << " not printed:\n" << boxes.output;
    EXPECT_FALSE(frames.count("fdfaf8")) << "the link too long to frame has no frame";

    const std::string linked = hostFolder_ + "/linked.pdf";
    std::string output;
    ASSERT_EQ(linkPass(framed, linked, &output), 0u) << output;
    EXPECT_NE(output.find("links added"), std::string::npos) << output;
    EXPECT_EQ(output.find("message:"), std::string::npos) << output;
    PrinterOptions options(kPrinter);
    TCHAR left[16] = {};
    options.getString(TEXT("LinksXml"), left, 16, TEXT("<absent>"));
    EXPECT_EQ(TString(left), TEXT("<absent>")) << "the viewer deletes the hand-over after use";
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
            EXPECT_NEAR(rect[i], frame[i], 1.5) << e.url << " side " << i << "\n" << annotations.output << boxes.output;
    }

    // The frames are gone from the page: it renders as the page printed without them.
    HostRun same = runOnHost(judge() + "differ '" + render(linked, "linked") + "' '" + render(plain, "plain") + "'");
    EXPECT_EQ(same.output, "0\n");
    HostRun differs = runOnHost(judge() + "differ '" + framedPicture + "' '" + hostFolder_ + "/plain.ppm'");
    EXPECT_NE(differs.output, "0\n") << "the framed print shows its frames";
}

}  // namespace

namespace {

// A link to a named anchor of the same page arrives as a go-to link over its
// frame; the anchor's own frame leaves no link, and no frame is left.
TEST_F(PrintedPage, AnInternalLinkGoesToItsAnchor) {
    host_->load(kPageUrl,
                "<html><body><p>Read <a href=\"http://example.org/docs/guide.html#ch2\">chapter two</a> first.</p>"
                "<h1><a name=\"ch2\"></a>Chapter two</h1><p>The end.</p></body></html>");
    const std::string plain = print(false, "plain-internal.pdf");
    const std::string framed = print(true, "framed-internal.pdf");
    HostRun boxes = runOnHost(judge() + "boxes '" + render(framed, "framed-internal") + "' 96 fdfaf2 fdfaf3");
    ASSERT_EQ(boxes.status, 0) << boxes.output;
    std::map<std::string, std::vector<double>> frames = boxesByName(linesOf(boxes.output));
    ASSERT_TRUE(frames.count("fdfaf2") && frames.count("fdfaf3")) << boxes.output;

    const std::string linked = hostFolder_ + "/linked-internal.pdf";
    std::string output;
    ASSERT_EQ(linkPass(framed, linked, &output), 0u) << output;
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
    host_->load("http://example.org/plain.html", fixture("nolinks.html"));
    const std::string printed = print(true, "nolinks.pdf");
    const std::string passed = hostFolder_ + "/nolinks-passed.pdf";
    std::string output;
    EXPECT_EQ(linkPass(printed, passed, &output), 1u) << output;
    EXPECT_EQ(output, "no links added\n");
    HostRun annotations = runOnHost(judge() + "links '" + passed + "'");
    EXPECT_EQ(annotations.status, 0) << annotations.output;
    EXPECT_EQ(annotations.output, "");
    HostRun same = runOnHost(judge() + "differ '" + render(passed, "nolinks-passed") + "' '" +
                             render(printed, "nolinks") + "'");
    EXPECT_EQ(same.output, "0\n");
}

}  // namespace

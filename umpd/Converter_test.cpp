// The converter as the printer graphics driver meets it: the exports of the
// real tvrumpd2k.dll called in this process, and the stand-in driver
// (qmpsdrv.exe) printing PostScript through them and the hand-off on a
// printer of Wine's spooler.
#include "Handles.h"
#include "HandOffValues.h"
#include "PdfObjectList.h"
#include "PrinterOptions.h"
#include "TString.h"
#include "testing/TestPrinter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill PostScript");

TString folderOfTest() {
    TCHAR self[MAX_PATH];
    GetModuleFileName(nullptr, self, MAX_PATH);
    TString s = self;
    return s.substr(0, s.find_last_of(TEXT('\\')) + 1);
}

std::string narrow(const TString& s) { return fromTString(s.c_str()); }

// An unreadable file gives "" just like an empty one, so callers that compare contents need a
// check on size as well.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A file of the source tree, by its Wine path.
std::string sourceFile(const char* relative) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    std::string path = std::string("Z:") + (root ? root : "") + "/" + relative;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The converter's exports as function pointers with the signatures a driver uses. The destructor
// unloads the library, so handles and texts obtained through it must not be used after this object
// is gone.
struct Exports {
    HMODULE dll = nullptr;
    void* (*open)(const float*) = nullptr;
    void (*startPage)(void*, const float*) = nullptr;
    const char* (*convert)(void*, const char*, int32_t*) = nullptr;
    PdfObjectRecord** (*objects)(void*, std::size_t*) = nullptr;
    const char* (*errorText)(void*) = nullptr;
    void (*close)(void*) = nullptr;

    template <class Fn>
    void take(Fn* fn, const char* name) {
        *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    }
    // True only when the library and all six exports were found; take() leaves null for a missing
    // name, which the last line catches before a test calls through it.
    bool load() {
        dll = LoadLibrary((folderOfTest() + TEXT("tvrumpd2k.dll")).c_str());
        if (!dll) return false;
        take(&open, "PSOpen");
        take(&startPage, "PSStartPage");
        take(&convert, "PSConvertToPdf");
        take(&objects, "PSGetPdfObjects");
        take(&errorText, "PSGetErrorStr");
        take(&close, "PSClose");
        return open && startPage && convert && objects && errorText && close;
    }
    ~Exports() {
        if (dll) FreeLibrary(dll);
    }
};

}  // namespace

// Called through the C calling convention as a driver does: a wrong
// convention or argument width shows as a crash or a wrong value here.
TEST(ConverterExports, TheDllsExportsConvert) {
    Exports dll;
    ASSERT_TRUE(dll.load()) << GetLastError();
    // The identity matrix, so coordinates come out as they went in.
    const float page[6] = {1, 0, 0, 1, 0, 0};
    void* h = dll.open(page);
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("", dll.errorText(h));

    // A value no conversion can give, so the check below proves that the length was written.
    int32_t length = -1;
    const char* text = dll.convert(h, "/bd {bind def} bind def /L {lineto} bd 0 0 moveto 10 10 L stroke\n", &length);
    ASSERT_NE(nullptr, text);
    // The two procedures defined in the input, bd and L, are carried out: "10 10 L" turns into the
    // PDF operator l, while the definitions leave nothing in the output.
    EXPECT_STREQ("0 0 m\n10 10 l\nS ", text);
    // 6 characters for "0 0 m\n", 8 for "10 10 l\n" and 2 for "S " make 16.
    EXPECT_EQ(16, length);

    // A quarter turn: in PostScript's matrix order it takes (x, y) to (612 - y, x).
    const float turned[6] = {0, 1, -1, 0, 612, 0};
    dll.startPage(h, turned);
    length = -1;
    // setlinecap takes an integer, so 1.5 must stop the conversion: no text comes back and the
    // reason is held for errorText.
    text = dll.convert(h, "matrix defaultmatrix setmatrix 1.5 setlinecap\n", &length);
    EXPECT_EQ(nullptr, text);
    // Copied into a string of its own, so the checks don't depend on the converter's buffer.
    std::string failure = dll.errorText(h);
    EXPECT_NE(std::string::npos, failure.find("Illegal param type for setlinecap")) << failure;

    std::size_t count = 99;
    PdfObjectRecord** records = dll.objects(h, &count);
    ASSERT_NE(nullptr, records);
    // No object was produced, yet the array pointer isn't null: an empty list from a live
    // converter differs from the null a refused handle gets. The 99 set before shows that the
    // count was written.
    EXPECT_EQ(0u, count);

    // A handle that is no converter is refused, not followed.
    int notAConverter[32] = {};
    void* foreign = notAConverter;
    length = 3;
    EXPECT_EQ(nullptr, dll.convert(foreign, "1 1", &length));
    EXPECT_NE(std::string::npos, std::string(dll.errorText(foreign)).find("invalid converter handle"));
    count = 99;
    EXPECT_EQ(nullptr, dll.objects(foreign, &count));
    EXPECT_EQ(0u, count);
    // These calls return nothing to check; the test only needs to survive them, with the null
    // handle included.
    dll.startPage(foreign, page);
    dll.close(foreign);
    dll.close(nullptr);
    dll.close(h);
    // A closed handle is stale.
    length = 3;
    EXPECT_EQ(nullptr, dll.convert(h, "1 1", &length));
}

class PostScriptJob : public ::testing::Test {
protected:
    // Sets up the printer so that a job is stored as job.pdf in outDir_ without asking anyone. If
    // the installation fails, the test body is skipped, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        TCHAR tmp[MAX_PATH];
        GetTempPath(MAX_PATH, tmp);
        outDir_ = TString(tmp) + TEXT("qmpsjob\\");
        // The result isn't checked, because the folder may remain from an earlier run.
        CreateDirectory(outDir_.c_str(), nullptr);
        logPath_ = TString(tmp) + TEXT("qmpsjob.log");
        copyPath_ = TString(tmp) + TEXT("qmpsjob-copy.pdf");
        PrinterOptions options(kPrinter);
        options.setString(TEXT("DefaultSaveDir"), outDir_.c_str());
        options.setDword(TEXT("SaveFilenameAction"), 1);
        options.setString(TEXT("DefaultSaveFilename"), TEXT("job.pdf"));
        // No dispatcher in this test: the job ends with the event instead.
        options.setDword(handoff::kFinishEvent, 1);
    }
    void TearDown() override {
        PrinterOptions options(kPrinter);
        // The options belong to the printer and outlast the test, so the finish event must not
        // stay set for later jobs.
        options.deleteValue(handoff::kFinishEvent);
    }

    // Runs the stand-in driver on a PostScript file; its log lines.
    std::vector<std::string> print(const std::string& postscript, const std::string& chunk) {
        // Old output goes first; otherwise a job that wrote nothing could pass on the files of the
        // run before.
        DeleteFile(logPath_.c_str());
        DeleteFile(copyPath_.c_str());
        DeleteFile((outDir_ + TEXT("job.pdf")).c_str());
        // The path arguments are quoted whole, name and value together, because they may contain
        // spaces.
        TString cmd = TEXT("\"") + folderOfTest() + TEXT("qmpsdrv.exe\" \"in=") + toTString(postscript.c_str()) +
                      TEXT("\" \"printer=") + kPrinter + TEXT("\" \"doc=report.ps\" chunk=") +
                      toTString(chunk.c_str()) + TEXT(" \"copy=") + copyPath_ + TEXT("\" \"log=") + logPath_ +
                      TEXT("\"");
        STARTUPINFO si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        // CreateProcess may write into the command line, so it gets the string's own modifiable
        // buffer.
        if (!CreateProcess(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            // The ASSERT macros can't be used in a function that returns a value, so the failure
            // is added by hand and an empty log returned.
            ADD_FAILURE() << "CreateProcess " << GetLastError();
            return {};
        }
        ScopedHandle process(pi.hProcess), thread(pi.hThread);
        // The driver gets two minutes; on a timeout the log written so far shows how far it came.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 120000))
            << "the driver did not end; its log:\n" << readAll(narrow(logPath_));
        // Starts as a failure value, so a code that can't be read doesn't pass for 0.
        DWORD code = 99;
        GetExitCodeProcess(process.get(), &code);
        EXPECT_EQ(0u, code);
        std::vector<std::string> lines;
        std::stringstream ss(readAll(narrow(logPath_)));
        for (std::string line; std::getline(ss, line);) lines.push_back(line);
        return lines;
    }

    TString outDir_, logPath_, copyPath_;
};

TEST_F(PostScriptJob, TheSampleDocumentBecomesTheJobsPdf) {
    std::vector<std::string> log = print(sourceFile("umpd/sample/quarterly-report.ps"), "3000");
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    EXPECT_NE(std::string::npos, all.find("DocStart2K ok")) << all;
    EXPECT_NE(std::string::npos, all.find("pages: 5 of 5 converted without error")) << all;
    EXPECT_EQ(std::string::npos, all.find("box ")) << all;
    for (int p = 1; p <= 5; ++p)
        EXPECT_NE(std::string::npos, all.find("page " + std::to_string(p) + ": converted")) << all;
    EXPECT_EQ(std::string::npos, all.find(" 1 q left open")) << all;
    EXPECT_NE(std::string::npos, all.find("DocEnd ok")) << all;

    // The hand-off stored the driver's PDF unchanged.
    std::string pdf = readAll(narrow(outDir_ + TEXT("job.pdf")));
    // Two missing files would also compare equal as empty strings; the size check that follows
    // rules this out.
    EXPECT_EQ(readAll(narrow(copyPath_)), pdf);
    // Fatal on purpose: on a text shorter than 6 bytes, the size() - 6 below would wrap round and
    // substr would throw.
    ASSERT_GT(pdf.size(), 2000u);
    EXPECT_EQ("%PDF-1.3\n", pdf.substr(0, 9));
    EXPECT_EQ("%%EOF\n", pdf.substr(pdf.size() - 6));
    EXPECT_NE(std::string::npos, pdf.find("/Count 5"));
    // The fifth page's picture, larger than an inline image, and its
    // patterns are objects of the file, named in the page's resources.
    EXPECT_NE(std::string::npos, pdf.find("/Subtype /Image /BitsPerComponent 8 /Width 48 /Height 32 /ColorSpace /DeviceRGB"));
    EXPECT_NE(std::string::npos, pdf.find("/XObject << /PSI1 "));
    EXPECT_NE(std::string::npos, pdf.find("/Pattern << /PA2 "));
    EXPECT_NE(std::string::npos, pdf.find("/PatternRGB [/Pattern /DeviceRGB]"));
}

// A bad page ends in an error text of its own; the pages after it convert.
TEST_F(PostScriptJob, BadPagesDoNotSpoilTheNextOnes) {
    std::string path = sourceFile("postscript/lib/testdata/bad-pages.ps");
    // Each expected text is looked for in the whole log, so the page lines and the error reasons
    // are checked separately.
    std::vector<std::string> log = print(path, "16");
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    EXPECT_NE(std::string::npos, all.find("page 1: error")) << all;
    EXPECT_NE(std::string::npos, all.find("the page ended inside a string or token")) << all;
    EXPECT_NE(std::string::npos, all.find("page 2: converted")) << all;
    EXPECT_NE(std::string::npos, all.find("page 3: error")) << all;
    EXPECT_NE(std::string::npos, all.find("Unsupported number type")) << all;
    // More grestores than gsaves: no Q without its q.
    for (const std::string& line : log)
        if (line.compare(0, 7, "page 4:") == 0) EXPECT_NE(std::string::npos, line.find("converted, 24 bytes of content, 0 q left open, 0 Q without q")) << line;
    EXPECT_NE(std::string::npos, all.find("page 5: converted")) << all;
    EXPECT_NE(std::string::npos, all.find("1 q left open")) << all;
    EXPECT_NE(std::string::npos, all.find("page 6: error")) << all;
    EXPECT_NE(std::string::npos, all.find("image data ended before the image was complete")) << all;
    EXPECT_NE(std::string::npos, all.find("image size must be greater than 0")) << all;
    EXPECT_NE(std::string::npos, all.find("page 8: converted")) << all;
    // Pages 2, 4, 5 and 8 are the four that convert, so page 7 has to fail along with 1, 3 and 6.
    EXPECT_NE(std::string::npos, all.find("pages: 4 of 8 converted without error")) << all;
    EXPECT_NE(std::string::npos, all.find("DocEnd ok")) << all;
}

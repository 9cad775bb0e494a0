/*
 * Prints a test's pages by turning the request into a PostScript file, running the driver program
 * on it and judging the run by its exit code; it also reads the text a control draws by recording
 * the drawing in a metafile. The print and log files have fixed names in the temporary folder, so
 * each print replaces the one before, lastPrintStream() returns the latest, and two prints must
 * not run at once.
 */
#include "StandInPrint.h"

#include "Handles.h"
#include "testing/ChildProcess.h"
#include "testing/DispatcherFixture.h"

#include <ocidl.h>

#include <fstream>
#include <sstream>

namespace {

int CALLBACK textRecord(HDC, HANDLETABLE*, const ENHMETARECORD* r, int, LPARAM p) {
    std::string& out = *reinterpret_cast<std::string*>(p);
    if (r->iType == EMR_EXTTEXTOUTA) {
        // offString counts from the start of the whole record, and the text has no terminator, so
        // nChars sets its length.
        const EMREXTTEXTOUTA* t = reinterpret_cast<const EMREXTTEXTOUTA*>(r);
        out.append(reinterpret_cast<const char*>(r) + t->emrtext.offString, t->emrtext.nChars);
    } else if (r->iType == EMR_EXTTEXTOUTW) {
        const EMREXTTEXTOUTW* t = reinterpret_cast<const EMREXTTEXTOUTW*>(r);
        const WCHAR* w = reinterpret_cast<const WCHAR*>(reinterpret_cast<const char*>(r) + t->emrtext.offString);
        // Keeps the low byte of each character: U+00E9 becomes the byte E9.
        for (DWORD i = 0; i < t->emrtext.nChars; ++i) out += static_cast<char>(w[i]);
    }
    // Zero would end the enumeration at this record.
    return 1;
}

// Parentheses and backslashes would end or change a PostScript string, so each gets a backslash:
// a(b) becomes (a\(b\)).
std::string psString(const std::string& text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

std::string readFile(const TString& path) {
    std::ifstream in(utf8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string controlText(IUnknown* control) {
    ScopedComPtr<IViewObject> view;
    if (FAILED(control->QueryInterface(IID_IViewObject, view.putVoid()))) return std::string();
    HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
    RECTL bounds = {0, 0, 10, 10};
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
    // Closing the context turns the recording into a metafile, which is what can be enumerated.
    ScopedEnhMetaFile mf(CloseEnhMetaFile(dc));
    std::string text;
    EnumEnhMetaFile(nullptr, mf.get(), textRecord, &text, nullptr);
    return text;
}

std::string printJobPostScript(const PrintRequest& request) {
    std::string ps = "%!PS-Adobe-3.0\n%%Title: " + request.document +
                     "\n%%BoundingBox: 0 0 612 792\n%%Pages: " + std::to_string(request.pages.size()) +
                     "\n%%EndComments\n";
    for (std::size_t p = 0; p < request.pages.size(); ++p) {
        ps += "%%Page: " + std::to_string(p + 1) + " " + std::to_string(p + 1) + "\n";
        ps += request.pages[p].graphics;
        ps += "/Helvetica findfont 10 scalefont setfont\n";
        // Baselines start at 720 points and go down by 14, so the third text stands at 692. The
        // font is set after the page's graphics, so these cannot change it.
        int y = 720;
        for (const std::string& t : request.pages[p].texts) {
            ps += "72 " + std::to_string(y) + " moveto " + psString(t) + " show\n";
            y -= 14;
        }
        ps += "showpage\n";
    }
    return ps + "%%EOF\n";
}

std::string lastPrintStream() { return readFile(tempPath(TEXT("qmaddin-print.ps"))); }

bool printThroughDriver(const PrintRequest& request, std::string* log) {
    TString ps = tempPath(TEXT("qmaddin-print.ps")), driverLog = tempPath(TEXT("qmaddin-print.log"));
    // Removes the last run's log, so that a driver that writes none does not seem to have written
    // the old one.
    DeleteFile(driverLog.c_str());
    {
        // The block closes the stream, which puts the whole file on disk before the driver opens
        // it.
        std::ofstream out(utf8(ps), std::ios::binary);
        out << printJobPostScript(request);
    }
    TString args = TEXT("\"in=") + ps + TEXT("\" \"printer=") + toTString(request.printer.c_str()) + TEXT("\" \"doc=") +
                   toTString(request.document.c_str()) + TEXT("\" \"log=") + driverLog + TEXT("\"");
    ScopedHandle driver = startChild(TEXT("qmpsdrv.exe"), args);
    if (!driver) {
        if (log) *log = "qmpsdrv.exe did not start: error " + std::to_string(GetLastError());
        return false;
    }
    // Success needs both an end within 120 seconds and exit code 0; finishChild() is called either
    // way and takes over the handle.
    bool ended = WaitForSingleObject(driver.get(), 120000) == WAIT_OBJECT_0;
    DWORD code = finishChild(std::move(driver), 0);
    if (log) *log = readFile(driverLog) + (ended ? "" : "(the driver did not end within 120 s)\n");
    return ended && code == 0;
}

/*
 * Collects the images of one scan run in a PDF and passes the finished file to the dispatcher. The
 * path is fixed in the constructor, the document is opened by the first image, and addPage starts
 * a new page for each one. When the source closes, closeSource finishes the document and then
 * tells the listener. doc_ ties these steps together: while it is 0 there is no open document, so
 * a run without images writes and announces nothing.
 */
#include "Scan2Pdf.h"

#include "Diagnostics.h"
#include "Dib.h"
#include "LauncherProxy.h"
#include "ProgramDirectory.h"
#include "ScanLayout.h"
#include "TString.h"
#include "res/resource.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
// The hand-off's patience with a dispatcher it starts: ten tries 540 ms apart.
constexpr int kLauncherStarts = 10;
constexpr DWORD kLauncherStartWaitMs = 540;
}  // namespace

Scan2PDF::Scan2PDF() { makeOutputPath(); }

Scan2PDF::~Scan2PDF() {
    if (doc_) {
        // Ended without the source's close: the file is kept, nothing is announced.
        vectrelClose(doc_);
        // Cleared ahead of release(), so that a closeSource reached from there finds no document
        // to finish or announce.
        doc_ = 0;
    }
    release();
}

void Scan2PDF::makeOutputPath() {
    TCHAR folder[MAX_PATH];
    getAppDataFolder(folder);
    char name[80];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (const std::tm* t = std::localtime(&now)) local = *t;
    // The name brings its own leading backslash, which is why a folder's trailing one is dropped
    // below.
    std::strftime(name, sizeof name, "\\scanned %d-%b-%Y %H-%M-%S.pdf", &local);
    TString path = folder;
    // A folder given with its separator ("c:\") takes the name without another.
    if (!path.empty() && path.back() == TEXT('\\')) path.pop_back();
    path += toTString(name);
    lstrcpyn(path_, path.c_str(), MAX_PATH);
}

void Scan2PDF::readOptions() {
    TCHAR size[100];
    printer_.getRegString(scanvalues::kPageSize, size, 100, TEXT("A4"));
    lstrcpynA(options_.pageSize, fromTString(size).c_str(), sizeof options_.pageSize);
    DWORD v = 1;
    printer_.getDword(scanvalues::kCenter, &v, 1);
    options_.center = v != 0;
    v = 1;
    printer_.getDword(scanvalues::kFit, &v, 1);
    options_.fit = v != 0;
}

bool Scan2PDF::writeOptions() {
    bool ok = printer_.setString(scanvalues::kPageSize, toTString(options_.pageSize).c_str());
    // The call stands before `&& ok` so that this value is still written when an earlier one
    // failed.
    ok = printer_.setDword(scanvalues::kCenter, options_.center ? 1 : 0) && ok;
    ok = printer_.setDword(scanvalues::kFit, options_.fit ? 1 : 0) && ok;
    return ok;
}

void Scan2PDF::addPage(HANDLE image, const TW_IMAGEINFO& info) {
    if (!doc_) {
        doc_ = vectrelOpen(fromTString(path_).c_str());
        if (!doc_) {
            char why[500];
            vectrelGetLastError(0, why, sizeof why);
            SCAN_DIAGNOSTIC(why);
            return;
        }
    }
    // A stored name the engine does not know keeps the image on the default size.
    const char* size = options_.pageSize[0] ? options_.pageSize : scanvalues::kDefaultPageSize;
    if (getDeviceCapsForPage(HORZSIZE, size) < 0) {
        SCAN_DIAGNOSTIC("unknown page size, the page is A4");
        size = scanvalues::kDefaultPageSize;
    }
    HDC dc = vectrelNewPage(doc_, size);
    if (!dc) {
        char why[500];
        vectrelGetLastError(doc_, why, sizeof why);
        SCAN_DIAGNOSTIC(why);
        return;
    }
    // The size in millimetres times 100 gives hundredths of a millimetre, 2540 to the inch. A
    // width of 210 mm at 96 dots an inch becomes 21000 * 96 / 2540 = 794 units.
    int width = getDeviceCapsForPage(HORZSIZE, size) * 100;
    int height = getDeviceCapsForPage(VERTSIZE, size) * 100;
    int mode = GetMapMode(dc);
    if (mode == MM_TEXT || mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) {
        width = MulDiv(width, GetDeviceCaps(dc, LOGPIXELSX), 2540);
        height = MulDiv(height, GetDeviceCaps(dc, LOGPIXELSY), 2540);
    } else {
        // In the remaining modes a unit has a fixed physical size. The extent goes from HIMETRIC
        // to device units and from there to the page's own mode, and the signs are dropped because
        // the y axis may point upwards.
        POINT pt = {width, height};
        SetMapMode(dc, MM_HIMETRIC);
        LPtoDP(dc, &pt, 1);
        SetMapMode(dc, mode);
        DPtoLP(dc, &pt, 1);
        width = pt.x < 0 ? -pt.x : pt.x;
        height = pt.y < 0 ? -pt.y : pt.y;
    }
    CDIB dib;
    std::string problem;
    if (!dib.createFromHandle(image, &problem)) {
        SCAN_DIAGNOSTIC(("CreateFromHandle failed: " + problem).c_str());
        // The page stays, empty, and the user learns why.
        TCHAR format[300], text[600];
        if (LoadString(GetModuleHandle(nullptr), IDS_IMAGE_FORMAT, format, 300) > 0) {
            wsprintf(text, format, toTString(problem.c_str()).c_str());
            MessageBox(nullptr, text, TEXT("tvrscan"), MB_OK | MB_ICONWARNING);
        }
        return;
    }
    qm::scan::Placement p =
        qm::scan::placeImage(dib.width(), dib.height(), width, height, options_.fit, options_.center);
    StretchDIBits(dc, p.x, p.y, p.width, p.height, 0, 0, dib.width(), dib.height(), dib.bits(), dib.info(),
                  DIB_RGB_COLORS, SRCCOPY);
}

// The source is closed before the document, and the listener hears of it last. With a listener
// set, its answer is returned in place of the result of the close.
bool Scan2PDF::closeSource() {
    bool closed = CTwain::closeSource();
    if (doc_) finishDocument();
    if (done_) return done_->transferDone();
    return closed;
}

void Scan2PDF::finishDocument() {
    printer_.storePrinterName();
    // Removed before the file is written, so that "lastfile" stays missing if the writing fails.
    printer_.deleteValue(TEXT("lastfile"));
    printer_.deleteValue(TEXT("DocName"));
    LauncherProxy proxy;
    // As the hand-off does: a dispatcher that does not run is started.
    bool running = proxy.isLauncherRunning();
    // The waits add up to at most 5.4 seconds, and a failed start ends the attempts at once.
    for (int i = 0; i < kLauncherStarts && !running; ++i) {
        if (!proxy.startLauncher()) break;
        Sleep(kLauncherStartWaitMs);
        running = proxy.isLauncherRunning();
    }
    if (running) proxy.sendStartPrint();
    bool written = vectrelClose(doc_) == 1;
    doc_ = 0;
    if (!written) {
        char why[500];
        vectrelGetLastError(0, why, sizeof why);
        SCAN_DIAGNOSTIC(why);
    }
    if (written) {
        // Stored before the stop message goes out, so that its receiver can already find the path
        // of the finished file.
        printer_.setString(TEXT("lastfile"), path_);
        if (running) {
            proxy.sendStopPrint();
            return;
        }
    }
    // No dispatcher to show the file, or no file: the user is told.
    TCHAR format[300], text[MAX_PATH + 300];
    if (LoadString(GetModuleHandle(nullptr), written ? IDS_NO_DISPATCHER : IDS_NOT_WRITTEN, format, 300) > 0) {
        wsprintf(text, format, path_);
        MessageBox(nullptr, text, TEXT("tvrscan"), MB_OK | (written ? MB_ICONINFORMATION : MB_ICONERROR));
    }
}

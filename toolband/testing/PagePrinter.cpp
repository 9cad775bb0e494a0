/*
 * Turns a live page into a PDF and has a child process print that PDF. The steps in print() depend
 * on their order: old files go first, then the page is drawn and the PDF closed, and the driver
 * starts last because it reads the finished file. A failed step returns early with its reason in
 * log_, which the next call clears.
 */
#include "PagePrinter.h"

#include "testing/ChildProcess.h"
#include "vectrel.h"

#include <fstream>
#include <sstream>

bool PagePrinter::print(const HtmlPage& page, const std::string& printer, const std::string& document) {
    log_.clear();
    const TString pdf = jobPdf(), driverLog = work_ + TEXT("page-job.log");
    DeleteFile(pdf.c_str());
    // A log left from an earlier job would otherwise be read below as this job's.
    DeleteFile(driverLog.c_str());
    HVECTREL h = vectrelOpen(fromTString(pdf.c_str()).c_str());
    HDC dc = h ? vectrelNewPage(h, "A4") : nullptr;
    if (!dc) {
        char reason[256];
        vectrelGetLastError(h, reason, sizeof reason);
        log_ = std::string("engine: ") + reason;
        if (h) vectrelClose(h);
        return false;
    }
    page.draw(dc, getDeviceCapsForPage(HORZRES, "A4"), getDeviceCapsForPage(LOGPIXELSX, "A4"));
    if (!vectrelClose(h)) {
        char reason[256];
        vectrelGetLastError(h, reason, sizeof reason);
        log_ = std::string("engine: ") + reason;
        return false;
    }
    TString args = TEXT("\"log=") + driverLog + TEXT("\" \"printer=") + toTString(printer.c_str()) + TEXT("\" \"doc=") +
                   toTString(document.c_str()) + TEXT("\" \"in=") + pdf + TEXT("\"");
    ScopedHandle driver = startChild(driver_.c_str(), args);
    if (!driver) {
        log_ = "the test driver did not start";
        return false;
    }
    DWORD code = finishChild(std::move(driver), 120000);
    std::ifstream in(fromTString(driverLog.c_str()), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    log_ = s.str();
    // Added even when the driver wrote no log, so a failed job still leaves a reason.
    if (code != 0) log_ += "test driver exit code " + std::to_string(code) + "\n";
    return code == 0;
}

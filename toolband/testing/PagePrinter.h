// The browser stand-in's print command for real: the live page is drawn with
// GDI on a page of the GDI-to-PDF engine, and the job's PDF is printed by the
// project's test printer graphics driver (qmtestdrv) through tvrumpd2k on
// the browser's printer, so that the hand-off delivers it as any job.
#pragma once

#include "HtmlPage.h"
#include "TString.h"

#include <string>

class PagePrinter {
public:
    // `driver`: the test driver's path relative to the test program's folder;
    // `work`: a folder for the job's files.
    PagePrinter(const TString& driver, const TString& work) : driver_(driver), work_(work) {}

    // One job of `document` on `printer`; false with the reason in log().
    bool print(const HtmlPage& page, const std::string& printer, const std::string& document);
    const std::string& log() const { return log_; }
    // The PDF the engine wrote for the last job.
    TString jobPdf() const { return work_ + TEXT("page-job.pdf"); }

private:
    TString driver_, work_;
    std::string log_;
};

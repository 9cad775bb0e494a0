// The stand-in hosts' print command, for real: the pages a host prints, with
// the texts drawn on them (the link markers' among them), become a PostScript
// job that the project's stand-in printer graphics driver (qmpsdrv.exe, next
// to the test) prints on the named printer through tvrumpd2k.dll. From there
// the job takes the whole road: hand-off, dispatcher, viewer.
#pragma once

#include "TString.h"

#include <unknwn.h>

#include <string>
#include <vector>

struct PrintedPage {
    std::vector<std::string> texts;
    std::string graphics;  // PostScript drawn on the page before its texts
};

struct PrintRequest {
    std::string printer;
    std::string document;
    std::vector<PrintedPage> pages;
};

// The texts an inline control draws, the way the host renders it on a page.
std::string controlText(IUnknown* control);

// PostScript of the pages: one "%%Page:" section per page, its graphics,
// then each text on a line of its own in Helvetica.
std::string printJobPostScript(const PrintRequest& request);

// The print stream of the last job: the PostScript the driver was handed.
// (The converter leaves text to the driver, so texts reach the PDF only
// through a driver's own text path; the stream is where they travel.)
std::string lastPrintStream();

// Prints through the stand-in driver and waits for it (bounded); false with
// the driver's output in `log` when it failed or did not end in time.
bool printThroughDriver(const PrintRequest& request, std::string* log);

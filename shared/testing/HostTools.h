// The Linux tools that judge a Wine-run test's output (qpdf, poppler,
// Ghostscript, ImageMagick, curl) run on the host side, where their exit
// codes are right: tools/host-judge.py, started with the build's Wine
// prefix, runs each command line it is handed and sends back the exit status
// and output. Wine paths in the command ("C:/...", "Z:\\...") reach the tools
// as the host's paths.
#pragma once

#include <string>

struct HostRun {
    int status = -1;     // the exit status, -1 when it did not run or end
    std::string output;  // standard output and error; what went wrong when status is -1
};

// Runs a shell command line on the host; standard error joins the output.
HostRun runOnHost(const std::string& command);

// A new folder of the test program's own under the system's temporary folder
// ("tag" names it), with forward slashes; removed when the program ends.
const std::string& hostScratchFolder(const char* tag);

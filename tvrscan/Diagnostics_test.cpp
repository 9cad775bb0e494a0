// The scanning program's diagnostic lines.
#include "Diagnostics.h"
#include "testing/DebugCapture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScanDiagnostics, NameTheFileAndLineAndAddTheSystemsTextForALastError) {
    DebugCapture capture;
    // The last error decides the form of the line, so it is set explicitly; 0 selects the one
    // without a system text.
    SetLastError(0);
    scanDiagnostic("c:\\src\\tvrscan\\Twain.cpp", 42, "no TWAIN source was chosen");
    EXPECT_EQ(DebugCapture::text(), "Error: Twain.cpp line 42 - no TWAIN source was chosen\n");

    DebugCapture::text().clear();
    SetLastError(ERROR_FILE_NOT_FOUND);
    scanDiagnostic("Scan2Pdf.cpp", 7, "open failed");
    const std::string& line = DebugCapture::text();
    // The system's wording depends on the Windows language, so only the fixed start is compared,
    // and the length shows that something follows it.
    EXPECT_EQ(line.rfind("Error: Scan2Pdf.cpp line 7 - open failed. Sys Error: ", 0), 0u) << line;
    EXPECT_GT(line.size(), std::string("Error: Scan2Pdf.cpp line 7 - open failed. Sys Error: \n").size()) << line;

    // A text too long for one line is cut at 999 characters.
    DebugCapture::text().clear();
    SetLastError(0);
    scanDiagnostic("a.cpp", 1, std::string(3000, 'x').c_str());
    // The limit includes the prefix, so fewer than 999 of the 3000 characters get through.
    EXPECT_LE(DebugCapture::text().size(), 999u);
}

}  // namespace

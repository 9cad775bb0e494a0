// Files and texts around the facade for tests: wide paths in the scratch
// folder, saved bytes, reference renderings of the test tree.
#pragma once

#include "Ex.h"
#include "Pdf.h"
#include "PdfWriter.h"
#include "testing/OutsideTools.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace qm::pdf;

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? char(c) : '?';
    return out;
}

// A file of the scratch folder holding the bytes, by its wide path.
inline std::u16string fileWith(const std::string& bytes, const std::string& name = "") {
    return wide(scratchFile(bytes, name));
}

inline std::string savedBytes(PdfMem& doc, PdfSecurityHandler* security = nullptr) {
    MemBuffer out;
    PdfWriter w(&doc, &out);
    EXPECT_TRUE(w.write(&out, security, false));
    return std::string(reinterpret_cast<char*>(out.data), size_t(out.size));
}

inline std::string errorOf(const Pdf& pdf) { return narrow(pdf.lastError()); }

// The text of the Ex the call throws, "no error" when it throws none.
inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Ex& e) {
        return e.text();
    }
    return "no error";
}

// The reference renderings "<prefix>-1.pgm", "<prefix>-2.pgm", ... of the test tree.
inline std::vector<std::string> referenceRenderings(const std::string& prefix) {
    std::vector<std::string> pages;
    for (int i = 1;; ++i) {
        std::string name = testFile(prefix + "-" + std::to_string(i) + ".pgm");
        if (access(name.c_str(), R_OK) != 0) break;
        pages.push_back(readBytesFrom(name));
    }
    return pages;
}

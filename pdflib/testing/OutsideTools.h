// The outside programs that judge this library's output (qpdf, poppler's
// pdftoppm): one way to run them. They are part of the host setup, so a
// missing or failing tool fails the test that asked for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__MINGW32__)
// Under Wine the tools run on the host side, and the scratch folder is the
// Windows temporary folder's.
#include "testing/HostTools.h"
#include <io.h>
#define R_OK 4
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

struct ToolRun {
    int status = -1;     // the exit status, -1 when it did not run or end
    std::string output;  // standard output and error
};

#if defined(__MINGW32__)
inline ToolRun runTool(const std::string& command) {
    HostRun host = runOnHost(command);
    return ToolRun{host.status, host.output};
}

inline const std::string& scratchDir() { return hostScratchFolder("pdflib"); }
#else
inline ToolRun runTool(const std::string& command) {
    ToolRun run;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return run;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
    int raw = pclose(p);
    run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// A folder of its own for the test program's files, removed at exit.
inline const std::string& scratchDir() {
    struct Dir {
        std::string path;
        Dir() {
            char pattern[] = "/tmp/qm-pdflib-XXXXXX";
            if (mkdtemp(pattern)) path = pattern;
        }
        ~Dir() {
            if (!path.empty()) runTool("rm -rf '" + path + "'");
        }
    };
    static Dir dir;
    return dir.path;
}
#endif

inline void writeBytesTo(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readBytesFrom(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes in a new file of the scratch folder.
inline std::string scratchFile(const std::string& bytes, const std::string& name = "") {
    static int counter = 0;
    std::string path = scratchDir() + "/" + (name.empty() ? "file" + std::to_string(++counter) + ".pdf" : name);
    writeBytesTo(path, bytes);
    return path;
}

// qpdf's verdict on a file: clean means exit status 0 and its words for it.
inline ::testing::AssertionResult qpdfCheckFile(const std::string& path, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " --password='" + password + "'";
    ToolRun run = runTool("qpdf --check" + pw + " '" + path + "'");
    if (run.status == 0 && run.output.find("No syntax or stream encoding errors") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "qpdf --check " << path << " gave " << run.status << ":\n" << run.output;
}

inline ::testing::AssertionResult qpdfCheck(const std::string& bytes, const std::string& password = "") {
    return qpdfCheckFile(scratchFile(bytes), password);
}

// Every page of the file rendered by pdftoppm at `dpi` as one PPM (or, grey,
// PGM) image each. The tool's failure or an empty rendering is a test
// failure (and no pages).
inline std::vector<std::string> renderPages(const std::string& path, const std::string& password = "", int dpi = 36,
                                            bool grey = false) {
    static int counter = 0;
    std::string prefix = scratchDir() + "/render" + std::to_string(++counter);
    std::string pw = password.empty() ? "" : " -upw '" + password + "'";
    ToolRun run = runTool("pdftoppm -r " + std::to_string(dpi) + (grey ? " -gray" : "") + pw + " '" + path + "' '" +
                          prefix + "'");
    std::vector<std::string> pages;
    EXPECT_EQ(run.status, 0) << "pdftoppm " << path << ":\n" << run.output;
    if (run.status != 0) return pages;
    // pdftoppm numbers pages with as many digits as the last page needs.
    for (int page = 1;; ++page) {
        std::string image;
        for (int digits = 1; digits <= 6 && image.empty(); ++digits) {
            char name[64];
            std::snprintf(name, sizeof name, grey ? "-%0*d.pgm" : "-%0*d.ppm", digits, page);
            std::string file = prefix + name;
            if (access(file.c_str(), R_OK) != 0) continue;
            image = readBytesFrom(file);
            std::remove(file.c_str());
        }
        if (image.empty()) break;
        pages.push_back(image);
    }
    EXPECT_FALSE(pages.empty()) << "pdftoppm rendered nothing of " << path;
    return pages;
}

// The real-producer corpus (testdata/corpus): its files, their passwords
// and qpdf's reading of their outlines, for the tests that judge the
// library's work on them.
#pragma once

#include "Pdf.h"
#include "PdfSecurityHandler.h"
#include "testing/OutsideTools.h"
#include "testing/Passwords.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace qm::pdf;

// The corpus files' names, sorted.
inline std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    std::string dir = testFile("corpus");
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".pdf") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The user password of the corpus files that have one.
inline std::string passwordFor(const std::string& name) {
    return name.find("-user-") != std::string::npos ? "user" : "";
}

// qpdf's reading of the outlines: each item's title and the page (from 1)
// its destination leads to, 0 for none, in qpdf's order. qpdf gives the page
// of an explicit destination; for a named one it gives the page object,
// which its page list places.
inline std::vector<std::pair<std::string, int>> outlines(const std::string& path, const std::string& password) {
    std::string pw = password.empty() ? "" : " --password=" + password;
    ToolRun pageList = runTool("qpdf --json --json-key=pages" + pw + " '" + path + "'");
    ToolRun run = runTool("qpdf --json --json-key=outlines" + pw + " '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<int, int> pageOf;
    // A page's own keys: object, outlines (which may hold other objects), pageposfrom1.
    std::regex page("\"object\": \"(\\d+) 0 R\",\\s*\"outlines\": [\\s\\S]*?\"pageposfrom1\": (\\d+)");
    for (auto it = std::sregex_iterator(pageList.output.begin(), pageList.output.end(), page);
         it != std::sregex_iterator(); ++it)
        pageOf[std::stoi((*it)[1])] = std::stoi((*it)[2]);
    // Every item's keys come in order: dest, destpageposfrom1, kids, ..., title.
    struct Open {
        int ref = 0, page = 0;
        bool inDest = true;
    };
    std::vector<Open> open;
    std::vector<std::pair<std::string, int>> items;
    std::regex token("(\"dest\": )|\"(\\d+) 0 R\"|\"destpageposfrom1\": (null|\\d+)|\"title\": (\"(?:[^\"\\\\]|\\\\.)*\")");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), token); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            open.push_back(Open());
        } else if (m[2].matched) {
            if (!open.empty() && open.back().inDest && !open.back().ref) open.back().ref = std::stoi(m[2]);
        } else if (m[3].matched) {
            if (open.empty()) continue;
            open.back().inDest = false;
            open.back().page = m[3] == "null" ? 0 : std::stoi(m[3]);
        } else if (!open.empty()) {
            Open item = open.back();
            open.pop_back();
            int at = item.page ? item.page : pageOf.count(item.ref) ? pageOf[item.ref] : 0;
            items.push_back({m[4], at});
        }
    }
    return items;
}

// A test name from the file's name.
inline std::string corpusTestName(const ::testing::TestParamInfo<std::string>& p) {
    std::string s = p.param.substr(0, p.param.size() - 4);
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

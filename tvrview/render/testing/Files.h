// Files of the tests and the benchmark: the source tree's test data, whole
// files, and documents opened with the corpus's user password.
#pragma once

#include "PdfMem.h"
#include "PdfSecurityHandler.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qm::pdf;

// A path below the source tree (QM_SOURCE_DIR, else the current folder).
inline std::string sourcePath(const std::string& relative) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

// The files of a folder whose names start with `prefix` and end with
// `suffix`, sorted, with their folder.
inline std::vector<std::string> filesIn(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> paths;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n[0] == '.' || n.size() < prefix.size() + suffix.size()) continue;
            if (n.compare(0, prefix.size(), prefix) == 0 && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                paths.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The corpus's files with "-user-" in their name need the password "user".
inline std::string corpusPassword(const std::string& path) {
    return path.find("-user-") != std::string::npos ? "user" : "";
}

inline std::unique_ptr<PdfMem> openPdf(const std::string& bytes, const std::string& password) {
    std::unique_ptr<PdfMem> doc(new PdfMem(bytes.data(), int(bytes.size())));
    if (doc->needsPassword) {
        std::u16string wide(password.begin(), password.end());
        if (!doc->security->checkUserPassword(wide.c_str())) throw std::runtime_error("password refused");
        doc->needsPassword = false;
        doc->loadAll();
    }
    return doc;
}

// Test data of the PDF library: files in pdflib/testdata.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

inline std::string testFile(const std::string& name) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    return std::string(root ? root : ".") + "/pdflib/testdata/" + name;
}

inline std::string readTestFile(const std::string& name) {
    std::ifstream in(testFile(name), std::ios::binary);
    if (!in) throw std::runtime_error("missing test file " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A binary PBM, PGM or PPM file: its size and raw pixel bytes.
struct Pnm {
    int width = 0, height = 0;
    std::string pixels;
    explicit Pnm(const std::string& name) {
        std::string all = readTestFile(name);
        std::istringstream s(all);
        std::string magic;
        s >> magic >> width >> height;
        if (magic != "P4") {
            int maxValue;
            s >> maxValue;
        }
        s.get();
        pixels = all.substr(size_t(s.tellg()));
    }
};

// The benchmarks' files: the PDF library's real-producer corpus, a
// generated document of 500 text pages (each with its own stream, in a
// temporary file that goes when the program ends), and pdftotext run over
// a file.
#pragma once

#include "testing/Files.h"
#include "testing/MakePdf.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// A document of text pages, 50 lines each, every page with its own stream.
inline const std::string& textDocument() {
    static std::string path;
    if (!path.empty()) return path;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    std::mt19937 rng(1);
    for (int p = 0; p < 500; ++p) {
        int page = int(objects.size()) + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents " + std::to_string(page + 1) + " 0 R >>");
        std::string content;
        for (int l = 0; l < 50; ++l)
            content += "BT /F1 10 Tf 40 " + std::to_string(750 - 14 * l) + " Td [(Line " + std::to_string(l) +
                       ") -250 (of page " + std::to_string(p) + " " + std::to_string(rng()) + ")] TJ ET\n" +
                       "0.5 g 40 " + std::to_string(745 - 14 * l) + " 300 0.5 re f\n";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 500 >>";
    std::string out = makePdf(objects, "/Root 1 0 R");
    path = "/tmp/qm-bench-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
    static struct Cleanup {
        ~Cleanup() { std::remove(("/tmp/qm-bench-" + std::to_string(getpid()) + ".pdf").c_str()); }
    } cleanup;
    return path;
}

inline const std::vector<std::string>& corpus() {
    static const std::vector<std::string> paths = filesIn(sourcePath("pdflib/testdata/corpus"), "", ".pdf");
    return paths;
}

// The peers are Linux programs: a PE build times only its own side, set
// beside the host run's peer figures.
#ifndef _WIN32
// pdftotext with `options` over the file, its text thrown away.
inline void pdftotext(const std::string& path, const std::string& options = "") {
    std::string pw = corpusPassword(path);
    std::string command =
        "pdftotext -q " + options + (pw.empty() ? "" : " -upw " + pw) + " '" + path + "' /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
}
#endif

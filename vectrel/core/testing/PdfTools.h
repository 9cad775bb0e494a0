// What the engine's tests need to look into the PDF files it writes and to
// let the Linux tools (qpdf, poppler) judge them.
#pragma once

#include "core/PdfWriter.h"

#include <map>
#include <string>
#include <vector>

namespace qm::vectrel {

// Collects the writer's bytes; refuses them from `refuseAfter` bytes on.
class MemoryOutput : public PdfOutput {
public:
    bool writeOut(const void* bytes, size_t n) override;
    std::string bytes;
    size_t refuseAfter = static_cast<size_t>(-1);
};

std::string inflateBytes(const std::string& data);
// Every stream of the file, in file order; Flate streams inflated.
std::vector<std::string> pdfStreams(const std::string& pdf);
// What stands between "n 0 obj" and "endobj"; empty when there is no such object.
std::string pdfObject(const std::string& pdf, long n);
// The offsets of the cross-reference table's entries (-1 for free ones).
std::vector<long long> xrefOffsets(const std::string& pdf);

std::string readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::string& bytes);

// Runs a shell command line; its exit code, the output (stdout and stderr) in `out`.
int runCommand(const std::string& command, std::string* out = nullptr);
// Empty when "qpdf --check" and "pdfinfo" accept the file and pdftoppm draws it
// without a complaint, else what they said.
std::string toolsRefuse(const std::string& path);
// pdffonts' rows by font name: name, type, encoding, embedded, subset, unicode, object.
std::map<std::string, std::vector<std::string>> pdffontsRows(const std::string& path);
// pdfinfo's value of a field ("Pages", "Page size"), trimmed.
std::string pdfinfoField(const std::string& path, const std::string& field);

// A word of pdftotext -bbox: its text and its box in points, y from the page's top.
struct WordBox {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
std::vector<WordBox> pdfWordBoxes(const std::string& path);

// A binary PPM (P6) picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3
    bool read(const std::string& path);
};

}  // namespace qm::vectrel

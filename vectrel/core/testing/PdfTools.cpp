/*
 * Collects PDF bytes, takes them apart by plain text search, and runs command-line tools on files
 * to see what they report. The search functions look for literal markers instead of parsing PDF
 * syntax, so they depend on line breaks falling where the markers expect them. The tool functions
 * all go through runCommand and then scan its captured text. They put the path between single
 * quotes in a shell command, so it must not contain one itself. What cannot be found mostly comes
 * back as an empty string or container.
 */
#include "PdfTools.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#if defined(__MINGW32__)
// Under Wine the tools run on the host side.
#include "testing/HostTools.h"
#else
#include <sys/wait.h>
#endif

namespace qm::vectrel {

bool MemoryOutput::writeOut(const void* data, size_t n) {
    // A write is taken whole or not at all: with a limit of 10 and 8 bytes held, 2 more fit, but 3
    // are refused and nothing is stored.
    if (bytes.size() + n > refuseAfter) return false;
    bytes.append(static_cast<const char*>(data), n);
    return true;
}

std::string inflateBytes(const std::string& data) {
    z_stream z = z_stream();
    if (inflateInit(&z) != Z_OK) return std::string();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        // The loop runs until zlib reports anything but Z_OK. That is the stream's end, but also
        // damaged or truncated input, in which case the bytes inflated so far are still returned.
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return out;
}

std::vector<std::string> pdfStreams(const std::string& pdf) {
    std::vector<std::string> streams;
    size_t at = 0;
    for (;;) {
        size_t start = pdf.find("stream\n", at);
        if (start == std::string::npos) break;
        // The tail of "endstream" matches the search too; such a hit is stepped over so that it
        // does not open a stream.
        if (start >= 3 && pdf.compare(start - 3, 3, "end") == 0) {
            at = start + 7;
            continue;
        }
        size_t dict = pdf.rfind("<<", start);
        size_t end = pdf.find("endstream", start);
        if (end == std::string::npos) break;
        std::string data = pdf.substr(start + 7, end - start - 7);
        // Without a filter name the search gives npos, which is never below start, so the stream
        // counts as unfiltered. A name found beyond start belongs to something later.
        bool flate = dict != std::string::npos && pdf.find("/FlateDecode", dict) < start;
        if (flate) {
            streams.push_back(inflateBytes(data));
        } else {
            // One newline before "endstream" is taken as a separator, not data. The Flate branch
            // needs no trimming, since inflate stops at the end of its own stream.
            if (!data.empty() && data.back() == '\n') data.pop_back();
            streams.push_back(data);
        }
        at = end + 9;
    }
    return streams;
}

std::string pdfObject(const std::string& pdf, long n) {
    std::string head = std::to_string(n) + " 0 obj\n";
    size_t at = 0;
    for (;;) {
        at = pdf.find(head, at);
        if (at == std::string::npos) return std::string();
        // The number must begin a line: a search for object 1 would otherwise match inside "11 0
        // obj".
        if (at == 0 || pdf[at - 1] == '\n') break;
        at += head.size();
    }
    size_t body = at + head.size();
    size_t end = pdf.find("endobj", body);
    return end == std::string::npos ? std::string() : pdf.substr(body, end - body);
}

std::vector<long long> xrefOffsets(const std::string& pdf) {
    std::vector<long long> offsets;
    // The leading newline keeps "startxref" from matching, and searching backwards picks the last
    // table in the file.
    size_t at = pdf.rfind("\nxref\n");
    if (at == std::string::npos) return offsets;
    std::istringstream in(pdf.substr(at + 6));
    long first, count;
    in >> first >> count;
    // Only the first subsection is read. Free entries keep their place, so index i stands for
    // object first + i.
    for (long i = 0; i < count; ++i) {
        long long offset;
        int generation;
        std::string kind;
        in >> offset >> generation >> kind;
        offsets.push_back(kind == "n" ? offset : -1);
    }
    return offsets;
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

#if defined(__MINGW32__)
int runCommand(const std::string& command, std::string* out) {
    HostRun run = runOnHost(command);
    if (out) *out = run.output;
    return run.status;
}
#else
int runCommand(const std::string& command, std::string* out) {
    // Joining stderr to stdout lets the one pipe carry the tools' complaints as well.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // Called only once the output is read to its end, so the child cannot block on a full pipe
    // while this waits for it.
    int status = pclose(p);
    if (out) *out = text;
    // A command that did not exit normally, for example one killed by a signal, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

std::string toolsRefuse(const std::string& path) {
    std::string said, out;
    if (runCommand("qpdf --check '" + path + "'", &out) != 0) said += "qpdf --check: " + out;
    // The text is searched as well as the exit code, so a syntax complaint counts even when the
    // tool exits with 0.
    if (runCommand("pdfinfo '" + path + "'", &out) != 0 || out.find("Syntax Error") != std::string::npos ||
        out.find("Syntax Warning") != std::string::npos)
        said += "pdfinfo: " + out;
    // Content streams (and the pattern cells they paint) are only parsed
    // when drawn: poppler's complaints while rendering, at a low resolution.
    std::string picture = path + ".check";
    // pdftoppm adds ".ppm" to the name it is given, hence the suffix in the removal below. At 12
    // dpi a page 595 points wide is only about 99 pixels across.
    int rc = runCommand("pdftoppm -r 12 -singlefile '" + path + "' '" + picture + "'", &out);
    std::remove((picture + ".ppm").c_str());
    if (rc != 0 || out.find("Error") != std::string::npos || out.find("Warning") != std::string::npos)
        said += "pdftoppm: " + out;
    return said;
}

std::vector<WordBox> pdfWordBoxes(const std::string& path) {
    std::string out;
    std::vector<WordBox> words;
    if (runCommand("pdftotext -bbox -enc UTF-8 '" + path + "' -", &out) != 0) return words;
    auto attribute = [](const std::string& tag, const char* name) {
        size_t at = tag.find(std::string(name) + "=\"");
        // The 2 skips the equals sign and opening quote; atof then stops at the closing quote. A
        // missing attribute reads as 0.
        return at == std::string::npos ? 0.0 : std::atof(tag.c_str() + at + std::strlen(name) + 2);
    };
    for (size_t at = out.find("<word "); at != std::string::npos; at = out.find("<word ", at + 1)) {
        size_t close = out.find('>', at), end = out.find("</word>", at);
        if (close == std::string::npos || end == std::string::npos) break;
        std::string tag = out.substr(at, close - at);
        WordBox w;
        // Taken exactly as it stands between the tags, so escaped characters stay escaped.
        w.text = out.substr(close + 1, end - close - 1);
        w.xMin = attribute(tag, "xMin");
        w.yMin = attribute(tag, "yMin");
        w.xMax = attribute(tag, "xMax");
        w.yMax = attribute(tag, "yMax");
        words.push_back(w);
    }
    return words;
}

std::map<std::string, std::vector<std::string>> pdffontsRows(const std::string& path) {
    std::string out;
    runCommand("pdffonts '" + path + "'", &out);
    std::istringstream in(out);
    std::string line;
    std::map<std::string, std::vector<std::string>> rows;
    std::getline(in, line);  // the head and its rule
    std::getline(in, line);
    while (std::getline(in, line)) {
        // Splitting at white space turns a type such as "CID TrueType" into two entries, which
        // moves the later columns up by one.
        std::istringstream words(line);
        std::vector<std::string> row;
        std::string w;
        while (words >> w) row.push_back(w);
        // A later row with the same font name replaces the earlier one.
        if (!row.empty()) rows[row[0]] = row;
    }
    return rows;
}

std::string pdfinfoField(const std::string& path, const std::string& field) {
    std::string out;
    runCommand("pdfinfo '" + path + "'", &out);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Including the colon makes the whole name match: "Page" does not find the "Pages:" line.
        if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
        size_t v = line.find_first_not_of(' ', field.size() + 1);
        return v == std::string::npos ? std::string() : line.substr(v);
    }
    return std::string();
}

bool Picture::read(const std::string& path) {
    std::string all = readFileBytes(path);
    std::istringstream s(all);
    std::string magic;
    int maxValue = 0;
    s >> magic >> width >> height >> maxValue;
    if (magic != "P6" || maxValue != 255 || width <= 0 || height <= 0) return false;
    // Exactly one white-space byte ends the header. Skipping more could swallow pixels whose
    // values happen to look like white space.
    s.get();
    size_t at = static_cast<size_t>(s.tellg());
    // Widened before multiplying, so the product is not computed in int. A 2 by 3 picture needs 18
    // bytes.
    size_t n = static_cast<size_t>(width) * height * 3;
    // On this failure width and height already hold the new values while rgb keeps its old ones.
    if (all.size() < at + n) return false;
    rgb.assign(all.begin() + at, all.begin() + at + n);
    return true;
}

}  // namespace qm::vectrel

// Open, load every object and fully save: a 500-page text document and a
// 20 MB image-heavy one, with qpdf doing the same job on the same files.
// Each job also runs once in a child process to report its peak memory.
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

std::string writePdf(const std::vector<std::string>& objects, int root) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string deflate(const std::string& s) {
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 6);
    out.resize(n);
    return out;
}

// Pages under a two-level tree, each with its own compressed content stream.
std::string textDocument(int pages) {
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objs.push_back("");
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    std::mt19937 rng(1);
    for (int p = 0; p < pages; ++p) {
        int page = int(objs.size()) + 1;
        kids += std::to_string(page) + " 0 R ";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents " + std::to_string(page + 1) + " 0 R >>");
        std::string content;
        for (int l = 0; l < 50; ++l)
            content += "BT /F1 10 Tf 40 " + std::to_string(750 - 14 * l) + " Td (Line " + std::to_string(l) +
                       " of page " + std::to_string(p) + " " + std::to_string(rng()) + ") Tj ET\n";
        objs.push_back(stream("/Filter /FlateDecode", deflate(content)));
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return writePdf(objs, 1);
}

// Twenty pages, each with a 1 MB RGB image of noise (deflated, so barely smaller).
std::string imageDocument() {
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objs.push_back("");
    std::string kids;
    std::mt19937 rng(2);
    for (int p = 0; p < 20; ++p) {
        int page = int(objs.size()) + 1;
        kids += std::to_string(page) + " 0 R ";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " +
                       std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        objs.push_back(stream("", "q 612 0 0 792 0 0 cm /Im1 Do Q"));
        std::string pixels(512 * 683 * 3, '\0');
        for (char& c : pixels) c = char(rng());
        objs.push_back(stream("/Type /XObject /Subtype /Image /Width 512 /Height 683 /ColorSpace /DeviceRGB "
                              "/BitsPerComponent 8 /Filter /FlateDecode",
                              deflate(pixels)));
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 20 >>";
    return writePdf(objs, 1);
}

const std::string& fileFor(const char* kind) {
    static std::string text, images;
    std::string& path = kind[0] == 't' ? text : images;
    if (path.empty()) {
        path = std::string("/tmp/qm-bench-") + kind + "-" + std::to_string(getpid()) + ".pdf";
        std::string bytes = kind[0] == 't' ? textDocument(500) : imageDocument();
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    return path;
}

// Buffered output to a file, as a save to disk does.
class FileSink : public WriteBytes {
public:
    explicit FileSink(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
    ~FileSink() override {
        if (f_) std::fclose(f_);
    }
    bool writeBytes(const void* data, int n) override {
        if (n <= 0) return true;
        if (!f_ || std::fwrite(data, 1, size_t(n), f_) != size_t(n)) return false;
        written_ += n;
        last_ = static_cast<const unsigned char*>(data)[n - 1];
        return true;
    }
    int lastByteWritten() const override { return last_; }
    long bytesWritten() const override { return written_; }

private:
    FILE* f_;
    long written_ = 0;
    int last_ = 0;
};

void ourSave(const std::string& in, const std::string& out) {
    std::ifstream f(in, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(f.tellg()), '\0');
    f.seekg(0);
    f.read(&bytes[0], std::streamsize(bytes.size()));
    PdfMem doc(bytes.data(), int(bytes.size()));
    FileSink sink(out);
    PdfWriter writer(&doc, &sink);
    writer.write(&sink, nullptr, false);
}

void qpdfSave(const std::string& in, const std::string& out) {
    std::system(("qpdf '" + in + "' '" + out + "' >/dev/null 2>&1").c_str());
}

// Peak resident memory in KB of one run of the job in a child process (for
// qpdf, of its own child).
long peakKb(void (*job)(const std::string&, const std::string&), const std::string& in, const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
        job(in, out);
        struct rusage self, children;
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        _exit(int(children.ru_maxrss > 0 ? 1 : 0));
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void run(benchmark::State& state, const char* kind, void (*job)(const std::string&, const std::string&)) {
    const std::string& in = fileFor(kind);
    std::string out = in + ".out.pdf";
    for (auto _ : state) job(in, out);
    state.counters["peak_MB"] = double(peakKb(job, in, out)) / 1024.0;
    std::ifstream f(in, std::ios::binary | std::ios::ate);
    state.counters["file_MB"] = double(f.tellg()) / (1024.0 * 1024.0);
    std::remove(out.c_str());
}

void BM_Ours_500Pages(benchmark::State& s) { run(s, "text", ourSave); }
void BM_Qpdf_500Pages(benchmark::State& s) { run(s, "text", qpdfSave); }
void BM_Ours_Images20MB(benchmark::State& s) { run(s, "images", ourSave); }
void BM_Qpdf_Images20MB(benchmark::State& s) { run(s, "images", qpdfSave); }

BENCHMARK(BM_Ours_500Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qpdf_500Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Images20MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qpdf_Images20MB)->Unit(benchmark::kMillisecond);

struct Cleanup {
    ~Cleanup() {
        for (const char* k : {"text", "images"}) {
            std::string p = std::string("/tmp/qm-bench-") + k + "-" + std::to_string(getpid()) + ".pdf";
            std::remove(p.c_str());
        }
    }
} cleanup;

}  // namespace

BENCHMARK_MAIN();

// Whole-document jobs through the facade, each beside qpdf doing the same
// job on the same files in the same run: a full save of a 500-page text
// document and of a 20 MB image-heavy one, and merging ten 50-page
// documents; 4-up of a 200-page document (qpdf --pages selecting every
// page, the nearest job qpdf has) and stationery under every page of it
// (qpdf --underlay). Each job also runs once more in a fresh process (this program
// started again with --job) to report its peak memory.
//
// The reader's work must stay in proportion to the file: the "Scaling" cases
// read hostile shapes at two sizes, four times apart; their times should be
// about four times apart too.
#include "Pdf.h"
#include "testing/PeakMemory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace qm::pdf;

namespace {

// Joins object bodies into a PDF file. objects[i] becomes object i + 1, so callers work out
// reference numbers from positions in the vector; `root` is the catalog's number.
std::string writePdf(const std::vector<std::string>& objects, int root) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, because the cross-reference table
        // must point at its "N 0 obj" line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // The count is one more than the number of objects, since entry 0 is the head of the free
    // list. /Size in the trailer follows the same rule.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offsets) {
        // An entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter
        // n, a space and the line feed. Readers find entries by multiplying, so another width
        // would break the table.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string stream(const std::string& dict, const std::string& data) {
    // /Length covers the data alone, not the line breaks that set it off from the keywords.
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string deflate(const std::string& s) {
    // n is first the room available, the worst case for this input. compress2 replaces it with the
    // size really used, to which the string is then cut.
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 6);
    out.resize(n);
    return out;
}

// Pages under one tree node, each with its own compressed content stream.
std::string textDocument(int pages, unsigned seed) {
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    // Holds the place of object 2, the page tree node. Its /Kids can be written only when the page
    // numbers are known; the font after it becomes object 3.
    objs.push_back("");
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    // A fixed seed makes the same document in every run, so times can be compared. The random
    // numbers also keep the lines from deflating to almost nothing.
    std::mt19937 rng(seed);
    for (int p = 0; p < pages; ++p) {
        // Each page takes two numbers, its own and the next for its content stream: the first page
        // is object 4 with content 5, the second 6 with 7.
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
        // Three objects per page here: the page, its content at page + 1 and its image at page +
        // 2. The first page is object 3, as this document has no font.
        int page = int(objs.size()) + 1;
        kids += std::to_string(page) + " 0 R ";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " +
                       std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        // An image is drawn into the unit square; the matrix stretches that square over the whole
        // 612 by 792 page.
        objs.push_back(stream("", "q 612 0 0 792 0 0 cm /Im1 Do Q"));
        // 512 * 683 pixels of three bytes are 1,049,088 bytes, so twenty images come to about 20
        // MB.
        std::string pixels(512 * 683 * 3, '\0');
        for (char& c : pixels) c = char(rng());
        objs.push_back(stream("/Type /XObject /Subtype /Image /Width 512 /Height 683 /ColorSpace /DeviceRGB "
                              "/BitsPerComponent 8 /Filter /FlateDecode",
                              deflate(pixels)));
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 20 >>";
    return writePdf(objs, 1);
}

// Hostile shapes whose naive reading costs the square of their size: pages
// that each name one font many times (many references to one object), or
// that inherit a big /Resources naming it from the root.
std::string sharedFont(int pages, int names, bool inherited) {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids, fonts;
    // Every name leads to the same object 3, so the number of references grows while the number of
    // fonts stays at one.
    for (int i = 0; i < names; ++i) fonts += "/F" + std::to_string(i) + " 3 0 R ";
    std::string resources = "/Resources << /Font << " + fonts + ">> >>";
    for (int p = 0; p < pages; ++p) {
        kids += std::to_string(objs.size() + 1) + " 0 R ";
        objs.push_back("<< /Type /Page /Parent 2 0 R " + (inherited ? std::string() : resources) + " >>");
    }
    // With `inherited` the resources stand here once and the pages carry none; otherwise each page
    // has its own copy. The /MediaBox is inherited from this node in both shapes.
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 9 9] " +
              (inherited ? resources : std::string()) + " >>";
    return writePdf(objs, 1);
}

// 2500 pages give 100,000 references to the one font, and 40000 pages give 1,600,000.
std::string manyReferences(int pages) { return sharedFont(pages, 40, false); }
// The 300 names are written once. A reader that copied them to each page would handle 750,000
// entries at 2500 pages, although the file itself stays small.
std::string bigInheritance(int pages) { return sharedFont(pages, 300, true); }

std::string saved(const std::string& bytes, const std::string& name) {
    // The process id keeps the files of two runs at the same time apart.
    std::string path = "/tmp/qm-bench-" + std::to_string(getpid()) + "-" + name + ".pdf";
    // The stream is a temporary, closed at the end of this statement, so the file is written out
    // before its path is handed on.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// Writes all input files when constructed and removes them when destroyed, together with the
// output. `out` is only a name at first; the save jobs write there, each over the result of the
// one before.
struct Files {
    std::string text, images, out, text200, stationery;
    std::vector<std::string> parts;  // ten of 50 pages
    std::string references, references4, references16, inheritance, inheritance4, inheritance16;
    Files() {
        text = saved(textDocument(500, 1), "text");
        text200 = saved(textDocument(200, 3), "text200");
        stationery = saved(textDocument(1, 4), "stationery");
        images = saved(imageDocument(), "images");
        for (int i = 0; i < 10; ++i) parts.push_back(saved(textDocument(50, 10 + i), "part" + std::to_string(i)));
        // The three sizes of each shape are four times apart in pages: 2500, 10000 and 40000.
        references = saved(manyReferences(2500), "refs");
        references4 = saved(manyReferences(10000), "refs4");
        references16 = saved(manyReferences(40000), "refs16");
        inheritance = saved(bigInheritance(2500), "inherit");
        inheritance4 = saved(bigInheritance(10000), "inherit4");
        inheritance16 = saved(bigInheritance(40000), "inherit16");
        out = "/tmp/qm-bench-" + std::to_string(getpid()) + "-out.pdf";
    }
    ~Files() {
        for (const std::string* p : {&text, &images, &out, &text200, &stationery, &references, &references4, &references16, &inheritance,
                                     &inheritance4, &inheritance16})
            std::remove(p->c_str());
        for (const std::string& p : parts) std::remove(p.c_str());
    }
};

Files& files() {
    // Built at the first call and destroyed at normal program exit. A process started with --job
    // never calls this: it gets its paths as arguments, so making the documents does not add to
    // its peak memory.
    static Files f;
    return f;
}

// Widens byte by byte, which is right for ASCII only. The paths made by `saved` are plain ASCII.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The jobs, by name, for this process and for a fresh one.
bool ourSave(const std::vector<std::string>& a) {
    // `a` holds the input and then the output path. The same order serves the qpdf counterpart, so
    // both can be given one list.
    Pdf pdf;
    return pdf.open(wide(a[0]).c_str(), nullptr) && pdf.save(wide(a[1]).c_str(), nullptr, false);
}

bool ourMerge(const std::vector<std::string>& a) {
    Pdf pdf;
    if (!pdf.open(wide(a[0]).c_str(), nullptr)) return false;
    // The first path is already open and the last is the output, so the loop stops before it: of
    // eleven paths, those at 1 to 9 are appended.
    for (size_t i = 1; i + 1 < a.size(); ++i)
        if (!pdf.appendFile(wide(a[i]).c_str(), nullptr, u"")) return false;
    return pdf.save(wide(a.back()).c_str(), nullptr, false);
}

bool ourNup(const std::vector<std::string>& a) {
    Pdf pdf;
    return pdf.open(wide(a[0]).c_str(), nullptr) && pdf.nUp(u"A4", 4, 3, -1) &&
           pdf.save(wide(a[1]).c_str(), nullptr, false);
}

bool ourStationery(const std::vector<std::string>& a) {
    // `a` holds the document, the stationery and the output, in that order.
    Pdf pdf;
    return pdf.open(wide(a[0]).c_str(), nullptr) && pdf.addStationery(wide(a[1]).c_str(), 0, -1, false) &&
           pdf.save(wide(a[2]).c_str(), nullptr, false);
}

bool ourRead(const std::vector<std::string>& a) {
    // Opens without saving, so the scaling cases time reading alone.
    Pdf pdf;
    return pdf.open(wide(a[0]).c_str(), nullptr);
}

// The peers are Linux programs: a PE build times only its own side, set
// beside the host run's peer figures.
#ifndef _WIN32
std::vector<std::string> qpdfSave(const std::vector<std::string>& a) { return {"qpdf", a[0], a[1]}; }

std::vector<std::string> qpdfMerge(const std::vector<std::string>& a) {
    std::vector<std::string> args = {"qpdf", "--empty", "--pages"};
    // Every path but the last is an input; the "--" after them ends the page selection, and the
    // output follows it.
    args.insert(args.end(), a.begin(), a.end() - 1);
    args.push_back("--");
    args.push_back(a.back());
    return args;
}

std::vector<std::string> qpdfPages(const std::vector<std::string>& a) {
    // The range 1-z runs from the first page to the last, so the whole document passes through
    // page selection.
    return {"qpdf", a[0], "--pages", a[0], "1-z", "--", a[1]};
}

std::vector<std::string> qpdfUnderlay(const std::vector<std::string>& a) {
    // --repeat=1 puts the first page of the stationery under the document's pages again and again.
    return {"qpdf", a[0], "--underlay", a[1], "--from=", "--repeat=1", "--", a[2]};
}

#endif

std::vector<std::string> jobArgs(const char* job, const std::vector<std::string>& a) {
    // The layout must match what main takes apart: the flag at 1, the job name at 2 and the job's
    // own paths from 3 on.
    std::vector<std::string> args = {benchmarkSelf(), "--job", job};
    args.insert(args.end(), a.begin(), a.end());
    return args;
}

// Times `run` in this process and takes the peak from a separate run of `job`. The two must mean
// the same work, since nothing here checks the name against the function.
void ours(benchmark::State& state, const char* job, bool (*run)(const std::vector<std::string>&),
          std::vector<std::string> args) {
    for (auto _ : state)
        if (!run(args)) state.SkipWithError("the job failed");
    // Measured after the timing loop, so the extra run does not count in the reported time.
    state.counters["peak_MB"] = peakMb(jobArgs(job, args));
    // The goal for a full save: peak memory at most the input's size plus 25%.
    std::ifstream in(args[0], std::ios::binary | std::ios::ate);
    // The file was opened at its end, so the position is its size. args[0] is an input path in
    // every job.
    state.counters["input_MB"] = double(in.tellg()) / (1024.0 * 1024.0);
}

#ifndef _WIN32
// One command line serves for both the time and the peak, so the two figures describe the same
// job.
void theirs(benchmark::State& state, std::vector<std::string> argv) {
    for (auto _ : state)
        if (runQuietly(argv) != 0) state.SkipWithError("qpdf failed");
    state.counters["peak_MB"] = peakMb(argv);
}
#endif

std::vector<std::string> mergeArgs() {
    // A copy, so adding the output path does not alter the shared list of parts.
    std::vector<std::string> a = files().parts;
    a.push_back(files().out);
    return a;
}

// The arguments are evaluated before `ours` is entered, so the documents that the first call of
// files() writes are not part of the measured time.
void BM_Ours_Save500Pages(benchmark::State& s) { ours(s, "save", ourSave, {files().text, files().out}); }
#ifndef _WIN32
void BM_Qpdf_Save500Pages(benchmark::State& s) { theirs(s, qpdfSave({files().text, files().out})); }
#endif
void BM_Ours_SaveImages20MB(benchmark::State& s) { ours(s, "save", ourSave, {files().images, files().out}); }
#ifndef _WIN32
void BM_Qpdf_SaveImages20MB(benchmark::State& s) { theirs(s, qpdfSave({files().images, files().out})); }
#endif
void BM_Ours_MergeTen50Pages(benchmark::State& s) { ours(s, "merge", ourMerge, mergeArgs()); }
#ifndef _WIN32
void BM_Qpdf_MergeTen50Pages(benchmark::State& s) { theirs(s, qpdfMerge(mergeArgs())); }
#endif
void BM_Ours_FourUp200Pages(benchmark::State& s) { ours(s, "nup", ourNup, {files().text200, files().out}); }
#ifndef _WIN32
void BM_Qpdf_Pages200Pages(benchmark::State& s) { theirs(s, qpdfPages({files().text200, files().out})); }
#endif
void BM_Ours_StationeryUnder200Pages(benchmark::State& s) {
    // Document, stationery, output: the order ourStationery reads them in, and qpdfUnderlay below
    // as well.
    ours(s, "stationery", ourStationery, {files().text200, files().stationery, files().out});
}
#ifndef _WIN32
void BM_Qpdf_Underlay200Pages(benchmark::State& s) {
    theirs(s, qpdfUnderlay({files().text200, files().stationery, files().out}));
}
#endif
// "read" is the name main gives to no job of its own; it reaches ourRead through the last branch
// there.
void BM_Scaling_References(benchmark::State& s) { ours(s, "read", ourRead, {files().references}); }
void BM_Scaling_References4x(benchmark::State& s) { ours(s, "read", ourRead, {files().references4}); }
void BM_Scaling_References16x(benchmark::State& s) { ours(s, "read", ourRead, {files().references16}); }
void BM_Scaling_Inheritance(benchmark::State& s) { ours(s, "read", ourRead, {files().inheritance}); }
void BM_Scaling_Inheritance4x(benchmark::State& s) { ours(s, "read", ourRead, {files().inheritance4}); }
void BM_Scaling_Inheritance16x(benchmark::State& s) { ours(s, "read", ourRead, {files().inheritance16}); }

// Benchmarks run in the order of registration, so each job's row is followed by that of its qpdf
// peer.
BENCHMARK(BM_Ours_Save500Pages)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Qpdf_Save500Pages)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours_SaveImages20MB)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Qpdf_SaveImages20MB)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours_MergeTen50Pages)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Qpdf_MergeTen50Pages)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours_FourUp200Pages)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Qpdf_Pages200Pages)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours_StationeryUnder200Pages)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Qpdf_Underlay200Pages)->Unit(benchmark::kMillisecond);
#endif
// The sizes of one shape are registered from small to large, so the growth in time shows in
// neighbouring rows.
BENCHMARK(BM_Scaling_References)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaling_References4x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaling_References16x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaling_Inheritance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaling_Inheritance4x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaling_Inheritance16x)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the other uses of the arguments: when servePeak gives true, the process
    // ends without running a job or a benchmark.
    if (servePeak(argc, argv)) return 0;
    // One job in a fresh process, for its peak memory.
    if (argc >= 3 && std::strcmp(argv[1], "--job") == 0) {
        std::vector<std::string> args(argv + 3, argv + argc);
        std::string job = argv[2];
        // A name that matches none of the four falls through to ourRead.
        bool ok = job == "save"         ? ourSave(args)
                  : job == "merge"      ? ourMerge(args)
                  : job == "nup"        ? ourNup(args)
                  : job == "stationery" ? ourStationery(args)
                                        : ourRead(args);
        // The exit code is how a job in its own process tells whether it succeeded.
        return ok ? 0 : 1;
    }
    // Takes the library's own flags out of argc and argv. A --job run has already returned by now,
    // so its arguments never get here.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The project's stand-in for a printer graphics driver that prints
// PostScript: it loads tvrumpd2k.dll from its folder, starts a job on the
// printer with DocStart2K, converts the PostScript file page by page through
// the DLL's converter exports (PSOpen ... PSClose) in buffers of a few KB,
// assembles the PDF file and hands its bytes to the job with DocWrite and
// DocEnd. One line per page and per call goes to standard output. A message
// box the library shows is written out and closed, so a job never waits.
//
// qmpsdrv.exe in=FILE.ps printer=NAME doc=DOCNAME [chunk=N] [copy=FILE.pdf] [log=FILE]
// Exit code 0 when the job ended; 2 to 5 when the library, the file, the
// printer or the job failed.
#include "DriverArgs.h"
#include "Handles.h"
#include "TString.h"
#include "testing/PsDriverJob.h"

#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

using DocStart2KFn = HANDLE(WINAPI*)(HANDLE, DWORD, const WCHAR*, const WCHAR*);
using DocWriteFn = BOOL(WINAPI*)(HANDLE, const void*, DWORD);
using DocEndFn = BOOL(WINAPI*)(HANDLE);

std::string g_logPath;

// A line to standard output, and to the log file when there is one.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (g_logPath.empty()) return;
    FILE* f = std::fopen(g_logPath.c_str(), "ab");
    if (f) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

BOOL CALLBACK closeBox(HWND hwnd, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    WCHAR cls[32];
    GetClassNameW(hwnd, cls, 32);
    const WCHAR dialog[] = {'#', '3', '2', '7', '7', '0', 0};
    if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd) || lstrcmpW(cls, dialog) != 0) return TRUE;
    WCHAR caption[256];
    GetWindowTextW(hwnd, caption, 256);
    say("box " + toNarrowString(caption, CP_UTF8));
    PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
    return TRUE;
}

DWORD WINAPI boxCloser(LPVOID) {
    for (;;) {
        EnumWindows(closeBox, 0);
        Sleep(100);
    }
}

bool writeFile(const WString& path, const std::string& data) {
    ScopedHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!h) return false;
    DWORD put = 0;
    return WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &put, nullptr) && put == data.size();
}

template <class Fn>
Fn entry(HMODULE dll, const char* name) {
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (!fn) say(std::string("missing export ") + name);
    return fn;
}

int run() {
    std::map<std::string, WString> args = parseDriverArgs();
    g_logPath = toNarrowString(args["log"].c_str());
    ScopedHandle closer(CreateThread(nullptr, 0, boxCloser, nullptr, 0, nullptr));

    WCHAR self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    WString dllName = self;
    const WCHAR name[] = {'t', 'v', 'r', 'u', 'm', 'p', 'd', '2', 'k', '.', 'd', 'l', 'l', 0};
    dllName = dllName.substr(0, dllName.find_last_of('\\') + 1) + name;
    HMODULE dll = LoadLibraryW(dllName.c_str());
    if (!dll) {
        say("load failed");
        return 2;
    }
    ConverterEntryPoints converter = {
        entry<void* (*)(const float*)>(dll, "PSOpen"),
        entry<void (*)(void*, const float*)>(dll, "PSStartPage"),
        entry<const char* (*)(void*, const char*, int32_t*)>(dll, "PSConvertToPdf"),
        entry<PdfObjectRecord** (*)(void*, std::size_t*)>(dll, "PSGetPdfObjects"),
        entry<const char* (*)(void*)>(dll, "PSGetErrorStr"),
        entry<void (*)(void*)>(dll, "PSClose"),
    };
    auto docStart2K = entry<DocStart2KFn>(dll, "DocStart2K");
    auto docWrite = entry<DocWriteFn>(dll, "DocWrite");
    auto docEnd = entry<DocEndFn>(dll, "DocEnd");
    if (!converter.open || !converter.startPage || !converter.convert || !converter.objects ||
        !converter.errorText || !converter.close || !docStart2K || !docWrite || !docEnd)
        return 2;

    std::string postscript;
    if (!readDriverFile(args["in"].c_str(), &postscript)) {
        say("cannot read the PostScript file");
        return 3;
    }
    WString printer = args["printer"];
    HANDLE hPrinter = nullptr;
    if (!OpenPrinterW(&printer[0], &hPrinter, nullptr)) {
        say("OpenPrinter failed");
        return 4;
    }
    WString doc = args["doc"];
    WCHAR raw[] = {'R', 'A', 'W', 0};
    DOC_INFO_1W di = {&doc[0], nullptr, raw};
    DWORD jobId = StartDocPrinterW(hPrinter, 1, reinterpret_cast<LPBYTE>(&di));

    // As a driver does: the job first, then the pages.
    HANDLE job = docStart2K(hPrinter, jobId, printer.c_str(), doc.c_str());
    say(job ? "DocStart2K ok" : "DocStart2K failed");
    int status = job ? 0 : 5;
    if (job) {
        PsJobOptions options;
        if (!args["chunk"].empty()) options.chunk = std::stoul(toNarrowString(args["chunk"].c_str()));
        PsJobResult result = convertJob(postscript, converter, options);
        if (!result.prologError.empty()) say("prolog: " + result.prologError);
        int converted = 0;
        for (std::size_t p = 0; p < result.pages.size(); ++p) {
            const PsPageResult& r = result.pages[p];
            char line[160];
            std::snprintf(line, sizeof line, "page %u: %s, %u bytes of content, %d q left open, %d Q without q",
                          static_cast<unsigned>(p + 1), r.ok ? "converted" : "error",
                          static_cast<unsigned>(r.contentBytes), r.leftOpen, r.unmatched);
            say(line);
            if (!r.ok) say("  " + r.error);
            if (r.ok) ++converted;
        }
        char line[160];
        std::snprintf(line, sizeof line, "pages: %d of %u converted without error; records: %u; PDF %u bytes",
                      converted, static_cast<unsigned>(result.pages.size()), static_cast<unsigned>(result.records),
                      static_cast<unsigned>(result.pdf.size()));
        say(line);
        if (!args["copy"].empty() && !writeFile(args["copy"], result.pdf)) say("cannot write the copy");

        const std::size_t piece = 4096;
        bool wrote = result.opened;
        for (std::size_t at = 0; wrote && at < result.pdf.size(); at += piece) {
            DWORD n = static_cast<DWORD>(std::min(piece, result.pdf.size() - at));
            wrote = docWrite(job, result.pdf.data() + at, n) != FALSE;
        }
        say(wrote ? "DocWrite ok" : "DocWrite failed");
        BOOL ended = docEnd(job);
        say(ended ? "DocEnd ok" : "DocEnd failed");
        if (!wrote || !ended) status = 5;
    }
    EndDocPrinter(hPrinter);
    ClosePrinter(hPrinter);
    Sleep(200);  // a last box is written out and closed
    return status;
}

}  // namespace

int main() { return run(); }

// The project's own printer graphics driver for tests: loads tvrumpd2k.dll
// from its folder and plays a job through its exports the way the real driver
// does, logging each call's result. Message boxes that the library shows are
// read, logged and closed by a watcher thread, so a job never waits on a user.
//
// qmtestdrv.exe log=FILE printer=NAME doc=DOCNAME in=FILE [chunk=N]
//               [mode=job|docstart|badhandles|badprinter|nullbuffer|zerowrite]
//               [go=EVENT [ready=SEMAPHORE]] [sleep=MS] [count=N] [pause=EVENT] [stamp=1]
//
// count=N prints N jobs one after another, named "DOCNAME 1" to "DOCNAME N";
// pause=EVENT waits after the first write until the event is set; stamp=1
// logs "docend <performance counter>" right before each DocEnd and
// "ended <counter>" right after it.
#include "DriverArgs.h"
#include "Handles.h"
#include "TString.h"

#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using DocStart2KFn = HANDLE(WINAPI*)(HANDLE, DWORD, const WCHAR*, const WCHAR*);
using DocStartFn = HANDLE(WINAPI*)(const WCHAR*);
using DocWriteFn = BOOL(WINAPI*)(HANDLE, const void*, DWORD);
using DocEndFn = BOOL(WINAPI*)(HANDLE);
using GetIntValFn = int(WINAPI*)(HANDLE, const WCHAR*, int);
using GetStringValFn = BOOL(WINAPI*)(HANDLE, const WCHAR*, WCHAR*, DWORD, const WCHAR*);
using SplStartDocFn = HANDLE(WINAPI*)(HANDLE, DWORD);
using SplWriteFn = BOOL(WINAPI*)(HANDLE, void*, DWORD, DWORD*);
using SplHandleFn = BOOL(WINAPI*)(HANDLE);
using SplCloseFn = void(WINAPI*)(HANDLE);

// Set once at the start of run(), before the watcher thread exists, and only read afterwards, so
// reads of it need no lock of their own.
std::string g_logPath;
CriticalSection g_logLock;

// Called from the main thread and from the box watcher, so the lock keeps their lines whole. The
// file is opened for appending and closed again for each line, so what was logged is kept if a
// later library call ends the process. A line is dropped when the file cannot be opened.
void logLine(const std::string& line) {
    CsLock lock(g_logLock);
    FILE* f = std::fopen(g_logPath.c_str(), "ab");
    if (f) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string utf8(const WCHAR* s) { return toNarrowString(s, CP_UTF8); }

// Raw ticks of the performance counter, not milliseconds. The counter is common to all processes
// of the machine, so stamps from two drivers can be compared.
std::string counterText() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::to_string(now.QuadPart);
}

// --- message boxes of this process ------------------------------------------
struct BoxScan {
    std::set<HWND>* seen;
};

// Gathers a box's message from its static controls, with a backslash and an n between two texts. A
// static without text, such as one that holds an icon, gives length 0 and adds nothing. TRUE keeps
// the enumeration going.
BOOL CALLBACK collectStatic(HWND child, LPARAM param) {
    WCHAR cls[32];
    GetClassNameW(child, cls, 32);
    const WCHAR staticName[] = {'S', 't', 'a', 't', 'i', 'c', 0};
    if (lstrcmpiW(cls, staticName) == 0) {
        WCHAR text[2048];
        if (GetWindowTextW(child, text, 2048) > 0) {
            std::string* out = reinterpret_cast<std::string*>(param);
            if (!out->empty()) *out += "\\n";
            *out += utf8(text);
        }
    }
    return TRUE;
}

BOOL CALLBACK findBoxes(HWND hwnd, LPARAM param) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
    WCHAR cls[32];
    GetClassNameW(hwnd, cls, 32);
    const WCHAR dialog[] = {'#', '3', '2', '7', '7', '0', 0};
    if (lstrcmpW(cls, dialog) != 0) return TRUE;
    std::set<HWND>& seen = *reinterpret_cast<BoxScan*>(param)->seen;
    if (seen.count(hwnd)) return TRUE;
    // Remembered because OK is only posted below: the box can still be on screen at the next scan,
    // 30 ms later, and would be logged twice.
    seen.insert(hwnd);
    WCHAR caption[512];
    // For a window of the same process this sends a message to the box's own thread, so the
    // watcher waits here until that thread's message loop answers.
    GetWindowTextW(hwnd, caption, 512);
    std::string body;
    EnumChildWindows(hwnd, collectStatic, reinterpret_cast<LPARAM>(&body));
    // Multi-line texts are logged on one line.
    std::string flat;
    for (char c : body) {
        if (c == '\r') continue;
        if (c == '\n') flat += "\\n";
        else flat += c;
    }
    logLine("box " + utf8(caption) + "|" + flat);
    PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
    return TRUE;
}

DWORD WINAPI boxWatcher(LPVOID) {
    std::set<HWND> seen;
    for (;;) {
        // Handles of destroyed windows are dropped, since Windows can give the same value to a new
        // box, which would then pass for one already logged and stay open. erase returns the
        // following element, so the loop does not step on from a removed one.
        for (auto it = seen.begin(); it != seen.end();)
            it = IsWindow(*it) ? std::next(it) : seen.erase(it);
        BoxScan scan = {&seen};
        EnumWindows(findBoxes, reinterpret_cast<LPARAM>(&scan));
        Sleep(30);
    }
}

// Keeps the trailing backslash, so a file name can be appended directly.
WString programFolder() {
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    WString s = self;
    return s.substr(0, s.find_last_of('\\') + 1);
}

// Returns null after logging the name. run() looks up every export before it tests the pointers,
// so one run logs all the missing ones.
template <class Fn>
Fn entry(HMODULE dll, const char* name) {
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (!fn) logLine(std::string("missing export ") + name);
    return fn;
}

int run() {
    std::map<std::string, WString> args = parseDriverArgs();
    g_logPath = toNarrowString(args["log"].c_str());
    // Started before the library is loaded, so that a box shown during loading is closed too. Only
    // the thread's handle is closed when run() returns; the thread itself loops until the process
    // exits.
    ScopedHandle watcher(CreateThread(nullptr, 0, boxWatcher, nullptr, 0, nullptr));

    WString dllName = programFolder();
    const WCHAR name[] = {'t', 'v', 'r', 'u', 'm', 'p', 'd', '2', 'k', '.', 'd', 'l', 'l', 0};
    dllName += name;
    HMODULE dll = LoadLibraryW(dllName.c_str());
    if (!dll) {
        logLine("load failed");
        return 2;
    }
    auto docStart2K = entry<DocStart2KFn>(dll, "DocStart2K");
    auto docStart = entry<DocStartFn>(dll, "DocStart");
    auto docWrite = entry<DocWriteFn>(dll, "DocWrite");
    auto docEnd = entry<DocEndFn>(dll, "DocEnd");
    auto getIntVal = entry<GetIntValFn>(dll, "getIntVal");
    auto getStringVal = entry<GetStringValFn>(dll, "getStringVal");
    auto splStartDoc = entry<SplStartDocFn>(dll, "DrvSplStartDoc");
    auto splWrite = entry<SplWriteFn>(dll, "DrvSplWritePrinter");
    auto splStartPage = entry<SplHandleFn>(dll, "DrvSplStartPage");
    auto splEndPage = entry<SplHandleFn>(dll, "DrvSplEndPage");
    auto splEndDoc = entry<SplHandleFn>(dll, "DrvSplEndDoc");
    auto splAbort = entry<SplHandleFn>(dll, "DrvSplAbort");
    auto splClose = entry<SplCloseFn>(dll, "DrvSplClose");
    if (!docStart2K || !docStart || !docWrite || !docEnd || !getIntVal || !getStringVal || !splStartDoc ||
        !splWrite || !splStartPage || !splEndPage || !splEndDoc || !splAbort || !splClose)
        return 3;

    std::string mode = toNarrowString(args["mode"].c_str());
    if (mode.empty()) mode = "job";
    char line[256];

    // This mode needs no printer and returns before a job is started. The results are only logged,
    // not judged: the exit code is 0 whatever the calls returned, so a test has to read the log.
    if (mode == "badhandles") {
        // A live-looking block with another tag.
        DWORD notAJob[64] = {0x12345678, 0x12345678, 0x12345678, 0x12345678};
        HANDLE wrong = reinterpret_cast<HANDLE>(notAJob);
        char bytes[] = "x";
        WCHAR opt[] = {'p', 'a', 's', 's', 't', 'h', 'r', 'u', 0};
        WCHAR buf[16];
        DWORD written = 0;
        std::snprintf(line, sizeof line, "DocWrite %d %d", docWrite(nullptr, bytes, 1), docWrite(wrong, bytes, 1));
        logLine(line);
        std::snprintf(line, sizeof line, "DocEnd %d %d", docEnd(nullptr), docEnd(wrong));
        logLine(line);
        std::snprintf(line, sizeof line, "getIntVal %d", getIntVal(nullptr, opt, 77));
        logLine(line);
        std::snprintf(line, sizeof line, "getStringVal %d", getStringVal(wrong, opt, buf, 16, opt));
        logLine(line);
        std::snprintf(line, sizeof line, "DocStart %d", docStart(nullptr) != nullptr);
        logLine(line);
        // Called in a statement of its own because `written` is read for the log line: inside one
        // argument list it could be read before the call had set it.
        BOOL wrote = splWrite(nullptr, bytes, 1, &written);
        std::snprintf(line, sizeof line, "DrvSplWritePrinter %d %lu", wrote, static_cast<unsigned long>(written));
        logLine(line);
        std::snprintf(line, sizeof line, "DrvSpl %d %d %d %d", splStartPage(nullptr), splEndPage(wrong),
                      splEndDoc(nullptr), splAbort(wrong));
        logLine(line);
        splClose(wrong);
        // Boxes are modal: each was logged and closed before its call returned.
        logLine("done");
        return 0;
    }

    WString printer = args["printer"];
    // One job; 0 when it went through, else the exit code.
    auto printJob = [&](const WString& docName, bool first) -> int {
        HANDLE hPrinter = nullptr;
        DWORD jobId = 0;
        // A made-up value in place of an opened printer, with job id 0. The end of the job must
        // tell this mode apart, so as not to close a handle that was not opened here.
        if (mode == "badprinter") {
            hPrinter = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x4242));
        } else if (mode != "docstart") {
            if (!OpenPrinterW(&printer[0], &hPrinter, nullptr)) {
                logLine("OpenPrinter failed");
                return 4;
            }
            // DOC_INFO_1W takes pointers to writable text, hence the local copies of the name and
            // the data type. The spooler's job comes first, because its id is an argument of
            // DocStart2K.
            WString doc = docName;
            WCHAR raw[] = {'R', 'A', 'W', 0};
            DOC_INFO_1W di = {&doc[0], nullptr, raw};
            jobId = StartDocPrinterW(hPrinter, 1, reinterpret_cast<LPBYTE>(&di));
        }

        // The spooler's job, if the mode has one, is already open here, so the signal releases the
        // library's start call. Without the event the job goes on at once; with it, it waits at
        // most 30 seconds and then starts anyway. Each job of a count=N series passes through this
        // again.
        if (!args["go"].empty()) {
            // Two drivers started together begin their jobs at one signal; each
            // says it is waiting for it through the semaphore.
            ScopedHandle go(OpenEventW(SYNCHRONIZE, FALSE, args["go"].c_str()));
            if (!args["ready"].empty()) {
                ScopedHandle ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, args["ready"].c_str()));
                if (ready) ReleaseSemaphore(ready.get(), 1, nullptr);
            }
            if (go) WaitForSingleObject(go.get(), 30000);
        }

        HANDLE job = mode == "docstart" ? docStart(printer.c_str())
                                        : docStart2K(hPrinter, jobId, printer.c_str(), docName.c_str());
        logLine(job ? "start ok" : "start failed");
        // Negative, so that run() ends the series but still exits with 0; the failed start shows
        // only in the log.
        if (!job) return -1;

        WCHAR optName[] = {'s', 'h', 'o', 'w', 'P', 'r', 'i', 'n', 't', 'S', 't', 'a', 't', 'u', 's', 'W', 'i', 'n', 0};
        std::snprintf(line, sizeof line, "int showPrintStatusWin %d", getIntVal(job, optName, -1));
        logLine(line);

        std::string data;
        readDriverFile(args["in"].c_str(), &data);
        std::size_t chunk = 1000;
        if (!args["chunk"].empty()) chunk = static_cast<std::size_t>(std::stoul(toNarrowString(args["chunk"].c_str())));
        DWORD pause = args["sleep"].empty() ? 0 : static_cast<DWORD>(std::stoul(toNarrowString(args["sleep"].c_str())));
        int index = 0;
        // With 2500 bytes and a chunk of 1000 the writes have 1000, 1000 and 500 bytes and the
        // indexes 0, 1 and 2. Empty data makes no write, and the job goes straight to DocEnd.
        for (std::size_t pos = 0; pos < data.size(); pos += chunk, ++index) {
            DWORD len = static_cast<DWORD>(std::min(chunk, data.size() - pos));
            // The extra call comes before the second chunk, so it meets a job that has already
            // been written to, and the real chunk still follows. The same holds for nullbuffer.
            // Input that fits in one chunk never gets to either.
            if (mode == "zerowrite" && index == 1) {
                std::snprintf(line, sizeof line, "write zero %d", docWrite(job, data.data() + pos, 0));
                logLine(line);
            }
            if (mode == "nullbuffer" && index == 1) {
                std::snprintf(line, sizeof line, "write null %d", docWrite(job, nullptr, len));
                logLine(line);
            }
            std::snprintf(line, sizeof line, "write %d %lu %d", index, static_cast<unsigned long>(len),
                          docWrite(job, data.data() + pos, len));
            logLine(line);
            if (pause) Sleep(pause);
            // Only the first job of a series is held, for at most 60 seconds. The line "paused" is
            // logged before the wait, so a test can look for it before it sets the event.
            if (first && index == 0 && !args["pause"].empty()) {
                // Held after the first write, so that a test can look at the job.
                ScopedHandle held(OpenEventW(SYNCHRONIZE, FALSE, args["pause"].c_str()));
                logLine("paused");
                if (held) WaitForSingleObject(held.get(), 60000);
            }
        }
        bool stamp = args["stamp"] == WString(1, '1');
        // The counter is read before its line is written, so the time between the two stamps
        // covers that log write as well as DocEnd. The result waits in `line` until the second
        // stamp is logged, which gives the order docend, ended, end.
        if (stamp) logLine("docend " + counterText());
        std::snprintf(line, sizeof line, "end %d", docEnd(job));
        if (stamp) logLine("ended " + counterText());
        logLine(line);
        // In docstart mode the handle is null and in badprinter mode it is made up, so neither is
        // closed. Otherwise the library's DocEnd has to come before the spooler's own end of the
        // document.
        if (hPrinter && mode != "badprinter") {
            EndDocPrinter(hPrinter);
            ClosePrinter(hPrinter);
        }
        return 0;
    };

    int jobs = args["count"].empty() ? 1 : std::stoi(toNarrowString(args["count"].c_str()));
    // With count=3 and doc=Test the jobs are named Test 1, Test 2 and Test 3; a single job keeps
    // the plain name.
    for (int n = 0; n < jobs; ++n) {
        WString doc = args["doc"];
        if (jobs > 1) doc += toWideString((" " + std::to_string(n + 1)).c_str());
        // A positive code becomes the exit code at once, and the remaining jobs are not started.
        int code = printJob(doc, n == 0);
        if (code > 0) return code;
        if (code < 0) break;  // the start failed, logged
    }
    return 0;
}

}  // namespace

int main() { return run(); }

/*
 * Runs a print job, or a series of calls with bad handles, against one of two builds of a library
 * and logs what comes back. runOldBuild chooses build and mode from the arguments, loads the
 * exports through OldLibrary and, except in the docstart and badhandles modes, starts a spooler
 * job first. Library calls pass through OldLibrary::call, which also records the stack bytes and
 * new debug lines. The input goes over in chunks, the library's job is ended before the spooler's,
 * and the stack record is logged last.
 */
#include "OldBuilds.h"

#include "DriverArgs.h"
#include "DriverLog.h"
#include "StackCall.h"
#include "testing/DebugStrings.h"

#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace {

// The decorated name of a public thiscall member, CUmpd& operator=(const CUmpd&), which is why its
// call passes an object as self.
const char kAssign[] = "??4CUmpd@@QAEAAV0@ABV0@@Z";

struct Export {
    const char* shortName;
    const char* exported[2];  // NT 4.0 build, 9x build (null: not exported there)
};

// Callers use the short name in both builds. A null entry is tested too: load() logs a line if
// that build exports the function after all.
const Export kExports[] = {
    {"CUmpd::operator=", {kAssign, kAssign}},
    {"DocStart2K", {"?DocStart2K@@YGKPAXKPA_W1@Z", nullptr}},
    {"DocStart", {"?DocStart@@YGKPA_W@Z", "DocStart"}},
    {"DocWrite", {"?DocWrite@@YGKKPAXH@Z", "DocWrite"}},
    {"DocEnd", {"?DocEnd@@YGKK@Z", "DocEnd"}},
    {"DrvSplStartDoc", {"DrvSplStartDoc", nullptr}},
    {"DrvSplWritePrinter", {"DrvSplWritePrinter", nullptr}},
    {"DrvSplStartPage", {"DrvSplStartPage", nullptr}},
    {"DrvSplEndPage", {"DrvSplEndPage", nullptr}},
    {"DrvSplEndDoc", {"DrvSplEndDoc", nullptr}},
    {"DrvSplAbort", {"DrvSplAbort", nullptr}},
    {"DrvSplClose", {"DrvSplClose", nullptr}},
};

// Keeps the low 32 bits, which is the whole address only in a 32-bit process. The memory must
// outlive the call, since just the number is passed on.
std::uint32_t arg(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(p)); }

// The library, its exports by short name, and what each call did to the stack.
class OldLibrary {
public:
    explicit OldLibrary(bool nineX) : nineX_(nineX) {}

    // Fails only when the library itself cannot be loaded. A missing export is logged and stored
    // as null, so the run goes on and call() reports it when it is used.
    bool load() {
        dll_ = LoadLibraryW((programFolder() + oldBuildDll(nineX_)).c_str());
        if (!dll_) return false;
        for (const Export& e : kExports) {
            const char* name = e.exported[nineX_ ? 1 : 0];
            void* fn = name ? reinterpret_cast<void*>(GetProcAddress(dll_, name)) : nullptr;
            if (name && !fn) logLine(std::string("missing export ") + name);
            fns_[e.shortName] = fn;
        }
        // What the other build has and this one must not.
        for (const Export& e : kExports) {
            // Looks for the other build's exported name first, then for the plain short name. With
            // the 9x build, DocStart2K is sought both decorated and undecorated.
            const char* other = e.exported[nineX_ ? 0 : 1];
            if (other && !e.exported[nineX_ ? 1 : 0] && GetProcAddress(dll_, other))
                logLine(std::string("unexpected export ") + other);
            if (!e.exported[nineX_ ? 1 : 0] && GetProcAddress(dll_, e.shortName))
                logLine(std::string("unexpected export ") + e.shortName);
        }
        return true;
    }
    bool has(const char* name) { return fns_[name] != nullptr; }

    // A name without an export logs a line and gives 0, which the callers treat like a refused
    // start.
    std::uint32_t call(const char* name, std::initializer_list<std::uint32_t> args, const void* self = nullptr) {
        const void* fn = fns_[name];
        if (!fn) {
            logLine(std::string("no export for ") + name);
            return 0;
        }
        StackCall r = stackCall(fn, args, self);
        // A set per function: repeated calls that leave the same byte count add one entry, so a
        // second "stack" line for a name means its calls differed.
        stacks_[name].insert(r.leftBytes);
        // Logged before returning, so the debug lines of a call stand above the result line its
        // caller writes.
        logDebugLines();
        return r.result;
    }

    // seen_ counts the lines already logged, so a later call continues after them. Line breaks
    // become visible \n and \r to keep one log line per debug string.
    void logDebugLines() {
        std::vector<std::string> calls = debug_.calls();
        for (; seen_ < calls.size(); ++seen_) {
            std::string flat;
            for (char c : calls[seen_]) flat += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r")
                                                                                          : std::string(1, c);
            logLine("debug " + flat);
        }
    }
    void logStacks() {
        for (const auto& s : stacks_)
            for (int bytes : s.second) logLine("stack " + s.first + " " + std::to_string(bytes));
    }

private:
    bool nineX_;
    HMODULE dll_ = nullptr;
    std::map<std::string, const void*> fns_;
    std::map<std::string, std::set<int>> stacks_;
    DebugStrings debug_;
    std::size_t seen_ = 0;
};

// Results arrive as unsigned 32-bit values but print as signed long, so 0xFFFFFFFF shows as -1.
// Values the format does not name are ignored, and text beyond 255 characters is cut.
std::string format(const char* fmt, long a, long b = 0, long c = 0, long d = 0) {
    char line[256];
    std::snprintf(line, sizeof line, fmt, a, b, c, d);
    return line;
}

struct Input {
    std::string data;
    std::size_t chunk = 1000;
    // Rounds up so a short last piece counts: 2500 bytes in chunks of 1000 give 3499 / 1000 = 3
    // pieces, the last of 500 bytes. Empty data gives none. The chunk must be above 0.
    std::size_t pieces() const { return (data.size() + chunk - 1) / chunk; }
    const char* at(std::size_t i) const { return data.data() + i * chunk; }
    // Needs i below pieces(); beyond that the unsigned subtraction would wrap.
    std::uint32_t lengthOf(std::size_t i) const {
        return static_cast<std::uint32_t>(std::min(chunk, data.size() - i * chunk));
    }
};

// The hand-off's refusals: null and foreign handles, a null name, a printer
// handle that is none.
void badHandles(OldLibrary& lib, bool nineX) {
    // A live-looking block with another tag.
    DWORD notAJob[64] = {0x12345678, 0x12345678, 0x12345678, 0x12345678};
    const DWORD before = notAJob[0];
    std::uint32_t wrong = arg(notAJob);
    char bytes[] = "x";
    logLine(format("DocWrite %ld %ld", lib.call("DocWrite", {0, arg(bytes), 1}),
                   lib.call("DocWrite", {wrong, arg(bytes), 1})));
    logLine(format("DocEnd %ld %ld", lib.call("DocEnd", {0}), lib.call("DocEnd", {wrong})));
    // Compared with 0 because a start returns a handle, whose value would differ from run to run.
    logLine(format("DocStart %ld", lib.call("DocStart", {0}) != 0));
    if (!nineX) {
        // 77 is a marker: if it comes back in the log, the library left the count untouched, while
        // 0 means it was set.
        DWORD written = 77;
        long r = lib.call("DrvSplWritePrinter", {0, arg(bytes), 1, arg(&written)});
        logLine(format("DrvSplWritePrinter %ld %ld", r, static_cast<long>(written)));
        written = 77;
        r = lib.call("DrvSplWritePrinter", {wrong, arg(bytes), 1, arg(&written)});
        logLine(format("DrvSplWritePrinter %ld %ld", r, static_cast<long>(written)));
        logLine(format("DrvSplStartPage %ld", lib.call("DrvSplStartPage", {wrong})));
        logLine(format("DrvSplEndPage %ld", lib.call("DrvSplEndPage", {0})));
        logLine(format("DrvSplEndDoc %ld", lib.call("DrvSplEndDoc", {wrong})));
        lib.call("DrvSplAbort", {0});
        lib.call("DrvSplClose", {wrong});
        // Compares the first two words of the foreign block with their old value, to show whether
        // the calls above wrote to them.
        logLine(format("foreign intact %ld", notAJob[0] == before && notAJob[1] == before));
        // A printer handle that is none: the start fails and says so.
        logLine(format("DrvSplStartDoc %ld", lib.call("DrvSplStartDoc", {0x4242, 7}) != 0));
    }
    // The empty class's assignment hands back the object it was called on.
    char a[4] = {}, b[4] = {};
    // A returned reference is the object's address, so the result is compared with a, the object
    // passed as self.
    logLine(format("assign %ld", lib.call("CUmpd::operator=", {arg(b)}, a) == arg(a)));
}

// A job of the NT 4.0 spooler through the hooks: pages of one chunk each.
void hookJob(OldLibrary& lib, const std::string& mode, const std::string& fail, HANDLE printer, DWORD jobId,
             const Input& in) {
    std::uint32_t job = lib.call("DrvSplStartDoc", {arg(printer), jobId});
    logLine(job ? "start ok" : "start failed");
    if (!job) return;
    for (std::size_t i = 0; i < in.pieces(); ++i) {
        // Pieces 0 and 1 go out as pages and the abort comes before the third, so an input of
        // fewer than three pieces is never aborted. The end, the late write and the close below
        // still run on the aborted job.
        if (mode == "hookabort" && i == 2) {
            lib.call("DrvSplAbort", {job});
            logLine("aborted");
            break;
        }
        // Comes before page 1 is started. The same piece is then written normally, which shows
        // whether the job survives the failed write.
        if (mode == "hookfail" && i == 1) {
            // A write that cannot succeed: no buffer, or far more bytes than it holds.
            DWORD written = 77;
            bool huge = fail == "huge";
            long r = lib.call("DrvSplWritePrinter",
                              {job, huge ? arg(in.at(i)) : 0, huge ? 0x7FFFFFFFu : in.lengthOf(i), arg(&written)});
            logLine(format(huge ? "write huge %ld %ld" : "write null %ld %ld", r, static_cast<long>(written)));
        }
        long start = lib.call("DrvSplStartPage", {job});
        DWORD written = 77;
        long r = lib.call("DrvSplWritePrinter", {job, arg(in.at(i)), in.lengthOf(i), arg(&written)});
        long end = lib.call("DrvSplEndPage", {job});
        // The page line carries five values and format() takes four, so the last is added
        // separately.
        logLine(format("page %ld %ld %ld %ld", static_cast<long>(i), start, r, static_cast<long>(written)) +
                format(" %ld", end));
    }
    logLine(format("enddoc %ld", lib.call("DrvSplEndDoc", {job})));
    // An ended job takes no more writes.
    DWORD written = 77;
    long r = lib.call("DrvSplWritePrinter", {job, arg(in.data.data()), 1, arg(&written)});
    logLine(format("write after end %ld %ld", r, static_cast<long>(written)));
    lib.call("DrvSplClose", {job});
    logLine("closed");
    // Nor a closed one, which is no longer looked at.
    logLine(format("startpage after close %ld", lib.call("DrvSplStartPage", {job})));
    // Closes the same handle a second time; there is no result to log.
    lib.call("DrvSplClose", {job});
}

}  // namespace

// Serves both as the file to load and as the value the "dll" argument must match exactly for the
// 9x build. Other values, or none, select the NT 4.0 build.
WString oldBuildDll(bool nineX) {
    const WCHAR nt4[] = {'t', 'v', 'r', 'u', 'm', 'p', 'd', '.', 'd', 'l', 'l', 0};
    const WCHAR old9x[] = {'t', 'v', 'r', 'u', 'm', 'p', 'd', '9', '.', 'd', 'l', 'l', 0};
    return nineX ? old9x : nt4;
}

// Returns 2 when the library does not load and 4 when the spooler job cannot be started, otherwise
// 0. Refused calls do not change the code; they show only in the log.
int runOldBuild(std::map<std::string, WString>& args) {
    bool nineX = args["dll"] == oldBuildDll(true);
    OldLibrary lib(nineX);
    if (!lib.load()) {
        logLine("load failed");
        return 2;
    }
    std::string mode = toNarrowString(args["mode"].c_str());
    if (mode.empty()) mode = "job";
    if (mode == "badhandles") {
        badHandles(lib, nineX);
        lib.logStacks();
        logLine("done");
        return 0;
    }

    Input in;
    readDriverFile(args["in"].c_str(), &in.data);
    if (!args["chunk"].empty()) in.chunk = std::stoul(toNarrowString(args["chunk"].c_str()));
    WString printer = args["printer"];
    std::string narrowPrinter = toNarrowString(printer.c_str());
    HANDLE hPrinter = nullptr;
    DWORD jobId = 0;
    // DocStart takes just a printer name, so this mode starts no spooler job and hPrinter stays
    // null, which skips the spooler end below.
    if (mode != "docstart") {
        if (!startSpooledJob(printer, args["doc"], &hPrinter, &jobId)) {
            logLine("OpenPrinter failed");
            return 4;
        }
    }

    if (mode == "hooks" || mode == "hookabort" || mode == "hookfail") {
        hookJob(lib, mode, toNarrowString(args["fail"].c_str()), hPrinter, jobId, in);
    } else {
        WString doc = args["doc"];
        // DocStart takes a narrow name in the 9x build and a wide one in the other. The 9x table
        // has no DocStart2K, so the default mode there logs the missing export and then "start
        // failed".
        std::uint32_t job = mode == "docstart"
                                ? lib.call("DocStart", {nineX ? arg(narrowPrinter.c_str()) : arg(printer.c_str())})
                                : lib.call("DocStart2K", {arg(hPrinter), jobId, arg(printer.c_str()), arg(doc.c_str())});
        logLine(job ? "start ok" : "start failed");
        if (job) {
            for (std::size_t i = 0; i < in.pieces(); ++i)
                logLine(format("write %ld %ld %ld", static_cast<long>(i), static_cast<long>(in.lengthOf(i)),
                               lib.call("DocWrite", {job, arg(in.at(i)), in.lengthOf(i)})));
            logLine(format("end %ld", lib.call("DocEnd", {job})));
            // The handle is gone with the job.
            logLine(format("ended write %ld", lib.call("DocWrite", {job, arg(in.data.data()), 1})));
            logLine(format("ended end %ld", lib.call("DocEnd", {job})));
        }
    }
    // The spooler job was started here, not by the library, so it is ended here, after the library
    // has finished with the printer handle.
    if (hPrinter) {
        logLine(format("spooler end %ld", EndDocPrinter(hPrinter)));
        ClosePrinter(hPrinter);
    }
    lib.logStacks();
    return 0;
}

/*
 * Catches OutputDebugString calls through a vectored exception handler and stores their texts in
 * order. The handler receives no object pointer, so the list and its lock belong to the whole
 * process; creating another DebugStrings empties the list for all of them.
 */
#include "DebugStrings.h"

#include "Handles.h"
#include "TString.h"

namespace {

// The system raises these for OutputDebugString before it looks for a
// debugger; continuing the exception is what a debugger does.
const DWORD kDebugPrint = 0x40010006;      // DBG_PRINTEXCEPTION_C
const DWORD kDebugPrintWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

CriticalSection& lock() {
    static CriticalSection cs;
    return cs;
}
std::vector<std::string>& collected() {
    static std::vector<std::string> calls;
    return calls;
}

}  // namespace

// The argument 1 puts this handler ahead of those already registered.
DebugStrings::DebugStrings() : handle_(AddVectoredExceptionHandler(1, handler)) { clear(); }

DebugStrings::~DebugStrings() {
    if (handle_) RemoveVectoredExceptionHandler(handle_);
}

LONG CALLBACK DebugStrings::handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    // Parameter 1 holds the text pointer, so a record with fewer than two parameters is passed on,
    // like every unrelated exception.
    if ((r->ExceptionCode != kDebugPrint && r->ExceptionCode != kDebugPrintWide) || r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    std::string text;
    if (r->ExceptionCode == kDebugPrint) {
        const char* s = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
        if (s) text = s;
    } else {
        const WCHAR* s = reinterpret_cast<const WCHAR*>(r->ExceptionInformation[1]);
        if (s) text = toNarrowString(s, CP_UTF8);
    }
    // Any thread may write debug output, so the list is touched only under the lock.
    CsLock l(lock());
    collected().push_back(text);
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::string DebugStrings::text() const {
    CsLock l(lock());
    std::string all;
    for (const std::string& s : collected()) all += s;
    return all;
}

std::vector<std::string> DebugStrings::calls() const {
    CsLock l(lock());
    return collected();
}

void DebugStrings::clear() {
    CsLock l(lock());
    collected().clear();
}

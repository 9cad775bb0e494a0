// What the hand-off's exports do, whatever name and calling convention each
// library gives them: tvrumpd2k (Exports.cpp), the NT 4.0 build tvrumpd
// (ExportsNt4.cpp) and the 9x build tvrumpd9 (Exports9x.cpp). Nothing thrown
// inside leaves these calls.
#pragma once

#include <windows.h>

namespace jobcalls {

// Where the spooler hooks of the builds differ.
struct HookRules {
    // DrvSplStartDoc reports a start that failed ("DrvSplStartDoc driver init failed").
    bool reportFailedStart;
    // DrvSplWritePrinter reports the refused writes of a failed job.
    bool reportStickyWrite;
    // DrvSplAbort ends the job (partial file deleted, "stopprint" still sent)
    // instead of only marking it.
    bool abortEndsJob;
};

// The job of a printer handle and job id, named after the document.
HANDLE startDocument(HANDLE printer, DWORD jobId, const TCHAR* docName);
// The job of a printer found by its name; a null name is refused.
HANDLE startByName(const TCHAR* printerName);
BOOL write(HANDLE job, const void* buf, DWORD len);
// Ends the job and destroys it.
BOOL end(HANDLE job);

int intOption(HANDLE job, const TCHAR* name, int def);
BOOL stringOption(HANDLE job, const TCHAR* name, TCHAR* buf, DWORD len, const TCHAR* def);

HANDLE splStartDoc(const HookRules& rules, HANDLE printer, DWORD jobId);
BOOL splWritePrinter(const HookRules& rules, HANDLE job, void* buf, DWORD len, DWORD* written);
BOOL splStartPage(HANDLE job);
BOOL splEndPage(HANDLE job);
BOOL splEndDoc(HANDLE job);
BOOL splAbort(const HookRules& rules, HANDLE job);
void splClose(HANDLE job);

}  // namespace jobcalls

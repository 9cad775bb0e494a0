// The registry values of the hand-off: what the print job's hand-off (umpd)
// reads from the printer's options, and what it leaves for the dispatcher and
// the viewer about the job that has ended; and the dispatcher's flags of its
// progress window beside them. One name each, in every program and test.
#pragma once

#include <windows.h>

namespace handoff {

// Per-user, below "Software\Quiremill": the key name of the printer of the last job.
constexpr const TCHAR* kPrinterName = TEXT("printerName");

// In the printer's key, written at the end of a job: the document's name, and
// the PDF file the job left ("" when it kept none).
constexpr const TCHAR* kDocName = TEXT("DocName");
constexpr const TCHAR* kLastFile = TEXT("lastfile");

// In the printer's key, read by the hand-off: whether the dispatcher shows its
// progress window (default 1); whether the job's end sets the event
// "FinishPrintEv" instead of telling the dispatcher (default 0); whether the
// job's bytes go to the printer as they are (default 0).
constexpr const TCHAR* kShowStatusWindow = TEXT("showPrintStatusWin");
constexpr const TCHAR* kFinishEvent = TEXT("FinishPrintEv");
constexpr const TCHAR* kPassThrough = TEXT("passthru");

// Per-user, below "Software\Quiremill", kept by the dispatcher: 1 while its
// progress window is up (-1 once down), and 1 when the user cancelled it.
constexpr const TCHAR* kProgressDialog = TEXT("ProgressDialog");
constexpr const TCHAR* kProgressDialogCancelled = TEXT("ProgressDialogCancelled");

}  // namespace handoff

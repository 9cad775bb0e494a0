// The add-in's side of the print protocol: the dispatcher's progress window
// opened before the host prints and closed when the print ends early, the
// per-user flags it is read through, and the values written for the job.
#pragma once

#include "TString.h"

// ProgressDialog is non-zero: the dispatcher shows its progress window.
bool isProgressShown();
// ProgressDialogCancelled is non-zero (false when the key or value is missing).
bool isCancelled();
// "progresstext", a blank and the text on channel tvrsend; false when the
// send fails.
bool sendProgressText(const TString& text);
// PSAPP = 1 in the product key, just before a host's print command.
bool writePsApp();

// How long startPrint waits between its attempts to reach the dispatcher;
// tests shorten it.
extern DWORD g_startPrintRetryMs;

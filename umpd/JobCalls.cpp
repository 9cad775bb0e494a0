/*
 * Carries out the exports' calls on UmDriver objects, with the object's address serving as the job
 * handle from a successful start until end or splClose deletes it. Calls turn the handle back into
 * a job and refuse it with a message if that fails. The job's flags are the state the calls share:
 * a failed write marks the job, and later writes see the mark. The spooler hooks finish in two
 * steps, splEndDoc or splAbort and then splClose, while end does both at once. Exceptions are
 * caught here and become the call's failure value.
 */
#include "JobCalls.h"

#include "Errors.h"
#include "UmDriver.h"

#include <new>

namespace jobcalls {

namespace {

// Tests kStarted alone, so a job that also carries kWriteFailed or kAborted is still found;
// otherwise a failed job could not be ended.
UmDriver* startedJob(HANDLE handle) {
    UmDriver* d = UmDriver::fromHandle(handle);
    return d && (d->flags() & UmDriver::kStarted) ? d : nullptr;
}

template <class Job, class Start>
HANDLE startJob(Start start) {
    Job* job = new (std::nothrow) Job;
    if (!job) return nullptr;
    // The flags must equal kStarted exactly: a start that returns true but has set a second flag
    // as well is thrown away like a failed one.
    if (start(*job) && job->flags() == UmDriver::kStarted) return job;
    delete job;
    return nullptr;
}

// One write of a job; a failed write makes every later write of the job fail.
BOOL writeJob(HANDLE handle, const void* buf, DWORD len, const char* badHandleText, const char* stickyText) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("%s", badHandleText);
            return FALSE;
        }
        // Checked before the job is touched, so nothing is appended after a gap in the data. A
        // null stickyText keeps the refusal silent.
        if (job->flags() & UmDriver::kWriteFailed) {
            if (stickyText) umpdError("%s", stickyText);
            return FALSE;
        }
        if (job->write(buf, len)) return TRUE;
        job->setFlag(UmDriver::kWriteFailed);
        return FALSE;
    } catch (...) {
        return FALSE;
    }
}

// A page hook: nothing to do for a started job.
BOOL pageHook(HANDLE handle, const char* badHandleText) {
    try {
        if (startedJob(handle)) return TRUE;
        umpdError("%s", badHandleText);
    } catch (...) {
    }
    return FALSE;
}

}  // namespace

HANDLE startDocument(HANDLE printer, DWORD jobId, const TCHAR* docName) {
    try {
        return startJob<UmDriver2k>([&](UmDriver2k& job) { return job.initDocument(printer, jobId, docName); });
    } catch (...) {
        return nullptr;
    }
}

HANDLE startByName(const TCHAR* printerName) {
    try {
        if (!printerName) {
            umpdError("DocStart - invalid printer name %s\n", "(null)");
            return nullptr;
        }
        // init takes either a printer handle with a job id or, as here, a name alone; splStartDoc
        // uses the other form.
        return startJob<UmDriver>([&](UmDriver& job) { return job.init(nullptr, 0, printerName); });
    } catch (...) {
        return nullptr;
    }
}

BOOL write(HANDLE job, const void* buf, DWORD len) { return writeJob(job, buf, len, "DocWrite invalid parms", nullptr); }

BOOL end(HANDLE handle) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("DocEnd invalid parms");
            return FALSE;
        }
        BOOL ok = job->endDoc() ? TRUE : FALSE;
        // The job goes even when endDoc failed, so the handle is dead after either result and must
        // not be used again.
        delete job;
        return ok;
    } catch (...) {
        return FALSE;
    }
}

int intOption(HANDLE handle, const TCHAR* name, int def) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("getPrinterName invalid parms");
            return def;
        }
        return job->options().getInt(name, def);
    } catch (...) {
        return def;
    }
}

BOOL stringOption(HANDLE handle, const TCHAR* name, TCHAR* buf, DWORD len, const TCHAR* def) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("getPrinterName invalid parms");
            return FALSE;
        }
        // On this refusal buf is left alone and def is not copied into it.
        if (!buf || len == 0) return FALSE;
        job->options().getString(name, buf, len, def);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

HANDLE splStartDoc(const HookRules& rules, HANDLE printer, DWORD jobId) {
    try {
        HANDLE job = startJob<UmDriver>([&](UmDriver& j) { return j.init(printer, jobId, nullptr); });
        if (!job && rules.reportFailedStart) umpdError("DrvSplStartDoc driver init failed\n");
        return job;
    } catch (...) {
        return nullptr;
    }
}

BOOL splWritePrinter(const HookRules& rules, HANDLE job, void* buf, DWORD len, DWORD* written) {
    // Only bytes that went out are reported written.
    if (written) *written = 0;
    BOOL ok = writeJob(job, buf, len, "DrvSplWritePrinter - invalid parms",
                       rules.reportStickyWrite ? "DrvSplWritePrinter returning FALSE\n" : nullptr);
    // The count is all or nothing: a write of 1000 bytes reports 1000 or 0.
    if (ok && written) *written = len;
    return ok;
}

BOOL splStartPage(HANDLE job) { return pageHook(job, "DrvSplStartPage invalid parms"); }

BOOL splEndPage(HANDLE job) { return pageHook(job, "DrvSplEndPage invalid parms"); }

BOOL splEndDoc(HANDLE handle) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("DrvSplEndDoc - invalid parms");
            return FALSE;
        }
        // The job is not deleted here; the handle stays valid until splClose.
        return job->endDoc() ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

BOOL splAbort(const HookRules& rules, HANDLE handle) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("DrvSplAbort invalid parms");
            return FALSE;
        }
        // In both cases the object lives on and still needs splClose.
        if (rules.abortEndsJob)
            job->abortDoc();
        else
            job->setFlag(UmDriver::kAborted);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

void splClose(HANDLE handle) {
    try {
        // Uses fromHandle and not startedJob, so a job without kStarted is freed too.
        UmDriver* job = UmDriver::fromHandle(handle);
        if (!job) {
            umpdError("DrvSplClose - invalid parms");
            return;
        }
        delete job;
    } catch (...) {
    }
}

}  // namespace jobcalls

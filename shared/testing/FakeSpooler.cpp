/*
 * Answers spooler calls from the `printers` vector, so a test sees the effect of a call by reading
 * the fake's own fields afterwards. A handle is an index in disguise, which printerOf turns back
 * into a FakePrinter. The calls that return records share one path: add up the bytes needed,
 * report them through `needed`, and fill the buffer through Packer only when it is large enough.
 * Calls implemented here pass through hangIfAsked first, before they look at or change anything.
 */
#include "FakeSpooler.h"

#include <cstring>

namespace {

// Records first, their texts packed after them, as the spooler returns them.
class Packer {
public:
    // `fixed` is the size of the record array and `textBytes` the exact total of the texts still
    // to be put. A null buffer is never ok, which makes the usual first call that only asks for
    // the size fail as it should.
    Packer(LPBYTE buf, DWORD cb, DWORD fixed, DWORD textBytes)
        : buf_(buf), ok_(buf && cb >= fixed + textBytes), end_(fixed + textBytes) {}
    bool ok() const { return ok_; }
    // Fills from the end of the buffer downwards: with 200 fixed bytes and texts of 3 and 5 bytes,
    // the first lands at offset 205 and the second at 200, just behind the records. Call it only
    // when ok() is true, and for exactly the texts that were counted, or the later ones run down
    // into the records.
    LPTSTR put(const TString& s) {
        DWORD bytes = static_cast<DWORD>((s.size() + 1) * sizeof(TCHAR));
        end_ -= bytes;
        LPTSTR p = reinterpret_cast<LPTSTR>(buf_ + end_);
        std::memcpy(p, s.c_str(), bytes);
        return p;
    }

private:
    LPBYTE buf_;
    bool ok_;
    DWORD end_;
};

// Must count as Packer::put does, terminator included: "ab" takes 3 bytes with a one-byte TCHAR
// and 6 with a two-byte one.
DWORD textBytes(const TString& s) { return static_cast<DWORD>((s.size() + 1) * sizeof(TCHAR)); }

}  // namespace

void FakeSpooler::hangIfAsked() {
    if (!hangUntil) return;
    // Counted before the wait, so a test can watch `held` to learn that a call has arrived and is
    // stuck; interlocked because calls may hang on several threads at once.
    InterlockedIncrement(&held);
    WaitForSingleObject(hangUntil, INFINITE);
}

FakePrinter* FakeSpooler::printerOf(HANDLE h) {
    // Handle 0x1002 gives index 2. A handle below 0x1000, null included, wraps round to a huge
    // index and fails the bounds check like one past the end. The pointer returned is good only
    // until `printers` is resized.
    std::size_t i = reinterpret_cast<std::size_t>(h) - 0x1000;
    return i < printers.size() ? &printers[i] : nullptr;
}

BOOL FakeSpooler::enumPrinters(DWORD, LPTSTR, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                               LPDWORD returned) {
    hangIfAsked();
    if (failEnumPrinters || level != 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The sum must name the same three texts that are packed below; a field added to one place has
    // to be added to the other.
    DWORD fixed = static_cast<DWORD>(printers.size() * sizeof(PRINTER_INFO_2)), text = 0;
    for (const FakePrinter& p : printers) text += textBytes(p.name) + textBytes(p.port) + textBytes(p.driver);
    *needed = fixed + text;
    *returned = 0;
    Packer pack(buf, cb, fixed, text);
    if (!pack.ok()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    PRINTER_INFO_2* out = reinterpret_cast<PRINTER_INFO_2*>(buf);
    for (std::size_t i = 0; i < printers.size(); ++i) {
        // Zeroing leaves the fields the fake does not model as null or 0 rather than whatever the
        // caller's buffer held.
        ZeroMemory(&out[i], sizeof out[i]);
        out[i].pPrinterName = pack.put(printers[i].name);
        out[i].pPortName = pack.put(printers[i].port);
        out[i].pDriverName = pack.put(printers[i].driver);
        out[i].cJobs = static_cast<DWORD>(printers[i].jobs.size());
    }
    *returned = static_cast<DWORD>(printers.size());
    return TRUE;
}

BOOL FakeSpooler::openPrinterW(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
    hangIfAsked();
    if (defaults) {
        // Recorded before the name is looked up, so a failed open leaves its defaults behind too;
        // an open without defaults keeps the values of an earlier one.
        if (defaults->pDevMode) lastDevMode = *defaults->pDevMode;
        lastDatatype = defaults->pDatatype ? defaults->pDatatype : WString();
        lastAccess = defaults->DesiredAccess;
    }
    for (std::size_t i = 0; i < printers.size(); ++i) {
#ifdef UNICODE
        bool same = printers[i].name == name;
#else
        // The name asked for is wide in both builds, so the ANSI build widens its own names to
        // compare them.
        bool same = toWideString(printers[i].name.c_str()) == name;
#endif
        if (same) {
            *printer = handleOf(i);
            ++openCount;
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
}

BOOL FakeSpooler::closePrinter(HANDLE printer) {
    hangIfAsked();
    // Counts attempts, including those with an unknown handle, for which the call returns FALSE.
    ++closeCount;
    return printerOf(printer) != nullptr;
}

BOOL FakeSpooler::getPrinter(HANDLE printer, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    hangIfAsked();
    FakePrinter* p = printerOf(printer);
    // `failGetPrinter` belongs to one printer, so a test can have one fail while its neighbours
    // still answer.
    if (!p || p->failGetPrinter || level != 2) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD fixed = sizeof(PRINTER_INFO_2), text = textBytes(p->name) + textBytes(p->port) + textBytes(p->driver);
    *needed = fixed + text;
    Packer pack(buf, cb, fixed, text);
    if (!pack.ok()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    PRINTER_INFO_2* out = reinterpret_cast<PRINTER_INFO_2*>(buf);
    ZeroMemory(out, sizeof *out);
    out->pPrinterName = pack.put(p->name);
    out->pPortName = pack.put(p->port);
    out->pDriverName = pack.put(p->driver);
    out->cJobs = static_cast<DWORD>(p->jobs.size());
    return TRUE;
}

BOOL FakeSpooler::enumJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buf, DWORD cb,
                           LPDWORD needed, LPDWORD returned) {
    hangIfAsked();
    FakePrinter* p = printerOf(printer);
    if (!p || failEnumJobs || level != 2) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<const FakeJob*> jobs;
    // `first` is an index into the job list, not a job id: first 1 and count 2 on four jobs pick
    // those at 1 and 2. A `first` past the end picks none.
    for (std::size_t i = first; i < p->jobs.size() && jobs.size() < count; ++i) jobs.push_back(&p->jobs[i]);
    DWORD fixed = static_cast<DWORD>(jobs.size() * sizeof(JOB_INFO_2)), text = 0;
    for (const FakeJob* j : jobs) text += textBytes(j->document) + textBytes(p->name) + textBytes(j->user);
    *needed = fixed + text;
    *returned = 0;
    Packer pack(buf, cb, fixed, text);
    if (!pack.ok()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    JOB_INFO_2* out = reinterpret_cast<JOB_INFO_2*>(buf);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        ZeroMemory(&out[i], sizeof out[i]);
        out[i].JobId = jobs[i]->id;
        out[i].Status = jobs[i]->status;
        out[i].Position = jobs[i]->position;
        out[i].pDocument = pack.put(jobs[i]->document);
        out[i].pPrinterName = pack.put(p->name);
        out[i].pUserName = pack.put(jobs[i]->user);
    }
    *returned = static_cast<DWORD>(jobs.size());
    return TRUE;
}

BOOL FakeSpooler::getJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    hangIfAsked();
    FakePrinter* p = printerOf(printer);
    if (!p || level != 2) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (const FakeJob& j : p->jobs)
        if (j.id == jobId) {
            // Sized for this one job, so the figure in `needed` differs from job to job with the
            // length of the texts.
            DWORD fixed = sizeof(JOB_INFO_2),
                  text = textBytes(j.document) + textBytes(p->name) + textBytes(j.user);
            *needed = fixed + text;
            Packer pack(buf, cb, fixed, text);
            if (!pack.ok()) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            JOB_INFO_2* out = reinterpret_cast<JOB_INFO_2*>(buf);
            ZeroMemory(out, sizeof *out);
            out->JobId = j.id;
            out->Status = j.status;
            out->Position = j.position;
            out->pDocument = pack.put(j.document);
            out->pPrinterName = pack.put(p->name);
            out->pUserName = pack.put(j.user);
            return TRUE;
        }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL FakeSpooler::setJob(HANDLE printer, DWORD jobId, DWORD command) {
    hangIfAsked();
    // Recorded before the handle and the id are checked, so refused commands show up in
    // `setJobCalls` as well.
    setJobCalls.push_back({jobId, command});
    FakePrinter* p = printerOf(printer);
    if (!p) return FALSE;
    for (std::size_t i = 0; i < p->jobs.size(); ++i)
        if (p->jobs[i].id == jobId) {
            // Deleting and cancelling both take the job out of the list; other commands succeed
            // and leave its status as the test set it. Returning straight after the erase matters,
            // since the indexes behind it have shifted.
            if (command == JOB_CONTROL_DELETE || command == JOB_CONTROL_CANCEL) p->jobs.erase(p->jobs.begin() + i);
            return TRUE;
        }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL FakeSpooler::writePrinter(HANDLE printer, LPVOID buf, DWORD cb, LPDWORD written) {
    hangIfAsked();
    *written = 0;
    if (!printerOf(printer) || failWrite) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    // The parameter `written` hides the member of that name, hence `this->`. Bytes of successive
    // calls join into one string, whichever printer they went to.
    this->written.append(static_cast<const char*>(buf), cb);
    *written = cb;
    return TRUE;
}

/*
 * Acts as the debug viewer that OutputDebugString hands its text to through named system objects.
 * A reader thread copies each text with its process id into texts_ under lock_, then signals
 * arrived_, which firstOf() waits on.
 */
#include "testing/DebuggerOutput.h"

#include <cstring>

namespace {

const DWORD kBufferSize = 4096;

}  // namespace

// bufferReady_ starts signalled so that the first writer can fill the buffer at once. stop_ and
// arrived_ are manual-reset and stay set until reset.
DebuggerOutput::DebuggerOutput()
    : mutex_(CreateMutexA(nullptr, FALSE, "DBWinMutex")),
      bufferReady_(CreateEventA(nullptr, FALSE, TRUE, "DBWIN_BUFFER_READY")),
      dataReady_(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY")),
      mapping_(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, "DBWIN_BUFFER")),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      arrived_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (mapping_) view_ = static_cast<const char*>(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, kBufferSize));
    if (mutex_ && bufferReady_ && dataReady_ && view_ && stop_ && arrived_)
        reader_.reset(CreateThread(nullptr, 0, readerMain, this, 0, nullptr));
}

DebuggerOutput::~DebuggerOutput() {
    if (reader_) {
        SetEvent(stop_.get());
        // The reader uses view_, so it must have ended before the view is unmapped.
        WaitForSingleObject(reader_.get(), INFINITE);
    }
    if (view_) UnmapViewOfFile(view_);
}

DWORD WINAPI DebuggerOutput::readerMain(LPVOID self) {
    static_cast<DebuggerOutput*>(self)->read();
    return 0;
}

void DebuggerOutput::read() {
    HANDLE events[2] = {stop_.get(), dataReady_.get()};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        Text t;
        std::memcpy(&t.pid, view_, sizeof t.pid);
        const char* text = view_ + sizeof t.pid;
        // The process id takes 4 of the 4096 bytes; the limit of 4092 keeps the scan inside the
        // view.
        t.text.assign(text, strnlen(text, kBufferSize - sizeof t.pid));
        // Given back only after copying, since the next writer may overwrite the buffer
        // immediately.
        SetEvent(bufferReady_.get());
        {
            CsLock hold(lock_);
            texts_.push_back(std::move(t));
        }
        SetEvent(arrived_.get());
    }
}

std::vector<DebuggerOutput::Text> DebuggerOutput::texts() const {
    CsLock hold(lock_);
    return texts_;
}

std::string DebuggerOutput::all() const {
    std::string out;
    for (const Text& t : texts()) {
        out += "[" + std::to_string(t.pid) + "] " + t.text;
        if (out.empty() || out.back() != '\n') out += '\n';
    }
    return out;
}

std::string DebuggerOutput::firstOf(DWORD pid, DWORD ms) const {
    const DWORD start = GetTickCount();
    for (;;) {
        // Reset before searching: a text that arrives during the search sets the event again, so
        // the wait below returns at once.
        ResetEvent(arrived_.get());
        for (const Text& t : texts())
            if (t.pid == pid) return t.text;
        DWORD spent = GetTickCount() - start;
        if (spent >= ms) return std::string();
        WaitForSingleObject(arrived_.get(), ms - spent);
    }
}

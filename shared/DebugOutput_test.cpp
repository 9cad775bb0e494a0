#include "DebugOutput.h"

#include "Handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A debugger-output listener: the shared buffer and the two events through
// which OutputDebugString hands its text to a listening debugger viewer.
class DebugViewer {
public:
    DebugViewer()
        : mutex_(CreateMutexA(nullptr, FALSE, "DBWinMutex")),
          bufferReady_(CreateEventA(nullptr, FALSE, TRUE, "DBWIN_BUFFER_READY")),
          dataReady_(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY")),
          mapping_(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER")),
          view_(mapping_ ? static_cast<const char*>(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 4096))
                         : nullptr) {}
    ~DebugViewer() {
        if (view_) UnmapViewOfFile(view_);
    }
    bool ready() const { return mutex_ && bufferReady_ && dataReady_ && view_; }

    // Reads texts on a thread of its own until this process's first one
    // arrives: a writer waits for the buffer to be free, so a text another
    // process leaves in it must be taken while this thread writes.
    bool startReading() {
        reader_.reset(CreateThread(nullptr, 0, readerMain, this, 0, nullptr));
        return static_cast<bool>(reader_);
    }
    std::string ownText() {
        WaitForSingleObject(reader_.get(), INFINITE);  // it ends by its own deadline
        return text_;
    }

private:
    static DWORD WINAPI readerMain(LPVOID self) {
        static_cast<DebugViewer*>(self)->read();
        return 0;
    }
    void read() {
        text_ = "<nothing>";
        const DWORD start = GetTickCount();
        for (;;) {
            DWORD spent = GetTickCount() - start;
            if (spent >= 30000 || WaitForSingleObject(dataReady_.get(), 30000 - spent) != WAIT_OBJECT_0) return;
            DWORD pid;
            std::memcpy(&pid, view_, sizeof pid);
            std::string text(view_ + sizeof pid);
            SetEvent(bufferReady_.get());
            if (pid == GetCurrentProcessId()) {
                text_ = text;
                return;
            }
        }
    }

    ScopedHandle mutex_, bufferReady_, dataReady_, mapping_, reader_;
    const char* view_;
    std::string text_;
};

void ignore(const char*) {}

}  // namespace

TEST(DebugOutput, TheSystemSinkIsTheDebuggerOutput) {
    DebugViewer viewer;
    ASSERT_TRUE(viewer.ready()) << GetLastError();
    ASSERT_TRUE(viewer.startReading());
    DebugSink old = setDebugSink(ignore);
    debugOut("swallowed\n");
    setDebugSink(nullptr);  // back to the system's
    debugOut("qm debug line\n");
    setDebugSink(old);
    EXPECT_EQ(viewer.ownText(), "qm debug line\n");
}

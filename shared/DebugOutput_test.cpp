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

    // The next text this process writes; other processes' texts are passed over.
    std::string nextOwnText() {
        for (int i = 0; i < 50; ++i) {
            if (WaitForSingleObject(dataReady_.get(), 10000) != WAIT_OBJECT_0) return "<nothing>";
            DWORD pid;
            std::memcpy(&pid, view_, sizeof pid);
            std::string text(view_ + sizeof pid);
            SetEvent(bufferReady_.get());
            if (pid == GetCurrentProcessId()) return text;
        }
        return "<only others>";
    }

private:
    ScopedHandle mutex_, bufferReady_, dataReady_, mapping_;
    const char* view_;
};

void ignore(const char*) {}

}  // namespace

TEST(DebugOutput, TheSystemSinkIsTheDebuggerOutput) {
    DebugViewer viewer;
    ASSERT_TRUE(viewer.ready()) << GetLastError();
    DebugSink old = setDebugSink(ignore);
    debugOut("swallowed\n");
    setDebugSink(nullptr);  // back to the system's
    debugOut("qm debug line\n");
    setDebugSink(old);
    EXPECT_EQ(viewer.nextOwnText(), "qm debug line\n");
}

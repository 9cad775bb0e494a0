// Helpers of the dispatcher's tests: the stand-ins' records, per-user
// values, and the dispatcher's windows (the program directory and the
// processes come from testing/RunningPrograms.h).
#pragma once

#include "Handles.h"
#include "InterProcessComms.h"
#include "TString.h"
#include "testing/RunningPrograms.h"

#include <string>
#include <vector>

// Ends the dispatcher that receives on tvrsend, if any; true when none runs.
bool endDispatcher();

// One line of the stand-in viewer's record.
struct ViewerRun {
    std::string kind;  // "start" or "up"
    long long counter = 0;
    std::string args, lastfile, docName;
};
std::vector<ViewerRun> viewerRuns(const TString& record);
std::vector<ViewerRun> viewerStarts(const TString& record);

// A per-user product value: the DWORD, or -1 when it is missing.
long long productDword(const TCHAR* name);
void deleteProductValue(const TCHAR* name);
void setProductText(const TCHAR* name, const TCHAR* text);

// The visible progress dialog ("#32770" captioned "Quiremill") of a process.
HWND progressDialogOf(DWORD pid);
// A window's text as UTF-8, asked of the window itself (WM_GETTEXT).
std::string windowText(HWND window);
// The texts of a dialog's child windows, in their order, each as
// "<id>:<class>:<text>".
std::vector<std::string> childTexts(HWND dialog);

std::string utf8(const TString& text);

// A receiver on a channel (a running viewer on "tvrview") that keeps what it
// hears, "<quit>" for the quit message.
class ChannelRecorder : public IpcCallback {
public:
    explicit ChannelRecorder(const TCHAR* channel) : channel_(channel, InterProcessComms::kInfinite) {}
    ~ChannelRecorder() override { channel_.stopReceiver(); }
    bool start() { return channel_.startReceiver(this); }
    bool processMsg(const TCHAR* text) override;
    bool idle() override { return true; }
    std::vector<std::string> heard();

private:
    CriticalSection lock_;
    std::vector<std::string> heard_;
    InterProcessComms channel_;
};

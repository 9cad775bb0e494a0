// Test stand-in for the message reporter: records each box instead of showing it.
#pragma once

#include "Reporter.h"

#include <string>
#include <vector>

struct RecordedBox {
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT style;
    bool wide;
};

class RecordingReporter : public MessageReporter {
public:
    RecordingReporter() : previous_(setMessageReporter(this)) {}
    ~RecordingReporter() override { setMessageReporter(previous_); }

    int showW(HWND, const WCHAR* text, const WCHAR* caption, UINT style) override;
    int showA(HWND, const char* text, const char* caption, UINT style) override;

    std::vector<RecordedBox> boxes;
    int answer = IDOK;

private:
    MessageReporter* previous_;
};

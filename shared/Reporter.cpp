#include "Reporter.h"

namespace {

class SystemBoxes : public MessageReporter {
public:
    int showW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) override {
        return MessageBoxW(owner, text, caption, style);
    }
    int showA(HWND owner, const char* text, const char* caption, UINT style) override {
        return MessageBoxA(owner, text, caption, style);
    }
};

SystemBoxes g_systemBoxes;
MessageReporter* g_reporter = &g_systemBoxes;

}  // namespace

MessageReporter* setMessageReporter(MessageReporter* reporter) {
    MessageReporter* old = g_reporter;
    g_reporter = reporter ? reporter : &g_systemBoxes;
    return old;
}

MessageReporter* messageReporter() { return g_reporter; }

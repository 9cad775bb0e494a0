#include "Reporter.h"

#include "ProcessHook.h"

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
ProcessHook<MessageReporter*> g_reporter(&g_systemBoxes);

}  // namespace

MessageReporter* setMessageReporter(MessageReporter* reporter) { return g_reporter.set(reporter); }

MessageReporter* messageReporter() { return g_reporter.get(); }

#include "DebuggerReporter.h"

#include "DebugOutput.h"
#include "Reporter.h"
#include "TString.h"

#include <string>

namespace {

class DebuggerReporter : public MessageReporter {
public:
    int showW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) override {
        return showA(owner, text ? toNarrowString(text).c_str() : "", caption ? toNarrowString(caption).c_str() : "",
                     style);
    }
    int showA(HWND, const char* text, const char* caption, UINT) override {
        // The hand-off's own reports carry the plain caption "Error": their
        // text alone is the diagnostic. Other boxes name their cause in the
        // caption and the system's text in the body.
        std::string line = caption && *caption && std::string(caption) != "Error" ? std::string(caption) + ": " : "";
        line += text ? text : "";
        if (line.empty() || line.back() != '\n') line += '\n';
        debugOut(line.c_str());
        return IDOK;
    }
};

}  // namespace

void reportToDebugger() {
    static DebuggerReporter reporter;
    setMessageReporter(&reporter);
}

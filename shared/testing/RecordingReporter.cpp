/*
 * Stores wide texts converted to UTF-8 and narrow ones byte for byte, a null narrow text as empty,
 * then returns the preset `answer`.
 */
#include "RecordingReporter.h"

#include "TString.h"

int RecordingReporter::showW(HWND, const WCHAR* text, const WCHAR* caption, UINT style) {
    boxes.push_back({toNarrowString(text, CP_UTF8), toNarrowString(caption, CP_UTF8), style, true});
    return answer;
}

int RecordingReporter::showA(HWND, const char* text, const char* caption, UINT style) {
    boxes.push_back({text ? text : "", caption ? caption : "", style, false});
    return answer;
}

// Every message box of the system goes through one reporter, so that tests can
// record the boxes instead of waiting on them.
#pragma once

#include <windows.h>

class MessageReporter {
public:
    virtual ~MessageReporter() = default;
    virtual int showW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) = 0;
    virtual int showA(HWND owner, const char* text, const char* caption, UINT style) = 0;
};

// Installs `reporter` (null: the system's message boxes); returns the previous one.
MessageReporter* setMessageReporter(MessageReporter* reporter);
MessageReporter* messageReporter();

inline int reportBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
    return messageReporter()->showW(owner, text, caption, style);
}
inline int reportBoxA(HWND owner, const char* text, const char* caption, UINT style) {
    return messageReporter()->showA(owner, text, caption, style);
}
#ifdef UNICODE
#define reportBox reportBoxW
#else
#define reportBox reportBoxA
#endif

/*
 * Checks the error texts, the boxes built from them and the descriptor for named objects. A
 * RecordingReporter alive in the test collects the boxes in place of showing them, and its answer
 * becomes the result of the box call. Tests that depend on the last error set it directly before
 * the call under test, because the calls in between may change it.
 */
#include "Errors.h"
#include "Handles.h"
#include "testing/RecordingReporter.h"

#include <gtest/gtest.h>

#include <string>

TEST(Errors, SystemTextOrNotFound) {
    std::string known = fromTString(systemErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(known.empty());
    EXPECT_NE(known, "Error string not found");
    // The system has no message for this code, so FormatMessage returns 0 and the fallback text is
    // used.
    EXPECT_EQ(fromTString(systemErrorText(0x2345678)), "Error string not found");
    SetLastError(0x2345678);
    EXPECT_EQ(fromTString(lastErrorText()), "Error string not found");
}

TEST(Errors, ShowLastErrorGoesThroughTheReporter) {
    RecordingReporter rec;
    rec.answer = IDCANCEL;
    // Copied into a string before the last error is set, because fetching it uses the shared
    // buffer and may change the last error.
    std::string sys = fromTString(systemErrorText(ERROR_ACCESS_DENIED));

    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(showLastError(TEXT("while opening"), TEXT("CreateFile failed"), MB_OKCANCEL), IDCANCEL);
    SetLastError(ERROR_ACCESS_DENIED);
    showLastErrorBox(TEXT("OpenPrinter failed"), MB_OK);

    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[0].caption, "CreateFile failed");
    EXPECT_EQ(rec.boxes[0].text, sys + "\r\nwhile opening");
    EXPECT_EQ(rec.boxes[0].style, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(rec.boxes[1].caption, "OpenPrinter failed");
    EXPECT_EQ(rec.boxes[1].text, sys);
}

TEST(Errors, UmpdErrorIsNarrowCappedAndCaptionedError) {
    RecordingReporter rec;
    umpdError("DocWrite invalid parms");
    std::string longText(1500, 'x');
    // 1500 characters go in and 999 come out, the limit umpdError passes on.
    umpdError("%s", longText.c_str());
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[0].text, "DocWrite invalid parms");
    EXPECT_EQ(rec.boxes[0].caption, "Error");
    EXPECT_EQ(rec.boxes[0].style, static_cast<UINT>(MB_OK));
    EXPECT_FALSE(rec.boxes[0].wide);
    EXPECT_EQ(rec.boxes[1].text.size(), 999u);
}

TEST(Errors, ComErrorText) {
    HRESULT hr = E_ACCESSDENIED;
    std::string text = fromTString(formatComError(hr).c_str());
    std::string expected = "COM Error: " + std::to_string(static_cast<int>(hr)) + ". " +
                           fromTString(systemErrorText(static_cast<DWORD>(hr)));
    EXPECT_EQ(text, expected);
    RecordingReporter rec;
    showComError(hr, TEXT("Word"));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, expected);
    EXPECT_EQ(rec.boxes[0].style, static_cast<UINT>(MB_ICONEXCLAMATION));
}

TEST(Errors, WideMessageOfEx) {
    Ex ex("C:\\x\\File.cpp", 9, "wide");
    // The directories are dropped and a line feed is added before the text is widened.
    EXPECT_EQ(toNarrowString(wideMessage(ex)), "[File.cpp:9] wide\n");
}

// Fills the buffer of its own thread with a different text, which would overwrite the caller's if
// the two shared one.
static DWORD WINAPI otherThread(LPVOID) {
    systemErrorText(ERROR_FILE_NOT_FOUND);
    return 0;
}

TEST(Errors, TextBuffersArePerThread) {
    // A text fetched on one thread survives a call on another thread.
    const TCHAR* mine = systemErrorText(0x2345678);
    ScopedHandle t(CreateThread(nullptr, 0, otherThread, nullptr, 0, nullptr));
    ASSERT_TRUE(t.valid());
    // The other thread must have finished its call, or the comparison below would prove nothing.
    WaitForSingleObject(t.get(), INFINITE);
    EXPECT_EQ(fromTString(mine), "Error string not found");
}

TEST(Errors, ObjectSecurityGrantsUserSystemAndAdministratorsOnly) {
    SECURITY_ATTRIBUTES sa;
    ASSERT_TRUE(getNullDaclSecurity(sa));
    // Holds on the NT family only: on Windows 9x the call succeeds without a descriptor.
    ASSERT_NE(sa.lpSecurityDescriptor, nullptr);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sa.lpSecurityDescriptor, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    ASSERT_NE(acl, nullptr);  // a null DACL would let anyone in
    // One entry each for the user, SYSTEM and Administrators; a SID that could not be obtained
    // would lower the count.
    EXPECT_EQ(acl->AceCount, 3);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(acl, i, &ace));
        EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    }
    ScopedHandle ev(CreateEvent(&sa, FALSE, FALSE, TEXT("qm_security_test_event")));
    EXPECT_TRUE(ev.valid());
    // The creating user can still open it.
    EXPECT_TRUE(ScopedHandle(OpenEvent(EVENT_ALL_ACCESS, FALSE, TEXT("qm_security_test_event"))).valid());
    ev.reset();
    freeNullDaclSecurity(sa);
    // The pointer is cleared as well as freed, so a second release finds nothing to do.
    EXPECT_EQ(sa.lpSecurityDescriptor, nullptr);
}

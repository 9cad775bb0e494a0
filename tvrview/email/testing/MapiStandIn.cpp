// A simple-MAPI mail client for tests: Wine's mapi32 hands MAPISendMail to
// the DLL the default mail client registers (DLLPath), and this one writes
// the message it was given as a transcript to the file named by
// QM_MAPI_RECORD, then answers the code in QM_MAPI_RESULT (0 when unset).
#include <windows.h>
#include <mapi.h>

#include "StandInRecord.h"

#include <cstdlib>
#include <string>

namespace {

// CR, LF and "\" written as escapes, so that every field is one line.
std::string escaped(const char* text) {
    if (!text) return "(null)";
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else if (*p == '\\')
            out += "\\\\";
        else
            out += *p;
    }
    return out;
}

void record(const std::string& line) { appendStandInRecord("QM_MAPI_RECORD", line); }

}  // namespace

extern "C" {

ULONG WINAPI MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS, ULONG, LPLHANDLE session) {
    if (session) *session = 1;
    return SUCCESS_SUCCESS;
}

ULONG WINAPI MAPILogoff(LHANDLE, ULONG_PTR, FLAGS, ULONG) { return SUCCESS_SUCCESS; }

ULONG WINAPI MAPISendMail(LHANDLE session, ULONG_PTR parent, lpMapiMessage message, FLAGS flags, ULONG) {
    record("send session=" + std::to_string(session) + " parent=" + std::to_string(parent) +
           " flags=" + std::to_string(flags));
    if (message) {
        record("subject=" + escaped(message->lpszSubject));
        record("note=" + escaped(message->lpszNoteText));
        record("message-flags=" + std::to_string(message->flFlags) + " type=" + escaped(message->lpszMessageType) +
               " originator=" + (message->lpOriginator ? "set" : "none"));
        for (ULONG i = 0; i < message->nRecipCount; ++i) {
            const MapiRecipDesc& r = message->lpRecips[i];
            record("recip=" + std::to_string(r.ulRecipClass) + "|" + escaped(r.lpszName) + "|" +
                   escaped(r.lpszAddress) + "|" + std::to_string(r.ulEIDSize));
        }
        for (ULONG i = 0; i < message->nFileCount; ++i) {
            const MapiFileDesc& f = message->lpFiles[i];
            // The file's size shows that the path named a readable file.
            std::string size = "missing";
            HANDLE h = CreateFileA(f.lpszPathName ? f.lpszPathName : "", GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                size = std::to_string(GetFileSize(h, nullptr));
                CloseHandle(h);
            }
            record("file=" + escaped(f.lpszPathName) + "|" + escaped(f.lpszFileName) + "|" +
                   std::to_string(static_cast<long>(f.nPosition)) + "|" + size);
        }
    }
    std::string result = standInEnv("QM_MAPI_RESULT");
    return result.empty() ? SUCCESS_SUCCESS : static_cast<ULONG>(std::atoi(result.c_str()));
}

}  // extern "C"

// Stand-in for the archive client's connection module tvrmans.dll: each call
// is a line of the file QM_STANDIN_RECORD. SessionSendToServer notes whether
// the text file (the path and ".key") lies beside the document. With
// QM_STANDIN_NO_SESSION=1 SessionStart opens no session.
#include "testing/StandInRecord.h"

#include <windows.h>

#include <string>

extern "C" {

void* WINAPI SessionStart(const char* name, int flags) {
    appendStandInRecord("QM_STANDIN_RECORD", std::string("start ") + (name ? name : "") + " " + std::to_string(flags));
    if (standInEnv("QM_STANDIN_NO_SESSION") == "1") return nullptr;
    static int session;
    return &session;
}

int WINAPI SessionSendToServer(void*, const char* path) {
    std::string key = std::string(path ? path : "") + ".key";
    bool present = GetFileAttributesA(key.c_str()) != INVALID_FILE_ATTRIBUTES;
    appendStandInRecord("QM_STANDIN_RECORD", std::string("send ") + (path ? path : "") + (present ? " key" : " nokey"));
    return 1;
}

int WINAPI SessionEnd(void*) {
    appendStandInRecord("QM_STANDIN_RECORD", "end");
    return 1;
}
}

#include "DocumentFiles.h"

#include "ProgramDirectory.h"

#include <cstdlib>
#include <ctime>

namespace {

bool canWriteIn(const TString& folder) {
    return GetFileAttributes(folder.c_str()) != INVALID_FILE_ATTRIBUTES &&
           (GetFileAttributes(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TString baseFileName(const TString& path) {
    size_t cut = path.find_last_of(TEXT("\\/"));
    return cut == TString::npos ? path : path.substr(cut + 1);
}

TString makeTempFileName(const TCHAR* source, const TCHAR* extension) {
    TCHAR appData[MAX_PATH] = {};
    getAppDataFolder(appData);
    TString folder = appData;
    if (folder.empty() || !canWriteIn(folder)) folder = TEXT("c:\\");
    if (folder.back() != '\\') folder += '\\';

    TString base = baseFileName(source ? source : TEXT(""));
    TString ext = extension ? extension : TEXT("");
    size_t cut = base.find(TEXT("__tmp"));
    if (cut == TString::npos && !ext.empty()) cut = base.find(ext);
    if (cut == TString::npos) cut = base.rfind('.');
    if (cut != TString::npos) base.resize(cut);

    static bool seeded = false;
    if (!seeded) {
        std::srand(GetTickCount() ^ GetCurrentProcessId());
        seeded = true;
    }
    for (int attempt = 0; attempt < 40; ++attempt) {
        unsigned number = static_cast<unsigned>(static_cast<unsigned long long>(GetTickCount()) +
                                                static_cast<unsigned>(std::time(nullptr)) +
                                                static_cast<unsigned>(std::rand() % 32768));
        TCHAR hex[16];
        wsprintf(hex, TEXT("%x"), number);
        TString name = folder + base + TEXT("__tmp") + hex + ext;
        if (GetFileAttributes(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // Created exclusively, so that two viewers cannot pick the same name.
            HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                DeleteFile(name.c_str());
                return name;
            }
        }
        Sleep(static_cast<DWORD>(std::rand() % 50));
    }
    return TString();
}

TString makeTempPdfName(const TCHAR* source) { return makeTempFileName(source, TEXT(".pdf")); }

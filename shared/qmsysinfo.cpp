// Prints what the error layer and the version tests say about the running
// system: the text of the suite's error boxes, the version decisions and the
// names the named objects get.
#include "Errors.h"
#include "Language.h"
#include "OsVersion.h"
#include "Reporter.h"

#include <cstdio>

namespace {

// Sends the boxes to the terminal instead of the screen.
class TerminalBoxes : public MessageReporter {
public:
    int showW(HWND, const WCHAR* text, const WCHAR* caption, UINT) override {
        std::printf("[box] %s: %s\n", toNarrowString(caption).c_str(), toNarrowString(text).c_str());
        return IDOK;
    }
    int showA(HWND, const char* text, const char* caption, UINT) override {
        std::printf("[box] %s: %s\n", caption, text);
        return IDOK;
    }
};

}  // namespace

int main() {
    TerminalBoxes boxes;
    setMessageReporter(&boxes);

    OsVersionInfo vi;
    if (getVersionInfo(vi))
        std::printf("system: platform %u, version %u.%u build %u\n", vi.platformId, vi.major, vi.minor,
                    vi.build);
    else
        std::printf("system: GetVersionEx failed\n");
    std::printf("isWindows9x=%d isWindowsNT4=%d isWindows2000OrLater=%d supportsGlobalNames=%d\n",
                isWindows9x(), isWindowsNT4(), isWindows2000OrLater(), supportsGlobalNames());
    std::string name;
    makeGlobalName(name, "umdriver");
    std::printf("job lock name: %s\n", name.c_str());

    SECURITY_ATTRIBUTES sa;
    bool secured = getNullDaclSecurity(sa);
    std::printf("named-object descriptor: %s\n",
                secured && sa.lpSecurityDescriptor ? "user, SYSTEM and Administrators" : "default");
    freeNullDaclSecurity(sa);

    SetLastError(ERROR_FILE_NOT_FOUND);
    showLastError("C:\\missing\\tvrconf.ini", "CreateFile failed", MB_OK);
    SetLastError(0x2345678);
    showLastErrorBox("unknown code", MB_OK);
    umpdError("DocWrite invalid parms");

    std::string oldTime;
    LCID oldLocale = 0;
    setLanguage("DE", &oldTime, &oldLocale);
    std::printf("language DE: thread locale %lu (was %lu)\n", static_cast<unsigned long>(GetThreadLocale()),
                static_cast<unsigned long>(oldLocale));
    return 0;
}

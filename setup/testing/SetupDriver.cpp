// Drives an interactive tvrsetup run for the installation tests, inside the
// test's Wine prefix:
//
//   qmsetupdrive.exe [--hold=PATH] [--agree=accept|decline] [--answer=yes|no]
//                    [--shots=DIR] [--limit=SECONDS] -- COMMAND LINE
//
// starts the command line and answers every window its process shows: the
// agreement dialog (its two check boxes reported, a picture kept in DIR,
// then "I Accept" or "I Do Not Accept"), each message box (its text
// reported, a question answered Yes or No, anything else OK) and the
// progress window (reported). Pictures are named after the --shots path
// ("PATH-01-agreement.bmp"). Each window is reported once, on a line of
// its own; the last line is "exit N" with the program's exit code. With
// --hold the file stays open for reading (others may read and rename it, not
// write it) while the program runs: a file in use. The limit ends a run that
// waits for an answer nobody gives: it prints the windows it sees and ends
// the program (exit 2).
//
// "--idle" keeps a process of the prefix's session (at most 7 minutes) until
// "--release" from another one: the session has started, so the restart
// program stand-in below is not taken for its start.
//
// Started under the name wineboot.exe (the system's restart program, which
// Wine's ExitWindowsEx runs) it only records its command line in the file
// that QM_SETUP_RECORD names and ends: nothing restarts.
#include "Handles.h"
#include "testing/RunningPrograms.h"
#include "testing/Screenshot.h"
#include "testing/StandInRecord.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string hold;
    bool accept = true;
    bool answerYes = true;
    std::string shots;
    DWORD limitMs = 300000;
    std::string command;
};

std::string textOf(HWND w) {
    char buf[4096] = {0};
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

std::string classOf(HWND w) {
    char buf[256] = {0};
    GetClassNameA(w, buf, sizeof buf);
    return buf;
}

// One line per event, at once: the test's output follows the run.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

void click(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    PostMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

class Driver {
public:
    explicit Driver(const Options& o) : o_(o) {}

    // Answers one window the first time it is seen; true when handled.
    bool handle(HWND w) {
        if (handled_.count(w)) return true;
        std::string cls = classOf(w);
        if (cls == "msctls_progress32") {
            say("progress: " + textOf(w));
            handled_.insert(w);
            return true;
        }
        if (cls != "#32770" || !IsWindowEnabled(w)) return false;
        if (GetDlgItem(w, 1008)) {
            agreement(w);
        } else if (HWND text = GetDlgItem(w, 0xFFFF)) {
            message(w, text);
        } else {
            return false;
        }
        handled_.insert(w);
        return true;
    }

    void keepPicture(HWND w, const char* kind) {
        if (o_.shots.empty()) return;
        char name[64];
        std::snprintf(name, sizeof name, "-%02d-%s.bmp", ++pictures_, kind);
        Screenshot shot = captureWindowOnScreen(w);
        std::string path = o_.shots + name;
        if (!shot.empty() && shot.writeBmp(path)) say("picture: " + path);
    }

private:
    void agreement(HWND w) {
        auto box = [&](int id) {
            HWND b = GetDlgItem(w, id);
            if (!b || !IsWindowVisible(b)) return std::string("hidden");
            return std::string(SendMessage(b, BM_GETCHECK, 0, 0) == BST_CHECKED ? "checked" : "unchecked");
        };
        char line[512];
        std::snprintf(line, sizeof line, "agreement: \"%s\" share %s, office %s, text of %d characters",
                      textOf(w).c_str(), box(1019).c_str(), box(1021).c_str(),
                      // Asked: another process's control keeps its text to itself.
                      static_cast<int>(SendMessage(GetDlgItem(w, 1008), WM_GETTEXTLENGTH, 0, 0)));
        say(line);
        keepPicture(w, "agreement");
        say(o_.accept ? "answer: I Accept" : "answer: I Do Not Accept");
        click(w, o_.accept ? IDOK : IDCANCEL);
    }

    void message(HWND w, HWND text) {
        say("message: \"" + textOf(w) + "\": " + oneLine(textOf(text)));
        bool question = GetDlgItem(w, IDYES) != nullptr;
        keepPicture(w, question ? "question" : "message");
        if (question) {
            say(o_.answerYes ? "answer: Yes" : "answer: No");
            click(w, o_.answerYes ? IDYES : IDNO);
        } else {
            click(w, GetDlgItem(w, IDOK) ? IDOK : IDCANCEL);
        }
    }

    const Options& o_;
    std::set<HWND> handled_;
    int pictures_ = 0;
};

int drive(const Options& o) {
    ScopedHandle held;
    if (!o.hold.empty()) {
        held.reset(CreateFileA(o.hold.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
        if (!held) {
            say("cannot hold " + o.hold);
            return 3;
        }
        say("holding " + o.hold);
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(o.command.begin(), o.command.end());
    line.push_back(0);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        say("cannot start: " + o.command);
        return 3;
    }
    ScopedHandle process(pi.hProcess);
    ScopedHandle thread(pi.hThread);
    Driver driver(o);
    DWORD start = GetTickCount();
    // Windows are looked at between short waits on the program's end.
    while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
        for (HWND w : visibleWindowsOf(pi.dwProcessId)) driver.handle(w);
        if (GetTickCount() - start < o.limitMs) continue;
        say("gave up after " + std::to_string(o.limitMs / 1000) + " s; its windows:");
        for (HWND w : visibleWindowsOf(pi.dwProcessId)) {
            say("  " + classOf(w) + " \"" + textOf(w) + "\"");
            driver.keepPicture(w, "stuck");
        }
        TerminateProcess(process.get(), 2);
        WaitForSingleObject(process.get(), 10000);
        return 2;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    say("exit " + std::to_string(static_cast<int>(code)));
    return 0;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The command line after the program's own name.
std::string argumentsOf(const char* line) {
    const char* p = line;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    return p;
}

}  // namespace

int main() {
    char self[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string name = self;
    name = name.substr(name.find_last_of("\\/") + 1);
    std::string args = argumentsOf(GetCommandLineA());
    if (lstrcmpiA(name.c_str(), "wineboot.exe") == 0) {
        appendStandInRecord("QM_SETUP_RECORD", "wineboot " + args);
        return 0;
    }

    const char kIdleEvent[] = "QmSetupDriveIdle";
    if (args == "--idle") {
        ScopedHandle released(CreateEventA(nullptr, TRUE, FALSE, kIdleEvent));
        return released && WaitForSingleObject(released.get(), 420000) == WAIT_OBJECT_0 ? 0 : 2;
    }
    if (args == "--release") {
        ScopedHandle released(OpenEventA(EVENT_MODIFY_STATE, FALSE, kIdleEvent));
        return released && SetEvent(released.get()) ? 0 : 2;
    }

    Options o;
    std::size_t at = 0;
    while (at < args.size()) {
        std::size_t end = args.find(' ', at);
        std::string word = args.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? args.size() : end + 1;
        if (word == "--") {
            o.command = args.substr(at);
            break;
        }
        if (startsWith(word, "--hold=")) o.hold = word.substr(7);
        else if (word == "--agree=decline") o.accept = false;
        else if (word == "--answer=no") o.answerYes = false;
        else if (startsWith(word, "--shots=")) o.shots = word.substr(8);
        else if (startsWith(word, "--limit=")) o.limitMs = std::stoul(word.substr(8)) * 1000;
    }
    if (o.command.empty()) {
        say("usage: qmsetupdrive.exe [--hold=PATH] [--agree=accept|decline] [--answer=yes|no] [--shots=DIR] "
            "[--limit=S] -- COMMAND");
        return 3;
    }
    return drive(o);
}

// The viewer's link pass on a printed document, as a program of its own (the
// viewer is a wide build, the band a narrow one):
//   qmlinkpass.exe PRINTER IN.pdf OUT.pdf [LOG]
// reads the printer's links hand-over, adds the link annotations, writes the
// document to OUT.pdf and prints the messages the viewer would have shown
// (to LOG as well when given).
// Exit code 0 when links were added, 1 when none, 2 on an error.
#include "App.h"
#include "Handles.h"
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "XmlHandOver.h"

#include <shellapi.h>

#include <cstdio>
#include <string>

using namespace qm::pdf;

namespace {

bool readFile(const TCHAR* path, std::string* bytes) {
    ScopedHandle file(CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes->append(buffer, got);
    return true;
}

bool writeFile(const TCHAR* path, const void* data, DWORD size) {
    ScopedHandle file(CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD put = 0;
    return file && WriteFile(file.get(), data, size, &put, nullptr) && put == size;
}

std::string g_said;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    g_said += line + "\n";
}

int run(int argc, TCHAR** argv) {
    if (argc != 4 && argc != 5) {
        say("usage: qmlinkpass PRINTER IN.pdf OUT.pdf [LOG]");
        return 2;
    }
    std::string bytes;
    if (!readFile(argv[2], &bytes)) {
        say("cannot read the document");
        return 2;
    }
    App app;
    app.commandLine.printerName = argv[1];
    // Boxes go to LastMsg, printed below.
    app.automationMode = true;
    app.loadSettings();
    bool changed = false;
    try {
        PdfMem document(bytes.data(), static_cast<int>(bytes.size()));
        document.loadAll();
        changed = importXmlBookmarksAndLinks(app, document);
        MemBuffer out;
        PdfWriter writer(&document, &out);
        if (!writer.write(&out, nullptr, false) ||
            !writeFile(argv[3], out.data, static_cast<DWORD>(out.size))) {
            say("cannot write the document");
            return 2;
        }
    } catch (...) {
        say("the document did not load");
        return 2;
    }
    std::string message = fromTString(app.getStringOption(TEXT("LastMsg")).c_str(), CP_UTF8);
    if (!message.empty()) say("message: " + message);
    say(changed ? "links added" : "no links added");
    return changed ? 0 : 1;
}

}  // namespace

int main() {
    int argc = 0;
    TCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code = run(argc, argv);
    if (argc == 5) writeFile(argv[4], g_said.data(), static_cast<DWORD>(g_said.size()));
    LocalFree(argv);
    std::fflush(stdout);
    return code;
}

/*
 * Hands a command line to the host judge over a loopback TCP connection and turns its reply into a
 * HostRun. Each run opens a connection of its own, sends the token, a newline and the command,
 * closes its sending half and reads until the judge closes. Failures on the way leave the status
 * at -1 and put the reason in the output. The scratch folder relies on the same path, as its
 * removal is a host command too.
 */
#include "HostTools.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// The judge's port and token, from the file it writes into the build folder.
bool judgeAddress(int* port, std::string* token, std::string* error) {
    const char* build = std::getenv("QM_BUILD_DIR");
    if (!build || !*build) {
        *error = "QM_BUILD_DIR is not set: no host judge to ask";
        return false;
    }
    // An absolute Unix path is reached through Wine's Z: drive: "/b" becomes
    // "Z:/b/host-judge.txt". Other paths are used as they are.
    std::string file = std::string(build[0] == '/' ? "Z:" : "") + build + "/host-judge.txt";
    std::ifstream in(file);
    if (!(in >> *port >> *token)) {
        *error = "no host judge: " + file + " is missing or unreadable (the ctest fixture host.judge.start makes it)";
        return false;
    }
    return true;
}

struct Winsock {
    bool ok;
    Winsock() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (ok) WSACleanup();
    }
};

struct Socket {
    SOCKET s;
    explicit Socket(SOCKET s) : s(s) {}
    ~Socket() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

}  // namespace

HostRun runOnHost(const std::string& command) {
    HostRun run;
    int port = 0;
    std::string token;
    if (!judgeAddress(&port, &token, &run.output)) return run;
    // Declared before the socket so that it is destroyed after it: closesocket must run before
    // WSACleanup.
    Winsock winsock;
    if (!winsock.ok) {
        run.output = "WSAStartup failed";
        return run;
    }
    Socket sock(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock.s == INVALID_SOCKET || connect(sock.s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        run.output = "cannot reach the host judge on port " + std::to_string(port) + " (error " +
                     std::to_string(WSAGetLastError()) + ")";
        return run;
    }
    std::string request = token + "\n" + command;
    // send may take only part of the request, so `at` moves on by what was accepted until nothing
    // is left.
    for (size_t at = 0; at < request.size();) {
        int n = send(sock.s, request.data() + at, static_cast<int>(request.size() - at), 0);
        if (n <= 0) {
            run.output = "sending to the host judge failed (error " + std::to_string(WSAGetLastError()) + ")";
            return run;
        }
        at += size_t(n);
    }
    // The request carries no length; ending the sending half marks its end while the answer can
    // still come in.
    shutdown(sock.s, SD_SEND);
    std::string answer;
    char buf[65536];
    int n;
    while ((n = recv(sock.s, buf, sizeof buf, 0)) > 0) answer.append(buf, size_t(n));
    size_t line = answer.find('\n');
    if (n < 0 || line == std::string::npos) {
        run.output = "the host judge gave no answer to: " + command;
        return run;
    }
    // The first line is the status and the rest is output, later newlines included: "3\nno\n"
    // gives status 3 and "no\n".
    run.status = std::atoi(answer.substr(0, line).c_str());
    run.output = answer.substr(line + 1);
    return run;
}

const std::string& hostScratchFolder(const char* tag) {
    struct Folder {
        std::string path;
        explicit Folder(const char* tag) {
            char temp[MAX_PATH];
            DWORD n = GetTempPathA(MAX_PATH, temp);
            if (n == 0 || n >= MAX_PATH) return;
            std::string base(temp, n);
            for (char& c : base)
                if (c == '\\') c = '/';
            if (base.back() != '/') base += '/';
            // CreateDirectoryA fails on a folder that exists, so a leftover from an earlier
            // process with the same id is passed over for the next number. After 100 failures the
            // path stays empty.
            for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
                char name[96];
                std::snprintf(name, sizeof name, "qm-%s-%lu-%d", tag, GetCurrentProcessId(), attempt);
                if (CreateDirectoryA((base + name).c_str(), nullptr)) path = base + name;
            }
        }
        ~Folder() {
            if (!path.empty()) runOnHost("rm -rf '" + path + "'");
        }
    };
    // Made on the first call only: later calls get the same folder, whatever tag they pass.
    static Folder folder(tag);
    return folder.path;
}

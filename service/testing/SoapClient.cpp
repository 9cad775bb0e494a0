/*
 * Builds SOAP requests as plain strings, sends them over loopback sockets and picks the answers
 * apart by text search, without an XML or HTTP parser. The text from versionGetEnvelope is the
 * base from which the other envelopes are cut. sendRaw, trickleUntilClosed and IdleConnection open
 * their connections through connectLoopback and take the server's close as the end of an answer. A
 * raw answer then goes to responseVersion, isSoapFault, httpStatus or refused. The port helpers at
 * the end ask the system's sockets and its TCP table and need no service running.
 */
#include "SoapClient.h"

#if defined(__MINGW32__)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

#if defined(__MINGW32__)
// Winsock under the names of the Berkeley calls used here; a socket fits an
// int in a 32-bit program.
using ssize_t = int;
// Windows raises no SIGPIPE, so there is nothing to switch off there; elsewhere the flag keeps a
// send to a closed connection from ending the test process.
const int MSG_NOSIGNAL = 0;
int close(int fd) { return closesocket(static_cast<SOCKET>(fd)); }
int poll(pollfd* fds, unsigned long n, int ms) { return WSAPoll(fds, n, ms); }
// Winsock must be started before the first socket call; the namespace-scope object does so before
// main and shuts it down at exit.
struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
} winsockUser;
// Wine maps drive Z: to the Unix root by default, so a Windows program reads the host's table
// through it.
const char* const kProcNetTcp = "Z:/proc/net/tcp";
#else
const char* const kProcNetTcp = "/proc/net/tcp";
#endif

int connectLoopback(int port) {
    // INVALID_SOCKET has all bits set and becomes -1 as an int, so the one test below serves both
    // systems.
    int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
    if (fd < 0) return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes (true) or `seconds` pass without that.
bool readUntilClosed(int fd, int seconds, std::string* out) {
    char buf[65536];
    for (;;) {
        pollfd p = {};
        p.fd = fd;
        p.events = POLLIN;
        // `seconds` limits the silence between two chunks, not the whole read; every chunk
        // received starts the wait again.
        int r = poll(&p, 1, seconds * 1000);
        if (r <= 0) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        if (out) out->append(buf, static_cast<size_t>(n));
    }
}

// Turns the five named XML entities and numeric references back into characters. It is a single
// pass from left to right, so "&amp;lt;" gives "&lt;" and not "<".
std::string unescapeXml(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t end = s.find(';', i);
        if (end == std::string::npos) {
            out += s.substr(i);
            break;
        }
        std::string entity = s.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (!entity.empty() && entity[0] == '#') {
            bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
            unsigned long code = std::strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            // Latin-1 as the runtime writes the bytes of narrow text.
            out += static_cast<char>(code);
        } else {
            out += "&" + entity + ";";
        }
        i = end;
    }
    return out;
}

// The text of the first element `name` at or after `from`, "<none>" without one.
std::string elementText(const std::string& xml, const std::string& name, size_t from) {
    std::string open = "<" + name;
    for (size_t at = xml.find(open, from); at != std::string::npos; at = xml.find(open, at + 1)) {
        size_t after = at + open.size();
        if (after >= xml.size()) break;
        char c = xml[after];
        // The name must end here: a search for "version" has to pass over "<version:getResponse",
        // where a colon follows.
        if (c != '>' && c != ' ' && c != '/' && c != '\t' && c != '\n' && c != '\r') continue;
        size_t close = xml.find('>', after);
        if (close == std::string::npos) break;
        if (xml[close - 1] == '/') return std::string();
        size_t end = xml.find("</" + name + ">", close);
        if (end == std::string::npos) break;
        return unescapeXml(xml.substr(close + 1, end - close - 1));
    }
    return "<none>";
}

}  // namespace

std::string versionGetEnvelope() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
           " xmlns:version=\"http://quiremill.invalid/version.xsd\">"
           "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<version:get></version:get></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// Cuts the envelope at two literal markers, so both must stay in versionGetEnvelope exactly as
// written: without the closing Body tag substr would get npos and throw.
std::string envelopeWithBody(const std::string& body) {
    std::string envelope = versionGetEnvelope();
    size_t from = envelope.find("<version:get>");
    size_t to = envelope.find("</SOAP-ENV:Body>");
    return envelope.substr(0, from) + body + envelope.substr(to);
}

std::string httpPost(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\nSOAPAction: \"\"\r\n\r\n" +
           body;
}

// A `sendLimit` of `all`, the largest size_t, makes sendRaw send everything and wait for the
// answer; the two entries with a smaller one make it hang up without reading.
std::vector<BadRequest> badRequests() {
    std::string good = httpPost(versionGetEnvelope());
    std::string pad(2 * 1024 * 1024, 'x');
    std::string huge = envelopeWithBody("<version:get><pad>" + pad + "</pad></version:get>");
    // Deep, yet within the request size limit.
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    const size_t all = static_cast<size_t>(-1);
    return {
        {"malformed XML", httpPost(envelopeWithBody("<version:get><unclosed></version:get>")), all},
        {"not XML at all", httpPost("this is not xml \x01\x02\xff"), all},
        {"wrong namespace prefix", httpPost(envelopeWithBody("<nope:get/>")), all},
        {"empty body", httpPost(""), all},
        {"deep nesting", httpPost(envelopeWithBody(deep)), all},
        {"huge envelope", httpPost(huge), all},
        {"huge header", "POST / HTTP/1.1\r\nX-Pad: " + std::string(1024 * 1024, 'h') + "\r\n\r\n", all},
        {"not HTTP", "HELLO\r\n\r\n", all},
        {"a GET", "GET /?wsdl HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", all},
        {"closed inside the headers", good, 20},
        {"closed inside the envelope", good, good.size() - 40},
        {"length larger than the body", "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n<a>", all},
    };
}

// l0 is 3 bytes and each further entity names the one before it ten times, so l9 would expand to 3
// * 10^9 bytes from about half a kilobyte of declarations.
std::string entityBombRequest() {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE e [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        xml += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) xml += "&l" + std::to_string(i - 1) + ";";
        xml += "\">";
    }
    std::string envelope = envelopeWithBody("<version:get>&l9;</version:get>");
    // The envelope loses its first line because an XML declaration is allowed only at the very
    // start, and the DTD has to stand before the root element.
    xml += "]>\n" + envelope.substr(envelope.find('\n') + 1);
    return httpPost(xml);
}

std::string sendRaw(int port, const std::string& bytes, int timeoutSeconds, size_t sendLimit) {
    int fd = connectLoopback(port);
    if (fd < 0) return "<no connection>";
    size_t total = bytes.size() < sendLimit ? bytes.size() : sendLimit;
    size_t sent = 0;
    while (sent < total) {
        ssize_t n = send(fd, bytes.data() + sent, static_cast<int>(total - sent), MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may refuse the rest of a huge request
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    // A cut request, for example 20 bytes of a longer one, is followed by the close alone, and the
    // answer stays empty.
    if (sendLimit >= bytes.size()) readUntilClosed(fd, timeoutSeconds, &answer);
    close(fd);
    return answer;
}

bool trickleUntilClosed(int port, const std::string& bytes, int intervalMs, int maxSeconds, std::string* answer) {
    int fd = connectLoopback(port);
    if (fd < 0) return false;
    bool closed = false;
    char buf[4096];
    // Each round sends one byte and then listens for `intervalMs`. The rounds go on after the last
    // byte, so with 100 ms and 5 seconds there are up to 50 of them, whatever the length of
    // `bytes`. Rounds in which data arrives take longer, as the wait restarts after every read.
    for (size_t i = 0; !closed && static_cast<long>(i) * intervalMs < maxSeconds * 1000L; ++i) {
        if (i < bytes.size() && send(fd, bytes.data() + i, 1, MSG_NOSIGNAL) != 1) closed = true;
        pollfd p = {};
        p.fd = fd;
        p.events = POLLIN;
        while (!closed && poll(&p, 1, intervalMs) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) closed = true;
            else if (answer) answer->append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return closed;
}

IdleConnection::IdleConnection(int port) : fd_(connectLoopback(port)) {}

IdleConnection::~IdleConnection() {
    if (fd_ >= 0) close(fd_);
}

// What the server sends meanwhile is dropped. Without a connection the result is false as well, so
// check connected() first to tell the two apart.
bool IdleConnection::closedByServer(int seconds) { return fd_ >= 0 && readUntilClosed(fd_, seconds, nullptr); }

std::string responseVersion(const std::string& answer) {
    size_t at = answer.find("<version:getResponse");
    if (at == std::string::npos) return "<no response>";
    std::string text = elementText(answer, "version", at + 1);
    return text == "<none>" ? "<no response>" : text;
}

bool isSoapFault(const std::string& answer, std::string* faultString) {
    bool fault = answer.find("<SOAP-ENV:Fault") != std::string::npos;
    if (faultString) *faultString = fault ? elementText(answer, "faultstring", 0) : std::string();
    return fault;
}

int httpStatus(const std::string& answer) {
    if (answer.compare(0, 5, "HTTP/") != 0) return 0;
    size_t blank = answer.find(' ');
    return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

// "<no connection>" from sendRaw is not a refusal: it is not empty, holds no fault and has status
// 0.
bool refused(const std::string& answer) {
    return (answer.empty() || isSoapFault(answer) || httpStatus(answer) >= 400) &&
           responseVersion(answer) == "<no response>";
}

std::string listeningAddress(int port) {
    std::ifstream in(kProcNetTcp);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        // The address in the kernel's byte order, low byte first here.
        unsigned long a = std::strtoul(local.substr(0, colon).c_str(), nullptr, 16);
        char text[16];
        std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", a & 255, a >> 8 & 255, a >> 16 & 255, a >> 24 & 255);
        return text;
    }
    return std::string();
}

bool portIsFree(int port) {
    int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
    if (fd < 0) return false;
    int on = 1;
    // On Linux this lets bind pass over connections of an earlier listener still in TIME_WAIT,
    // which would otherwise make a free port look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    close(fd);
    return free;
}

int freePort() {
    int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
    if (fd < 0) return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    int port = 0;
    // Port 0 asks the system to choose one, which getsockname then reports.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // From here on another process can take the port, so use it at once; a result of 0 means
    // failure.
    close(fd);
    return port;
}

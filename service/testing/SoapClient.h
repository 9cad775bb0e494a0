// Clients of the version service for its tests and benchmark: raw HTTP over
// a loopback socket (also for the requests no real client would send), curl
// as the independent client, and readers of the answers. Standard C++ and
// POSIX sockets, so that the host and the winelib tests share them.
#pragma once

#include <string>
#include <vector>

// The request every client of the service sends.
std::string versionGetEnvelope();
// The same envelope with `body` in place of the version:get element.
std::string envelopeWithBody(const std::string& body);
// An HTTP POST of `body` to "/" as a SOAP 1.1 request.
std::string httpPost(const std::string& body);

// What no real client sends: malformed or oversized envelopes and headers,
// requests cut off by the client, lying lengths.
struct BadRequest {
    const char* name;
    std::string bytes;
    size_t sendLimit;  // the client drops out after this many bytes
};
std::vector<BadRequest> badRequests();
// A version:get whose DTD declares entities that would grow to gigabytes if
// the parser expanded them, with the biggest one in the body.
std::string entityBombRequest();

// Connects to 127.0.0.1:`port`, sends `bytes` (only the first `sendLimit`
// of them when given, as a client that drops out mid-request, and then
// closes at once) and reads until the server closes or `timeoutSeconds`
// pass. What came back; "<no connection>" when no connection could be made.
std::string sendRaw(int port, const std::string& bytes, int timeoutSeconds = 30,
                     size_t sendLimit = static_cast<size_t>(-1));

// Sends `bytes` one byte every `intervalMs`, as a client that trickles its
// request, until the server answers or closes, for at most `maxSeconds`.
// True when the server ended the connection first; what came back in `answer`.
bool trickleUntilClosed(int port, const std::string& bytes, int intervalMs, int maxSeconds, std::string* answer);

// A connection that sends nothing.
class IdleConnection {
public:
    explicit IdleConnection(int port);
    ~IdleConnection();
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;
    bool connected() const { return fd_ >= 0; }
    // True when the server closes the connection within `seconds`.
    bool closedByServer(int seconds);

private:
    int fd_;
};

// The text of <version> inside a version:getResponse; "<no response>" when
// the answer is not one.
std::string responseVersion(const std::string& answer);
// The answer is a SOAP fault; its faultstring in `faultString`.
bool isSoapFault(const std::string& answer, std::string* faultString = nullptr);
// The HTTP status of a raw answer; 0 when there is none.
int httpStatus(const std::string& answer);
// The answer refuses the request: nothing (a closed connection), a SOAP
// fault or an HTTP error, and no version.
bool refused(const std::string& answer);

// The IPv4 address that listens on `port` as the kernel lists it
// (/proc/net/tcp): "0.0.0.0" for every interface; empty when none listens.
std::string listeningAddress(int port);

// Whether `port` can be listened on, on every interface as the service does.
bool portIsFree(int port);
// A port that was free a moment ago.
int freePort();

// curl POSTing `envelope` to 127.0.0.1:`port` (testing/Curl.cpp): its exit
// code, the answer's body in `body` and the HTTP status in `status`.
int curlPost(int port, const std::string& envelope, std::string* body, int* status);

// The SOAP server of the version protocol (operation version:get) over
// gSOAP: one context that takes one connection at a time. Time-outs and a
// request size limit keep a silent, slow or oversized client from holding the
// server for everyone else. Standard C++ (the Win32 side starts the thread
// and supplies the version text).
#pragma once

#include <string>

struct soap;

// The product's limits by default; tests give small ones, so that what a
// time-out ends is seen without waiting seconds for it. In milliseconds (at
// least 1).
struct VersionServerLimits {
    int acceptMs = 1000;          // how long one wait for a connection lasts
    int receiveMs = 5000;         // a receive that stalls this long ends the request
    int sendMs = 5000;            // the same for a send
    int transferMs = 10000;       // a whole request and its answer
    unsigned long maxRequestBytes = 65536;
};

class VersionServer {
public:
    // The answer's text, asked for each request on the serving thread.
    using VersionSource = std::string (*)(void* context);

    explicit VersionServer(VersionSource source, void* context = nullptr,
                           const VersionServerLimits& limits = VersionServerLimits());
    ~VersionServer();
    VersionServer(const VersionServer&) = delete;
    VersionServer& operator=(const VersionServer&) = delete;

    // Listens on `port` of every interface (0: a free port) with a backlog
    // of 100. Every interface, not loopback alone: the clients are setup
    // programs on the other machines of the network, and no caller is asked
    // who it is, as the answer is only the installed driver's version text.
    // False with the runtime's fault string and detail.
    bool bind(int port);
    // The port listened on; 0 before a successful bind.
    int port() const { return port_; }

    enum class Step {
        served,   // a connection came and was answered, with a fault or not, or dropped
        idle,     // no connection within the accept time-out
        failed    // accepting failed: the server cannot go on
    };
    // Waits for one connection and serves its request.
    Step serveOne();

    // The runtime's fault of the last failed bind or accept.
    const std::string& faultString() const { return faultString_; }
    const std::string& faultDetail() const { return faultDetail_; }

    // For version__get, which the runtime calls with the context only.
    std::string versionText() const { return source_ ? source_(context_) : std::string(); }

private:
    void keepFault();

    struct soap* soap_;
    VersionSource source_;
    void* context_;
    int port_ = 0;
    std::string faultString_;
    std::string faultDetail_;
};

#include "VersionServer.h"

#include "versionH.h"
// The program's namespace table, which the runtime looks up by this name.
#include "version.nsmap"

#if !defined(__MINGW32__)
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// The runtime's time-out: whole seconds as they are, anything else as a
// negative count of microseconds.
int runtimeTimeout(int ms) { return ms % 1000 == 0 ? ms / 1000 : -ms * 1000; }

}  // namespace

VersionServer::VersionServer(VersionSource source, void* context, const VersionServerLimits& limits)
    : soap_(soap_new()), source_(source), context_(context) {
    if (!soap_) return;
    soap_->user = this;
    soap_->accept_timeout = runtimeTimeout(limits.acceptMs);
    soap_->recv_timeout = runtimeTimeout(limits.receiveMs);
    soap_->send_timeout = runtimeTimeout(limits.sendMs);
    soap_->transfer_timeout = runtimeTimeout(limits.transferMs);
    soap_->recv_maxlength = limits.maxRequestBytes;
    // A restarted service must get its port back while old connections of
    // the last run linger.
    soap_->bind_flags = SO_REUSEADDR;
#if defined(MSG_NOSIGNAL)
    // A client gone mid-answer is a failed send, not a signal that ends the process.
    soap_->socket_flags = MSG_NOSIGNAL;
#endif
}

VersionServer::~VersionServer() {
    if (!soap_) return;
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

void VersionServer::keepFault() {
    soap_set_fault(soap_);
    const char* s = soap_fault_string(soap_);
    const char* d = soap_fault_detail(soap_);
    faultString_ = s ? s : "";
    faultDetail_ = d ? d : "";
}

bool VersionServer::bind(int port) {
    if (!soap_) {
        faultString_ = "out of memory";
        faultDetail_.clear();
        return false;
    }
    if (!soap_valid_socket(soap_bind(soap_, nullptr, port, 100))) {
        keepFault();
        return false;
    }
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    if (getsockname(soap_->master, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    return true;
}

VersionServer::Step VersionServer::serveOne() {
    if (!soap_ || !soap_valid_socket(soap_->master)) return Step::failed;
    if (!soap_valid_socket(soap_accept(soap_))) {
        // No error number: the wait for a connection timed out.
        if (soap_->errnum == 0) return Step::idle;
        keepFault();
        return Step::failed;
    }
    // A bad request has been answered with a fault (or dropped) by now;
    // either way the next connection is served afresh.
    soap_serve(soap_);
    soap_destroy(soap_);
    soap_end(soap_);
    return Step::served;
}

int version__get(struct soap* soap, char** version) {
    const VersionServer* server = static_cast<const VersionServer*>(soap->user);
    // The runtime's C-style dispatch must not see an exception.
    try {
        std::string text = server ? server->versionText() : std::string();
        *version = soap_strdup(soap, text.c_str());
    } catch (...) {
        *version = nullptr;
    }
    return *version ? SOAP_OK : SOAP_EOM;
}

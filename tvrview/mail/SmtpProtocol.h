// The SMTP route: a message built by the MIME composer, handed to the
// configured server over Winsock (greeting, EHLO or HELO, optional AUTH
// LOGIN, MAIL FROM, RCPT TO, DATA, QUIT), every wait bounded in time.
#pragma once

#include <winsock2.h>

#include "EmailInfo.h"
#include "TString.h"

#include <memory>
#include <string>
#include <vector>

namespace mail {

class TlsChannel;

// How long one connection waits, in milliseconds: for the connection, for
// each reply (all its lines), and for each send to be taken.
struct SmtpTimeLimits {
    DWORD connectMs = 30000;
    DWORD replyMs = 120000;
    DWORD sendMs = 300000;
};

// A TCP connection; closed by the destructor.
class Socket {
public:
    explicit Socket(const SmtpTimeLimits& limits = SmtpTimeLimits());
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket();

    // Connects to `host` (a dotted IPv4 address or a name) and `port`; the
    // handle, or INVALID_SOCKET (the socket closed) when there is no
    // connection. Raises Ex when the socket library does not start.
    SOCKET connect(const char* host, int port);
    // All `length` bytes, or Ex "Error sending on connection. ".
    void sendBytes(const char* data, size_t length);
    // One line without its line end (carriage returns dropped); Ex "Error
    // reading socket connection. " when the connection fails, ends or stays
    // silent past the reply limit.
    std::string readLine();
    // Sends `data` as one piece: the bytes taken (all, for a TLS
    // connection), or SOCKET_ERROR.
    int sendOnce(const char* data, int length);

    // Turns the connection into a TLS one (schannel) for `host`; Ex "Could
    // not start TLS with the server" when the handshake fails. The server's
    // certificate is not checked: STARTTLS here keeps the dialogue from
    // passive listeners (RFC 7435's opportunistic security).
    void startTls(const std::string& host);
    bool isTls() const { return tls_ != nullptr; }

    SOCKET handle() const { return socket_; }
    void close();

protected:
    SmtpTimeLimits limits_;

private:
    friend class TlsChannel;
    // Waits (at most until `deadline`) and receives; the count, or 0 when
    // the connection ended, failed or stayed silent.
    int receive(char* buf, int size, DWORD deadline);

    SOCKET socket_ = INVALID_SOCKET;
    std::string pending_;  // received bytes after the last line
    std::unique_ptr<TlsChannel> tls_;
};

class SmtpProtocol : public Socket {
public:
    // Parses "host[:port]" (port 25 when none) and connects; Ex "Could not
    // connect to server" when there is no connection.
    explicit SmtpProtocol(const char* server, const SmtpTimeLimits& limits = SmtpTimeLimits());
    ~SmtpProtocol() override;

    // The whole dialogue for `message` (the MIME text); Ex on any failure.
    // AUTH LOGIN only when both `user` and `password` are non-empty.
    void sendMail(const std::string& message, const std::string& from, const std::vector<std::string>& recipients,
                  const std::string& user, const std::string& password);

    // `command` and CR LF in one send; then, with an `expected` code, the
    // reply checked by expectReply.
    void sendCommand(const std::string& command, const char* expected);
    // Reads a reply (all lines of a multi-line one) and checks that its last
    // line begins with `code`; Ex "Unexpected response from mail server [%s]".
    void expectReply(const char* code);

    // The host (every character before the first ":") and the port (the
    // decimal number after it, else 25) of a server setting.
    static void parseServer(const std::string& server, std::string& host, int& port);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& lastReply() const { return lastReply_; }
    // The lines of the last reply, its last line included.
    const std::vector<std::string>& replyLines() const { return replyLines_; }

    // Does the last (EHLO) reply name `extension` on one of its lines after the first?
    bool offers(const char* extension) const;

private:
    void readReply();

    std::string host_;
    int port_ = 25;
    std::string lastReply_;
    std::vector<std::string> replyLines_;
};

// The MIME text of `info`: the PDF and the further files attached, the BCC
// field only when `withBcc`. Ex when a file cannot be read.
std::string messageTextOf(const EmailInfo& info, bool withBcc);

// Builds the message of `info` (without the BCC field, the PDF and the
// further files attached) and sends it. True when the server accepted it;
// otherwise false and the failure's text in `error`. A file that cannot be
// read fails the send before anything is sent.
bool sendWithSmtp(const EmailInfo& info, TString* error, const SmtpTimeLimits& limits = SmtpTimeLimits());

// The MIME name of a code page's charset ("windows-1252", "utf-8").
std::string charsetOfCodePage(UINT codePage);

}  // namespace mail

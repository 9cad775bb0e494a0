/*
 * Sends a message through an SMTP server, switching to TLS when the server offers it. The whole
 * text is built first, attachment files included, so an unreadable file or a refused header value
 * fails before any connection is opened. Socket moves bytes and reply lines; once startTls has
 * installed a TlsChannel, its sends and line reads go through that channel, which uses the same
 * socket for its records. SmtpProtocol runs the dialogue on top, a command and then its reply
 * code. Failures travel up as Ex, and sendWithSmtp turns them into false and a text.
 */
#include "SmtpProtocol.h"

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include "Ex.h"
#include "MimeMessage.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace mail {
namespace {

const char* const kSource = "SmtpProtocol.cpp";

const char kReadError[] = "Error reading socket connection. ";
const char kSendError[] = "Error sending on connection. ";
// A reply line longer than this is no SMTP reply (RFC 5321: 512 bytes).
const size_t kMaxLine = 64 * 1024;

// Sockets start once per process, asking for version 1.1.
int startSockets() {
    WSADATA data;
    // 257 is 0x0101: the major version in the low byte, the minor one in the high byte.
    return WSAStartup(257, &data);
}

void ensureSockets() {
    // The static keeps the result of the first call, so after a failed start every later call
    // throws again without a new attempt.
    static const int started = startSockets();
    if (started != 0) throw Ex(kSource, 1, "WSAStartup failed. Could not startup sockets");
}

// Milliseconds left until `deadline` (a GetTickCount value), 0 when past.
DWORD remaining(DWORD deadline) {
    DWORD now = GetTickCount();
    // The signed difference stays right when the tick counter wraps: with `now` at 0xFFFFFFF0 and
    // a deadline of 0x10 it gives 32 ms. This holds for limits below 2^31 ms.
    return int(deadline - now) > 0 ? deadline - now : 0;
}

// 2500 ms become 2 s and 500000 microseconds.
timeval toTimeval(DWORD ms) {
    timeval tv;
    tv.tv_sec = long(ms / 1000);
    tv.tv_usec = long(ms % 1000) * 1000;
    return tv;
}

// False stands for a timeout as well as for a failed select. Winsock ignores the first argument of
// select.
bool waitFor(SOCKET s, bool forWrite, DWORD ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = toTimeval(ms);
    return select(int(s) + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv) > 0;
}

std::string unexpected(const std::string& line) {
    return "Unexpected response from mail server [" + line + "]";
}

// Text of nothing but blanks and line ends gives an empty string.
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Addresses are put into command lines as they are, so a line break in one would end the command
// and start another.
void refuseLineBreaks(const std::string& address) {
    if (address.find_first_of("\r\n") != std::string::npos)
        throw Ex(kSource, 20, "Line break in a mail address");
}

}  // namespace

// --- TLS over the connection (schannel) ------------------------------------------

class TlsChannel {
public:
    // Holds a reference to the Socket that will own this channel, so the channel must not outlive
    // it.
    explicit TlsChannel(Socket& socket) : socket_(socket) {}
    ~TlsChannel() {
        // The context was made from the credentials and goes first. The flags are needed because
        // the handles hold nothing valid until the calls that fill them succeed.
        if (haveContext_) DeleteSecurityContext(&context_);
        if (haveCredentials_) FreeCredentialsHandle(&credentials_);
    }

    // Exchanges tokens with the server until schannel reports the context complete. On false the
    // channel is of no use and is dropped; the destructor frees whatever had been acquired by
    // then.
    bool handshake(const std::string& host) {
        SCHANNEL_CRED sc;
        std::memset(&sc, 0, sizeof sc);
        sc.dwVersion = SCHANNEL_CRED_VERSION;
        sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp expiry;
        if (AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                      &sc, nullptr, nullptr, &credentials_, &expiry) != SEC_E_OK)
            return false;
        haveCredentials_ = true;
        WString target = toWideString(host.c_str(), CP_ACP);
        const ULONG want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION;
        // One deadline for all reads of the handshake, not a new one for each round.
        DWORD deadline = GetTickCount() + socket_.limits_.replyMs;
        bool first = true;
        // The bound ends an exchange that never completes; running out of rounds counts as
        // failure.
        for (int round = 0; round < 64; ++round) {
            SecBuffer in[2];
            in[0].BufferType = SECBUFFER_TOKEN;
            in[0].pvBuffer = incoming_.empty() ? nullptr : &incoming_[0];
            in[0].cbBuffer = ULONG(incoming_.size());
            // Schannel marks this spare buffer as SECBUFFER_EXTRA when `incoming_` held more than
            // it used.
            in[1].BufferType = SECBUFFER_EMPTY;
            in[1].pvBuffer = nullptr;
            in[1].cbBuffer = 0;
            SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
            SecBuffer out[1];
            out[0].BufferType = SECBUFFER_TOKEN;
            out[0].pvBuffer = nullptr;
            out[0].cbBuffer = 0;
            SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
            ULONG got = 0;
            // The first call has no context and no input; it creates `context_` and the opening
            // token. Later calls pass that context and the bytes received so far.
            SECURITY_STATUS st = InitializeSecurityContextW(
                &credentials_, first ? nullptr : &context_, reinterpret_cast<SEC_WCHAR*>(&target[0]), want, 0, 0,
                first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc, &got, &expiry);
            // Only a successful first call leaves a context that the destructor may delete.
            if (first && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) haveContext_ = true;
            first = false;
            // Sent before the status is looked at, since a failing call may also leave a token for
            // the server. Schannel allocated the buffer (ISC_REQ_ALLOCATE_MEMORY), so it is freed
            // before any return.
            if (out[0].pvBuffer && out[0].cbBuffer) {
                bool sent = sendAll(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
                FreeContextBuffer(out[0].pvBuffer);
                if (!sent) return false;
            }
            // `incoming_` stays as it is: the same bytes are offered again with more behind them.
            if (st == SEC_E_INCOMPLETE_MESSAGE) {
                if (!readMore(deadline)) return false;
                continue;
            }
            if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) return false;
            // The unused bytes are the last ones: of 500 received with 120 extra, the first 380
            // are erased. After the final round such a rest is already application data, which
            // receive() decrypts first.
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
                incoming_.erase(0, incoming_.size() - in[1].cbBuffer);
            else
                incoming_.clear();
            // The record sizes can be asked for only once the context is complete, and send()
            // cannot work without them.
            if (st == SEC_E_OK)
                return QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) == SEC_E_OK;
            // Bytes left over may already hold the next token, so the connection is read only when
            // there are none.
            if (incoming_.empty() && !readMore(deadline)) return false;
        }
        return false;
    }

    // Encrypts and sends all of `data`.
    bool send(const char* data, size_t length) {
        std::string record;
        while (length > 0) {
            // Longer data goes out as several records. With a maximum of 16384, for example, 40000
            // bytes become 16384, 16384 and 7232.
            size_t n = length < sizes_.cbMaximumMessage ? length : sizes_.cbMaximumMessage;
            record.resize(sizes_.cbHeader + n + sizes_.cbTrailer);
            std::memcpy(&record[sizes_.cbHeader], data, n);
            SecBuffer b[4];
            // Header, data and trailer lie side by side in one buffer and are encrypted in place,
            // so one send covers them.
            b[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]};
            b[1] = {ULONG(n), SECBUFFER_DATA, &record[sizes_.cbHeader]};
            b[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[sizes_.cbHeader + n]};
            b[3] = {0, SECBUFFER_EMPTY, nullptr};
            SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
            if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) return false;
            // The lengths are taken from the buffers after the call, because the trailer may turn
            // out shorter than the room kept for it.
            if (!sendAll(record.data(), size_t(b[0].cbBuffer) + b[1].cbBuffer + b[2].cbBuffer)) return false;
            data += n;
            length -= n;
        }
        return true;
    }

    // Appends decrypted bytes to `plain`; false when the connection ended,
    // failed or stayed silent until `deadline`.
    bool receive(std::string& plain, DWORD deadline) {
        for (;;) {
            if (!incoming_.empty()) {
                SecBuffer b[4];
                // Decryption works in place: the buffers returned point into `incoming_`, so their
                // contents must be copied out before it changes.
                b[0] = {ULONG(incoming_.size()), SECBUFFER_DATA, &incoming_[0]};
                for (int i = 1; i < 4; ++i) b[i] = {0, SECBUFFER_EMPTY, nullptr};
                SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
                SECURITY_STATUS st = DecryptMessage(&context_, &desc, 0, nullptr);
                if (st == SEC_E_OK) {
                    std::string extra;
                    // `plain` may already hold text from earlier, so growth, not content, shows
                    // whether this record brought data.
                    size_t before = plain.size();
                    for (auto& x : b) {
                        if (x.BufferType == SECBUFFER_DATA && x.cbBuffer)
                            plain.append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
                        if (x.BufferType == SECBUFFER_EXTRA && x.cbBuffer)
                            extra.assign(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
                    }
                    // What followed the record is kept for the next round or the next call.
                    incoming_.swap(extra);
                    if (plain.size() > before) return true;
                    continue;  // a record without data (a session ticket)
                }
                if (st != SEC_E_INCOMPLETE_MESSAGE) return false;  // closed or broken
            }
            if (!readMore(deadline)) return false;
        }
    }

private:
    // Writes to the socket directly. Socket::sendOnce would lead back into this channel once it is
    // installed.
    bool sendAll(const char* data, size_t length) {
        while (length > 0) {
            // The length is an int, hence the cap at 2^30. A call may take fewer bytes than
            // offered, and the loop sends the rest.
            int n = ::send(socket_.socket_, data, length > (1u << 30) ? (1 << 30) : int(length), 0);
            if (n == SOCKET_ERROR || n <= 0) return false;
            data += n;
            length -= size_t(n);
        }
        return true;
    }

    bool readMore(DWORD deadline) {
        char buf[16384];
        int n = socket_.receive(buf, sizeof buf, deadline);
        if (n <= 0) return false;
        incoming_.append(buf, size_t(n));
        return true;
    }

    Socket& socket_;
    CredHandle credentials_;
    CtxtHandle context_;
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    SecPkgContext_StreamSizes sizes_ = {};
    std::string incoming_;  // received bytes not yet decrypted
};

// --- Socket ----------------------------------------------------------------

Socket::Socket(const SmtpTimeLimits& limits) : limits_(limits) {}

Socket::~Socket() { close(); }

void Socket::close() {
    // The channel goes before the socket it refers to. Closing twice does no harm, as the socket
    // is marked invalid after the first time.
    tls_.reset();
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    // Bytes of the old connection must not be read as replies on the next one.
    pending_.clear();
}

// Drops an earlier connection, then opens a new one over IPv4. `socket_` is set only at the very
// end, so after a failure the object is simply unconnected.
SOCKET Socket::connect(const char* host, int port) {
    ensureSockets();
    close();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(u_short(port));
    addr.sin_addr.s_addr = inet_addr(host);
    // INADDR_NONE means `host` is no dotted address; the name is then looked up and its first
    // address used.
    if (addr.sin_addr.s_addr == INADDR_NONE) {
        hostent* h = gethostbyname(host);
        if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) {
            closesocket(s);
            // Set after closesocket, which could overwrite the error code.
            WSASetLastError(WSAEINVAL);
            return INVALID_SOCKET;
        }
        std::memcpy(&addr.sin_addr, h->h_addr_list[0], sizeof addr.sin_addr);
    }
    // Connect without blocking, so that the wait has its limit.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK && waitFor(s, true, limits_.connectMs)) {
        // Being writable ends the wait; SO_ERROR then tells whether the connection was really
        // made.
        int err = 0;
        int len = sizeof err;
        connected = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
    }
    // Back to blocking mode, which the send loops rely on: without it a full send buffer would
    // count as an error.
    u_long blocking = 0;
    if (!connected || ioctlsocket(s, FIONBIO, &blocking) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // A blocking send waits at most the send limit.
    DWORD sendMs = limits_.sendMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendMs), sizeof sendMs);
    socket_ = s;
    return s;
}

// A timeout, a closed connection and an error all give 0. The deadline is a point in time, so
// repeated reads share one limit.
int Socket::receive(char* buf, int size, DWORD deadline) {
    if (!waitFor(socket_, false, remaining(deadline))) return 0;
    int got = recv(socket_, buf, size, 0);
    return got > 0 ? got : 0;
}

int Socket::sendOnce(const char* data, int length) {
    // Through TLS it is all or nothing. The plain send below may take only part, which is why
    // sendCommand compares the count.
    if (tls_) return tls_->send(data, size_t(length)) ? length : SOCKET_ERROR;
    return send(socket_, data, length, 0);
}

void Socket::startTls(const std::string& host) {
    // Bytes that came before the handshake would be read as if protected.
    std::unique_ptr<TlsChannel> tls(new TlsChannel(*this));
    // With bytes pending the handshake is not even tried. The channel is installed only after it
    // succeeds, so a failure leaves `tls_` empty.
    if (!pending_.empty() || !tls->handshake(host)) throw Ex(kSource, 9, "Could not start TLS with the server");
    tls_ = std::move(tls);
}

void Socket::sendBytes(const char* data, size_t length) {
    if (socket_ == INVALID_SOCKET) throw Ex(kSource, 2, kSendError);
    if (tls_) {
        if (!tls_->send(data, length)) throw Ex(kSource, 2, kSendError);
        return;
    }
    while (length > 0) {
        int chunk = length > (1u << 30) ? (1 << 30) : int(length);
        int sent = send(socket_, data, chunk, 0);
        if (sent == SOCKET_ERROR || sent <= 0) throw Ex(kSource, 2, kSendError);
        data += sent;
        length -= size_t(sent);
    }
}

// Returns the next line without its LF and without any CR. Bytes after the line stay in `pending_`
// for the next call.
std::string Socket::readLine() {
    if (socket_ == INVALID_SOCKET) throw Ex(kSource, 3, kReadError);
    // The limit covers the whole line, so a server that sends byte by byte cannot extend it.
    DWORD deadline = GetTickCount() + limits_.replyMs;
    // The part already searched is skipped when more bytes arrive.
    size_t searched = 0;
    for (;;) {
        size_t lf = pending_.find('\n', searched);
        if (lf != std::string::npos) {
            std::string line;
            line.reserve(lf);
            for (size_t i = 0; i < lf; ++i)
                if (pending_[i] != '\r') line += pending_[i];
            pending_.erase(0, lf + 1);
            return line;
        }
        searched = pending_.size();
        if (pending_.size() > kMaxLine) throw Ex(kSource, 3, kReadError);
        if (tls_) {
            if (!tls_->receive(pending_, deadline)) throw Ex(kSource, 3, kReadError);
            continue;
        }
        char buf[4096];
        int got = receive(buf, sizeof buf, deadline);
        if (got <= 0) throw Ex(kSource, 3, kReadError);
        pending_.append(buf, size_t(got));
    }
}

// --- SmtpProtocol --------------------------------------------------------------

void SmtpProtocol::parseServer(const std::string& server, std::string& host, int& port) {
    // "mail.example.test:587" gives port 587, and the same name without a colon gives 25.
    size_t colon = server.find(':');
    host = server.substr(0, colon);
    port = colon == std::string::npos ? 25 : std::atoi(server.c_str() + colon + 1);
}

SmtpProtocol::SmtpProtocol(const char* server, const SmtpTimeLimits& limits) : Socket(limits) {
    // `host_` is used again later, as the EHLO name and as the TLS target name. A null server
    // counts as an empty one.
    parseServer(server ? server : "", host_, port_);
    if (connect(host_.c_str(), port_) == INVALID_SOCKET) throw Ex(kSource, 4, "Could not connect to server");
}

SmtpProtocol::~SmtpProtocol() { close(); }

// Reads one whole reply. For "250-a", "250-STARTTLS", "250 SIZE" it keeps three lines, and
// `lastReply_` is "250 SIZE".
void SmtpProtocol::readReply() {
    replyLines_.clear();
    for (;;) {
        std::string line = readLine();
        replyLines_.push_back(line);
        lastReply_ = line;
        // "250-..." lines continue the reply; "250 ..." (or a bare code) ends it.
        if (line.size() < 4 || line[3] != '-') return;
    }
}

bool SmtpProtocol::offers(const char* extension) const {
    size_t n = std::strlen(extension);
    for (size_t i = 1; i < replyLines_.size(); ++i) {
        const std::string& line = replyLines_[i];
        if (line.size() < 4 + n) continue;
        bool same = true;
        // Clearing bit 0x20 makes letters compare without regard to case.
        for (size_t k = 0; k < n && same; ++k) same = (line[4 + k] & ~0x20) == (extension[k] & ~0x20);
        // The word must end here, so that "STARTTLSX" does not pass for "STARTTLS".
        if (same && (line.size() == 4 + n || line[4 + n] == ' ')) return true;
    }
    return false;
}

void SmtpProtocol::expectReply(const char* code) {
    readReply();
    size_t n = std::strlen(code);
    // Only the start of the last line is compared, so "250" accepts both "250 OK" and a bare
    // "250".
    if (lastReply_.size() < n || lastReply_.compare(0, n, code) != 0) throw Ex(kSource, 5, unexpected(lastReply_));
}

// With a null `expected` no reply is read: the caller then reads it itself, as after EHLO, or does
// without, as after QUIT.
void SmtpProtocol::sendCommand(const std::string& command, const char* expected) {
    std::string line = command + "\r\n";
    int sent = sendOnce(line.data(), int(line.size()));
    if (sent == SOCKET_ERROR) throw Ex(kSource, 2, kSendError);
    if (size_t(sent) < line.size()) throw Ex(kSource, 6, "Sending error");
    if (expected) expectReply(expected);
}

void SmtpProtocol::sendMail(const std::string& message, const std::string& from,
                            const std::vector<std::string>& recipients, const std::string& user,
                            const std::string& password) {
    refuseLineBreaks(from);
    for (const auto& r : recipients) refuseLineBreaks(r);
    // Without a user or a password the login is left out altogether.
    bool authenticate = !user.empty() && !password.empty();

    // The greeting (all its lines), then EHLO, or HELO where EHLO is unknown.
    expectReply("220");
    sendCommand("EHLO " + host_, nullptr);
    readReply();
    if (lastReply_.size() < 3) throw Ex(kSource, 7, unexpected(lastReply_));
    // Any other code leads to HELO. Extensions are then not looked at, so the session goes on
    // without TLS.
    if (lastReply_.compare(0, 3, "250") != 0) {
        sendCommand("HELO " + host_, "250");
    } else if (offers("STARTTLS")) {
        // RFC 3207: the session starts again inside TLS, EHLO included.
        sendCommand("STARTTLS", "220");
        startTls(host_);
        sendCommand("EHLO " + host_, "250");
    }

    if (authenticate) {
        try {
            // The server asks twice with 334, for the user and then the password, and confirms
            // with 235. Blanks around the user name are dropped; the password is sent exactly as
            // given.
            sendCommand("AUTH LOGIN", "334");
            sendCommand(base64(trimmed(user)), "334");
            sendCommand(base64(password), "235");
        } catch (const Ex&) {
            try {
                // A failing QUIT must not replace the login error. Its reply is not read, so
                // `lastReply_` still holds the last line from the login.
                sendCommand("QUIT", nullptr);
            } catch (const Ex&) {
            }
            throw Ex(kSource, 8, "ESMTP Authentication error [" + lastReply_ + "]");
        }
    }

    sendCommand("MAIL FROM: <" + from + ">", "250");
    // One refused recipient raises Ex and ends the attempt before DATA, so nobody gets the
    // message.
    for (const auto& r : recipients) sendCommand("RCPT TO: <" + r + ">", "250");
    sendCommand("DATA", "354");
    // Without the doubled dots, a body line of a single "." would end the message early.
    std::string data = dotStuffed(message);
    sendBytes(data.data(), data.size());
    bool endsWithLine = data.size() >= 2 && data.compare(data.size() - 2, 2, "\r\n") == 0;
    // The end mark is a dot on a line of its own, and sendCommand adds the line end after it. Text
    // without a final CR LF gets one first.
    sendCommand(endsWithLine ? "." : "\r\n.", "250");
    try {
        sendCommand("QUIT", nullptr);
    } catch (const Ex&) {
        // The message is accepted; a connection gone before QUIT loses nothing.
    }
}

// --- the route -------------------------------------------------------------------

std::string charsetOfCodePage(UINT codePage) {
    // CP_ACP only stands for the system's code page, so it is replaced by the real number.
    // Otherwise the default case would give "windows-0".
    if (codePage == CP_ACP) codePage = GetACP();
    switch (codePage) {
    case CP_UTF8: return "utf-8";
    case 20127: return "us-ascii";
    case 28591: return "iso-8859-1";
    case 28592: return "iso-8859-2";
    case 28605: return "iso-8859-15";
    case 932: return "shift_jis";
    case 936: return "gbk";
    case 949: return "ks_c_5601-1987";
    case 950: return "big5";
    case 866: return "cp866";
    case 20866: return "koi8-r";
    default: return "windows-" + std::to_string(codePage);
    }
}

namespace {

std::string narrowOf(const TString& text, UINT codePage) {
#ifdef UNICODE
    return toNarrowString(text.c_str(), codePage);
#else
    // Text in the ANSI code page already has the right bytes; for another code page it goes
    // through wide characters.
    if (codePage == CP_ACP || codePage == GetACP()) return text;
    return toNarrowString(toWideString(text.c_str(), CP_ACP).c_str(), codePage);
#endif
}

// The whole file, or Ex naming it.
std::string readAttachment(const WString& path, const std::string& shownPath) {
    // Sharing for reading only: the open fails while another program has the file open for
    // writing.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) throw Ex(kSource, 21, "Could not read the attachment [" + shownPath + "]");
    std::string bytes;
    LARGE_INTEGER size;
    // Files of 2 GiB and more are refused.
    bool ok = GetFileSizeEx(f, &size) != 0 && size.QuadPart < (1LL << 31);
    if (ok) {
        bytes.resize(size_t(size.QuadPart));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD got = 0;
            DWORD want = DWORD(bytes.size() - done > (1u << 24) ? (1u << 24) : bytes.size() - done);
            // Reads pieces of at most 16 MiB. Getting nothing before the expected size means the
            // file became shorter, which is a failure. An empty file skips the loop and gives an
            // empty attachment.
            ok = ReadFile(f, &bytes[done], want, &got, nullptr) != 0 && got > 0;
            done += got;
        }
    }
    // Closed before the check, so the handle is not lost when Ex is thrown.
    CloseHandle(f);
    if (!ok) throw Ex(kSource, 21, "Could not read the attachment [" + shownPath + "]");
    return bytes;
}

WString wideOf(const std::string& text, UINT codePage) { return toWideString(text.c_str(), codePage); }

std::string currentDate() {
    std::time_t now = std::time(nullptr);
    TIME_ZONE_INFORMATION tz;
    DWORD zone = GetTimeZoneInformation(&tz);
    long bias = tz.Bias;
    if (zone == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
    else if (zone == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
    if (zone == TIME_ZONE_ID_INVALID) bias = 0;
    // Windows counts the bias as minutes to add to local time to get UTC, hence the sign change:
    // -60 with a daylight bias of -60 becomes +120, "+0200". If the zone is unknown the date is
    // given in UTC.
    return formatMailDate((long long)now, int(-bias));
}

std::uint64_t boundarySeed() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // The counter tells messages of one process apart, and the process id those of different
    // processes. Multiplying by an odd number spreads the counter over all 64 bits without mapping
    // two values to one.
    return (std::uint64_t(counter.QuadPart) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(GetCurrentProcessId()) << 32) ^
           GetTickCount();
}

}  // namespace

std::string messageTextOf(const EmailInfo& info, bool withBcc) {
    MailMessage m;
    m.charset = charsetOfCodePage(info.codePage);
    m.from = info.smtpFrom;
    m.toList = info.toList;
    m.ccList = info.ccList;
    m.bccList = info.bccList;
    m.subject = info.subject;
    m.body = info.body;
    // The path serves only the error text; the recipient sees `attachmentName`.
    std::string pdfShown = narrowOf(info.pdfPath, info.codePage);
#ifdef UNICODE
    WString pdfWide = info.pdfPath;
#else
    WString pdfWide = toWideString(info.pdfPath.c_str(), CP_ACP);
#endif
    m.attachments.push_back({narrowOf(info.attachmentName, info.codePage), readAttachment(pdfWide, pdfShown)});
    // The further files keep their order and show only the last part of their path. The paths are
    // in the message's code page and are widened to open the files.
    for (const auto& path : info.attachments)
        m.attachments.push_back({fileNamePart(path), readAttachment(wideOf(path, info.codePage), path)});
    return buildMimeMessage(m, withBcc, MimeStamp{currentDate(), boundarySeed()});
}

bool sendWithSmtp(const EmailInfo& info, TString* error, const SmtpTimeLimits& limits) {
    // An error code found after this call does not stem from something earlier.
    SetLastError(0);
    try {
        std::string text = messageTextOf(info, false);
        // The BCC recipients get the message through this list alone, as the text does not name
        // them. An address that stands in two lists is sent as two RCPT commands.
        std::vector<std::string> recipients = info.toList;
        recipients.insert(recipients.end(), info.ccList.begin(), info.ccList.end());
        recipients.insert(recipients.end(), info.bccList.begin(), info.bccList.end());
        SmtpProtocol smtp(info.smtpServer.c_str(), limits);
        smtp.sendMail(text, info.smtpFrom, recipients, info.smtpUser, info.smtpPassword);
        return true;
    } catch (const Ex& e) {
        // `error` may be null and is left alone on success. Exceptions other than Ex pass through
        // to the caller.
        if (error) *error = toTString(e.text().c_str(), CP_ACP);
        return false;
    }
}

}  // namespace mail

/*
 * Builds the text of an e-mail message and supplies related helpers: base64, dot stuffing, the
 * date text and content types by file name. buildMimeMessage first checks the header values, then
 * appends headers, body and attachments to one string, which the append helpers extend in place.
 * An HTML body goes out twice, as plain text made by HTML2Text and as HTML. Neither a clock nor a
 * random source is used: the date and the boundary seed come in with the stamp, so equal input
 * gives equal output.
 */
#include "MimeMessage.h"

#include "Ex.h"
#include "HtmlText.h"

#include <cstdio>
#include <cstring>

namespace mail {
namespace {

const char* const kSource = "MimeMessage.cpp";

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// Header lines stay within this many characters where a folding point allows.
const size_t kFoldAt = 76;

bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A CR or LF inside a value would end its header line and let the rest be read as a further
// header, so the value is rejected by exception instead of being altered. `what` names the field
// in the message.
void refuseLineBreaks(const std::string& value, const char* what) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw Ex(kSource, 1, std::string("Line break in the mail header field [") + what + "]");
}

// Base64 of [data, data + n) appended to `out` in lines of 76 characters,
// each ending in CR LF.
void appendBase64Lines(std::string& out, const unsigned char* data, size_t n) {
    const size_t groupsPerLine = 19;  // 76 characters
    size_t groups = (n + 2) / 3;
    // Both counts round up, so the string is grown once to its exact size and then filled through
    // `w`. 58 bytes make 20 groups on 2 lines: 80 characters and 4 for the line ends. No bytes
    // give no lines.
    size_t lines = (groups + groupsPerLine - 1) / groupsPerLine;
    size_t start = out.size();
    out.resize(start + groups * 4 + lines * 2);
    char* w = &out[start];
    size_t inLine = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        w[0] = kBase64[v >> 18];
        w[1] = kBase64[(v >> 12) & 63];
        w[2] = kBase64[(v >> 6) & 63];
        w[3] = kBase64[v & 63];
        w += 4;
        if (++inLine == groupsPerLine) {
            w[0] = '\r';
            w[1] = '\n';
            w += 2;
            inLine = 0;
        }
    }
    // One or two bytes are left over. A single "M" (0x4D) gives the indexes 19 and 16 and then two
    // pads: "TQ==". With two bytes the third character carries data and one "=" is enough.
    if (i < n) {
        unsigned v = unsigned(data[i]) << 16;
        if (i + 1 < n) v |= unsigned(data[i + 1]) << 8;
        w[0] = kBase64[v >> 18];
        w[1] = kBase64[(v >> 12) & 63];
        w[2] = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        w[3] = '=';
        w += 4;
        ++inLine;
    }
    if (inLine) {
        w[0] = '\r';
        w[1] = '\n';
    }
}

// Quoted-printable text (RFC 2045 6.7): every line break of the text, CR LF,
// a lone CR or a lone LF, becomes CR LF; lines of at most 76 characters
// with soft breaks; blanks before a line end encoded.
std::string quotedPrintable(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4 + 8);
    size_t lineLen = 0;
    auto put = [&](const char* s, size_t n) {
        // The limit is 75 because a soft break adds "=" as the 76th character. An encoded byte
        // comes in as one piece of 3, so a break cannot fall inside "=3D".
        if (lineLen + n > 75) {
            out += "=\r\n";
            lineLen = 0;
        }
        out.append(s, n);
        lineLen += n;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            lineLen = 0;
            continue;
        }
        // The end of the text counts as a line end, since CR LF is appended after it: a final
        // blank becomes "=20".
        bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
        bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        if (literal) {
            char ch = char(c);
            put(&ch, 1);
        } else {
            char enc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(enc, 3);
        }
    }
    // The line end before the next boundary belongs to the boundary, so a
    // text that ends in a line end keeps it only with one more.
    out += "\r\n";
    return out;
}

// Is byte `i` of `s` the start of a character in `charset`? (UTF-8 must not
// be split inside a character between two encoded words.)
bool startsCharacter(const std::string& s, size_t i, bool utf8) {
    return !utf8 || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

bool isUtf8(const std::string& charset) {
    std::string low;
    for (char c : charset) low += lower(c);
    return low == "utf-8" || low == "utf8";
}

// "Name: value" folded (RFC 5322 2.2.3): where the value is plain ASCII in
// words that fit, the lines break before a blank; otherwise the value goes
// as RFC 2047 "Q" encoded words of at most 75 characters, one per line.
void appendUnstructured(std::string& out, const char* name, const std::string& value, const std::string& charset) {
    std::string head = std::string(name) + ":";
    // A value holding "=?" is encoded even if it is ASCII, because a mail reader could take it for
    // an encoded word.
    bool plain = isAscii(value) && value.find("=?") == std::string::npos;
    if (plain) {
        size_t start = 0;
        while (start < value.size()) {
            // The search starts one past `start`, so a piece after the first keeps its leading
            // blank and the loop advances by at least one character. A piece over 75 characters
            // has no place to fold and switches the value to encoded words.
            size_t blank = value.find(' ', start + 1);
            size_t end = blank == std::string::npos ? value.size() : blank;
            if (end - start > kFoldAt - 1) {
                plain = false;
                break;
            }
            start = end;
        }
    }
    if (plain) {
        std::string line = head + (value.empty() || value[0] == ' ' ? "" : " ");
        size_t lineStart = out.size();
        out += line;
        size_t start = 0;
        while (start < value.size()) {
            size_t blank = value.find(' ', start + 1);
            size_t end = blank == std::string::npos ? value.size() : blank;
            size_t wordLen = end - start;
            // The break goes in front of a piece that begins with its blank; that blank marks the
            // continuation line, and unfolding restores the value unchanged. The test against the
            // head's size keeps the first piece on the line of the field name.
            if (out.size() - lineStart + wordLen > kFoldAt && out.size() - lineStart > head.size() + 1 &&
                value[start] == ' ') {
                out += "\r\n";
                lineStart = out.size();
            }
            out.append(value, start, wordLen);
            start = end;
        }
        out += "\r\n";
        return;
    }
    bool utf8 = isUtf8(charset);
    const std::string open = "=?" + charset + "?Q?";
    const size_t maxWord = 75;
    // What is left of 75 characters after the opening and the closing "?=". With utf-8 the opening
    // takes 10, leaving 63; the first word shares its line with the field name, so "Subject: "
    // with its 9 characters leaves 54.
    size_t room = maxWord - open.size() - 2;
    out += head;
    size_t i = 0;
    bool first = true;
    while (i < value.size() || first) {
        std::string word;
        while (i < value.size()) {
            // One character (all its bytes) at a time.
            size_t n = 1;
            while (i + n < value.size() && !startsCharacter(value, i + n, utf8)) ++n;
            std::string enc;
            for (size_t k = 0; k < n; ++k) {
                unsigned char c = value[i + k];
                // In Q encoding "_" stands for a blank, so a real "_" goes as hex, as do "=" and
                // "?".
                if (c == ' ')
                    enc += '_';
                else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::strchr("!*+-/", c))
                    enc += char(c);
                else {
                    enc += '=';
                    enc += kHex[c >> 4];
                    enc += kHex[c & 15];
                }
            }
            size_t limit = first ? room - head.size() - 1 : room;
            // A character that would overflow goes whole to the next word, so no word ends inside
            // a UTF-8 sequence. An empty word accepts it regardless of the limit, which keeps the
            // loop moving.
            if (!word.empty() && word.size() + enc.size() > limit) break;
            word += enc;
            i += n;
        }
        out += first ? " " : "\r\n ";
        out += open + word + "?=";
        first = false;
    }
    out += "\r\n";
}

// A list of addresses joined by "," without blanks, folded after a comma.
void appendAddressList(std::string& out, const char* name, const std::vector<std::string>& list) {
    size_t lineStart = out.size();
    out += name;
    out += ": ";
    for (size_t k = 0; k < list.size(); ++k) {
        const std::string& a = list[k];
        if (k) {
            out += ',';
            if (out.size() - lineStart + a.size() > kFoldAt) {
                out += "\r\n ";
                lineStart = out.size() - 1;
            }
        }
        out += a;
    }
    out += "\r\n";
}

// `name=value` of a parameter: a quoted string for ASCII, RFC 2231's
// charset-tagged form for other text.
std::string parameter(const char* name, const std::string& value, const std::string& charset) {
    if (isAscii(value)) {
        std::string q = std::string(name) + "=\"";
        for (char c : value) {
            // Inside a quoted string a quote would end the value and a backslash would swallow the
            // next character, so both get a backslash in front.
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + "\"";
    }
    // The two apostrophes enclose an empty language tag. With utf-8 the name "Grü.pdf" becomes
    // filename*=utf-8''Gr%C3%BC.pdf.
    std::string ext = std::string(name) + "*=" + charset + "''";
    for (unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("!#$&+-.^_`|~", c)) {
            ext += char(c);
        } else {
            ext += '%';
            ext += kHex[c >> 4];
            ext += kHex[c & 15];
        }
    }
    return ext;
}

// The "=_" cannot occur in the encoded parts: quoted-printable follows "=" with hex digits or a
// line end, and base64 has no "_". So a boundary cannot match content. `n` sets the inner boundary
// apart from the outer one.
std::string boundaryText(std::uint64_t seed, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "=_qm_%08X%08X_%d", unsigned(seed >> 32), unsigned(seed & 0xFFFFFFFFu), n);
    return buf;
}

void appendTextPart(std::string& out, const char* type, const std::string& text, const std::string& charset) {
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    out += std::string("Content-Type: ") + type + "; charset=\"" + charset + "\"\r\n\r\n";
    out += quotedPrintable(text);
}

}  // namespace

std::string base64(const std::string& bytes) {
    std::string out;
    appendBase64Lines(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string flat;
    flat.reserve(out.size());
    for (char c : out)
        if (c != '\r' && c != '\n') flat += c;
    return flat;
}

std::string fileNamePart(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

const char* contentTypeForName(const std::string& fileName) {
    static const struct {
        const char* ext;
        const char* type;
    } kTypes[] = {
        {"pdf", "application/pdf"},   {"txt", "text/plain"},       {"htm", "text/html"},
        {"html", "text/html"},        {"xml", "text/xml"},         {"csv", "text/csv"},
        {"rtf", "application/rtf"},   {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"png", "image/png"},         {"gif", "image/gif"},        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},        {"tiff", "image/tiff"},      {"zip", "application/zip"},
        {"ps", "application/postscript"}, {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
    };
    size_t dot = fileName.rfind('.');
    // A dot in a folder name starts no extension: in "v1.2/readme" a separator follows the last
    // dot.
    if (dot != std::string::npos && fileName.find_first_of("\\/", dot) == std::string::npos) {
        std::string ext;
        for (size_t i = dot + 1; i < fileName.size(); ++i) ext += lower(fileName[i]);
        for (const auto& t : kTypes)
            if (ext == t.ext) return t.type;
    }
    return "application/octet-stream";
}

std::string formatMailDate(long long unixSeconds, int utcOffsetMinutes) {
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long long local = unixSeconds + (long long)utcOffsetMinutes * 60;
    // Rounds down before 1970 too: local = -1 gives day -1 and second 86399, where plain division
    // would give day 0 and a negative time.
    long long days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    long long secs = local - days * 86400;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The algorithm's year begins in March, so the month indexes 10 and 11 are January and
    // February of the next civil year, which is why `y` is raised below. Day 0 gives doy 306 and
    // mp 10, hence 1 January 1970.
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    // Day 0 was a Thursday, hence the order of kDays; adding 7 keeps the index from going negative
    // for earlier days.
    int weekday = int(((days % 7) + 7) % 7);
    // The sign is printed on its own, so the offset is split without it: -90 gives "-0130".
    int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %lld %02d:%02d:%02d %c%02d%02d", kDays[weekday], int(d),
                  kMonths[m - 1], y, int(secs / 3600), int(secs / 60 % 60), int(secs % 60),
                  utcOffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

// In SMTP a line holding a single "." ends the data, so a "." at the start of a line is doubled
// and the receiver removes the extra one. Counting first lets text without such dots be returned
// as it is and sizes the copy exactly.
std::string dotStuffed(const std::string& data) {
    size_t extra = 0;
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] == '.' && (i == 0 || data[i - 1] == '\n')) ++extra;
    if (!extra) return data;
    std::string out;
    out.reserve(data.size() + extra);
    size_t from = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '.' && (i == 0 || data[i - 1] == '\n')) {
            out.append(data, from, i - from);
            out += '.';
            from = i;
        }
    }
    out.append(data, from, std::string::npos);
    return out;
}

std::string buildMimeMessage(const MailMessage& m, bool withBcc, const MimeStamp& stamp) {
    // The checks stand before the first append, so a refused value leaves no half-built message.
    // The charset is included because it is written into headers, and BCC addresses are checked
    // even when `withBcc` is false.
    refuseLineBreaks(m.charset, "charset");
    refuseLineBreaks(m.from, "From");
    refuseLineBreaks(m.subject, "Subject");
    refuseLineBreaks(stamp.date, "Date");
    for (const auto& a : m.toList) refuseLineBreaks(a, "To");
    for (const auto& a : m.ccList) refuseLineBreaks(a, "CC");
    for (const auto& a : m.bccList) refuseLineBreaks(a, "BCC");
    for (const auto& a : m.attachments) refuseLineBreaks(a.name, "filename");

    size_t contentSize = m.body.size() * 2;
    for (const auto& a : m.attachments) contentSize += a.content.size() / 3 * 4 + a.content.size() / 38 + 512;
    std::string out;
    out.reserve(contentSize + 2048);

    out += "Date: " + stamp.date + "\r\n";
    out += "From: " + m.from + "\r\n";
    if (!m.toList.empty()) appendAddressList(out, "To", m.toList);
    if (!m.ccList.empty()) appendAddressList(out, "CC", m.ccList);
    // Without `withBcc` the blind recipients appear nowhere in the headers, so whoever sends the
    // message must address them separately.
    if (withBcc && !m.bccList.empty()) appendAddressList(out, "BCC", m.bccList);
    appendUnstructured(out, "Subject", m.subject, m.charset);
    out += "MIME-Version: 1.0\r\n";
    std::string mixed = boundaryText(stamp.boundarySeed, 1);
    out += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + mixed + "\"\r\n\r\n";

    out += "--" + mixed + "\r\n";
    if (looksLikeHtml(m.body.c_str())) {
        std::string alt = boundaryText(stamp.boundarySeed, 2);
        out += "Content-Type: multipart/alternative;\r\n\tboundary=\"" + alt + "\"\r\n\r\n";
        HTML2Text plain(m.body.data(), m.body.size());
        const std::string& t = plain.text();
        // The rendering may begin with blanks or line ends; they are cut, and a rendering of
        // blanks alone becomes an empty part.
        size_t lead = t.find_first_not_of(" \t\r\n");
        // The plain version must come before the HTML one: in multipart/alternative the last part
        // a reader can show is the preferred one.
        out += "--" + alt + "\r\n";
        appendTextPart(out, "text/plain", lead == std::string::npos ? std::string() : t.substr(lead), m.charset);
        out += "--" + alt + "\r\n";
        appendTextPart(out, "text/html", asHtmlDocument(m.body), m.charset);
        out += "--" + alt + "--\r\n";
    } else {
        appendTextPart(out, "text/plain", m.body, m.charset);
    }

    for (const auto& a : m.attachments) {
        out += "--" + mixed + "\r\n";
        out += "Content-Disposition: attachment;\r\n     " + parameter("filename", a.name, m.charset) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += std::string("Content-Type: ") + contentTypeForName(a.name) + "; " + parameter("name", a.name, m.charset) +
               "\r\n\r\n";
        appendBase64Lines(out, reinterpret_cast<const unsigned char*>(a.content.data()), a.content.size());
    }
    out += "--" + mixed + "--\r\n";
    return out;
}

}  // namespace mail

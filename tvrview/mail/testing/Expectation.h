// What a test expects of a built or delivered message, written as the JSON
// file that check_message.py judges with Python's MIME parser. Texts are
// UTF-8. Portable, header only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace mail {
namespace testing {

struct ExpectedAttachment {
    std::string name, type, file;  // file: a host path holding the bytes
};

struct Expectation {
    std::string subject, from, charset = "utf-8";
    std::vector<std::string> to, cc, absent;
    std::vector<std::string> bcc;  // a Bcc field expected, naming these
    bool withBcc = false;
    bool html = false;
    std::string body;         // plain body, or (html) the HTML document
    std::string plain;        // html: its text alternative
    std::vector<ExpectedAttachment> attachments;
    std::string envelope;     // maildir: the recipient whose copy is judged
    std::string message;      // a built message file (host path) judged as it is
    std::vector<std::string> notDelivered;

    std::string json() const {
        std::string j = "{";
        field(j, "subject", subject);
        field(j, "from", from);
        field(j, "charset", charset);
        list(j, "to", to);
        list(j, "cc", cc);
        list(j, "absent", absent);
        if (withBcc) list(j, "bcc", bcc);
        if (!message.empty()) field(j, "message", message);
        if (html) {
            field(j, "html", body);
            field(j, "plain", plain);
        } else {
            field(j, "body", body);
        }
        if (!envelope.empty()) field(j, "envelope", envelope);
        list(j, "not_delivered", notDelivered);
        j += "\"attachments\":[";
        for (size_t i = 0; i < attachments.size(); ++i) {
            j += i ? ",{" : "{";
            field(j, "name", attachments[i].name);
            field(j, "type", attachments[i].type);
            quoted(j, "file");
            j += ':';
            quoted(j, attachments[i].file);
            j += '}';
        }
        return j + "]}";
    }

    bool write(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::string j = json();
        bool ok = std::fwrite(j.data(), 1, j.size(), f) == j.size();
        return std::fclose(f) == 0 && ok;
    }

private:
    static void quoted(std::string& j, const std::string& s) {
        j += '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                j += '\\';
                j += char(c);
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                j += buf;
            } else {
                j += char(c);
            }
        }
        j += '"';
    }
    static void field(std::string& j, const char* name, const std::string& value) {
        quoted(j, name);
        j += ':';
        quoted(j, value);
        j += ',';
    }
    static void list(std::string& j, const char* name, const std::vector<std::string>& values) {
        quoted(j, name);
        j += ":[";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) j += ',';
            quoted(j, values[i]);
        }
        j += "],";
    }
};

}  // namespace testing
}  // namespace mail

// The MIME text of an e-mail message: headers with encoded words and
// folding, the body as quoted-printable text (with a plain-text alternative
// when it is HTML) and the attachments in base64. Standard C++ only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mail {

struct Attachment {
    std::string name;     // as the recipient sees it, in the message's charset
    std::string content;  // the file's bytes
};

// One message as it is built. Texts are in `charset` (a MIME charset name).
struct MailMessage {
    std::string charset = "utf-8";
    std::string from;
    std::vector<std::string> toList, ccList, bccList;
    std::string subject;
    std::string body;                      // plain text or HTML
    std::vector<Attachment> attachments;   // the PDF first, then the further files
};

// What makes one build differ from the next: the "Date" field's text and the
// seed of the boundaries.
struct MimeStamp {
    std::string date;
    std::uint64_t boundarySeed = 0;
};

// The message text, CR LF line ends, ending in a line end. With `withBcc`
// false (the message handed to SMTP) no field names the BCC recipients.
// A CR or LF inside a header value, an address or an attachment name
// raises Ex.
std::string buildMimeMessage(const MailMessage& message, bool withBcc, const MimeStamp& stamp);

// "Sat, 19 Dec 2026 15:46:02 +0100" for the second `unixSeconds` in a zone
// `utcOffsetMinutes` east of UTC.
std::string formatMailDate(long long unixSeconds, int utcOffsetMinutes);

// The media type of a file name's extension; "application/octet-stream"
// for one not in the table.
const char* contentTypeForName(const std::string& fileName);

// The text after the last "\" or "/" (the whole text when there is none).
std::string fileNamePart(const std::string& path);

// Standard base64 of the bytes, without line breaks.
std::string base64(const std::string& bytes);

// The message as the SMTP DATA section carries it: every line that begins
// with "." gets one more "." in front.
std::string dotStuffed(const std::string& data);

}  // namespace mail

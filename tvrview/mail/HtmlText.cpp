/*
 * Decides whether a mail body is HTML, wraps it as a whole document, renders it as plain text and
 * escapes values placed into it. HTML2Text does all its work in the constructor: a loop calls
 * convertTag at a "<" and copyText elsewhere, both moving pos_ forward and appending to out_. A
 * helper that meets an unclosed construct returns false, which ends the loop with the text
 * gathered so far. Case is folded for ASCII letters alone, so bytes of multi-byte characters are
 * not altered.
 */
#include "HtmlText.h"

#include <cstring>

namespace mail {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The 27 markers, tried in this order.
const char* const kHtmlMarkers[] = {
    "<html>", "</a>", "</b></td>", "</tr>", "</b>", "</i>", "<p>", "</p>", "<br>",
    "</table>", "</form>", "</style>", "</div>", "</img>", "</h1>", "</h2>", "</h3>",
    "</h4>", "</li>", "</ul>", "</body>", "</center>", "</script>", "</strong>",
    "</bold>", "</font>", "</span>",
};

}  // namespace

bool looksLikeHtml(const char* text) {
    if (!text) return false;
    std::string low(text);
    for (char& c : low) c = lower(c);
    for (const char* marker : kHtmlMarkers)
        if (low.find(marker) != std::string::npos) return true;
    return false;
}

std::string asHtmlDocument(const std::string& text) {
    size_t lt = text.find('<');
    // Five characters are needed, the "<" and four letters, so p[0] to p[3] lie inside the text:
    // "<htm" is wrapped, "<html" is not.
    if (lt != std::string::npos && text.size() - lt >= 5) {
        const char* p = text.c_str() + lt + 1;
        if (lower(p[0]) == 'h' && lower(p[1]) == 't' && lower(p[2]) == 'm' && lower(p[3]) == 'l')
            return text;
    }
    return "<html>" + text + "</html>";
}

std::string escapeHtmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // An "&" right before "#" is kept so that "&#233;" still shows its character; "&amp;"
        // becomes "&amp;amp;", since named entities count as literal text.
        case '&':
            if (i + 1 < text.size() && text[i + 1] == '#')
                out += '&';
            else
                out += "&amp;";
            break;
        default: out += c;
        }
    }
    return out;
}

// --- HTML2Text ----------------------------------------------------------------

namespace {

// Does `in` (of `len` bytes) hold `word` at `at`, without regard to case?
bool matchesAt(const char* in, size_t len, size_t at, const char* word) {
    size_t n = std::strlen(word);
    // Testing `at > len` first keeps the unsigned len - at from wrapping; at == len does occur,
    // when "<" is the last byte. Below, the input alone is lowered, so `word` must be lower-case.
    if (at > len || len - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(in[at + i]) != word[i]) return false;
    return true;
}

// `word` at `at` as a whole tag name: what follows it cannot continue a name,
// so that "<header>" is no head and "<styles>" no style.
bool nameAt(const char* in, size_t len, size_t at, const char* word) {
    if (!matchesAt(in, len, at, word)) return false;
    size_t end = at + std::strlen(word);
    if (end == len) return true;
    char c = in[end];
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
             c == ':' || c == '_');
}

size_t findByte(const char* in, size_t len, size_t from, char c) {
    if (from >= len) return std::string::npos;
    const void* hit = std::memchr(in + from, c, len - from);
    return hit ? size_t(static_cast<const char*>(hit) - in) : std::string::npos;
}

// findByte compares the first character exactly while matchesAt folds case, so `text` should begin
// with a non-letter, as "-->" and "</title" do.
size_t findText(const char* in, size_t len, size_t from, const char* text) {
    for (size_t at = findByte(in, len, from, text[0]); at != std::string::npos;
         at = findByte(in, len, at + 1, text[0]))
        if (matchesAt(in, len, at, text)) return at;
    return std::string::npos;
}

}  // namespace

HTML2Text::HTML2Text(const char* text, size_t length) : in_(text), len_(text ? length : 0) {
    if (!in_ || len_ == 0) return;
    out_.reserve(len_);
    while (pos_ < len_ && isBlank(in_[pos_])) ++pos_;
    // Each pass consumes at least one byte or stops: convertTag moves past a ">", and copyText
    // starts on a byte other than "<".
    while (pos_ < len_) {
        if (in_[pos_] == '<') {
            if (!convertTag()) break;
        } else {
            copyText();
        }
    }
}

// Handles the "<" at pos_. Comments and the elements whose content is dropped are tested before
// the general rule, which would skip just the tag and let a script's code through as text. False
// means that no end was found.
bool HTML2Text::convertTag() {
    size_t name = pos_ + 1;
    if (nameAt(in_, len_, name, "head")) {
        pos_ = name + 4;
        return skipToClosing("head");
    }
    if (nameAt(in_, len_, name, "script")) {
        pos_ = name + 6;
        return skipToClosing("script");
    }
    if (nameAt(in_, len_, name, "style")) {
        pos_ = name + 5;
        return skipToClosing("style");
    }
    if (matchesAt(in_, len_, name, "!--")) {
        size_t end = findText(in_, len_, name + 3, "-->");
        if (end == std::string::npos) return false;
        pos_ = end + 3;
        return true;
    }
    if (!hasTitle_ && nameAt(in_, len_, name, "title")) return takeTitle();
    size_t gt = findByte(in_, len_, name, '>');
    if (gt == std::string::npos) return false;
    pos_ = gt + 1;
    return true;
}

// Skips to just after the tag that closes `name`; a title met on the way
// (while none was taken) is still taken.
bool HTML2Text::skipToClosing(const char* name) {
    size_t at = findByte(in_, len_, pos_, '<');
    while (at != std::string::npos) {
        if (at + 1 < len_ && in_[at + 1] == '/' && nameAt(in_, len_, at + 2, name)) {
            size_t gt = findByte(in_, len_, at + 2, '>');
            if (gt == std::string::npos) return false;
            pos_ = gt + 1;
            return true;
        }
        if (!hasTitle_ && nameAt(in_, len_, at + 1, "title")) {
            // takeTitle expects pos_ at the "<" and leaves it after "</title>", where the search
            // for the closing tag resumes.
            pos_ = at;
            if (!takeTitle()) return false;
            at = findByte(in_, len_, pos_, '<');
            continue;
        }
        // In a script's "if (x < 2)" the "<" matches neither test, so the search moves on from the
        // next byte.
        at = findByte(in_, len_, at + 1, '<');
    }
    return false;
}

// At "<title": the text up to "</title" is the title, written with a line end.
bool HTML2Text::takeTitle() {
    size_t gt = findByte(in_, len_, pos_, '>');
    if (gt == std::string::npos) return false;
    size_t start = gt + 1;
    size_t end = findText(in_, len_, start, "</title");
    if (end == std::string::npos) return false;
    title_.assign(in_ + start, end - start);
    hasTitle_ = true;
    out_ += title_;
    out_ += "\r\n";
    size_t close = findByte(in_, len_, end, '>');
    if (close == std::string::npos) return false;
    pos_ = close + 1;
    return true;
}

void HTML2Text::copyText() {
    // Tags between two runs become one blank: "one<br>two" gives "one two". After the title's CR
    // LF the last byte is already blank, so none is added.
    if (!out_.empty() && !isBlank(out_.back())) out_ += ' ';
    static const struct {
        const char* name;
        char value;
    } kEntities[] = {{"&nbsp;", ' '}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    while (pos_ < len_ && in_[pos_] != '<') {
        char c = in_[pos_];
        if (c == '&') {
            bool decoded = false;
            for (const auto& e : kEntities) {
                if (matchesAt(in_, len_, pos_, e.name)) {
                    // The scan moves past the whole entity, so nothing is decoded twice:
                    // "&amp;#38;" gives "&#38;", and a decoded "<" does not start a tag.
                    out_ += e.value;
                    pos_ += std::strlen(e.name);
                    decoded = true;
                    break;
                }
            }
            if (decoded) continue;
        }
        out_ += c;
        ++pos_;
    }
}

}  // namespace mail

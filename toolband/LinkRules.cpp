/*
 * Works on addresses as plain strings: splits them, compares them, writes them relative to a page,
 * and makes the CSS border text for a link. relativeHref has splitUrl take both addresses apart
 * and hands back the href as given when either does not parse or the folders do not fit. No state
 * is kept between calls.
 */
#include "LinkRules.h"

#include <cctype>
#include <cstdio>

namespace linkrules {

std::string borderText(std::uint32_t color) {
    char buf[32];
    // Two digits per part keep leading zeros: 0x0A0B0C gives #0a0b0c. Bits above the lower 24 are
    // dropped.
    std::snprintf(buf, sizeof buf, "1px solid #%.2x%.2x%.2x", static_cast<unsigned>((color >> 16) & 0xFF),
                  static_cast<unsigned>((color >> 8) & 0xFF), static_cast<unsigned>(color & 0xFF));
    return buf;
}

namespace {

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int defaultPort(const std::string& scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    if (scheme == "ftp") return 21;
    // An unknown scheme has no default; two such addresses without a port still compare equal.
    return 0;
}

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// The folder of a path: the text before its last "/" or "\", empty when
// there is none or it is the first character.
std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos || slash == 0) return std::string();
    return path.substr(0, slash);
}

}  // namespace

UrlParts splitUrl(const std::string& url) {
    UrlParts parts;
    std::size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return parts;
    parts.scheme = lower(url.substr(0, colon));
    std::size_t start = colon + 3;
    std::size_t end = url.find_first_of("/\\?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string rest = end == std::string::npos ? std::string() : url.substr(end);
    // The last "@" ends the login, so an earlier one stays part of it.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string login = authority.substr(0, at);
        authority = authority.substr(at + 1);
        std::size_t c = login.find(':');
        parts.user = login.substr(0, c);
        if (c != std::string::npos) parts.password = login.substr(c + 1);
    }
    // Searched only after the login is cut off, or the colon before a password could pass for the
    // port's.
    std::size_t c = authority.rfind(':');
    parts.port = defaultPort(parts.scheme);
    if (c != std::string::npos) {
        std::string port = authority.substr(c + 1);
        authority = authority.substr(0, c);
        // "host:" with nothing behind the colon keeps the default port.
        if (!port.empty()) {
            for (char d : port)
                if (!std::isdigit(static_cast<unsigned char>(d)) || port.size() > 5) return UrlParts();
            // At most five digits get here, so stoi cannot overflow.
            parts.port = std::stoi(port);
        }
    }
    parts.host = authority;
    std::size_t q = rest.find_first_of("?#");
    parts.path = rest.substr(0, q);
    if (q != std::string::npos) parts.extra = rest.substr(q);
    parts.valid = !parts.host.empty();
    return parts;
}

bool isInternal(const std::string& pageUrl, const std::string& href) {
    if (pageUrl.empty() || href.find('#') == std::string::npos) return false;
    return withoutFragment(href) == withoutFragment(pageUrl);
}

std::string relativeHref(const std::string& pageUrl, const std::string& href) {
    UrlParts page = splitUrl(pageUrl);
    UrlParts link = splitUrl(href);
    if (!page.valid || !link.valid) return href;
    if (page.host != link.host || page.scheme != link.scheme || page.port != link.port) return href;
    std::string pageFolder = folderOf(page.path);
    std::string linkFolder = folderOf(link.path);
    std::size_t p = pageFolder.size();
    // For the page folder "/docs", p is 5: "/docs/img" has a slash there and is inside, while
    // "/docsold" has an "o" and is not.
    bool inside = linkFolder == pageFolder ||
                  (linkFolder.size() > p && linkFolder.compare(0, p, pageFolder) == 0 &&
                   (linkFolder[p] == '/' || linkFolder[p] == '\\'));
    // An address that ends at its host has an empty path, and there is nothing to cut.
    if (!inside || link.path.size() < p + 1) return href;
    // Skips the folder and its slash: "/docs/img/a.html" with p = 5 becomes "img/a.html", and the
    // query follows.
    return link.path.substr(p + 1) + link.extra;
}

}  // namespace linkrules

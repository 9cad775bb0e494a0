// The rules a page print with links follows for each anchor: its frame
// colour and border text, whether it points into the page itself, and its
// target relative to the page's folder. Portable, so that the viewer's side
// of the colour rule and these cases are checked natively.
#pragma once

#include <cstdint>
#include <string>

namespace linkrules {

// The frame colour of the n-th link (n from 1): startColor + n.
inline std::uint32_t frameColor(std::uint32_t startColor, int n) { return startColor + static_cast<std::uint32_t>(n); }

// "1px solid #rrggbb" for a 24-bit 0xRRGGBB colour.
std::string borderText(std::uint32_t color);

// An address split like the system's URL cracker does: scheme text, host,
// port (the scheme's default when none is written), user, password, path and
// the extra part (query and fragment).
struct UrlParts {
    bool valid = false;
    std::string scheme;
    int port = 0;
    std::string host, user, password, path, extra;
};
UrlParts splitUrl(const std::string& url);

// A link is internal when its address without the fragment equals the
// page's address without the fragment, and it has a fragment.
bool isInternal(const std::string& pageUrl, const std::string& href);

// The href written relative to the page's folder when both are on the same
// scheme, host and port and the href lies in that folder or below; the href
// unchanged otherwise.
std::string relativeHref(const std::string& pageUrl, const std::string& href);

// Links whose href or text is longer than this are neither framed nor listed.
constexpr std::size_t kMaxLinkText = 500;

}  // namespace linkrules

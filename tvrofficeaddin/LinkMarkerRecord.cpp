/*
 * Builds the bytes that describe one hyperlink and, if wanted, their form as printable text. A
 * link with a target gives a record as long as the target needs; one without gives a fixed-size
 * record with a page and a position. Numbers are cut to whole values and stored low byte first,
 * and linkMarkerText accepts any finished record.
 */
#include "LinkMarkerRecord.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace addin {

const char kLinkMarkerTextPrefix[] = "#_>ADF;;==@";

namespace {

void put16(std::vector<uint8_t>& r, std::size_t at, uint16_t v) {
    r[at] = static_cast<uint8_t>(v & 0xFF);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& r, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Truncation towards zero; values outside int's range (or NaN) would be
// undefined behaviour in a plain cast, so they are pinned first.
int truncated(float v) {
    if (std::isnan(v)) return 0;
    // As a float this bound is 2147483648, so every value that reaches the cast fits an int.
    if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The low 16 bits, as the driver reads a signed 16-bit field.
uint16_t low16(int v) { return static_cast<uint16_t>(static_cast<unsigned>(v) & 0xFFFF); }

}  // namespace

std::string normaliseLinkTarget(const std::string& target) {
    if (target.size() <= 2) return target;
    std::string out;
    bool unc = target[0] == '\\' && target[1] == '\\';
    bool drive = target[1] == ':' && target[2] == '\\';
    if (unc || drive) out = "file://";
    out += target;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::vector<uint8_t> buildLinkMarkerRecord(const LinkTarget& link) {
    bool url = !link.target.empty();
    if (url && link.target.size() > kMaxLinkTargetLength) return {};
    std::size_t size = url ? link.target.size() + kUrlRecordOverhead : kPositionRecordSize;
    // Filling with zeros supplies bytes 2 and 3, the page of a URL record and the bytes after the
    // text; none of them is written later.
    std::vector<uint8_t> r(size, 0);
    put16(r, 0, static_cast<uint16_t>(size));
    put32(r, 4, kLinkMarkerMagic);
    put16(r, 8, low16(truncated(link.width)));
    put16(r, 10, low16(truncated(link.height)));
    if (url) {
        put16(r, 14, kLinkKindUrl);
        for (std::size_t i = 0; i < link.target.size(); ++i) r[kLinkHeaderSize + i] = static_cast<uint8_t>(link.target[i]);
    } else {
        put16(r, 12, low16(link.page));
        put16(r, 14, kLinkKindPosition);
        // The longest text, with two values of -2147483648, has 30 characters and so fits with its
        // NUL.
        char text[32] = {};
        std::snprintf(text, sizeof text, "/XYZ %d %d 0", truncated(link.x), truncated(link.y));
        for (std::size_t i = 0; i < sizeof text && text[i]; ++i) r[kLinkHeaderSize + i] = static_cast<uint8_t>(text[i]);
    }
    return r;
}

std::string linkMarkerText(const std::vector<uint8_t>& record) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = kLinkMarkerTextPrefix;
    out.reserve(out.size() + record.size() * 2);
    for (uint8_t b : record) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace addin

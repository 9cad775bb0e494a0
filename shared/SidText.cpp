#include "SidText.h"

#include <cstdint>
#include <cstdio>

bool sidBytesValid(const unsigned char* sid, std::size_t size) {
    if (!sid || size < 8 || sid[0] != 1 || sid[1] > 15) return false;
    return size >= 8 + 4u * sid[1];
}

unsigned sidSubAuthorityCount(const unsigned char* sid) { return sid ? sid[1] : 0; }

bool sidBytesToText(const unsigned char* sid, std::size_t size, std::string& out) {
    out.clear();
    if (!sidBytesValid(sid, size)) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "S-%lu-", static_cast<unsigned long>(sid[0]));
    out = buf;
    const unsigned char* a = sid + 2;
    if (a[0] == 0 && a[1] == 0) {
        unsigned long v = (static_cast<unsigned long>(a[2]) << 24) | (static_cast<unsigned long>(a[3]) << 16) |
                          (static_cast<unsigned long>(a[4]) << 8) | a[5];
        std::snprintf(buf, sizeof buf, "%lu", v);
    } else {
        std::snprintf(buf, sizeof buf, "0x%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    out += buf;
    for (unsigned i = 0; i < sid[1]; ++i) {
        const unsigned char* s = sid + 8 + 4 * i;
        unsigned long v = s[0] | (static_cast<unsigned long>(s[1]) << 8) | (static_cast<unsigned long>(s[2]) << 16) |
                          (static_cast<unsigned long>(s[3]) << 24);
        std::snprintf(buf, sizeof buf, "-%lu", v);
        out += buf;
    }
    return true;
}

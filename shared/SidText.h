// The standard textual form of a security identifier, from the SID's bytes:
// "S-1-", the identifier authority (decimal when its two high bytes are zero,
// else "0x" and twelve hexadecimal digits), then "-" and each sub-authority.
#pragma once

#include <cstddef>
#include <string>

// The buffer length, in characters, that the text of a SID with `subAuthorities`
// sub-authorities is promised to fit (the longest forms and the terminator).
inline std::size_t sidTextNeededLength(unsigned subAuthorities) { return 56 + 24 * subAuthorities; }

// False when the bytes are no valid SID: revision other than 1, more than 15
// sub-authorities, or fewer bytes than the sub-authority count needs.
// Sub-authorities are in the machine's (little-endian) order, the authority
// in network order, as Windows lays out a SID.
bool sidBytesValid(const unsigned char* sid, std::size_t size);
unsigned sidSubAuthorityCount(const unsigned char* sid);
bool sidBytesToText(const unsigned char* sid, std::size_t size, std::string& out);

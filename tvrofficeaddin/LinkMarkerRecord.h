// The link-marker record: the bytes a link marker draws into the print job so
// that the printer graphics driver can put the hyperlink back on the page.
// Little-endian and packed; the driver reads exactly this layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace addin {

// What a marker knows of its link: sizes in points, the URL (empty for a
// place inside the document), the 0-based page of that place within the
// printed range and its position there.
struct LinkTarget {
    float width = 0;
    float height = 0;
    std::string target;
    int page = 0;
    float x = 0;
    float y = 0;
};

const uint32_t kLinkMarkerMagic = 0xDEAFDEAD;
const uint16_t kLinkKindPosition = 1;
const uint16_t kLinkKindUrl = 2;
const std::size_t kLinkHeaderSize = 16;
const std::size_t kPositionRecordSize = 52;
// A URL record is the target, its NUL and 4 zero bytes after the header.
const std::size_t kUrlRecordOverhead = 21;
// The longest target whose record size still fits the 16-bit size field.
const std::size_t kMaxLinkTargetLength = 0xFFFF - kUrlRecordOverhead;

// "file://" before a UNC or drive path, then every "\" as "/" (targets of
// three characters or more; shorter ones are left alone).
std::string normaliseLinkTarget(const std::string& target);

// The record of one link; empty when the target is too long for the size
// field (the marker then draws no record).
std::vector<uint8_t> buildLinkMarkerRecord(const LinkTarget& link);

// The text a marker prints when the driver reads records from text: the
// prefix "#_>ADF;;==@" and every byte as two upper-case hex digits.
extern const char kLinkMarkerTextPrefix[];
std::string linkMarkerText(const std::vector<uint8_t>& record);

}  // namespace addin

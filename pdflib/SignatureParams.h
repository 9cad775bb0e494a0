// The description of one signature: what the signature settings give.
#pragma once

#include <string>

namespace qm::pdf {

// textShowFlags bits: what the appearance shows.
enum SignatureShow {
    SHOW_NAME_LINE = 0x01,
    SHOW_DISTINGUISHED_NAME = 0x02,
    SHOW_LOCATION = 0x04,
    SHOW_REASON = 0x08,
    SHOW_DATE = 0x10,
    SHOW_NAME_COLUMN = 0x20,
};

struct SignatureParams {
    SignatureParams();

    int show = 0;                       // non-zero: a visible appearance
    unsigned short textShowFlags = 40;  // SignatureShow bits
    std::u16string imageFile;
    int box[4] = {0, 0, 0, 0};  // x1 y1 x2 y2 in page units, set by placement
    std::u16string certName, certIssuer, certSerial;
    std::string keyBlob;  // lower-case hex, empty: none
    std::u16string location, position, reason;
    long long signTime = 0;  // seconds since 1970
    int page = -1;           // 1-based, -1: the last
    int refWidth = 595, refHeight = 841;
    std::u16string storeName = u"My";
    double rect[4] = {0, 0, 0, 0};  // placement rectangle on the reference page
};

}  // namespace qm::pdf

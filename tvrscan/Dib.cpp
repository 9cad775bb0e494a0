/*
 * Checks a block of memory that holds a bitmap and copies it into the object's own header and
 * pixel buffers. createFromHandle locks the block and passes its bytes on; createFromBytes does
 * the checking and the copying. The members are not touched until the last check has passed, so a
 * refused image leaves an earlier copy as it was.
 */
#include "Dib.h"

#include "DibHeader.h"

#include <cstring>

namespace {
// Larger sides than any scanner delivers are refused before memory is sized from them.
constexpr long kMaxSide = 100000;
}  // namespace

bool CDIB::createFromHandle(HANDLE image, std::string* problem) {
    SIZE_T size = GlobalSize(image);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(image));
    if (!bytes) {
        if (problem) *problem = "the image block cannot be read";
        return false;
    }
    bool ok = createFromBytes(bytes, size, problem);
    GlobalUnlock(image);
    return ok;
}

bool CDIB::createFromBytes(const unsigned char* bytes, size_t size, std::string* problem) {
    auto fail = [&](const char* why) {
        if (problem) *problem = why;
        return false;
    };
    qm::DibHeader h;
    qm::DibProblem p = qm::readDibHeader(bytes, size, &h, kMaxSide);
    if (p != qm::DibProblem::kNone && p != qm::DibProblem::kPalette) {
        if (p == qm::DibProblem::kCompression) return fail("a compressed image");
        return fail("not a device-independent bitmap");
    }
    if (h.core || h.headerSize != sizeof(BITMAPINFOHEADER)) return fail("not a BITMAPINFOHEADER image");
    if (h.compression != BI_RGB) return fail("a compressed image");
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 24)
        return fail("an image of other than 1, 4, 8 or 24 bits a pixel");
    if (h.topDown) return fail("a top-down image");
    size_t entries = h.bitCount == 24 ? 0 : size_t(1) << h.bitCount;
    // A table may be shorter or longer than the depth needs: at 8 bits, 4 given entries are copied
    // as 4 and 300 would be cut to 256.
    size_t given = h.tableEntries < entries ? h.tableEntries : entries;
    // The rows begin after the table as it was given, not as it is copied: 4 entries put them 16
    // bytes behind the header.
    size_t tableBytes = h.bitCount == 24 ? 0 : h.tableEntries * sizeof(RGBQUAD);
    size_t pixels = h.stride * static_cast<size_t>(h.height);
    if (size < h.headerSize + tableBytes + pixels) return fail("the image's rows are cut short");
    // The copy's own table always holds the full 2, 16 or 256 entries.
    header_.assign(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD), 0);
    std::memcpy(header_.data(), bytes, sizeof(BITMAPINFOHEADER));
    std::memcpy(header_.data() + sizeof(BITMAPINFOHEADER), bytes + h.headerSize, given * sizeof(RGBQUAD));
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(header_.data());
    // The count has to match the completed table, since a given count of 4 would no longer
    // describe the 256 entries now stored.
    out->biClrUsed = static_cast<DWORD>(entries);
    out->biSizeImage = static_cast<DWORD>(pixels);
    bits_.assign(bytes + h.headerSize + tableBytes, bytes + h.headerSize + tableBytes + pixels);
    width_ = static_cast<int>(h.width);
    height_ = static_cast<int>(h.height);
    bitCount_ = h.bitCount;
    stride_ = h.stride;
    return true;
}

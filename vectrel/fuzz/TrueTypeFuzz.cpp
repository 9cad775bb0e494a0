// libFuzzer over the TrueType reader and subsetter: the input is a font
// file (the seeds are Debian's fonts); every offset and count in it is
// checked, so nothing may be read outside it, whatever it says.
#include "core/TrueType.h"

#include <cstdint>
#include <vector>

using namespace qm::vectrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrueTypeFont font;
    if (!font.open(data, size, "Liberation") || !font.init()) return 0;
    // Characters of several cmap segments, and glyph numbers as they stand.
    const uint16_t chars[] = {'A', 'Q', 'z', '0', ' ', 0xE9, 0xC5, 0x20AC, 0x3A9, 0x221E, 0xFFFF};
    std::vector<std::pair<int, uint16_t>> codes;
    int code = 33;
    for (uint16_t ch : chars) {
        codes.push_back({code++, font.glyphOf(ch, false, false)});
        codes.push_back({code++, font.glyphOf(ch, false, true)});
    }
    for (uint16_t g : {0, 1, 3, 200, 1000}) codes.push_back({code++, font.glyphOf(g, true, false)});
    std::vector<unsigned char> out;
    if (font.subset(codes, "AAsnLA+Fuzz", true, true, &out)) {
        for (int c = 32; c < 256; ++c) (void)font.advance(static_cast<uint16_t>(c));
    }
    return 0;
}

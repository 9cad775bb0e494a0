// Device-independent bitmaps built in memory for tests, byte by byte as
// Windows lays them out (BITMAPINFOHEADER, colour table, padded rows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestDib {
    int32_t width = 1, height = 1;
    uint16_t planes = 1, bits = 24;
    uint32_t compression = 0, headerSize = 40, coloursUsed = 0;
    std::vector<uint32_t> table;  // 0x00RRGGBB entries
    std::vector<std::vector<unsigned char>> rows;  // as stored, without padding

    std::string bytes() const {
        std::string out;
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
        };
        put(headerSize, 4);
        put(uint32_t(width), 4);
        put(uint32_t(height), 4);
        put(planes, 2);
        put(bits, 2);
        put(compression, 4);
        put(0, 4);  // image size
        put(2835, 4);
        put(2835, 4);
        put(coloursUsed, 4);
        put(0, 4);
        while (out.size() < headerSize) out += '\0';
        for (uint32_t c : table) put(c, 4);
        for (const auto& row : rows) {
            std::string r(row.begin(), row.end());
            while (r.size() % 4) r += '\0';
            out += r;
        }
        return out;
    }
};

// A 24-bit bitmap of the size, each pixel's blue, green and red made from
// its place, rows stored bottom-up.
inline TestDib rgbDib(int width, int height) {
    TestDib d;
    d.width = width;
    d.height = height;
    for (int y = 0; y < height; ++y) {
        std::vector<unsigned char> row;
        for (int x = 0; x < width; ++x) {
            row.push_back((unsigned char)(x * 7));
            row.push_back((unsigned char)(y * 5));
            row.push_back((unsigned char)(x + y));
        }
        d.rows.push_back(row);
    }
    return d;
}

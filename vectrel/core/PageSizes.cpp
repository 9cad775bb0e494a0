/*
 * Looks up paper sizes in one constant table and turns them into the figures a page needs. A
 * caller finds a row by name and converts its micrometres to points; the device query takes such
 * points back to millimetres and from there to pixels at the given resolution. Values stay
 * fractional until nearestInt rounds the final answer, so errors do not add up between the steps.
 */
#include "PageSizes.h"

#include <cctype>
#include <limits>

namespace qm::vectrel {

namespace {

// Each row is upright, its width below its height. Callers see the row order through pageSizes, so
// a row put in the middle shifts the index of those after it.
const PageSize kSizes[] = {
    {"4A", 1682000, 2378000},    {"2A", 1189000, 1682000},   {"A0", 841000, 1189000},    {"A1", 594000, 841000},
    {"A2", 420000, 594000},      {"A3", 297000, 420000},     {"A4", 210000, 297000},     {"A5", 148000, 210000},
    {"A6", 105000, 148000},      {"A7", 74000, 105000},      {"A8", 52000, 74000},       {"A9", 37000, 52000},
    {"A10", 26000, 37000},       {"4B", 2000000, 2828000},   {"2B", 1414000, 2000000},   {"B0", 1000000, 1414000},
    {"B1", 707000, 1000000},     {"B2", 500000, 707000},     {"B3", 353000, 500000},     {"B4", 250000, 353000},
    {"B5", 176000, 250000},      {"B6", 125000, 176000},     {"B7", 88000, 125000},      {"B8", 62000, 88000},
    {"B9", 44000, 62000},        {"B10", 31000, 44000},      {"SRA0", 900000, 1280000},  {"SRA1", 640000, 900000},
    {"SRA2", 450000, 640000},    {"SRA3", 320000, 450000},   {"SRA4", 225000, 320000},   {"RA0", 860000, 1220000},
    {"RA1", 610000, 860000},     {"RA2", 430000, 610000},    {"C0", 917000, 1297000},    {"C1", 648000, 917000},
    {"C2", 458000, 648000},      {"C3", 324000, 458000},     {"C4", 229000, 324000},     {"C5", 162000, 229000},
    {"C6", 114000, 162000},      {"C7/6", 81000, 162000},    {"C7", 81000, 114000},      {"DL", 110000, 220000},
    {"A3 extra", 322440, 445200}, {"A4 extra", 235300, 322440}, {"Letter", 216000, 279000}, {"Legal", 216000, 356000},
    {"Executive", 190000, 254000}, {"Ledger", 279000, 432000}, {"Tabloid", 279000, 432000},
};

bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // Both names must end together, or a prefix would match: "A1" against "A10" stops with the
    // terminator facing '0' and fails.
    return *a == *b;
}

}  // namespace

const PageSize* pageSizes(int* count) {
    *count = static_cast<int>(sizeof kSizes / sizeof kSizes[0]);
    return kSizes;
}

const PageSize* findPageSize(const char* name) {
    if (!name) return nullptr;
    for (const PageSize& size : kSizes)
        if (sameName(size.name, name)) return &size;
    return nullptr;
}

double micrometresToPoints(long micrometres) { return micrometres / 1000.0 * 72 / 25.4; }

long nearestInt(double value) {
    const double kMax = static_cast<double>(std::numeric_limits<long>::max() / 2);
    // Half the range of long leaves room for the 0.5 added below. The test is negated so that NaN,
    // which fails every comparison, lands here and gives 0; infinities are held to the limit of
    // their sign.
    if (!(value > -kMax && value < kMax)) return value > 0 ? static_cast<long>(kMax) : value < 0 ? -static_cast<long>(kMax) : 0;
    // The cast cuts towards zero, so the half is added on the value's own side: -2.5 becomes -3.0
    // and gives -3.
    return static_cast<long>(value > 0 ? value + 0.5 : value - 0.5);
}

bool deviceCapsForPage(int index, double width, double height, int dpiX, int dpiY, int* answer) {
    double wmm = width * 25.4 / 72, hmm = height * 25.4 / 72;
    switch (index) {
    case 4:  // HORZSIZE
        *answer = static_cast<int>(nearestInt(wmm));
        return true;
    case 6:  // VERTSIZE
        *answer = static_cast<int>(nearestInt(hmm));
        return true;
    // A4 is 595.28 points wide, which is 210 mm; at 96 dpi that makes 793.7 pixels, answered as
    // 794.
    case 8:    // HORZRES
    case 110:  // PHYSICALWIDTH
        *answer = static_cast<int>(nearestInt(wmm / 25.4 * dpiX));
        return true;
    case 10:   // VERTRES
    case 111:  // PHYSICALHEIGHT
        *answer = static_cast<int>(nearestInt(hmm / 25.4 * dpiY));
        return true;
    case 88:  // LOGPIXELSX
        *answer = dpiX;
        return true;
    case 90:  // LOGPIXELSY
        *answer = dpiY;
        return true;
    case 112:  // PHYSICALOFFSETX
    case 113:  // PHYSICALOFFSETY
        *answer = 0;
        return true;
    // The caller's variable keeps its old value here.
    default:
        return false;
    }
}

}  // namespace qm::vectrel

/*
 * Finds a named paper in a fixed table of upright sizes in micrometres and gives it in whole
 * points. The search walks the rows in order, compares names without regard to ASCII case, then
 * rounds the matching row and swaps its sides for the landscape codes. The table is constant, so
 * callers can list the names by counting an index up until null comes back.
 */
#include "PaperSizes.h"

namespace qm::pdf {

namespace {

struct Paper {
    const char16_t* name;
    long width, height;  // micrometres
};

// Each row has its width no greater than its height; the swap in getPaperSize gives a landscape
// sheet only because of that.
const Paper papers[] = {
    {u"4A", 1682000, 2378000}, {u"2A", 1189000, 1682000}, {u"A0", 841000, 1189000},
    {u"A1", 594000, 841000},   {u"A2", 420000, 594000},   {u"A3", 297000, 420000},
    {u"A3+", 329000, 483000},  {u"A4", 210000, 297000},   {u"A5", 148000, 210000},
    {u"A6", 105000, 148000},   {u"A7", 74000, 105000},    {u"A8", 52000, 74000},
    {u"A9", 37000, 52000},     {u"A10", 26000, 37000},    {u"4B", 2000000, 2828000},
    {u"2B", 1414000, 2000000}, {u"B0", 1000000, 1414000}, {u"B1", 707000, 1000000},
    {u"B2", 500000, 707000},   {u"B3", 353000, 500000},   {u"B4", 250000, 353000},
    {u"B5", 176000, 250000},   {u"B6", 125000, 176000},   {u"B7", 88000, 125000},
    {u"B8", 62000, 88000},     {u"B9", 44000, 62000},     {u"B10", 31000, 44000},
    {u"SRA0", 900000, 1280000}, {u"SRA1", 640000, 900000}, {u"SRA2", 450000, 640000},
    {u"SRA3", 320000, 450000}, {u"SRA4", 225000, 320000}, {u"RA0", 860000, 1220000},
    {u"RA1", 610000, 860000},  {u"RA2", 430000, 610000},  {u"C0", 917000, 1297000},
    {u"C1", 648000, 917000},   {u"C2", 458000, 648000},   {u"C3", 324000, 458000},
    {u"C4", 229000, 324000},   {u"C5", 162000, 229000},   {u"C6", 114000, 162000},
    {u"C7/6", 81000, 162000},  {u"C7", 81000, 114000},    {u"DL", 110000, 220000},
    {u"A3 extra", 322440, 445200}, {u"A4 extra", 235300, 322440}, {u"Letter", 216000, 279000},
    {u"Legal", 216000, 356000}, {u"Executive", 190000, 254000}, {u"Ledger", 279000, 432000},
    {u"Tabloid", 279000, 432000},
};
const int kPapers = int(sizeof papers / sizeof papers[0]);

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool sameName(const char16_t* a, const char16_t* b) {
    // Stops where the shorter name ends; the last comparison then holds only if both ended, so
    // "A3" does not match "A3+".
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// Adding 0.5 before the cut rounds to the nearest point: 210000 gives 595.28 and so 595, 297000
// gives 841.89 and so 842.
int points(long micrometres) { return int(micrometres * 72.0 / 25400.0 + 0.5); }

}  // namespace

const char16_t* paperSizeName(int index) { return index >= 0 && index < kPapers ? papers[index].name : nullptr; }

bool getPaperSize(const char16_t* name, int orientation, int* width, int* height) {
    // A false result leaves width and height untouched.
    if (!name || !*name) return false;
    for (const Paper& p : papers) {
        if (!sameName(name, p.name)) continue;
        *width = points(p.width);
        *height = points(p.height);
        // A4 with code 2 changes from 595 by 842 to 842 by 595.
        if (orientation == 2 || orientation == 8) {
            int w = *width;
            *width = *height;
            *height = w;
        }
        return true;
    }
    return false;
}

}  // namespace qm::pdf

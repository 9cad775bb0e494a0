// Reads a /ToUnicode CMap into a table of 256 Unicode values by one-byte
// code: the bfchar pairs and bfrange triples (with a string or an array
// destination). Sources above 255 are refused; a value keeps its low 16 bits.
#pragma once

#include "OpCodes.h"

#include <array>
#include <map>
#include <string>

namespace qm::render {

using namespace qm::pdf;

class CmapParser : public OpCodes {
public:
    CmapParser() { table.fill(0); }

    // Parses the decoded CMap. False when a bfchar pair lacks its source:
    // the table is then emptied and the font has no code map. Throws Ex on
    // a source out of range or a block without its begin keyword; the
    // table is then emptied too.
    bool parse(const char* data, int length);

    std::array<unsigned short, 256> table;
    // Codes whose destination is more than one UTF-16 unit, whole, for the
    // text (the table keeps the low 16 bits).
    std::map<int, std::u16string> sequences;

private:
    int opEndBfChar() override;
    int opEndBfRange() override;
    void dropKeyword();
    bool failed_ = false;
};

}  // namespace qm::render

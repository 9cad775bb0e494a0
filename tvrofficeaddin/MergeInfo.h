// MergeInfo.xml, the records of a Word mail merge as the viewer reads them:
// root "xml", one "data" element per generated document, one child per
// field. Portable, so that every byte of the format is tested natively.
#pragma once

#include "MergeNames.h"

#include <string>
#include <utility>
#include <vector>

namespace addin {

// A value as the file carries it: letters, digits, "*-./:@_" and the blank
// stay; every other character below 128 becomes "%" and two upper-case hex
// digits; every UTF-16 unit from 128 on becomes "%u" and four, so that the
// viewer's "%uXXXX" reading gives back exactly the character.
std::string escapeMergeValue(const std::u16string& value);

class MergeInfoWriter {
public:
    // A new record; its fields follow.
    void beginRecord();
    void addField(const std::u16string& name, const std::u16string& value);
    std::size_t records() const { return records_.size(); }
    // The whole file: a line feed before the first child of each element.
    std::string text() const;

private:
    std::vector<std::vector<std::pair<std::string, std::string>>> records_;
};

}  // namespace addin

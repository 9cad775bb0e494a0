/*
 * Turns the records of a mail merge into the text of one XML file. Names and values are escaped as
 * addField takes them in, so text() only joins finished pieces. A caller opens a record, adds its
 * fields in the order they should appear and asks for the text last.
 */
#include "MergeInfo.h"

#include <cstdio>

namespace addin {

namespace {

bool isAsciiAlnum(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The buffer holds seven digits and the terminator; the callers ask for two or four, and a
// char16_t never needs more than four.
void hex(std::string& out, unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    out += text;
}

}  // namespace

std::string escapeMergeValue(const std::u16string& value) {
    std::string out;
    for (char16_t c : value) {
        if (isAsciiAlnum(c) || c == '*' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_' ||
            c == ' ') {
            out += static_cast<char>(c);
        } else if (c < 128) {
            out += '%';
            hex(out, c, 2);
        } else {
            // A character above U+FFFF arrives as two surrogate units and so gives two escapes.
            out += "%u";
            hex(out, c, 4);
        }
    }
    return out;
}

void MergeInfoWriter::beginRecord() { records_.emplace_back(); }

void MergeInfoWriter::addField(const std::u16string& name, const std::u16string& value) {
    // A field without a record opens one, because back() on an empty vector is undefined.
    if (records_.empty()) beginRecord();
    records_.back().emplace_back(mergeElementName(name), escapeMergeValue(value));
}

std::string MergeInfoWriter::text() const {
    std::string out = "<xml>";
    for (std::size_t r = 0; r < records_.size(); ++r) {
        if (r == 0) out += "\n";
        out += "<data>";
        const auto& fields = records_[r];
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f == 0) out += "\n";
            out += "<" + fields[f].first + ">" + fields[f].second + "</" + fields[f].first + ">";
        }
        if (fields.empty()) {
            // A record without fields takes back the six characters of "<data>" and becomes a
            // self-closed element; the field loop did not run, so no line feed stands after them.
            out.resize(out.size() - 6);
            out += "<data/>";
            continue;
        }
        out += "</data>";
    }
    out += "</xml>";
    return out;
}

}  // namespace addin

/*
 * Turns a field name into an XML element name by escaping each unit that may not stand at its
 * place: "1st Name" becomes "_x0031_st_x0020_Name".
 */
#include "MergeNames.h"

#include <cstdio>

std::string mergeElementName(const std::u16string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool plain = letter || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (i == 0 && !(letter || c == '_')) plain = false;
        // A name's own "_x" would read as the start of an escape.
        if (c == '_' && i + 1 < name.size() && name[i + 1] == 'x') plain = false;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // A 16-bit unit needs at most four digits: seven characters and the terminator.
            char text[8];
            std::snprintf(text, sizeof text, "_x%04X_", static_cast<unsigned>(c));
            out += text;
        }
    }
    // An element name cannot be empty.
    if (out.empty()) out = "_";
    return out;
}

// The text formats of the option store that need no system call: the lines of
// a tvrconf.ini section, the names exported back into it, and the name=value
// text of the driver configuration file tvrcfg.1.
#pragma once

#include "DebugOutput.h"
#include "StringMap.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The names that writeIniSection exports, in the order they are written.
extern const char* const kIniExportNames[];
extern const int kIniExportNameCount;

// The names that tvrcfg.1 carries (compared with case).
extern const char* const kDriverConfigNames[];
extern const int kDriverConfigNameCount;

// Stored passwords never leave the printer key through tvrconf.ini, and an
// ini file never sets them: the file lies in a folder every user can read.
extern const char* const kPasswordOptionNames[];
extern const int kPasswordOptionNameCount;

template <class Ch>
bool isPasswordOption(const Ch* name) {
    for (int i = 0; i < kPasswordOptionNameCount; ++i)
        if (BasicStringMap<Ch>::sameName(name, regtext::widen<Ch>(kPasswordOptionNames[i]).c_str())) return true;
    return false;
}

// The pairs of a section as GetPrivateProfileSection returns it: lines ended
// by a zero, the list by a second zero, `length` characters in all. The text
// before the first "=" is the name, the rest the value; a line without "=",
// with an empty name or with an empty value is skipped.
template <class Ch>
std::vector<std::pair<std::basic_string<Ch>, std::basic_string<Ch>>> parseIniSection(const Ch* text,
                                                                                     std::size_t length) {
    std::vector<std::pair<std::basic_string<Ch>, std::basic_string<Ch>>> out;
    if (!text) return out;
    std::size_t i = 0;
    while (i < length && text[i]) {
        std::size_t start = i;
        while (i < length && text[i]) ++i;
        std::basic_string<Ch> line(text + start, text + i);
        ++i;  // the line's zero
        std::size_t eq = line.find(Ch('='));
        if (eq == std::basic_string<Ch>::npos || eq == 0 || eq + 1 == line.size()) continue;
        out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// tvrcfg.1's text: for each pair of the map, in slot order, whose name is one
// of kDriverConfigNames (with case) and whose value is not empty, the name,
// "=", the value and "&". A value holding "&" would add pairs of its own when
// the driver splits the text: it is left out and named in the debugger output.
template <class Ch>
std::basic_string<Ch> driverConfigText(const BasicStringMap<Ch>& map) {
    std::basic_string<Ch> out;
    for (int i = 0; i < map.count(); ++i) {
        const Ch* name = map.keyAt(i);
        const Ch* value = map.valueAt(i);
        bool wanted = false;
        for (int k = 0; k < kDriverConfigNameCount && !wanted; ++k)
            wanted = regtext::widen<Ch>(kDriverConfigNames[k]) == name;
        if (!wanted || !*value) continue;
        std::basic_string<Ch> v(value);
        if (v.find(Ch('&')) != std::basic_string<Ch>::npos) {
            std::string line = "tvrcfg.1: value of ";
            for (const Ch* p = name; *p; ++p) line += static_cast<char>(*p);
            line += " holds '&' and is left out\n";
            debugOut(line.c_str());
            continue;
        }
        out += name;
        out += Ch('=');
        out += v;
        out += Ch('&');
    }
    return out;
}

// UTF-16 code units as little-endian bytes, without byte-order mark or terminator.
std::string utf16leBytes(const std::u16string& text);

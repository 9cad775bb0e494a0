/*
 * Decides and formats for setup's copier, log and spooler steps, working only on the values passed
 * in and returning new ones. No state is kept between calls, so the functions can be called in any
 * order. Two pairs depend on each other: parseCopiedList reads back what formatCopiedList writes,
 * and chooseDriverSets tests bits 16 and 32 as systemGenerationFlags assigns them, so a change to
 * one side needs the other.
 */
#include "SetupRules.h"

#include <cstdio>

namespace {
// Write times count units of 100 nanoseconds, ten million to the second.
const std::uint64_t kTicksPerSecond = 10000000ULL;
}

bool destinationIsNewer(const FileStamp& source, const FileStamp& destination) {
    // The first comparison guards the unsigned subtraction: for an older destination the
    // difference would wrap to a huge number and pass as newer. A lead of exactly 20000000 ticks
    // is not newer, 20000001 is.
    return destination.writeTime > source.writeTime && destination.writeTime - source.writeTime > 2 * kTicksPerSecond;
}

bool stampsIdentical(const FileStamp& source, const FileStamp& destination) {
    // The division drops the fraction, so the times must fall in the same whole second. Two stamps
    // one tick apart differ when a second begins between them.
    return source.size == destination.size &&
           source.writeTime / kTicksPerSecond == destination.writeTime / kTicksPerSecond;
}

std::string formatCopiedList(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += p + "\n";
    return out;
}

std::vector<std::string> parseCopiedList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a line end still counts; pos then moves past the end of the text and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // A longer path is cut, not skipped, so it does not come back as it was written.
        if (line.size() > 259) line.resize(259);
        if (!line.empty()) out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Since each new line goes to the top of the section, repeated calls leave the latest rename
// first.
std::string addRenameLine(const std::string& wininit, const std::string& destination, const std::string& temporary) {
    const std::string line = destination + "=" + temporary + "\r\n";
    const std::string section = "[Rename]";
    std::size_t at = wininit.find(section);
    if (at == std::string::npos) return wininit + section + "\r\n" + line;
    std::size_t after = at + section.size();
    // Right after the section's line.
    std::size_t eol = wininit.find('\n', after);
    // The section name ends the text here, so its line has to be closed before the new one can
    // follow.
    if (eol == std::string::npos) return wininit + "\r\n" + line;
    return wininit.substr(0, eol + 1) + line + wininit.substr(eol + 1);
}

bool logLevelKept(int level) { return level < 3; }

std::string formatLogLine(const LogTime& t, int level, const std::string& text) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.02d/%.02d/%.02d-%.02d:%.02d:%.02d", t.day, t.month, t.year, t.hour,
                  t.minute, t.second);
    // The limit covers the text alone; stamp, level and the closing line end come on top of it.
    std::string body = text.size() > 2000 ? text.substr(0, 2000) : text;
    return std::string(stamp) + "," + std::to_string(level) + ", " + body + "\n";
}

bool paperIsA4(bool countryKnown, int country) {
    if (!countryKnown) return false;
    if (country == 1 || country == 2) return false;
    if (country >= 50 && country <= 59) return false;
    if (country >= 500 && country <= 599) return false;
    return true;
}

unsigned systemGenerationFlags(bool known, unsigned platform, unsigned major, unsigned minor) {
    if (!known) return 1;
    if (platform == 1 && major == 4) {
        if (minor == 0) return 2;
        if (minor == 10) return 4;
        if (minor == 90) return 8;
        // Platform 1 with major 4 ends here for other minors, without trying the NT rules.
        return 0;
    }
    if (platform == 2) {
        if (major == 3) return 16;
        if (major == 4) return 32;
        if (major == 5) {
            if (minor == 0) return 64;
            if (minor == 1) return 128;
            if (minor == 2) return 256;
        }
    }
    return 0;
}

std::string machineEnvironment(const std::string& driverDirectory, bool windows9x) {
    // The directory is tested before the platform flag, so an x64 directory decides the result
    // whatever windows9x says.
    if (driverDirectory.find("\\x64") != std::string::npos || driverDirectory.find("\\X64") != std::string::npos)
        return "Windows x64";
    return windows9x ? "Windows 4.0" : "Windows NT x86";
}

DriverSetChoice chooseDriverSets(const DriverSetInputs& in) {
    DriverSetChoice c;
    c.win9x = (in.windows9x || in.shared) && in.dir9x;
    c.x64 = (in.windows64 || in.shared) && in.dirX64;
    // 16 and 32 are the generation bits of NT 3.x and NT 4.
    c.nt4 = (in.generationFlags & (16 | 32)) != 0 || in.shared;
    c.win2000 = ((!in.windows64 && !in.windows9x && in.majorVersion > 4) || in.shared) && in.dirNtX86;
    return c;
}

bool officeAddinOn(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // Remembers where the digits should begin, so that a lone sign or an empty text is not taken
    // for a number.
    std::size_t digits = i;
    bool zero = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (text[i] != '0') zero = false;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // The whole text must be used up: "0x" stops at the x, is no number and so leaves the add-in
    // on.
    bool number = i > digits && i == text.size() && start < text.size();
    return !(number && zero);
}

std::vector<std::string> splitFileList(const std::string& commaList) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // After a trailing comma pos equals the size; that last pass finds an empty name, adds nothing
    // and ends the loop.
    while (pos <= commaList.size()) {
        std::size_t end = commaList.find(',', pos);
        if (end == std::string::npos) end = commaList.size();
        if (end > pos) out.push_back(commaList.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string dependentFilesText(const std::string& commaList) {
    std::string out = commaList;
    for (char& c : out)
        if (c == ',') c = '\0';
    // The result holds NULs inside, so its length must come from size(), not from a search for the
    // terminator.
    out.push_back('\0');
    out.push_back('\0');
    return out;
}

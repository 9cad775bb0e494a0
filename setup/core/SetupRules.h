// The rules of setup's working tools that need no system call: when a copy
// asks or skips, the copied-files list, the boot-time rename list of
// Windows 9x, the log's line format, and the choices of the spooler steps
// (paper by country, system generation, environments and driver sets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// --- File copier ------------------------------------------------------------

// A file's last-write time in 100-nanosecond units and its size.
struct FileStamp {
    std::uint64_t writeTime = 0;
    std::uint64_t size = 0;
};

// The destination is newer when its last-write time is more than 2 seconds
// later than the source's.
bool destinationIsNewer(const FileStamp& source, const FileStamp& destination);
// Equal sizes and last-write times equal to the second.
bool stampsIdentical(const FileStamp& source, const FileStamp& destination);

// The copied-files list file: one full path per line.
std::string formatCopiedList(const std::vector<std::string>& paths);
// Its lines without line ends, empty lines skipped, each at most 259 characters.
std::vector<std::string> parseCopiedList(const std::string& text);

// WinInit.Ini with the line `destination=temporary` placed first in its
// "[Rename]" section, the section appended when missing.
std::string addRenameLine(const std::string& wininit, const std::string& destination, const std::string& temporary);

// --- Log ---------------------------------------------------------------------

struct LogTime {
    int day, month, year, hour, minute, second;
};
// Lines of level 3 and above are dropped.
bool logLevelKept(int level);
// "%s,%d, %.*s\n": time stamp, level and at most 2000 characters of text.
std::string formatLogLine(const LogTime& time, int level, const std::string& text);

// --- Spooler steps -----------------------------------------------------------

// Countries 1, 2, 50 to 59 and 500 to 599 print on Letter, the others on A4;
// an unknown country on Letter.
bool paperIsA4(bool countryKnown, int country);

// The system generation bit of a version: 1 when it is unknown; 9x 4.0, 4.10
// and 4.90 give 2, 4 and 8; NT 3.x 16, NT 4 32, NT 5.0, 5.1 and 5.2 64, 128
// and 256; anything else 0. `platform` 1 is Windows 9x, 2 the NT family.
unsigned systemGenerationFlags(bool known, unsigned platform, unsigned major, unsigned minor);

// "Windows x64" when the driver directory contains "\x64" or "\X64", else
// "Windows 4.0" on Windows 9x and "Windows NT x86" on the NT family.
std::string machineEnvironment(const std::string& driverDirectory, bool windows9x);

// Which of the four driver sets are added.
struct DriverSetChoice {
    bool x64 = false;
    bool win2000 = false;
    bool nt4 = false;
    bool win9x = false;
};
struct DriverSetInputs {
    bool windows9x = false;
    bool windows64 = false;
    bool shared = false;
    unsigned generationFlags = 0;
    unsigned majorVersion = 0;
    // Whether each environment's driver directory is known.
    bool dir9x = false, dirNtX86 = false, dirX64 = false;
};
DriverSetChoice chooseDriverSets(const DriverSetInputs& in);

// The per-printer "OfficeAddin" text: on unless it is a number equal to 0.
bool officeAddinOn(const std::string& text);

// The names of a comma-separated list, empty names left out.
std::vector<std::string> splitFileList(const std::string& commaList);
// The list as the spooler takes dependent files: each "," a NUL, ending in
// two NULs.
std::string dependentFilesText(const std::string& commaList);

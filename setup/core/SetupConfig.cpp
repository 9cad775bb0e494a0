/*
 * Fills the configuration in two layers: resetSetupConfig sets the built-in values, and
 * readSetupConfig then replaces those for which the "init" section has an entry. The order is
 * needed, since the reset discards whatever was there. The small readers turn raw text into cut
 * text, numbers or flags, and leave a field as it is when its key is missing. IniText is a source
 * that searches a text held in memory.
 */
#include "SetupConfig.h"

#include <cctype>
#include <cstring>
#include <sstream>

namespace {

// A text of blanks alone gives the empty text, as both ends meet.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool sameName(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void readText(const IniSource& ini, const char* key, std::string& field, std::size_t capacity = kConfigText) {
    std::string v;
    // An entry that is present but empty does clear the field here, unlike in the readers for
    // numbers and flags.
    if (ini.read("init", key, v)) field = fitText(v, capacity);
}

void readInt(const IniSource& ini, const char* key, int& field) {
    std::string v;
    // The system's reader gives the default for an empty value too.
    if (ini.read("init", key, v) && !trim(v).empty()) field = profileInt(v);
}

void readFlag(const IniSource& ini, const char* key, bool& field) {
    std::string v;
    // Only the number 1 switches a flag on. "0", "2" and "yes" (which reads as 0) switch it off,
    // and an empty value keeps the default.
    if (ini.read("init", key, v) && !trim(v).empty()) field = profileInt(v) == 1;
}

}  // namespace

// The capacity counts a terminator, so a capacity of 260 keeps at most 259 characters. It must be
// at least 1.
std::string fitText(const std::string& text, std::size_t capacity) {
    return text.size() < capacity ? text : text.substr(0, capacity - 1);
}

// Reads blanks, one sign and then digits up to the first other character: " -12abc" gives -12, and
// "abc" gives 0.
int profileInt(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        n = n * 10 + (value[i] - '0');
        // Holding the value at the 32-bit limit after every digit keeps a long row of digits from
        // overflowing `n`.
        if (n > 0xFFFFFFFFLL) n = 0xFFFFFFFFLL;
    }
    // 32-bit wrap, as the system's reader answers for large numbers.
    unsigned int u = static_cast<unsigned int>(n);
    // "4294967295" arrives here with all 32 bits set and becomes -1.
    int result = static_cast<int>(u);
    return negative ? -result : result;
}

void resetSetupConfig(SetupConfig& config, SystemFamily family, const std::string& driverDirectory,
                      const std::string& iniPath) {
    // Assigning a fresh object also clears flags and names left from earlier use, which the lines
    // below do not all mention.
    config = SetupConfig();
    config.monitorName = "PDF Port Monitor";
    config.monitorFileNT = "tvrpmnt.dll";
    config.monitorFile95 = "tvrpm95.dll";
    config.portName = "PDFPORT1:";
    config.printerName = "Talvora Quiremill";
    switch (family) {
    case SystemFamily::win9x:
        config.driverFile = "tvrpd95.drv";
        break;
    case SystemFamily::nt4:
        config.driverFile = "tvrpdnt.dll";
        break;
    case SystemFamily::nt2000:
        config.driverFile = "tvrpd2k.dll";
        break;
    }
    // On win9x the user-interface and description files keep their values from the fresh
    // configuration.
    if (family != SystemFamily::win9x) {
        config.driverUiFile = "tvrpdui.dll";
        config.descriptionFile = "tvrppd.ppd";
    }
    config.serverAddress = "localhost";
    config.installDir = fitText(driverDirectory);
    config.helpFile = "tvrhelp.chm";
    config.startMenuName = "Talvora Software";
    config.productName = "Quiremill";
    config.driverName = "Talvora Quiremill";
    config.iniPath = fitText(iniPath);
}

// Each line pairs a key with its field, whose current value serves as the default. The two file
// lists and the language text have capacities of their own.
void readSetupConfig(SetupConfig& c, const IniSource& ini) {
    readText(ini, "monitor", c.monitorName);
    readText(ini, "dllNameNT", c.monitorFileNT);
    readText(ini, "dllName95", c.monitorFile95);
    readText(ini, "portName", c.portName);
    readText(ini, "printer", c.printerName);
    readText(ini, "driver", c.driverFile);
    readText(ini, "serverAddress", c.serverAddress);
    readText(ini, "installDir", c.installDir);
    readText(ini, "logfile", c.logFile);
    readText(ini, "helpFile", c.helpFile);
    readText(ini, "clickLink", c.clickLink);
    readText(ini, "clickText", c.clickText);
    readText(ini, "checkUpdateUrl", c.checkUpdateUrl);
    readText(ini, "extraFeaturesUrl", c.extraFeaturesUrl);
    readText(ini, "VaultryUrl", c.vaultryUrl);
    readText(ini, "fileList", c.fileList, kConfigListText);
    readText(ini, "fileList95", c.fileList95, kConfigListText);
    readText(ini, "startMenuName", c.startMenuName);
    readText(ini, "productName", c.productName);
    readText(ini, "driverName", c.driverName);
    readText(ini, "LANG", c.lang, kConfigLangText);
    readInt(ini, "portNum", c.portNum);
    readInt(ini, "SSLPortNum", c.sslPortNum);
    readFlag(ini, "quiet", c.quiet);
    readFlag(ini, "installKelpstore", c.installKelpstore);
    readFlag(ini, "installKelppost", c.installKelppost);
    readFlag(ini, "isShared", c.isShared);
    readFlag(ini, "OfficeAddin", c.officeAddin);
    readFlag(ini, "startMenuEnabled", c.startMenuEnabled);
    readFlag(ini, "addRemoveProgsEnabled", c.addRemoveProgsEnabled);
    readFlag(ini, "installerStartBgProcess", c.installerStartBgProcess);
    readFlag(ini, "imgeco", c.imgeco);
}

// Scans the text from the top on each call and stops at the first matching key, so a later
// duplicate has no effect. Section and key are compared without regard to case. `out` is written
// only when the result is true.
bool IniText::read(const char* section, const char* key, std::string& out) const {
    std::istringstream in(text_);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            std::size_t close = t.find(']');
            // A heading without "]" belongs to no section, so the entries below it are skipped
            // until the next heading.
            inSection = close != std::string::npos && sameName(trim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        // The first "=" divides the line, so a value may contain more of them: "key=a=b" gives
        // "a=b".
        std::size_t eq = t.find('=');
        if (eq == std::string::npos || !sameName(trim(t.substr(0, eq)), key)) continue;
        std::string v = trim(t.substr(eq + 1));
        // One pair of quotes is taken off after the trimming, so blanks inside the quotes survive.
        // The length test keeps a lone quote mark from counting as both ends of a pair.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        out = v;
        return true;
    }
    return false;
}

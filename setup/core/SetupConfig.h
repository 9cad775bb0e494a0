// Everything setup installs is named by one configuration: section "init" of
// tvrconf.ini, then the command line. Portable: the ini file is read through
// an IniSource, which is the system's private-profile reader in the program
// and a parsed text in the host tests.
#pragma once

#include <string>

// Capacities of the configuration's texts, terminator included.
constexpr std::size_t kConfigText = 260;
constexpr std::size_t kConfigListText = 520;
constexpr std::size_t kConfigLangText = 10;

// `text` cut to fit a buffer of `capacity` characters with its terminator.
std::string fitText(const std::string& text, std::size_t capacity = kConfigText);

class IniSource {
public:
    virtual ~IniSource() = default;
    // The value of `key` in `section` (names without regard to case); false
    // when the key is missing.
    virtual bool read(const char* section, const char* key, std::string& out) const = 0;
};

// The private-profile integer reading of a value: leading blanks, an
// optional sign and the decimal digits that follow; a value that is not a
// number reads as 0.
int profileInt(const std::string& value);

// The systems whose defaults differ.
enum class SystemFamily { win9x, nt4, nt2000 };

struct SetupConfig {
    // From section "init".
    std::string monitorName;
    std::string monitorFileNT;
    std::string monitorFile95;
    std::string portName;
    std::string printerName;
    std::string driverFile;
    std::string driverUiFile;
    std::string descriptionFile;
    std::string serverAddress;
    std::string installDir;
    std::string logFile;
    std::string helpFile;
    std::string clickLink;
    std::string clickText;
    std::string checkUpdateUrl;
    std::string extraFeaturesUrl;
    std::string vaultryUrl;
    std::string fileList;
    std::string fileList95;
    std::string startMenuName;
    std::string productName;
    std::string driverName;
    std::string lang;
    int portNum = 80;
    int sslPortNum = 443;
    bool quiet = false;
    bool installKelpstore = false;
    bool installKelppost = false;
    bool isShared = false;
    bool officeAddin = true;
    bool startMenuEnabled = true;
    bool addRemoveProgsEnabled = true;
    bool installerStartBgProcess = true;
    bool imgeco = true;

    // Where this object reads and setup writes.
    std::string iniPath;
    // Remembered from a deleted shared printer for the printer made next.
    std::string shareName;

    // From the command line.
    std::string newPrinterName;
    bool addPort = false;
    bool uninstall = false;
    bool quietUninstall = false;
    bool installStartMenu = false;
    bool uninstallStartMenu = false;
    bool checkServerVersion = false;
    bool removePrinter = false;
    bool removePrinterStartMenu = false;
};

// Clears every field and sets the defaults: the driver files by system and
// `driverDirectory` as the installation directory.
void resetSetupConfig(SetupConfig& config, SystemFamily family, const std::string& driverDirectory,
                      const std::string& iniPath);

// Reads every key of section "init" over the defaults. A flag is set only by
// the integer value 1; a missing key keeps the default.
void readSetupConfig(SetupConfig& config, const IniSource& ini);

// An ini file's text, read as the system's private-profile reader reads it:
// "[section]" lines, "key=value" lines; names compared without regard to
// case and trimmed; values trimmed, and one pair of enclosing double quotes
// removed; the first of two equal keys wins; ";" starts a comment line.
class IniText : public IniSource {
public:
    explicit IniText(const std::string& text) : text_(text) {}
    bool read(const char* section, const char* key, std::string& out) const override;

private:
    std::string text_;
};

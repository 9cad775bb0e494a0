// The switch table, its order and edge cases, the port choice of "addport",
// and the choice of the operation.
#include "SetupCommandLine.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Carries the result out of parse, because the parser itself only refers to the configuration and
// ends with that function.
struct Parsed {
    SetupConfig config;
    bool noPort = false;
};

// Runs the real parser on a configuration with the built-in defaults. `used` plays the ports
// already taken, so no test depends on the printers of the machine.
Parsed parse(const std::vector<std::string>& args, std::set<std::string> used = {}) {
    Parsed p;
    // The defaults come first, as the parser only overwrites. Tests for ignored switches therefore
    // expect values such as "PDFPORT1:" and "Talvora Quiremill".
    resetSetupConfig(p.config, SystemFamily::nt2000, "C:\\drivers", "C:\\tvrconf.ini");
    MyCCommandLineInfo info(p.config, [&](const std::string& port) { return used.count(port) > 0; });
    parseSetupArguments(info, args);
    p.noPort = info.noUniquePort();
    return p;
}

SetupOperation opOf(const std::vector<std::string>& args) { return chooseSetupOperation(parse(args).config); }

TEST(SetupCommandLine, SwitchesSelectTheirOperationWhateverTheCaseAndMark) {
    struct Case {
        std::vector<std::string> args;
        SetupOperation op;
    } cases[] = {
        {{}, SetupOperation::fullInstall},
        {{"/UNINSTALL"}, SetupOperation::uninstall},
        {{"-Uninstall"}, SetupOperation::uninstall},
        {{"-quietUninstall"}, SetupOperation::uninstall},
        {{"-removePrinter", "-printer=X"}, SetupOperation::removePrinter},
        {{"-removePrinterStartMenu"}, SetupOperation::removePrinterStartMenu},
        {{"-uninstallStartmenu"}, SetupOperation::uninstallStartMenu},
        {{"-installStartmenu"}, SetupOperation::installStartMenu},
        {{"-installCheckServerVersion"}, SetupOperation::checkServerVersion},
        {{"-newprinter=New", "-printer=Old"}, SetupOperation::renamePrinter},
        {{"-quiet", "-addPort", "-printer=\\\\srv\\share"}, SetupOperation::connectNetworkPrinter},
        // "addport" for a local name runs the full installation on the new port.
        {{"-quiet", "-addPort", "-printer=Local"}, SetupOperation::fullInstall},
        // Only the uninstallation runs when both are given.
        {{"-installStartmenu", "-uninstall"}, SetupOperation::uninstall},
        // A word without a mark has no effect.
        {{"uninstall"}, SetupOperation::fullInstall},
        {{"C:\\some\\file.txt"}, SetupOperation::fullInstall},
        {{"-nonsense"}, SetupOperation::fullInstall},
    };
    // Every case starts from a fresh configuration, so no flag carries over to the next.
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // Comparing the names and not the enumeration values makes a failure readable, and the
        // joined arguments tell which case it was.
        EXPECT_STREQ(setupOperationName(opOf(c.args)), setupOperationName(c.op)) << joined;
    }
}

// The whole words are compared, so "quietuninstall" sets its two flags without also matching
// "quiet".
TEST(SetupCommandLine, QuietUninstallIsNotQuietMode) {
    Parsed p = parse({"-quietUninstall"});
    EXPECT_TRUE(p.config.uninstall);
    EXPECT_TRUE(p.config.quietUninstall);
    EXPECT_FALSE(p.config.quiet);
    // "quiet" after "uninstall" still reaches the configuration.
    Parsed q = parse({"-uninstall", "-quiet"});
    EXPECT_TRUE(q.config.uninstall);
    EXPECT_TRUE(q.config.quiet);
}

TEST(SetupCommandLine, NamesKeepTheirCaseAndAnEmptyNameChangesNothing) {
    Parsed p = parse({"-PRINTER=My Printer", "-Monitor=Other Monitor", "-NewPrinter=Renamed One"});
    EXPECT_EQ(p.config.printerName, "My Printer");
    EXPECT_EQ(p.config.monitorName, "Other Monitor");
    EXPECT_EQ(p.config.newPrinterName, "Renamed One");
    // Nothing follows the "=", so the prefix test fails and the defaults remain; for the new
    // printer name the default is empty.
    Parsed e = parse({"-printer=", "-monitor=", "-newprinter="});
    EXPECT_EQ(e.config.printerName, "Talvora Quiremill");
    EXPECT_EQ(e.config.monitorName, "PDF Port Monitor");
    EXPECT_EQ(e.config.newPrinterName, "");
    // A name of 300 characters is cut to 259, one less than the field's capacity, as fitText
    // leaves room for a terminator.
    Parsed l = parse({"-printer=" + std::string(300, 'n')});
    EXPECT_EQ(l.config.printerName.size(), 259u);
}

TEST(SetupCommandLine, AddportCountsWhereverTheWordStands) {
    // The word alone, in capitals, with a tail and with a head: all four must set the flag and,
    // with no port in use, take the first name.
    for (const char* a : {"-addport", "-ADDPORT", "-addportx", "-myaddport"}) {
        Parsed p = parse({a});
        EXPECT_TRUE(p.config.addPort) << a;
        EXPECT_EQ(p.config.portName, "PDFPORT1:") << a;
    }
    // "quiet" and the remove switches are tested only without "addport" in
    // the parameter; "quietaddport" is an "addport".
    Parsed q = parse({"-quietaddport"});
    EXPECT_TRUE(q.config.addPort);
    EXPECT_FALSE(q.config.quiet);
}

TEST(SetupCommandLine, AddportTakesTheLowestFreePortName) {
    // 1 and 2 are taken and 3 is the first gap, so the search never gets to 4.
    Parsed p = parse({"-addport"}, {"PDFPORT1:", "PDFPORT2:", "PDFPORT4:"});
    EXPECT_EQ(p.config.portName, "PDFPORT3:");
    EXPECT_FALSE(p.noPort);
    std::set<std::string> all;
    for (int i = 1; i <= 999; ++i) all.insert("PDFPORT" + std::to_string(i) + ":");
    // With all 999 names in use the choice fails. The expected "PDFPORT1:" is then the untouched
    // default and not a port that was found free, so callers have to look at noUniquePort.
    Parsed full = parse({"-addport", "-uninstall"}, all);
    EXPECT_TRUE(full.noPort);
    EXPECT_EQ(full.config.portName, "PDFPORT1:");
    // The parse ends at the failure.
    EXPECT_FALSE(full.config.uninstall);
    // Frees only the last name, which shows that the upper end of the range is still tried.
    all.erase("PDFPORT999:");
    EXPECT_EQ(parse({"-addport"}, all).config.portName, "PDFPORT999:");
}

}  // namespace

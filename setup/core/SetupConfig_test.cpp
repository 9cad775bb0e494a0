// The configuration from section "init": defaults, every key, the flag and
// integer rules, and the ini reading itself.
#include "SetupConfig.h"

#include <gtest/gtest.h>

namespace {

// Builds a configuration in the order the code needs: the reset first, since it clears every field
// and would wipe values already read, then the ini text over the defaults. The directory and ini
// path are fixed here, so tests can compare installDir and iniPath with them.
SetupConfig configFrom(const std::string& ini, SystemFamily family = SystemFamily::nt2000) {
    SetupConfig c;
    resetSetupConfig(c, family, "C:\\windows\\system32\\spool\\drivers\\w32x86", "C:\\setup\\tvrconf.ini");
    readSetupConfig(c, IniText(ini));
    return c;
}

// Both keys carry real values but stand in "[other]". A reader that ignored section names would
// give the monitor name "X" and set quiet, and the checks below would fail.
TEST(SetupConfig, AnIniWithoutSectionInitGivesEveryDefault) {
    SetupConfig c = configFrom("[other]\nmonitor=X\nquiet=1\n");
    EXPECT_EQ(c.monitorName, "PDF Port Monitor");
    EXPECT_EQ(c.monitorFileNT, "tvrpmnt.dll");
    EXPECT_EQ(c.monitorFile95, "tvrpm95.dll");
    EXPECT_EQ(c.portName, "PDFPORT1:");
    EXPECT_EQ(c.printerName, "Talvora Quiremill");
    EXPECT_EQ(c.driverFile, "tvrpd2k.dll");
    EXPECT_EQ(c.driverUiFile, "tvrpdui.dll");
    EXPECT_EQ(c.descriptionFile, "tvrppd.ppd");
    EXPECT_EQ(c.serverAddress, "localhost");
    // No fixed text is behind this default: it is the driver directory that configFrom hands to
    // the reset.
    EXPECT_EQ(c.installDir, "C:\\windows\\system32\\spool\\drivers\\w32x86");
    EXPECT_EQ(c.logFile, "");
    EXPECT_EQ(c.helpFile, "tvrhelp.chm");
    EXPECT_EQ(c.fileList, "");
    EXPECT_EQ(c.startMenuName, "Talvora Software");
    EXPECT_EQ(c.productName, "Quiremill");
    EXPECT_EQ(c.driverName, "Talvora Quiremill");
    EXPECT_EQ(c.lang, "");
    EXPECT_EQ(c.portNum, 80);
    EXPECT_EQ(c.sslPortNum, 443);
    EXPECT_FALSE(c.quiet);
    EXPECT_FALSE(c.installKelpstore);
    EXPECT_FALSE(c.installKelppost);
    EXPECT_FALSE(c.isShared);
    EXPECT_TRUE(c.officeAddin);
    EXPECT_TRUE(c.startMenuEnabled);
    EXPECT_TRUE(c.addRemoveProgsEnabled);
    EXPECT_TRUE(c.installerStartBgProcess);
    EXPECT_TRUE(c.imgeco);
    EXPECT_EQ(c.iniPath, "C:\\setup\\tvrconf.ini");
    EXPECT_EQ(c.shareName, "");
    // These fields belong to the command line, so reading the ini leaves them as the reset set
    // them.
    EXPECT_FALSE(c.addPort || c.uninstall || c.quietUninstall || c.removePrinter);
}

// An empty ini leaves the system family as the only thing that can change the file names. On
// Windows 9x the UI and description files are empty, while NT 4 has its own driver file but shares
// tvrpdui.dll with the NT 2000 family.
TEST(SetupConfig, DriverFilesFollowTheSystem) {
    SetupConfig nine = configFrom("", SystemFamily::win9x);
    EXPECT_EQ(nine.driverFile, "tvrpd95.drv");
    EXPECT_EQ(nine.driverUiFile, "");
    EXPECT_EQ(nine.descriptionFile, "");
    SetupConfig nt4 = configFrom("", SystemFamily::nt4);
    EXPECT_EQ(nt4.driverFile, "tvrpdnt.dll");
    EXPECT_EQ(nt4.driverUiFile, "tvrpdui.dll");
    // The "driver" key replaces the file; the other two are never read.
    SetupConfig given = configFrom("[init]\ndriver=own.dll\ndriverUi=x.dll\n");
    EXPECT_EQ(given.driverFile, "own.dll");
    EXPECT_EQ(given.driverUiFile, "tvrpdui.dll");
}

// Each value differs from its default, so a key that is not read shows up as a failure: flags that
// start off are given 1, those that start on are given 0. The section is written "[INIT]" to check
// that its case does not matter.
TEST(SetupConfig, EveryKeyOfSectionInitIsRead) {
    SetupConfig c = configFrom(
        "[INIT]\n"
        "monitor=Mon\ndllNameNT=a.dll\ndllName95=b.dll\nportName=PDFPORT4:\nprinter=P\ndriver=d.dll\n"
        "serverAddress=srv\ninstallDir=C:\\inst\nlogfile=C:\\l.txt\nhelpFile=h.chm\nclickLink=cl\nclickText=ct\n"
        "checkUpdateUrl=cu\nextraFeaturesUrl=ef\nVaultryUrl=vu\nfileList=a,b\nfileList95=c\n"
        "startMenuName=SM\nproductName=PN\ndriverName=DN\nLANG=DE\nportNum=8080\nSSLPortNum=8443\n"
        "quiet=1\ninstallKelpstore=1\ninstallKelppost=1\nisShared=1\nOfficeAddin=0\nstartMenuEnabled=0\n"
        "addRemoveProgsEnabled=0\ninstallerStartBgProcess=0\nimgeco=0\n");
    EXPECT_EQ(c.monitorName, "Mon");
    EXPECT_EQ(c.monitorFileNT, "a.dll");
    EXPECT_EQ(c.monitorFile95, "b.dll");
    EXPECT_EQ(c.portName, "PDFPORT4:");
    EXPECT_EQ(c.printerName, "P");
    EXPECT_EQ(c.driverFile, "d.dll");
    EXPECT_EQ(c.serverAddress, "srv");
    EXPECT_EQ(c.installDir, "C:\\inst");
    EXPECT_EQ(c.logFile, "C:\\l.txt");
    EXPECT_EQ(c.helpFile, "h.chm");
    EXPECT_EQ(c.clickLink, "cl");
    EXPECT_EQ(c.clickText, "ct");
    EXPECT_EQ(c.checkUpdateUrl, "cu");
    EXPECT_EQ(c.extraFeaturesUrl, "ef");
    EXPECT_EQ(c.vaultryUrl, "vu");
    EXPECT_EQ(c.fileList, "a,b");
    EXPECT_EQ(c.fileList95, "c");
    EXPECT_EQ(c.startMenuName, "SM");
    EXPECT_EQ(c.productName, "PN");
    EXPECT_EQ(c.driverName, "DN");
    EXPECT_EQ(c.lang, "DE");
    EXPECT_EQ(c.portNum, 8080);
    EXPECT_EQ(c.sslPortNum, 8443);
    EXPECT_TRUE(c.quiet);
    EXPECT_TRUE(c.installKelpstore);
    EXPECT_TRUE(c.installKelppost);
    EXPECT_TRUE(c.isShared);
    EXPECT_FALSE(c.officeAddin);
    EXPECT_FALSE(c.startMenuEnabled);
    EXPECT_FALSE(c.addRemoveProgsEnabled);
    EXPECT_FALSE(c.installerStartBgProcess);
    EXPECT_FALSE(c.imgeco);
}

// Each value goes to two flags with opposite defaults, isShared off and OfficeAddin on. That
// separates "reads as off" from "keeps the default": "2" turns the Office flag off, while an empty
// value leaves it on. "01" counts as set because the integer is compared, not the text.
TEST(SetupConfig, AFlagIsSetOnlyByTheValueOne) {
    struct Case {
        const char* value;
        bool shared;
        bool office;
    } cases[] = {
        {"1", true, true}, {"2", false, false}, {"0", false, false}, {"yes", false, false},
        {" 1 ", true, true}, {"01", true, true}, {"-1", false, false}, {"", false, true},
    };
    for (const Case& k : cases) {
        SetupConfig c = configFrom(std::string("[init]\nisShared=") + k.value + "\nOfficeAddin=" + k.value + "\n");
        // The brackets in the failure message make empty and blank values visible.
        EXPECT_EQ(c.isShared, k.shared) << "[" << k.value << "]";
        // An empty value reads as the default, which is on for the Office flag.
        EXPECT_EQ(c.officeAddin, k.office) << "[" << k.value << "]";
    }
}

// The digits end at the first other character, so "  42abc" gives 42, and a text without leading
// digits gives 0.
TEST(SetupConfig, IntegersAreReadAsThePrivateProfileReaderReadsThem) {
    EXPECT_EQ(profileInt("8080"), 8080);
    EXPECT_EQ(profileInt("  42abc"), 42);
    EXPECT_EQ(profileInt("abc"), 0);
    EXPECT_EQ(profileInt("-7"), -7);
    EXPECT_EQ(profileInt("+7"), 7);
    // A value that is present but not a number still replaces the default, so the port becomes 0
    // and not 80.
    EXPECT_EQ(configFrom("[init]\nportNum=http\n").portNum, 0);
    // An empty value counts as missing for an integer, and the default stays.
    EXPECT_EQ(configFrom("[init]\nportNum=\n").portNum, 80);
}

// Each limit is the capacity less one for the terminator: 260 leaves 259, 520 leaves 519 and 10
// leaves 9. The list needs the long name twice, since 400 characters alone would fit its larger
// buffer.
TEST(SetupConfig, TextsAreCutToTheirBuffers) {
    std::string longName(400, 'p');
    SetupConfig c = configFrom("[init]\nprinter=" + longName + "\nfileList=" + longName + longName +
                               "\nLANG=ENGLISH-LONG\n");
    EXPECT_EQ(c.printerName.size(), 259u);
    EXPECT_EQ(c.fileList.size(), 519u);
    EXPECT_EQ(c.lang, "ENGLISH-L");
}

// The text mixes what the reader must cope with: CR LF line ends, blanks around names and values,
// enclosing quotes, a repeated key and names in another case. "My Printer" comes back because the
// first of the two printer lines wins.
TEST(SetupConfig, IniTextReadsLikeTheSystemReader) {
    IniText ini(
        "; comment\r\n"
        "[Init]\r\n"
        "  Printer = \"My Printer\"  \r\n"
        "printer=second\r\n"
        "empty=\r\n"
        "[Talvora Quiremill]\r\n"
        "OfficeAddin=1\r\n");
    std::string v;
    ASSERT_TRUE(ini.read("init", "PRINTER", v));
    EXPECT_EQ(v, "My Printer");
    // A key with no value is found and gives an empty text. Falling back to a default is therefore
    // up to readSetupConfig, not the ini reader.
    ASSERT_TRUE(ini.read("init", "empty", v));
    EXPECT_EQ(v, "");
    // The key exists, but only in the section after "[Init]", so the search must end where the
    // next section starts.
    EXPECT_FALSE(ini.read("init", "OfficeAddin", v));
    ASSERT_TRUE(ini.read("talvora quiremill", "officeaddin", v));
    EXPECT_EQ(v, "1");
    EXPECT_FALSE(ini.read("missing", "printer", v));
}

}  // namespace

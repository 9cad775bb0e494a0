// The embedded commands on documents printed by the suite's own producers:
// the GDI-to-PDF engine (text drawn with TextOut) and the PostScript
// converter (its page graphics, with the text a printer driver adds), each
// command checked on the settings and on the output by qpdf and poppler,
// the settings put back when the part is done.
#include "EmbeddedCommands.h"

#include "App.h"
#include "ConverterExports.h"
#include "DebugOutput.h"
#include "Handles.h"
#include "OptionOverrides.h"
#include "PageContent.h"
#include "PdfMem.h"
#include "DigSig.h"
#include "DigsigPropPage.h"
#include "SelfSigned.h"
#include "Settings.h"
#include "Signature.h"
#include "Signer.h"
#include "testing/EngineTesting.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/PsDriverJob.h"
#include "testing/SignatureChecks.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Text goes in as UTF-8 through a C string, so an embedded null byte would end it early.
TString T(const std::string& s) { return toTString(s.c_str(), CP_UTF8); }

// Allows what lies in one folder, refuses everything else, and notes
// every question.
struct FolderPermissions : CommandPermissions {
    // An empty folder refuses every file, since insideFolders finds nothing inside an empty list.
    TString folder;
    bool mail = true;
    std::vector<std::string> asked;
    // The question is noted before it is answered, so asked also counts what was refused. A test
    // can therefore tell a command that was refused from one that never asked.
    bool allowFile(const TString& command, const TString& path, bool write) override {
        asked.push_back(N(command) + (write ? " writes " : " reads ") + N(path));
        return UserCommandPermissions::insideFolders(path, folder);
    }
    bool allowMail(const TString& command, const TString& recipients) override {
        asked.push_back(N(command) + " mails " + N(recipients));
        return mail;
    }
};

// Gives each test a printer key and a scratch folder of its own. A test writes raw registry values
// under key_, calls loadSettings so that app_ takes them up, runs a CommandPass on an opened
// document and then reads the registry again through text and number. The order matters: raw
// values written after loadSettings are not what app_ loaded.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps two test processes that run at the same time out of
        // each other's keys.
        printer_ = TEXT("qmcommands-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        // A run that died before TearDown may have left the key behind; its values would pass for
        // settings of this test.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        app_.commandLine = cmdline::CommandLineState<TCHAR>();
        app_.commandLine.printerName = printer_;
        app_.automationMode = true;  // reports into LastMsg, no boxes
        dir_ = hostScratchFolder("commands");
        permissions_.folder = T(dir_);
    }
    void TearDown() override { deleteKeyTree(HKEY_CURRENT_USER, key_.c_str()); }
    void loadSettings() { app_.loadSettings(); }
    // An absent value reads as "<missing>", which keeps it apart from a stored empty text.
    std::string text(const TCHAR* name) { return rawText(HKEY_CURRENT_USER, key_.c_str(), name); }
    // An absent value reads as -1. The wide return type leaves room for a whole DWORD, so signed
    // settings must be cast to int before they are compared.
    long long number(const TCHAR* name) { return rawDword(HKEY_CURRENT_USER, key_.c_str(), name); }
    std::string path(const std::string& name) { return dir_ + "/" + name; }
    // Commands carry Windows paths while the outside tools take forward slashes, so the same file
    // is named in two ways in these tests.
    std::string winPath(const std::string& name) {
        std::string p = path(name);
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
    // The document opened as the viewer opens it.
    void open(AppPdf& doc, const std::string& file) {
        // The assertion leaves only this helper, not the test that called it; a failed open is
        // recorded and the test runs on. The cast relies on TCHAR being 16 bits wide.
        ASSERT_TRUE(doc.open(reinterpret_cast<const char16_t*>(T(file).c_str()), nullptr)) << file;
    }
    std::string save(AppPdf& doc, const std::string& name) {
        std::string out = path(name);
        // A failed save is recorded with the document's own error text, and the path is still
        // returned, so the checks on the output run regardless.
        EXPECT_TRUE(doc.save(reinterpret_cast<const char16_t*>(T(out).c_str()), nullptr, false)) << N(TString(
            reinterpret_cast<const TCHAR*>(doc.lastError().c_str())));
        return out;
    }
    // Output goes to standard output because of the final dash. The file name stands in single
    // quotes and so must not contain one itself.
    std::string pdftotext(const std::string& file) { return runTool("pdftotext -layout '" + file + "' -").output; }

    App app_;
    TString printer_, key_;
    std::string dir_;
    FolderPermissions permissions_;
};

// An A4 engine page per entry, one text line per string, 16 points apart.
std::string enginePages(const std::string& file, const std::vector<std::vector<std::string>>& pages) {
    // The name given here is the engine's; callers write the returned bytes to the scratch folder
    // under a name of their own.
    qm::vectrel::EngineDoc doc(file);
    for (const auto& lines : pages) {
        HDC dc = doc.page("A4");
        // The selection is declared after the font and so ends first; GDI does not delete a font
        // that is still selected into a device context. Both end with the page's turn of the loop,
        // before the next page begins.
        ScopedGdiObj<HFONT> font(CreateFontA(-40, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial"));
        ScopedSelect selected(dc, font.get());
        int y = 100;
        for (const std::string& line : lines) {
            TextOutA(dc, 100, y, line.c_str(), static_cast<int>(line.size()));
            y += 60;
        }
    }
    // The bytes are taken from close, after the last page, because a PDF's cross-reference table
    // and trailer can only be written once every object is known.
    std::string bytes = doc.close();
    return bytes;
}

// Builds an uncompressed 24-bit BMP in memory: a 14-byte file header, a 40-byte info header and
// then the rows, which is where the pixel offset of 54 comes from. For 80 by 40 pixels a row takes
// 240 bytes and the file 54 + 9600 = 9654.
std::string bmpFile(int w, int h) {
    std::string b;
    // BMP fields are little-endian, so the lowest byte goes out first whatever the host's own
    // order.
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 255); };
    auto put16 = [&](uint16_t v) { b += char(v & 255); b += char(v >> 8); };
    // Rows are padded to a multiple of four bytes: a width of 80 gives 240 and needs no padding, a
    // width of 1 gives 3 bytes rounded up to 4.
    int row = (w * 3 + 3) & ~3;
    b += "BM";
    put32(54 + row * h); put32(0); put32(54);
    put32(40); put32(w); put32(h); put16(1); put16(24); put32(0); put32(row * h); put32(2835); put32(2835); put32(0); put32(0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < row; ++x) b += char(x < w * 3 ? 0x40 : 0);
    return b;
}

// Seeds a text, a text that is no number, a number and a list, so that each kind of stored value
// is overridden by another kind or by a longer list and has to come back with its own type.
TEST_F(CommandsTest, OverridesRememberTheStoredStateAndComeBack) {
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmailTo"), TEXT("old@example.com"));
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("NextAction"), TEXT("abc"));
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSPage"), 7);
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmbedFilesList"), TEXT("A"));
    loadSettings();
    TString recovery = key_ + TEXT("\\") + OptionOverrides::recoveryKeyName();
    {
        // The inner block is the point of the test: its end runs the destructor, and that puts
        // everything back.
        OptionOverrides o(app_);
        o.set(TEXT("EmailTo"), TEXT("a@example.com"));
        o.set(TEXT("emailto"), TEXT("b@example.com"));  // one option, whatever the case
        o.set(TEXT("NextAction"), TEXT("4"));            // a text over which a number goes
        o.setInt(TEXT("DSPage"), -1);                    // a negative number is text
        o.set(TEXT("Created"), TEXT("x"));
        o.set(TEXT("Created"), TEXT("y"));
        // The first append replaces the stored "A" rather than extending it, and the second joins
        // on. The list therefore reads "B|C", not "A|B|C".
        o.append(TEXT("EmbedFilesList"), TEXT("B"), TEXT("|"));
        o.append(TEXT("EmbedFilesList"), TEXT("C"), TEXT("|"));
        o.append(TEXT("NewList"), TEXT("D"), TEXT("|"));
        EXPECT_EQ(text(TEXT("EmailTo")), "b@example.com");
        EXPECT_EQ(number(TEXT("NextAction")), 4);
        EXPECT_EQ(text(TEXT("DSPage")), "-1");
        EXPECT_EQ(text(TEXT("EmbedFilesList")), "B|C");
        EXPECT_EQ(text(TEXT("NewList")), "D");
        EXPECT_EQ(N(app_.getStringOption(TEXT("EmailTo"))), "b@example.com");
        // The six are EmailTo, NextAction, DSPage, Created, EmbedFilesList and NewList. The
        // spelling "emailto" adds no entry, and neither does setting Created twice.
        EXPECT_EQ(o.names().size(), 6u);
        // The earlier states wait in the registry meanwhile.
        EXPECT_EQ(rawText(HKEY_CURRENT_USER, recovery.c_str(), TEXT("EmailTo")), "old@example.com");
        // The copy keeps the state before the first change. Had the second set of an option been
        // remembered too, an override would stand here in place of the stored value.
        EXPECT_EQ(rawDword(HKEY_CURRENT_USER, recovery.c_str(), TEXT("DSPage")), 7);
    }
    EXPECT_EQ(text(TEXT("EmailTo")), "old@example.com");
    EXPECT_EQ(text(TEXT("NextAction")), "abc") << "back as the text it was";
    // Back as a number, although the override was the text "-1": the type is remembered along with
    // the data.
    EXPECT_EQ(number(TEXT("DSPage")), 7);
    EXPECT_EQ(text(TEXT("EmbedFilesList")), "A");
    EXPECT_EQ(text(TEXT("Created")), "<missing>");
    EXPECT_EQ(text(TEXT("NewList")), "<missing>");
    // The option store in memory has to follow the registry; otherwise the running viewer would go
    // on with the override.
    EXPECT_EQ(N(app_.getStringOption(TEXT("NextAction"))), "abc");
    // Everything came back, so the recovery copy is dropped. A copy left here would be applied
    // again at a later start, over whatever the user had changed since.
    EXPECT_FALSE(rawKeyExists(HKEY_CURRENT_USER, recovery.c_str()));
}

// A viewer that ended before its part was done: the next start puts the
// settings back from the recovery copy.
TEST_F(CommandsTest, OverridesLeftByAnEndedViewerComeBackAtTheNextStart) {
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmailTo"), TEXT("old@example.com"));
    loadSettings();
    // Allocated and deliberately never deleted, because the destructor would restore the settings
    // itself and leave recoverAll nothing to do.
    OptionOverrides* left = new OptionOverrides(app_);
    left->set(TEXT("EmailTo"), TEXT("new@example.com"));
    left->setInt(TEXT("EmailOneShot"), 1);
    // The process "ends" here: the object is never destroyed.
    EXPECT_EQ(text(TEXT("EmailTo")), "new@example.com");
    // Two values count here, EmailTo rewritten and EmailOneShot deleted. The bound is a minimum
    // because recoverAll walks every printer key of the user and may find other leftovers. The
    // copy names this very process as its owner, which does not stop the recovery.
    EXPECT_GE(OptionOverrides::recoverAll(), 2);
    EXPECT_EQ(text(TEXT("EmailTo")), "old@example.com");
    EXPECT_EQ(text(TEXT("EmailOneShot")), "<missing>");
    EXPECT_FALSE(rawKeyExists(HKEY_CURRENT_USER, (key_ + TEXT("\\") + OptionOverrides::recoveryKeyName()).c_str()));
    // The first call removed the copy, so a second one finds nothing to restore.
    EXPECT_EQ(OptionOverrides::recoverAll(), 0);
}

TEST(CommandWords, WordOperations) {
    TString t = TEXT("2 some file.pdf");
    EXPECT_EQ(N(CommandRunner::popFirstWord(t)), "2");
    EXPECT_EQ(N(t), "some file.pdf");
    TString one = TEXT("single");
    // A text of one word has no first word to split off: the result is empty and the text stays as
    // it was, which lets a caller tell "2 file.pdf" from "file.pdf".
    EXPECT_EQ(N(CommandRunner::popFirstWord(one)), "");
    EXPECT_EQ(N(one), "single");
    CommandRunner::pushFirstWord(one, TEXT("first"));
    EXPECT_EQ(N(one), "first single");
    EXPECT_TRUE(CommandRunner::isAllDigits(TEXT("0123")));
    EXPECT_FALSE(CommandRunner::isAllDigits(TEXT("-1")));
    EXPECT_FALSE(CommandRunner::isAllDigits(TEXT("")));
    // The replacement contains the pattern itself. Inserted text must not be searched again, or
    // this call would never end.
    EXPECT_EQ(N(CommandRunner::replaceAll(TEXT("{a}{a}"), TEXT("{a}"), TEXT("{a}x"))), "{a}x{a}x");
    EXPECT_TRUE(CommandRunner::isSettableOption(TEXT("nextaction")));
    EXPECT_FALSE(CommandRunner::isSettableOption(TEXT("ExecCmdLine")));
    // The rows fix the rules of the folder check: case does not matter, a trailing backslash is
    // optional, ".." is resolved before comparing, a folder matches only as a whole name
    // (C:\outside is not in C:\out), several folders are separated by "|" with blanks around it
    // allowed, and the folder itself does not count as lying inside.
    struct Case {
        const char* path;
        const char* folders;
        bool inside;
    } cases[] = {
        {"C:\\out\\a.pdf", "C:\\out", true},          {"c:\\OUT\\sub\\a.pdf", "C:\\out\\", true},
        {"C:\\out\\..\\secret.txt", "C:\\out", false}, {"C:\\outside\\a.pdf", "C:\\out", false},
        {"C:\\b\\a.pdf", "C:\\x | C:\\b", true},       {"C:\\out", "C:\\out", false},
        {"C:\\out\\a.pdf", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserCommandPermissions::insideFolders(T(c.path), T(c.folders)), c.inside) << c.path << " in " << c.folders;
}

// Every command of the table on an engine document of three pages, the
// second of which splits the document.
TEST_F(CommandsTest, EveryCommandOnAnEngineDocument) {
    // These files must exist before the parse, since InsertImage, appendpdf and embed work on
    // them. The files st.pdf and ins.pdf are not created: for stationery and insertpdf only the
    // settings they leave are checked.
    writeBytesTo(path("pic.bmp"), bmpFile(80, 40));
    writeBytesTo(path("extra.pdf"), enginePages("commands-extra.pdf", {{"Appended page"}}));
    writeBytesTo(path("a.txt"), "attachment A");
    writeBytesTo(path("b.txt"), "attachment B");
    // The placeholder is filled by the mergefield command on the first page, whose name and value
    // are "name" and "Alice".
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmailSubject"), TEXT("Invoice for {name}"));
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmailTo"), TEXT("office@example.com"));
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("NextAction"), 0);
    // The box runs from -10 to 110 and from 100 down to 40, hence 120 wide and 60 high. Reading
    // the left edge as unsigned would give a wildly wrong width, which is why it is negative here.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSWidRect1"), static_cast<DWORD>(-10));
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSWidRect2"), 100);
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSWidRect3"), 110);
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSWidRect4"), 40);
    loadSettings();
    std::string source = path("engine.pdf");
    writeBytesTo(source, enginePages("commands-engine.pdf",
                                     {{"Keep this line", "#_ email buyer@example.com_#", "#_ userpass s3cret_#",
                                       "#_ ownerpass 0wner_#", "#_ NextAction 1_#", "#_ mergefield name Alice_#",
                                       "#_ stationery first above " + winPath("st.pdf") + "_#",
                                       "#_ insertpdf 2 " + winPath("ins.pdf") + "_#", "#_ embed " + winPath("a.txt") + "_#",
                                       "#_ embed " + winPath("b.txt") + "_#", "#_ digsig here_#",
                                       "#_ InsertImage 40 " + winPath("pic.bmp") + "_#",
                                       "#_ appendpdf " + winPath("extra.pdf") + "_#",
                                       "#_ savepdf " + winPath("saved.pdf") + "_#", "#_ nosuchword value_#",
                                       "And this line too"},
                                      {"Second page", "#_ splitpdf now_#"},
                                      {"Third page"}}));
    std::string before = pdftotext(source);
    // Proves that the commands can be read before the parse; without this, their absence
    // afterwards would prove nothing.
    ASSERT_NE(before.find("#_ email buyer@example.com_#"), std::string::npos) << before;

    AppPdf doc;
    open(doc, source);
    CommandPass parser(app_, &permissions_);
    EXPECT_TRUE(parser.parse(doc));
    EXPECT_TRUE(app_.modified);
    // The third page is not examined in this part and is missing from the output as well.
    EXPECT_EQ(parser.pagesHandedOut, 2) << "the walk ends at the split";

    EXPECT_EQ(text(TEXT("EmailTo")), "buyer@example.com");
    EXPECT_EQ(number(TEXT("EmailOneShot")), 1);
    EXPECT_EQ(number(TEXT("AutomatedMapiSend")), 1);
    EXPECT_EQ(number(TEXT("UserConfirmAttachmentName")), 0);
    // The password is stored in encoded form, so it is decoded before it is compared.
    EXPECT_EQ(N(decodeStoredPassword(T(text(TEXT("sd_up"))))), "s3cret");
    EXPECT_EQ(N(decodeStoredPassword(T(text(TEXT("sd_op"))))), "0wner");
    EXPECT_EQ(number(TEXT("sd_enabled")), 1);
    EXPECT_EQ(number(TEXT("NextAction")), 1);
    EXPECT_EQ(text(TEXT("EmailSubject")), "Invoice for Alice");
    EXPECT_EQ(number(TEXT("StationeryEnableStationeryFirstPage")), 1);
    EXPECT_EQ(number(TEXT("StationeryOnTopStationeryFirstPage")), 1);
    EXPECT_EQ(text(TEXT("StationeryPathStationeryFirstPage")), winPath("st.pdf"));
    EXPECT_EQ(number(TEXT("InsertPage")), 2);
    EXPECT_EQ(text(TEXT("InsertFile")), winPath("ins.pdf"));
    EXPECT_EQ(number(TEXT("EmbedFilesEnabled")), 1);
    // Two embed commands add up to one list, while a plain setting would keep only the last value.
    EXPECT_EQ(text(TEXT("EmbedFilesList")), winPath("a.txt") + "|" + winPath("b.txt"));
    EXPECT_EQ(text(TEXT("SaveFileOneShot")), winPath("saved.pdf"));
    // The signature box: the settings' 120 x 60 (signed numbers) at the command.
    EXPECT_EQ(number(TEXT("DSEnable")), 1);
    EXPECT_EQ(text(TEXT("DSPos")), "bottomleft");
    EXPECT_EQ(number(TEXT("DSPage")), 1);
    long long x = number(TEXT("DSWidRect1")), y = number(TEXT("DSWidRect2"));
    EXPECT_GT(x, 0);
    // The box hangs down from the command by its height of 60, so a larger y keeps its lower edge
    // on the page.
    EXPECT_GT(y, 60);
    EXPECT_EQ(number(TEXT("DSWidRect3")), x + 120);
    EXPECT_EQ(number(TEXT("DSWidRect4")), y - 60);
    // Every file a command reaches was asked about; mail too.
    EXPECT_EQ(permissions_.asked.size(), 8u);

    // The part: pages 1 and 2, then the appended file's page.
    ASSERT_EQ(doc.getPageCount(), 3);
    std::string out = save(doc, "engine-out.pdf");
    EXPECT_TRUE(qpdfCheckFile(out));
    std::string info = runTool("pdfinfo '" + out + "'").output;
    size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    // The offset 6 skips "Pages:", and atoi passes over the blanks that follow.
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 3) << info;
    std::string after = pdftotext(out);
    // The unknown word is covered as well: its text goes although no command was carried out.
    // Since pdftotext reads text whatever its colour, a command that was merely painted over would
    // still show up.
    EXPECT_EQ(after.find("#_"), std::string::npos) << after;
    EXPECT_EQ(after.find("s3cret"), std::string::npos);
    EXPECT_NE(after.find("Keep this line"), std::string::npos) << after;
    EXPECT_NE(after.find("And this line too"), std::string::npos) << after;
    EXPECT_NE(after.find("Second page"), std::string::npos);
    EXPECT_NE(after.find("Appended page"), std::string::npos);
    EXPECT_EQ(after.find("Third page"), std::string::npos);
    ToolRun images = runTool("pdfimages -list '" + out + "'");
    // The image is listed with the BMP's own 80 by 40 pixels, so it was embedded at full
    // resolution; the blanks in the search text follow the tool's columns.
    EXPECT_NE(images.output.find("image      80    40"), std::string::npos) << images.output;

    // The part done: the stored settings again.
    parser.finishPart();
    EXPECT_EQ(text(TEXT("EmailTo")), "office@example.com");
    EXPECT_EQ(text(TEXT("EmailSubject")), "Invoice for {name}");
    EXPECT_EQ(number(TEXT("NextAction")), 0);
    // A DWORD holds -10 as 4294967286; the cast to int brings the sign back.
    EXPECT_EQ(static_cast<int>(number(TEXT("DSWidRect1"))), -10);
    // These options did not exist before the parse, so they must be deleted again. Left at zero or
    // empty they would count as stored settings from then on.
    for (const TCHAR* gone : {TEXT("EmailOneShot"), TEXT("sd_up"), TEXT("sd_op"), TEXT("sd_enabled"), TEXT("DSEnable"),
                              TEXT("InsertFile"), TEXT("EmbedFilesList"), TEXT("SaveFileOneShot"), TEXT("DSPos"),
                              TEXT("StationeryPathStationeryFirstPage")})
        EXPECT_EQ(text(gone), "<missing>") << N(gone);
}

// digsig places the signature box at the command; the document signed
// with the settings carries it there for pdfsig. DocName renames the
// working file in its folder.
TEST_F(CommandsTest, DigsigAndDocNameOnTheOutput) {
    SelfSigned made;
    std::string madeError;
    std::string name = makeTestSigner(made, "Commands Signer", &madeError);
    ASSERT_FALSE(name.empty()) << madeError;
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSCertName"), T(name).c_str());
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSShow"), 1);
    loadSettings();
    // The content is no PDF on purpose: DocName is to move the file, not to read it.
    writeBytesTo(path("work.pdf"), "working copy");
    app_.workingFile = T(winPath("work.pdf"));
    std::string source = path("digsig.pdf");
    writeBytesTo(source, enginePages("commands-digsig.pdf", {{"First page"},
                                                             {"Sign below", "#_ digsig box_#", "#_ DocName renamed.pdf_#"}}));
    AppPdf doc;
    open(doc, source);
    CommandPass parser(app_, &permissions_);
    parser.parse(doc);
    EXPECT_EQ(N(app_.documentName), "renamed.pdf");
    // The same bytes under the new name show that the working file itself was renamed in its
    // folder.
    EXPECT_EQ(readBytesFrom(path("renamed.pdf")), "working copy");
    EXPECT_EQ(number(TEXT("DSPage")), 2);
    int x = static_cast<int>(number(TEXT("DSWidRect1"))), y = static_cast<int>(number(TEXT("DSWidRect2")));

    // The output processing's signature with the part's settings.
    App& shared = app();
    shared.commandLine = cmdline::CommandLineState<TCHAR>();
    shared.commandLine.printerName = printer_;
    shared.loadSettings();
    qm::pdf::setSignerFactory(Signature::make);
    // A signer remembered from an earlier use could carry another certificate, so it is dropped
    // before signing and once more afterwards.
    DigSig::forgetSigner();
    TString error;
    ASSERT_TRUE(signWithSettings(doc, TString(), &error)) << N(error);
    std::string out = save(doc, "digsig-out.pdf");
    // The factory holds for the whole process and is taken out again so that later tests start
    // without it.
    qm::pdf::setSignerFactory(nullptr);
    DigSig::forgetSigner();
    std::string report;
    std::vector<PdfsigSignature> sigs = pdfsigReport(out, &report);
    ASSERT_EQ(sigs.size(), 1u) << report;
    EXPECT_TRUE(sigs[0].valid) << report;
    EXPECT_EQ(sigs[0].signerName, name) << report;
    EXPECT_EQ(pdftotext(out).find("#_"), std::string::npos);
    // The widget on the second page, its top-left corner at the command.
    std::string bytes = readBytesFrom(out);
    PdfMem written(bytes.data(), static_cast<int>(bytes.size()));
    written.loadAll();
    bool found = false;
    // Numbering starts at 1 because object 0 heads the list of free objects in a PDF and is never
    // a real one.
    for (int n = 1; n < written.objects.count; ++n) {
        PdfObject* o = written.objects.objectAt(n);
        if (!o || !o->value || o->value->type != T_DICT) continue;
        Tok* ft = o->value->get("/FT");
        // Field and widget may share one dictionary; requiring both /FT /Sig and /Rect picks the
        // one that has a place on the page.
        if (!ft || !ft->equals(T_NAME, "/Sig") || !o->value->get("/Rect")) continue;
        double r[4];
        o->value->getRect("/Rect", r);
        // The corners of a PDF rectangle may come in either order, so left and top are taken as
        // minimum and maximum. A tolerance of 1 is needed because the settings hold whole numbers.
        EXPECT_NEAR(std::min(r[0], r[2]), x, 1);
        EXPECT_NEAR(std::max(r[1], r[3]), y, 1);
        EXPECT_NEAR(std::fabs(r[2] - r[0]), 200, 1) << "no size stored: 200 x 50";
        found = true;
    }
    // Without this check a document with no signature widget would pass, as the loop would compare
    // nothing.
    EXPECT_TRUE(found);
    parser.finishPart();
    EXPECT_EQ(text(TEXT("DSPage")), "<missing>");
}

// Outside the allowed folder nothing is read, written or mailed; a
// DocName with a folder renames nothing.
TEST_F(CommandsTest, CommandsReachOnlyWhatTheUserAllows) {
    loadSettings();
    // The folder rule does not cover recipients, so mail is refused separately.
    permissions_.mail = false;
    std::string source = path("refused.pdf");
    writeBytesTo(source, enginePages("commands-refused.pdf",
                                     {{"#_ savepdf C:\\windows\\evil.pdf_#", "#_ embed C:\\windows\\win.ini_#",
                                       "#_ appendpdf C:\\other\\x.pdf_#", "#_ InsertFile C:\\other\\y.pdf_#",
                                       "#_ EmailBody @C:\\windows\\win.ini_#", "#_ email thief@example.com_#",
                                       "#_ EmailTo thief@example.com_#", "#_ DocName ..\\..\\evil.pdf_#",
                                       "#_ DefaultSaveFilename C:\\x\\y.pdf_#"}}));
    AppPdf doc;
    open(doc, source);
    const TCHAR* names[] = {TEXT("SaveFileOneShot"), TEXT("EmbedFilesList"), TEXT("InsertFile"), TEXT("EmailBody"),
                            TEXT("EmailTo"), TEXT("EmailOneShot"), TEXT("DefaultSaveFilename")};
    // Loading a new printer key stores defaults, so an untouched option is not always missing. The
    // values from before the parse are the measure, not "<missing>".
    std::vector<std::string> before;
    for (const TCHAR* name : names) before.push_back(text(name));
    EXPECT_EQ(before.back(), "tmp.pdf") << "a new printer key's default";
    CommandPass parser(app_, &permissions_);
    parser.parse(doc);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(text(names[i]), before[i]) << N(names[i]);
    // The refused appendpdf added no page.
    EXPECT_EQ(doc.getPageCount(), 1);
    ASSERT_NE(parser.runner(), nullptr);
    // One entry for each of the nine commands on the page, including the DocName with a folder and
    // the EmailBody whose "@" asks for a file to be read.
    EXPECT_EQ(parser.runner()->refused.size(), 9u);
    std::string after = pdftotext(save(doc, "refused-out.pdf"));
    // A refused command is still blanked, so its text does not reach the reader of the output.
    EXPECT_EQ(after.find("#_"), std::string::npos) << after;
}

// The converter's page graphics with a driver's text: ParmParserAction 1
// deletes the pages whose last command was recognised, 2 leaves the text
// (but never a password), and the blanked page renders as one printed
// without the commands.
std::string convertedPage(const std::string& text) {
    DebugSink old = setDebugSink([](const char*) {});
    // The converter's object list outlives a single job. It is cleared before the job so that no
    // earlier objects get in, and again after it so that none are left for the next.
    pdfObjectListClear();
    ConverterEntryPoints entry = {psOpen, psStartPage, psConvertToPdf, psGetPdfObjects, psGetErrorStr, psClose};
    PsJobResult job = convertJob("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 612 792\n%%Page: 1 1\n"
                                 "0.2 0.4 0.8 setrgbcolor 72 500 200 100 rectfill 0 setgray 4 setlinewidth "
                                 "72 300 moveto 400 350 lineto stroke showpage\n",
                                 entry);
    pdfObjectListClear();
    setDebugSink(old);
    EXPECT_TRUE(job.opened);
    // The page's graphics as the converter wrote them, then the printer
    // driver's text in a second content stream, in Helvetica.
    PdfMem converted(job.pdf.data(), static_cast<int>(job.pdf.size()));
    converted.loadAll();
    std::vector<int> streams = pageContentStreams(&converted, converted.pages[0]->number);
    std::string graphics;
    for (int n : streams) {
        // The buffer is borrowed: its bytes are copied out before releaseStream gives it back. The
        // line break added after each stream keeps the last operator of one from running into the
        // first of the next.
        MemBuffer* b = converted.getStream(n);
        graphics.append(reinterpret_cast<char*>(b->data), size_t(b->size));
        graphics += "\n";
        converted.releaseStream(n);
    }
    // Makes sure the filled rectangle arrived; with empty graphics the later comparison of
    // renderings would show little.
    EXPECT_NE(graphics.find(" re"), std::string::npos) << graphics;
    // The length counts only the content; the line break before endstream is not part of it.
    auto stream = [](const std::string& c) {
        return "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream";
    };
    // Objects are numbered by their place in the list, from 1: catalog, page tree, page, graphics,
    // text, font. The references 4 0 R, 5 0 R and 6 0 R in the page depend on that order.
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] "
                    "/Resources << /Font << /FH 6 0 R >> >> >>",
                    stream(graphics), stream(text),
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
                   "/Root 1 0 R");
}

TEST_F(CommandsTest, ConverterPagesBlankOnlyTheCommandText) {
    loadSettings();
    const std::string kept = "BT /FH 14 Tf 72 700 Td (Quarterly report) Tj ET\n";
    // One command in a Tj with text around it, one spread over a TJ array
    // with an escape, one in a hex string.
    const std::string commands =
        "BT /FH 12 Tf 72 650 Td (Total: #_ NextAction 1_# due) Tj ET\n"
        "BT /FH 12 Tf 72 620 Td [(#_ EmailSubje) -20 (ct Q\\(3\\)_#)] TJ ET\n"
        "BT /FH 12 Tf 72 590 Td <235F20456D61696C434320 6340782E6F72675F23> Tj ET\n";
    std::string plain = path("converted-plain.pdf"), source = path("converted.pdf");
    // The command "#_ NextAction 1_#" is 17 characters long and is blanked with as many spaces, so
    // the word "due" lands in the same place here. The other two command lines are left out, as
    // nothing but blanks remains of them.
    writeBytesTo(plain, convertedPage(kept + "BT /FH 12 Tf 72 650 Td (Total: " + std::string(17, ' ') + " due) Tj ET\n"));
    writeBytesTo(source, convertedPage(kept + commands));
    AppPdf doc;
    open(doc, source);
    CommandPass parser(app_, &permissions_);
    EXPECT_TRUE(parser.parse(doc));
    EXPECT_EQ(number(TEXT("NextAction")), 1);
    // The name is split between two strings of the array, "EmailSubje" and "ct"; the small kerning
    // number between them must not be taken for a blank, and the escaped brackets must arrive
    // without their backslashes.
    EXPECT_EQ(text(TEXT("EmailSubject")), "Q(3)");
    // White space between the digits of a hex string has no meaning in PDF, so the gap in it must
    // not break the command.
    EXPECT_EQ(text(TEXT("EmailCC")), "c@x.org");
    std::string out = save(doc, "converted-out.pdf");
    EXPECT_TRUE(qpdfCheckFile(out));
    std::string after = pdftotext(out);
    EXPECT_EQ(after.find("#_"), std::string::npos) << after;
    EXPECT_NE(after.find("Quarterly report"), std::string::npos) << after;
    EXPECT_NE(after.find("Total:"), std::string::npos) << after;
    EXPECT_NE(after.find("due"), std::string::npos) << after;
    // The graphics and the text that stays render as the page printed without commands.
    std::vector<std::string> a = renderPages(out), b = renderPages(plain);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Compared as a plain truth value, so a failure prints the message and not two whole images.
    EXPECT_TRUE(a[0] == b[0]) << "the blanked page renders differently from the plain one";
    parser.finishPart();
    EXPECT_EQ(number(TEXT("NextAction")), 3) << "a new printer key's default";
    EXPECT_EQ(text(TEXT("EmailSubject")), "<missing>");
    EXPECT_EQ(text(TEXT("EmailCC")), "<missing>");
}

TEST_F(CommandsTest, DeletePageKeepTextAndPatternErrors) {
    struct Case {
        int action;
        int pagesLeft;
        // With action 1 the first page goes, since its last command is known, and the second stays
        // because its word is not. With action 2 both pages stay. The unknown command can be read
        // in either case.
        bool commandTextStays;
    } cases[] = {{1, 1, true}, {2, 2, true}};
    for (const Case& c : cases) {
        rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("ParmParserAction"), static_cast<DWORD>(c.action));
        loadSettings();
        std::string source = path("action" + std::to_string(c.action) + ".pdf");
        writeBytesTo(source, enginePages("commands-action.pdf", {{"Page one", "#_ NextAction 2_#", "#_ userpass pw1_#"},
                                                                 {"Page two", "#_ unknownword x_#"}}));
        AppPdf doc;
        open(doc, source);
        CommandPass parser(app_, &permissions_);
        parser.parse(doc);
        EXPECT_EQ(doc.getPageCount(), c.pagesLeft) << c.action;
        // The setting also holds under action 1, so commands are carried out even on a page that
        // is then deleted.
        EXPECT_EQ(number(TEXT("NextAction")), 2);
        std::string after = pdftotext(save(doc, "action-out.pdf"));
        // Under action 1 the password goes with its page; under action 2 it has to be removed from
        // a page whose other command text stays.
        EXPECT_EQ(after.find("pw1"), std::string::npos) << "a password never stays: " << after;
        EXPECT_EQ(after.find("unknownword") != std::string::npos, c.commandTextStays) << after;
    }
    // A pattern that does not compile is reported once per page with text,
    // and the pages keep their text.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("ParmParserAction"), 0);
    // The group is never closed, which makes the pattern invalid.
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("RegExp"), TEXT("#_ (\\w+"));
    loadSettings();
    std::string source = path("badpattern.pdf");
    writeBytesTo(source, enginePages("commands-bad.pdf", {{"#_ NextAction 4_#"}}));
    AppPdf doc;
    open(doc, source);
    CommandPass parser(app_, &permissions_);
    EXPECT_FALSE(parser.parse(doc));
    // Automation mode puts the message into LastMsg, where it can be read without a box waiting
    // for a click.
    EXPECT_NE(N(app_.getStringOption(TEXT("LastMsg"))).find("Error in regular expression [#_ (\\w+]"), std::string::npos)
        << N(app_.getStringOption(TEXT("LastMsg")));
    EXPECT_EQ(text(TEXT("NextAction")), "<missing>");
    // A pattern longer than 259 bytes is used whole; one that matches
    // empty text moves on and carries nothing.
    struct PatternCase {
        std::string pattern;
        // The number expected after the parse, with -1 for an option that is absent.
        long long nextAction;
    } patterns[] = {{"(?:" + std::string(300, 'z') + ")?#_ (\\w+) (.+?)_#", 4}, {"(x*)(y*)", -1}};
    for (const PatternCase& c : patterns) {
        // Removed on each turn, so that a 4 can only come from this pattern and a -1 really means
        // that nothing was carried out.
        rawDelete(HKEY_CURRENT_USER, key_.c_str(), TEXT("NextAction"));
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("RegExp"), T(c.pattern).c_str());
        loadSettings();
        AppPdf d;
        open(d, source);
        CommandPass p(app_, &permissions_);
        p.parse(d);
        EXPECT_EQ(number(TEXT("NextAction")), c.nextAction) << c.pattern.size();
        EXPECT_EQ(d.getPageCount(), 1);
    }
    // An image that cannot be loaded fails its own command only.
    rawDelete(HKEY_CURRENT_USER, key_.c_str(), TEXT("RegExp"));
    loadSettings();
    writeBytesTo(source, enginePages("commands-image.pdf", {{"#_ InsertImage " + winPath("missing.bmp") + "_#",
                                                             "#_ NextAction 4_#"}}));
    AppPdf doc2;
    open(doc2, source);
    CommandPass parser2(app_, &permissions_);
    parser2.parse(doc2);
    // The failing image stands before this command, so the walk went on after the failure.
    EXPECT_EQ(number(TEXT("NextAction")), 4);
    EXPECT_NE(N(app_.getStringOption(TEXT("LastMsg"))).find("missing.bmp"), std::string::npos);
}

}  // namespace

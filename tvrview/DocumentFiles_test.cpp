// The document files: working copies, open, save, save as, rename, with real
// documents made by qpdf and the saved files judged by qpdf.
#include "App.h"
#include "DocumentFiles.h"
#include "Errors.h"
#include "Handles.h"
#include "PdfBridge.h"
#include "ProgramDirectory.h"
#include "resource.h"

#include "testing/OutsideTools.h"
#include "testing/RecordingReporter.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TString T(const char* s) { return toTString(s, CP_UTF8); }

std::vector<std::string> names(const std::vector<TString>& paths) {
    std::vector<std::string> out;
    for (const TString& p : paths) out.push_back(N(p));
    return out;
}

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}
// The system's text of an error code, without its closing line break.
std::string systemLine(DWORD code) {
    std::string text = N(systemErrorText(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

ToolRun qpdf(const std::string& args, const TString& file) { return runTool("qpdf " + args + " '" + unixPath(file) + "'"); }

// --- names ------------------------------------------------------------------------

TEST(TempNames, MadeFromTheSourcesBaseName) {
    const TString folder = appDataFolderForTests();
    struct Case {
        const char* source;
        const char* extension;
        const char* base;  // what the name starts with after the folder
        const char* tail;  // what it ends with
    } cases[] = {
        {"C:\\docs\\report.pdf", ".pdf", "report__tmp", ".pdf"},
        {"C:\\docs\\report__tmp1a2b.pdf", ".pdf", "report__tmp", ".pdf"},  // a working copy's copy
        {"C:\\docs\\scan.pdf.bak", ".pdf", "scan__tmp", ".pdf"},           // cut at the extension text
        {"C:\\docs\\name.with.dots", nullptr, "name.with__tmp", ""},      // else at the last "."
        {"relative/plain", ".txt", "plain__tmp", ".txt"},
    };
    for (const Case& c : cases) {
        TString name = makeTempFileName(T(c.source).c_str(), c.extension ? T(c.extension).c_str() : nullptr);
        SCOPED_TRACE(N(name));
        ASSERT_EQ(name.compare(0, folder.size(), folder), 0);
        std::string rest = N(name.substr(folder.size()));
        EXPECT_TRUE(startsWith(rest, c.base));
        EXPECT_EQ(rest.substr(rest.size() - strlen(c.tail)), c.tail);
        EXPECT_TRUE(isTempFileName(name.substr(folder.size())));
        EXPECT_FALSE(fileExists(name)) << "the name is tested, not kept";
    }
    // A name long enough to pass MAX_PATH in that folder still gets one that fits.
    TString longName = makeTempPdfName((TEXT("C:\\") + TString(240, 'x') + TEXT(".pdf")).c_str());
    ASSERT_FALSE(longName.empty());
    EXPECT_LT(longName.size(), size_t(MAX_PATH));
    EXPECT_TRUE(endsWithNoCase(longName, TEXT(".pdf")));
}

TEST(TempNames, PathHelpers) {
    struct Form {
        const char* name;
        bool temp;
    } forms[] = {{"a__tmp1f.pdf", true},      {"a__tmpdeadbeef.pdf", true}, {"a__tmp0", true},
                 {"a__tmp.pdf", false},       {"a__tmp123456789.pdf", false}, {"a__tmpXY.pdf", false},
                 {"a__tmp1F.pdf", false},     {"a__tmp1.pdf.part", false},  {"report.pdf", false}};
    for (const Form& f : forms) EXPECT_EQ(isTempFileName(T(f.name)), f.temp) << f.name;

    EXPECT_TRUE(samePath(TEXT("C:\\Docs\\A.PDF"), TEXT("c:/docs/a.pdf")));
    EXPECT_FALSE(samePath(TEXT("C:\\Docs\\A.PDF"), TEXT("C:\\Docs\\A.PDF2")));
    EXPECT_TRUE(endsWithNoCase(TEXT("x.PDF"), TEXT(".pdf")));

    struct Plain {
        const char* name;
        bool ok;
    } plain[] = {{"Invoice 12.pdf", true}, {"..hidden.pdf", true}, {"", false},         {"..", false},
                 {"...", false},           {"..\\up.pdf", false},  {"sub/x.pdf", false}, {"c:x.pdf", false},
                 {"a*b.pdf", false},       {"a\"b.pdf", false},    {"tab\tname", false}};
    for (const Plain& p : plain) EXPECT_EQ(isPlainFileName(T(p.name)), p.ok) << p.name;
}

// --- the App's document files ---------------------------------------------------------

// A printer of its own, the prompt of a scripted user, boxes recorded, and a
// scratch folder for the files the tests save.
class Documents : public ::testing::Test {
protected:
    void SetUp() override {
        usePdfFilesOfTheSystem();
        printer_ = TEXT("qmviewer-docs-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TEXT("Software\\Quiremill\\") + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        a_.commandLine.printerName = printer_;
        a_.loadSettings();
        a_.passwordPrompt = &prompt_;
        prompt_.settings = &a_.security;
        scratch_ = drivePath(scratchDir());
        before_ = workingCopiesNow();
    }
    void TearDown() override {
        if (a_.workingFileIsCopy()) a_.deleteWorkingFile();
        EXPECT_EQ(names(workingCopiesNow()), names(before_)) << "a working copy was left behind";
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    }
    TString scratch(const char* name) const { return scratch_ + TEXT("\\") + T(name); }
    // The boxes' texts so far, then forgotten.
    std::vector<std::string> takeBoxes() {
        std::vector<std::string> texts;
        for (const auto& b : boxes_.boxes) texts.push_back(b.caption + ": " + b.text);
        boxes_.boxes.clear();
        return texts;
    }

    App a_;
    ScriptedAskPass prompt_;
    RecordingReporter boxes_;
    TString printer_, key_, scratch_;
    std::vector<TString> before_;
};

TEST_F(Documents, OpenedThroughAWorkingCopyAndSavedUnchangedByteForByte) {
    TString source = testDocument("two-pages.pdf");
    const std::string original = fileBytes(source);
    ASSERT_FALSE(original.empty());
    ASSERT_TRUE(a_.openDocument(source));
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(a_.document().getPageCount(), 2);
    EXPECT_TRUE(a_.workingFileIsCopy());
    EXPECT_EQ(a_.workingFile.compare(0, appDataFolderForTests().size(), appDataFolderForTests()), 0);
    EXPECT_TRUE(contains(N(a_.workingFile), "two-pages__tmp")) << N(a_.workingFile);
    EXPECT_EQ(fileBytes(a_.workingFile), original);
    EXPECT_EQ(N(a_.openedFromPath), N(source));
    EXPECT_EQ(N(a_.documentName), "two-pages.pdf");
    EXPECT_EQ(N(a_.getSuggestedName()), "two-pages.pdf");
    EXPECT_FALSE(a_.modified);

    // Unchanged and unencrypted: the working file's bytes, whatever the case of the name.
    TString copy = scratch("Copy.PDF");
    ASSERT_TRUE(a_.save(copy.c_str(), false));
    EXPECT_EQ(fileBytes(copy), original);

    // Changed: written anew, with the standard information.
    ASSERT_TRUE(a_.document().setDocInfo(u"Title", u"Changed title", false));
    a_.modified = true;
    TString changed = scratch("changed.pdf");
    ASSERT_TRUE(a_.save(changed.c_str(), false));
    EXPECT_NE(fileBytes(changed), original);
    EXPECT_TRUE(qpdfCheckFile(unixPath(changed)));
    Pdf back;
    ASSERT_TRUE(back.open(toU16(changed).c_str(), nullptr));
    EXPECT_EQ(back.getDocInfo("/Title"), u"Changed title");
    EXPECT_FALSE(back.getDocInfo("/ModDate").empty());
    EXPECT_EQ(fileBytes(source), original) << "the user's file is written only by Save";

    // Save: the working file, then the file it came from.
    TString mine = scratch("mine.pdf");
    ASSERT_TRUE(writeFileBytes(mine, original));
    ASSERT_TRUE(a_.openDocument(mine));
    ASSERT_TRUE(a_.document().rotatePage(0, 90));
    a_.modified = a_.edited = true;
    a_.saveToOpenedPath();
    EXPECT_FALSE(a_.modified);
    EXPECT_FALSE(a_.edited);
    Pdf saved;
    ASSERT_TRUE(saved.open(toU16(mine).c_str(), nullptr));
    EXPECT_EQ(saved.document()->pages[0]->value->getDictInt("/Rotate"), 90);
    EXPECT_TRUE(qpdfCheckFile(unixPath(a_.workingFile)));
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(Documents, SaveAsAddsTheExtensionAndRefusesTheWorkingFile) {
    ASSERT_TRUE(a_.openDocument(testDocument("two-pages.pdf")));
    HWND w = CreateWindow(TEXT("STATIC"), TEXT(""), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(a_.saveAsPath(w, scratch("typed without extension")));
    TString expected = scratch("typed without extension.pdf");
    EXPECT_TRUE(fileExists(expected));
    EXPECT_EQ(N(a_.openedFromPath), N(expected));
    EXPECT_EQ(N(a_.documentName), "typed without extension.pdf");
    EXPECT_EQ(N(a_.getStringOption(TEXT("LastDir"))), N(scratch_));
    TCHAR title[MAX_PATH + 20];
    GetWindowText(w, title, MAX_PATH + 20);
    EXPECT_EQ(N(title), "Quiremill - " + N(expected));
    // The extension compared without regard to case: not added twice.
    ASSERT_TRUE(a_.saveAsPath(w, scratch("upper.PDF")));
    EXPECT_EQ(N(a_.documentName), "upper.PDF");
    EXPECT_TRUE(takeBoxes().empty());

    // Onto the working file, in any case and with or without the extension: refused.
    TString working = a_.workingFile;
    std::string before = fileBytes(working);
    TString upper = working;
    CharUpperBuff(&upper[0], static_cast<DWORD>(upper.size()));
    for (const TString& chosen : {working, upper, working.substr(0, working.size() - 4)}) {
        a_.modified = true;
        EXPECT_FALSE(a_.saveAsPath(w, chosen));
        std::vector<std::string> shown = takeBoxes();
        ASSERT_EQ(shown.size(), 1u) << N(chosen);
        EXPECT_TRUE(startsWith(shown[0], "Error: You cannot save over the temporary working file.")) << shown[0];
        EXPECT_TRUE(a_.modified) << "a refused save clears nothing";
    }
    EXPECT_EQ(fileBytes(working), before);
    DestroyWindow(w);
}

// The owner and user password cases, on documents that qpdf encrypted. A
// document opened through its working copy is edited in the clear; saved
// with the document's own security, it needs the owner password. One loaded
// in place keeps its encryption, and its edits ask for the owner password.
TEST_F(Documents, PasswordCasesOfRealFiles) {
    const std::string open = "The document is protected. Please enter a Password.";
    const std::string owner = "Please confirm the document permissions password";
    struct Case {
        const char* file;
        bool inPlace;
        std::deque<std::string> entries;
        std::vector<std::string> promptsAtOpen;
        std::vector<std::string> promptsAfter;  // at the save, or at the edit in place
        int boxes;                              // "The password is incorrect" boxes
    } cases[] = {
        // The empty password is the owner's: no prompt at all.
        {"empty-passwords-r2.pdf", false, {}, {}, {}, 0},
        {"empty-passwords-r2.pdf", true, {}, {}, {}, 0},
        // Opens without a password; the owner password is asked for once.
        {"owner-only-r2.pdf", false, {"owner"}, {}, {owner}, 0},
        {"owner-only-r2.pdf", true, {"owner"}, {}, {owner}, 0},
        // The user password opens once; the owner password comes later, after a wrong one.
        {"user-r2.pdf", false, {"user", "user", "owner"}, {open}, {owner, owner}, 1},
        {"user-r3.pdf", true, {"user", "user", "owner"}, {open}, {owner, owner}, 1},
        // The owner password at the open prompt satisfies every later request.
        {"user-r3.pdf", false, {"owner"}, {open}, {}, 0},
        {"user-r2.pdf", true, {"owner"}, {open}, {}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.inPlace ? " in place" : ""));
        prompt_.entries = c.entries;
        prompt_.prompts.clear();
        TString path = testDocument(c.file);
        if (c.inPlace) {
            // Loaded as a printed file is: the file itself is the working file.
            if (a_.workingFileIsCopy()) a_.deleteWorkingFile();
            path = scratch(("in-place-" + std::to_string(++n) + ".pdf").c_str());
            ASSERT_TRUE(writeFileBytes(path, fileBytes(testDocument(c.file))));
            a_.workingFile = path;
            ASSERT_TRUE(a_.loadDocument(a_.document(), path));
            a_.security.takeFromDocument(a_.document().securityHandler());
        } else {
            ASSERT_TRUE(a_.openDocument(path));
        }
        EXPECT_EQ(prompt_.prompts, c.promptsAtOpen);
        prompt_.prompts.clear();
        EXPECT_TRUE(a_.document().rotatePage(1, 90)) << N(fromU16(a_.document().lastError()));
        a_.modified = true;
        if (!c.inPlace) EXPECT_TRUE(a_.save(scratch("with its own security.pdf").c_str(), false));
        EXPECT_EQ(prompt_.prompts, c.promptsAfter);
        EXPECT_EQ(static_cast<int>(takeBoxes().size()), c.boxes);
        EXPECT_TRUE(prompt_.entries.empty());
    }
    a_.workingFile.clear();
    // Cancel at the open prompt: refused by the user, so no "File Open Error".
    ASSERT_TRUE(a_.openDocument(testDocument("two-pages.pdf")));
    TString shown = a_.workingFile;
    prompt_.entries.clear();
    EXPECT_FALSE(a_.openDocument(testDocument("user-r2.pdf")));
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(N(a_.workingFile), N(shown)) << "the document shown before stays";
    EXPECT_EQ(a_.document().getPageCount(), 2);
}

// The working copy of a password-protected document needs its password, and
// the saved files have the security asked for, as qpdf reads them.
TEST_F(Documents, ProtectedDocumentsWorkingCopyAndSavedSecurity) {
    prompt_.entries = {"user"};
    ASSERT_TRUE(a_.openDocument(testDocument("user-r3.pdf")));
    ASSERT_TRUE(a_.workingFileIsCopy());
    ToolRun locked = qpdf("--check", a_.workingFile);
    EXPECT_NE(locked.status, 0) << "readable without the password:\n" << locked.output;
    EXPECT_TRUE(contains(locked.output, "invalid password")) << locked.output;
    ToolRun copy = qpdf("--show-encryption --password=user", a_.workingFile);
    EXPECT_EQ(copy.status, 0) << copy.output;
    EXPECT_TRUE(contains(copy.output, "R = 3")) << copy.output;
    EXPECT_TRUE(contains(copy.output, "P = -1324")) << copy.output;
    EXPECT_TRUE(qpdfCheckFile(unixPath(a_.workingFile), "user"));
    EXPECT_TRUE(a_.security.enabled);
    EXPECT_TRUE(a_.security.fromDocument);
    EXPECT_EQ(N(a_.security.userPassword), "user");

    // The working copy written again after an edit keeps the password.
    ASSERT_TRUE(a_.document().setDocInfo(u"Title", u"edited", false));
    a_.edited = true;
    ASSERT_TRUE(a_.saveTemp());
    EXPECT_NE(qpdf("--check", a_.workingFile).status, 0);
    EXPECT_TRUE(qpdfCheckFile(unixPath(a_.workingFile), "user"));
    a_.modified = false;

    // Security as the document has it: the owner password is asked for, and
    // the file keeps both passwords and the permissions.
    prompt_.entries = {"owner"};
    prompt_.prompts.clear();
    TString kept = scratch("kept-security.pdf");
    ASSERT_TRUE(a_.save(kept.c_str(), false));
    EXPECT_EQ(prompt_.prompts, std::vector<std::string>{"Please confirm the document permissions password"});
    ToolRun shown = qpdf("--show-encryption --password=owner", kept);
    EXPECT_TRUE(contains(shown.output, "Supplied password is owner password")) << shown.output;
    EXPECT_TRUE(contains(shown.output, "P = -1324")) << shown.output;
    EXPECT_TRUE(contains(shown.output, "User password = user")) << shown.output;
    EXPECT_TRUE(qpdfCheckFile(unixPath(kept), "user"));
    EXPECT_FALSE(a_.document().isEncrypted()) << "in memory the document stays in the clear";

    // Security turned off with no other edit: written unencrypted.
    a_.security.enabled = false;
    TString open = scratch("security-off.pdf");
    ASSERT_TRUE(a_.save(open.c_str(), false));
    EXPECT_TRUE(contains(qpdf("--show-encryption", open).output, "File is not encrypted"));
    EXPECT_TRUE(qpdfCheckFile(unixPath(open)));

    // Security of the options page: its passwords, permissions and key length.
    struct Configured {
        int keyLength, permissions;
        const char* revision;
    } configured[] = {{16, -3904 | 4, "R = 3"}, {5, -64, "R = 2"}};
    for (const Configured& c : configured) {
        a_.security.reset();
        a_.security.enabled = true;
        a_.security.userPassword = TEXT("u s\x00e9r");
        a_.security.ownerPassword = TEXT("0wner");
        a_.security.permissions = c.permissions;
        a_.security.keyLength = c.keyLength;
        TString out = scratch("configured.pdf");
        ASSERT_TRUE(a_.save(out.c_str(), false)) << c.revision;
        ToolRun enc = qpdf("--show-encryption --password=0wner", out);
        EXPECT_TRUE(contains(enc.output, c.revision)) << enc.output;
        EXPECT_TRUE(contains(enc.output, "P = " + std::to_string(c.permissions))) << enc.output;
        std::string plain = unixPath(scratch("decrypted.pdf"));
        // qpdf takes the password as UTF-8 and turns it into the PDF's own encoding.
        ToolRun decrypted =
            runTool("qpdf --decrypt --password='u s\xc3\xa9r' '" + unixPath(out) + "' '" + plain + "'");
        EXPECT_EQ(decrypted.status, 0) << decrypted.output;
        EXPECT_TRUE(qpdfCheckFile(plain));
        ToolRun pages = runTool("qpdf --show-npages '" + plain + "'");
        EXPECT_EQ(pages.output, "2\n");
    }
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(Documents, OwnerPasswordGivenAtOpenStaysTheSavedFiles) {
    prompt_.entries = {"owner"};
    ASSERT_TRUE(a_.openDocument(testDocument("user-r2.pdf")));
    prompt_.prompts.clear();
    TString out = scratch("owner given at open.pdf");
    ASSERT_TRUE(a_.save(out.c_str(), false));
    EXPECT_TRUE(prompt_.prompts.empty()) << "the owner password is known already";
    ToolRun shown = qpdf("--show-encryption --password=owner", out);
    EXPECT_TRUE(contains(shown.output, "Supplied password is owner password")) << shown.output;
    EXPECT_TRUE(contains(shown.output, "User password = user")) << shown.output;
    EXPECT_TRUE(contains(shown.output, "P = -44")) << shown.output;
    // The working copy has it too.
    EXPECT_TRUE(contains(qpdf("--show-encryption --password=owner", a_.workingFile).output,
                         "Supplied password is owner password"));
}

TEST_F(Documents, SignedEncryptedDocumentSavesAsAnUpdate) {
    TString source = testDocument("signed-user-r2.pdf");
    const std::string original = fileBytes(source);
    prompt_.entries = {"user"};
    ASSERT_TRUE(a_.openDocument(source));
    EXPECT_EQ(fileBytes(a_.workingFile), original) << "its own bytes, as it must stay signed";
    ASSERT_TRUE(a_.document().setDocInfo(u"Subject", u"after signing", false));
    a_.modified = true;
    TString out = scratch("signed-update.pdf");
    ASSERT_TRUE(a_.save(out.c_str(), false));
    std::string saved = fileBytes(out);
    EXPECT_EQ(saved.compare(0, original.size(), original), 0) << "an update after the signed bytes";
    EXPECT_GT(saved.size(), original.size());
    EXPECT_TRUE(qpdfCheckFile(unixPath(out), "user"));
    ToolRun shown = qpdf("--show-encryption --password=user", out);
    EXPECT_TRUE(contains(shown.output, "R = 2")) << shown.output;
}

TEST_F(Documents, BadInputOnOpenTellsAndKeepsWhatWasShown) {
    ASSERT_TRUE(a_.openDocument(testDocument("two-pages.pdf")));
    const TString shown = a_.workingFile;
    const std::string shownBytes = fileBytes(shown);
    const std::vector<TString> copies = workingCopiesNow();
    TString longPath = scratch_ + TEXT("\\") + TString(MAX_PATH, 'l') + TEXT(".pdf");
    const std::string notOpened = "File Open Error: The file could not be opened - it may not have been a valid PDF "
                                  "file created by Quiremill or it may be encrypted. ";
    const std::string missing = N(scratch("no such file.pdf"));
    struct Case {
        const char* what;
        TString path;
        std::deque<std::string> entries;
        std::vector<std::string> boxes;  // whole texts, or their starts where `whole` is false
        bool whole;
    } cases[] = {
        // The library's reason follows the path, which the box names once.
        {"damaged", testDocument("damaged.pdf"), {}, {notOpened + N(testDocument("damaged.pdf")) + " ["}, false},
        {"missing", scratch("no such file.pdf"), {},
         {notOpened + missing + " [Pdf.cpp:300] unable to load file (" + systemLine(ERROR_FILE_NOT_FOUND) + ")"},
         true},
        {"password never given", testDocument("user-r3.pdf"), {"wrong", "still wrong"},
         {"Error: The password is incorrect.", "Error: The password is incorrect."}, false},
        {"full-length path", longPath, {}, {notOpened + N(longPath) + " " + systemLine(ERROR_FILENAME_EXCED_RANGE)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompt_.entries = c.entries;
        EXPECT_FALSE(a_.openDocument(c.path));
        std::vector<std::string> boxes = takeBoxes();
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (c.whole) EXPECT_EQ(boxes[i], c.boxes[i]);
            else EXPECT_TRUE(startsWith(boxes[i], c.boxes[i])) << boxes[i];
            EXPECT_LE(occurrences(boxes[i], N(c.path)), 1u) << boxes[i];
        }
        EXPECT_EQ(N(a_.workingFile), N(shown));
        EXPECT_EQ(fileBytes(shown), shownBytes);
        EXPECT_EQ(a_.document().getPageCount(), 2);
        EXPECT_EQ(names(workingCopiesNow()), names(copies)) << "no new working copy stays";
    }
}

// A folder or file that refuses changes, as on a read-only share: the mode
// bits for a user, the immutable flag for root (whom the mode bits do not
// stop), both set on the host side.
class ReadOnly {
public:
    explicit ReadOnly(const std::string& path) : path_(path), drive_(drivePath(path)) {
        DWORD attributes = GetFileAttributes(drive_.c_str());
        directory_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        runTool(std::string("chmod ") + (directory_ ? "555" : "444") + " '" + path_ + "'");
        if (refusesChanges()) return;
        immutable_ = runTool("chattr +i '" + path_ + "'").status == 0;
    }
    ~ReadOnly() {
        if (immutable_) runTool("chattr -i '" + path_ + "'");
        runTool(std::string("chmod ") + (directory_ ? "755" : "644") + " '" + path_ + "'");
    }
    bool refusesChanges() const {
        TString probe = directory_ ? drive_ + TEXT("\\probe") : drive_;
        ScopedHandle file(CreateFile(probe.c_str(), GENERIC_WRITE, 0, nullptr, directory_ ? CREATE_NEW : OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return true;
        file.reset();
        if (directory_) DeleteFile(probe.c_str());
        return false;
    }

private:
    std::string path_;
    TString drive_;
    bool directory_ = false;
    bool immutable_ = false;
};

TEST_F(Documents, BadTargetsOnSaveTellAndLeaveTheOldFile) {
    TString source = testDocument("two-pages.pdf");
    ASSERT_TRUE(a_.openDocument(source));
    const std::string working = fileBytes(a_.workingFile);

    // The folder holds an older file of the chosen name before it turns read-only.
    std::string folderUnix = scratchDir() + "/read-only";
    TString folder = drivePath(folderUnix);
    CreateDirectory(folder.c_str(), nullptr);
    TString target = folder + TEXT("\\older.pdf");
    ASSERT_TRUE(writeFileBytes(target, "older bytes"));
    {
        ReadOnly file(unixPath(target)), readOnly(unixPath(folder));
        ASSERT_TRUE(readOnly.refusesChanges() && file.refusesChanges()) << "this machine cannot make files read-only";
        struct Case {
            bool modified;
            const char* box;
        } cases[] = {{false, "Unable to save file: "}, {true, "Error: Error saving to file [" }};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.modified);
            a_.modified = c.modified;
            EXPECT_FALSE(a_.save(target.c_str(), false));
            std::vector<std::string> boxes = takeBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(startsWith(boxes[0], c.box)) << boxes[0];
            EXPECT_EQ(occurrences(boxes[0], N(target)), 1u) << boxes[0];
            EXPECT_EQ(fileBytes(target), "older bytes");
            EXPECT_TRUE(a_.modified == c.modified) << "a failed save clears nothing";
            EXPECT_FALSE(a_.saveAsPath(nullptr, target));
            takeBoxes();
            EXPECT_NE(N(a_.openedFromPath), N(target));
        }
    }

    // A path as long as the system takes (259 characters) saves; a longer one is refused.
    std::string deep = scratchDir();
    while (deep.size() < 180) {
        deep += "/" + std::string(40, 'd');
        CreateDirectory(drivePath(deep).c_str(), nullptr);
    }
    TString deepFolder = drivePath(deep) + TEXT("\\");
    TString longest = deepFolder + TString(MAX_PATH - 1 - deepFolder.size() - 4, 'n') + TEXT(".pdf");
    ASSERT_EQ(longest.size(), size_t(MAX_PATH - 1));
    for (bool modified : {false, true}) {
        a_.modified = modified;
        ASSERT_TRUE(a_.save(longest.c_str(), false)) << modified;
        Pdf back;
        EXPECT_TRUE(back.open(toU16(longest).c_str(), nullptr));
        EXPECT_EQ(back.getPageCount(), 2);
    }
    TString tooLong = longest.substr(0, longest.size() - 4) + TEXT("n.pdf");
    EXPECT_FALSE(a_.save(tooLong.c_str(), true));
    std::vector<std::string> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(startsWith(boxes[0], "Error: Error saving to file [" + N(tooLong) + "]")) << boxes[0];
    EXPECT_FALSE(fileExists(tooLong));
    EXPECT_EQ(fileBytes(a_.workingFile), working) << "the working file is untouched";
}

TEST_F(Documents, RenameCurrentFileTakesANameAndNeverReplacesAFile) {
    TString folderPath = scratch("rename");
    CreateDirectory(folderPath.c_str(), nullptr);
    TString folder = folderPath + TEXT("\\");
    TString printed = folder + TEXT("job 12.pdf");
    const std::string bytes = fileBytes(testDocument("two-pages.pdf"));
    ASSERT_TRUE(writeFileBytes(printed, bytes));
    // A printed file is its own working file.
    a_.workingFile = printed;
    ASSERT_TRUE(a_.loadDocument(a_.document(), printed));
    ASSERT_TRUE(writeFileBytes(folder + TEXT("Taken.pdf"), "someone else's"));

    ASSERT_TRUE(a_.renameCurrentFile(TEXT("Invoice.pdf")));
    EXPECT_EQ(N(a_.workingFile), N(folder + TEXT("Invoice.pdf")));
    EXPECT_EQ(N(a_.documentName), "Invoice.pdf");
    EXPECT_EQ(fileBytes(a_.workingFile), bytes);
    EXPECT_FALSE(fileExists(printed));

    // A taken name, in any case: the next free one, the other file untouched.
    ASSERT_TRUE(a_.renameCurrentFile(TEXT("taken.pdf")));
    EXPECT_EQ(N(a_.workingFile), N(folder + TEXT("taken.1.pdf")));
    EXPECT_EQ(fileBytes(folder + TEXT("Taken.pdf")), "someone else's");
    EXPECT_EQ(fileBytes(a_.workingFile), bytes);
    // Its own name again: nothing moves.
    ASSERT_TRUE(a_.renameCurrentFile(TEXT("taken.1.pdf")));
    EXPECT_EQ(N(a_.workingFile), N(folder + TEXT("taken.1.pdf")));
    EXPECT_TRUE(takeBoxes().empty());

    // Not a plain name: refused, the file stays where it is.
    for (const char* bad : {"..\\escaped.pdf", "sub\\x.pdf", "C:\\x.pdf", "/tmp/x.pdf", "..", ""}) {
        SCOPED_TRACE(bad);
        TString before = a_.workingFile;
        EXPECT_FALSE(a_.renameCurrentFile(T(bad)));
        std::vector<std::string> boxes = takeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(startsWith(boxes[0], "Error: Error renaming filename from [" + N(before) + "] to [")) << boxes[0];
        EXPECT_EQ(N(a_.workingFile), N(before));
        EXPECT_EQ(fileBytes(before), bytes);
    }
    EXPECT_FALSE(fileExists(scratch("escaped.pdf")));
    // A move the system refuses (the name is too long): nothing lost.
    TString before = a_.workingFile;
    EXPECT_FALSE(a_.renameCurrentFile(TString(MAX_PATH - 10, 'x') + TEXT(".pdf")));
    EXPECT_EQ(takeBoxes().size(), 1u);
    EXPECT_EQ(N(a_.workingFile), N(before));
    EXPECT_EQ(fileBytes(before), bytes);
    a_.workingFile.clear();
}

TEST_F(Documents, LastDirectory) {
    struct Case {
        const char* chosen;
        const char* kept;
    } cases[] = {{"C:\\docs\\out.pdf", "C:\\docs"}, {"C:/a/b/c.pdf", "C:/a/b"}, {"\\x.pdf", "\\x.pdf"},
                 {"nofolder.pdf", "nofolder.pdf"}};
    for (const Case& c : cases) {
        a_.setLastDir(T(c.chosen));
        EXPECT_EQ(N(a_.getStringOption(TEXT("LastDir"))), c.kept);
        TCHAR buffer[MAX_PATH];
        a_.getLastDir(buffer, MAX_PATH);
        EXPECT_EQ(N(buffer), c.kept);
    }
    // Too long for the buffer, or empty: the documents folder, else "c:\".
    TCHAR documents[MAX_PATH];
    getDocumentsFolder(documents, MAX_PATH);
    TCHAR small[8];
    a_.setLastDir(TEXT("C:\\a folder\\x.pdf"));
    a_.getLastDir(small, 8);
    EXPECT_EQ(N(small), "c:\\");
    a_.setStringOption(TEXT("LastDir"), TEXT(""));
    TCHAR buffer[MAX_PATH];
    a_.getLastDir(buffer, MAX_PATH);
    EXPECT_EQ(N(buffer), N(documents));
}

TEST_F(Documents, LeftoverWorkingCopiesGoUnlessAViewerHoldsThem) {
    TString folder = appDataFolderForTests();
    TString leftover = folder + TEXT("crashed__tmp1a2b3c.pdf");
    TString held = folder + TEXT("running__tmp4d5e6f.pdf");
    TString other = folder + TEXT("notes__tmpzz.pdf");  // not of the temporary form
    for (const TString& f : {leftover, held, other}) ASSERT_TRUE(writeFileBytes(f, "x"));
    WorkingCopyMark mark;
    ASSERT_TRUE(mark.take(held));
    EXPECT_EQ(removeLeftoverWorkingCopies(), 1);
    EXPECT_FALSE(fileExists(leftover));
    EXPECT_TRUE(fileExists(held));
    EXPECT_TRUE(fileExists(other));
    mark.release();
    EXPECT_EQ(removeLeftoverWorkingCopies(), 1);
    EXPECT_FALSE(fileExists(held));
    DeleteFile(other.c_str());

    // An open document's working copy is held.
    ASSERT_TRUE(a_.openDocument(testDocument("two-pages.pdf")));
    EXPECT_EQ(removeLeftoverWorkingCopies(), 0);
    EXPECT_TRUE(fileExists(a_.workingFile));
}

// The receiver thread and the editor's thread reach the document only through
// the document's thread.
struct OffThread {
    App* app;
    TString path;
    bool opened = false;
    bool saved = false;
    TString target;
};

DWORD WINAPI openAndSaveElsewhere(LPVOID arg) {
    auto* o = static_cast<OffThread*>(arg);
    o->opened = o->app->openDocument(o->path);
    o->saved = o->app->save(o->target.c_str(), false);
    return 0;
}

TEST_F(Documents, OtherThreadsCallsRunOnTheDocumentsThread) {
    ASSERT_TRUE(a_.bindToCurrentThread());
    prompt_.entries = {"user", "owner"};
    OffThread job{&a_, testDocument("user-r2.pdf")};
    job.target = scratch("from another thread.pdf");
    HANDLE t = CreateThread(nullptr, 0, openAndSaveElsewhere, &job, 0, nullptr);
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &t, FALSE, 20000, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1) break;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    CloseHandle(t);
    EXPECT_TRUE(job.opened);
    EXPECT_TRUE(job.saved);
    ASSERT_EQ(prompt_.threads.size(), 2u) << "the open and the owner password of the save";
    for (DWORD thread : prompt_.threads) EXPECT_EQ(thread, GetCurrentThreadId()) << "on the document's thread";
    EXPECT_TRUE(fileExists(job.target));
}

// --- the system's save dialog ---------------------------------------------------------

TEST_F(Documents, SaveAsThroughTheSystemDialog) {
    ASSERT_TRUE(a_.openDocument(testDocument("two-pages.pdf")));
    TString typed = scratch("from the dialog");
    DialogWatch dialog(TEXT("Save As"), 0, IDOK, true, typeFileName, &typed);
    bool saved = a_.saveAs(nullptr);
    dialog.stop();
    ASSERT_TRUE(dialog.found);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fileExists(scratch("from the dialog.pdf")));
    EXPECT_EQ(N(a_.openedFromPath), N(scratch("from the dialog.pdf")));
}

}  // namespace

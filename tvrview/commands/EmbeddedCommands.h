// Embedded document commands: text in a printed document's pages that
// matches the RegExp setting ("#_ word value_#") changes that document's
// settings through the option overrides, draws an image, renames the file
// or queues files to append; then the command text is blanked from the page
// (ParmParserAction 0), the page deleted (1) or left (2).
//
// The output processing owns one CommandPass per document: parse runs
// once per document part; finishPart, once the part's next action is done,
// puts the settings back.
//
// What a command may reach outside the document is held to what the user
// allows: a file read or written lies in a folder of ParmParserAllowedFolders
// ("|" between folders) or the user confirms it; mail needs the user's
// confirmation; DocName and DefaultSaveFilename take a bare file name.
#pragma once

#include "OptionOverrides.h"
#include "PdfCache.h"
#include "PdfScan.h"
#include "TString.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class App;
class AppPdf;

// The decisions on what a command reaches outside the document.
class CommandPermissions {
public:
    virtual ~CommandPermissions() = default;
    // `path` as the command gave it; `write`: the command would create it.
    virtual bool allowFile(const TString& command, const TString& path, bool write) = 0;
    virtual bool allowMail(const TString& command, const TString& recipients) = 0;
};

// The user's: the allowed folders, else a question (none in automation
// mode, where the answer is no). Each answer holds for the part.
class UserCommandPermissions : public CommandPermissions {
public:
    explicit UserCommandPermissions(App& app) : app_(app) {}
    bool allowFile(const TString& command, const TString& path, bool write) override;
    bool allowMail(const TString& command, const TString& recipients) override;
    // The full path lies inside one of the folders ("|" between them).
    static bool insideFolders(const TString& path, const TString& folders);

private:
    bool ask(const TString& text);
    App& app_;
    std::map<TString, bool> answers_;
};

// The commands of one page, run by the scan after the page's text is joined.
class CommandRunner : public qm::render::CommandScan {
public:
    CommandRunner(App& app, AppPdf& document, CommandPermissions& permissions);

    void run(qm::render::PdfScan& scan, const char* text, char* content, int length) override;

    // Per-page state, cleared by beginPage.
    void beginPage(int index);
    bool pageChanged = false;
    bool lastCommandRecognised = false;
    bool splitRequested = false;

    OptionOverrides overrides;
    // The commands refused for what they would reach: word and value.
    std::vector<std::string> refused;

    // Word operations.
    static bool isAllDigits(const TString& text);
    static TString popFirstWord(TString& text);
    static void pushFirstWord(TString& text, const TString& word);
    static TString replaceAll(const TString& text, const TString& what, const TString& replacement);
    static bool isSettableOption(const TString& word);

private:
    struct Edit {
        size_t offset, length;
        std::string with;
    };
    bool applyCommand(const TString& word, const TString& value, int anchorX, int anchorY, bool* secret);
    bool setSettable(const TString& word, const TString& value, bool* secret);
    void applyStationery(TString value);
    void insertImage(TString value, int x, int y);
    void replaceMergeField(const TCHAR* option, const TString& field, const TString& value);
    void placeSignature(int x, int y);
    bool fileAllowed(const TString& command, const TString& path, bool write);
    void blank(qm::render::PdfScan& scan, const char* content, int length, size_t from, size_t to,
               std::vector<Edit>& edits);

    App& app_;
    AppPdf& document_;
    CommandPermissions& permissions_;
    qm::render::PdfScan* scan_ = nullptr;
    int pageIndex_ = 0;
    int parmParserAction_ = 0;
};

class CommandPass {
public:
    // Null permissions: the user's.
    CommandPass(App& app, CommandPermissions* permissions = nullptr);
    ~CommandPass();
    CommandPass(const CommandPass&) = delete;
    CommandPass& operator=(const CommandPass&) = delete;

    // The command pass over every page of the document's current part. An
    // earlier part's scanner is finished first. True when the document
    // changed (then App::modified is set too).
    bool parse(AppPdf& document);
    // The part's next action is done: the settings come back.
    void finishPart();

    // Pages handed out over all parts.
    int pagesHandedOut = 0;
    // The current part's runner (null between parts).
    CommandRunner* runner() { return part_ ? part_->runner.get() : nullptr; }

private:
    struct Host : qm::render::ScanHost {
        App* app;
        AppPdf* document;
        bool changed = false;
        int getIntOption(const char* name, int def) override;
        bool appendFile(const std::string& path) override;
        void documentChanged() override { changed = true; }
    };
    struct Part {
        Host host;
        std::unique_ptr<qm::render::PdfCache<qm::render::PdfScan>> cache;
        std::unique_ptr<qm::render::PdfScan> scan;
        std::unique_ptr<CommandRunner> runner;
    };
    App& app_;
    std::unique_ptr<UserCommandPermissions> ownPermissions_;
    CommandPermissions* permissions_;
    std::unique_ptr<Part> part_;
};

// The pass as output processing runs it, one scan per document part;
// installed at start-up.
void installEmbeddedCommands();

// What the viewer's tests share: a password prompt that plays a user, the
// test documents, files by their system paths, and the Linux paths that the
// outside tools (qpdf) take.
#pragma once

#include "AskPass.h"
#include "TString.h"

#include <deque>
#include <string>
#include <vector>

std::string N(const TString& s);

// The prompt of a user who types the given entries in turn and cancels when
// they run out; it notes each prompt's text and the thread it ran on.
class ScriptedAskPass : public AskPass {
public:
    std::deque<std::string> entries;
    std::vector<std::string> prompts;
    std::vector<DWORD> threads;

protected:
    bool prompt(const TString& text, TString& entered) override;
};

// The Linux path of a drive path, and the other way round (Wine's mapping).
std::string unixPath(const TString& path);
TString drivePath(const std::string& path);
// A document of tvrview/testdata by its drive path.
TString testDocument(const char* name);

// Whole files through the system's calls; "" when unreadable.
std::string fileBytes(const TString& path);
bool writeFileBytes(const TString& path, const std::string& bytes);
bool fileExists(const TString& path);
// The files of the temporary-name form in the application-data folder.
std::vector<TString> workingCopiesNow();
// The folder of makeTempFileName's names, with its "\".
TString appDataFolderForTests();

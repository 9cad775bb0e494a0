// The e-mail part of the Word mail merge: the merge state shared by the
// automation methods, the engine that e-mails each record's PDF with the
// record's values filled into the merge's e-mail settings, and the calls
// the automation object hands on. The add-in calls startMerge, then
// updateMergeStatus and appendToLog while it prints, then sendMergeEmails.
#pragma once

#include "EmailInfo.h"
#include "TString.h"

#include <memory>
#include <string>
#include <vector>

class MailMergeProgressDlg;

struct MergeState {
    TString successList;  // one recipient and CR LF per message sent
    TString errorLog;
    int successCount = 0;
    int errorCount = 0;
    int progressRange = 0;
    int progressPosition = 0;
    TString fieldName;
    TString currentRecipient;
    std::string pattern;  // the placeholders, in the route's code page
    // Kept until sendMergeEmails forgets it, also after Cancel has
    // destroyed its window, so that its cancelled flag can still be asked.
    std::unique_ptr<MailMergeProgressDlg> progress;

    // The report of a run: lists, counts and the progress position.
    void clearResults();
    bool cancelled() const;
};

// The one merge state of the process.
MergeState& mergeState();

// Sends one filled-in message by its route; tests put their own. Failures
// are told through LastMsg (the viewer runs in automation mode).
class MergeMailer {
public:
    virtual ~MergeMailer() = default;
    // `settings` holds the record's values (info.settings is the same key).
    virtual void send(int route, bool simpleMapiOnly, HKEY settings, mail::EmailInfo& info);
};
// Null puts the routes of the suite back.
void setMergeMailer(MergeMailer* mailer);

// The wizard's second screen: the merge's e-mail settings dialog (merge
// flag on, no recipient required, save button "Start Mail Merge") on the
// printer key's "\merge" subkey; 1 when the user started the merge, with
// the chosen route in `sendMethod`.
using MergeSettingsDialog = int (*)(const TString& attachmentName, int* sendMethod);
// Null restores the real dialog.
void setMergeSettingsDialog(MergeSettingsDialog dialog);

// The placeholders of MergeFields (names each followed by ";"): "{Name}"
// alternatives with the names escaped for the expression. Empty when
// there are no names.
std::string mergePattern(const std::string& mergeFields);

// The engine: every record of MergeInfo.xml e-mailed. True in `testMode`
// when MergeTestModeEnabled is 1.
void runMailMerge(MergeState& state, bool* testMode);
// The result window's text of a run.
TString mergeReport(const MergeState& state, bool testMode);

// The automation methods.
long startMerge(long numRecs);
long updateMergeStatus(const TString& status);
void sendMergeEmails();
void appendToLog(const TString& msg, int errCount);

/*
 * Mails one PDF for each record of a Word merge and reports the outcome. startMerge shows the two
 * opening screens and the progress window, updateMergeStatus and appendToLog add to the same
 * MergeState during printing, and sendMergeEmails runs the engine, shows the report and clears the
 * results. For each record the engine copies the merge's settings to a volatile key, fills the
 * templates in there, reads the message back from that key and hands it to g_mailer. A send tells
 * its failure through the LastMsg registry value or an exception, so both are looked at before a
 * record counts as sent.
 */
#include "MailMerge.h"

#include "App.h"
#include "Clock.h"
#include "DebugOutput.h"
#include "DispatchCall.h"
#include "EmailSend.h"
#include "Ex.h"
#include "ExtendedMapi.h"
#include "Handles.h"
#include "HtmlText.h"
#include "MergeNames.h"
#include "MergeWindows.h"
#include "NextActionPage.h"
#include "OutlookSend.h"
#include "Regexp.h"
#include "Registry.h"
#include "SmtpProtocol.h"
#include "XmlProperties.h"
#include "resource.h"

#include <commctrl.h>

#include <stdexcept>
#include <vector>

namespace {

// The element a field's values are stored under (a name with a blank is escaped).
TString elementName(const TString& field) {
    return toTString(mergeElementName(std::u16string(field.begin(), field.end())).c_str(), CP_ACP);
}

MergeMailer g_suiteRoutes;
// Never null: setMergeMailer puts the suite's routes back for null. The pointer does not own its
// target, so a mailer set from outside has to outlive the runs that use it.
MergeMailer* g_mailer = &g_suiteRoutes;
MergeSettingsDialog g_settingsDialog = askMergeEmailSettings;

// The record's values for one message live here while it is sent: the
// templates of "\merge" are never overwritten, so a crash mid-merge
// leaves them as the user wrote them. Volatile: gone with the session.
const TCHAR kRecordKey[] = TEXT("record");

// The order matters: runMailMerge pairs these by index with kHeader and kWhat, and takes entry 0
// as the body when it looks for HTML. A new template needs an entry in all of them and a larger
// loop count.
const TCHAR* const kTemplates[] = {TEXT("EmailBody"), TEXT("EmailSubject"), TEXT("EmailAttachmentsList"),
                                   TEXT("EmailAttachmentName")};

// A problem with one record: its text goes to the error log.
class RecordError : public std::runtime_error {
public:
    // Thrown for a value that cannot go into a message. The record loop catches it, logs it and
    // goes on with the next record.
    explicit RecordError(const std::string& text) : std::runtime_error(text) {}
};

TString formatted(const TCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    TString text = formatText(4000, format, args);
    va_end(args);
    return text;
}

TString readString(HKEY key, const TCHAR* name) {
    DWORD type = 0, size = 0;
    // A missing key, a missing value and a value of another type all read as empty text, so
    // callers need no check of their own. REG_EXPAND_SZ text comes back with its variables
    // unexpanded.
    if (!key || RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return TString();
    // Registry text need not be stored with its terminator. The buffer is zeroed and its last
    // character is kept from the second query, so the text ends inside it in either case. A value
    // that grew in between makes that query fail and reads as empty.
    std::vector<TCHAR> buf(size / sizeof(TCHAR) + 2, 0);
    size = static_cast<DWORD>((buf.size() - 1) * sizeof(TCHAR));
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return TString();
    return buf.data();
}

void writeString(HKEY key, const TCHAR* name, const TString& value) {
    if (!key) return;
    // The size is in bytes and includes the terminator, as REG_SZ data should.
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>((value.size() + 1) * sizeof(TCHAR)));
}

// Every value of `from` copied into `to` (subkeys not).
void copyValues(HKEY from, HKEY to) {
    for (DWORD i = 0;; ++i) {
        TCHAR name[16384];
        DWORD nameLen = 16384, type = 0, size = 0;
        if (RegEnumValue(from, i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size + 2);
        // The first call replaced the buffer size with the length of the name, without its
        // terminator; left like that, the second call would find the buffer too small.
        nameLen = 16384;
        // A value that cannot be read now, for instance because it grew since its size was asked,
        // is left out and the copying goes on.
        if (RegEnumValue(from, i, name, &nameLen, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
        RegSetValueEx(to, name, 0, type, data.data(), size);
    }
}

void pumpMessages() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to take: the loop that runs the viewer ends on it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            // Without this break the loop would fetch the quit message it has just posted, again
            // and again.
            break;
        }
        // Asked anew for each message, because the one dispatched before may have closed the
        // progress window. IsDialogMessage gives the modeless dialog its keyboard handling.
        HWND dialog = mergeState().progress ? mergeState().progress->hwnd() : nullptr;
        if (dialog && IsDialogMessage(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

std::string ansi(const TString& s) { return fromTString(s.c_str(), CP_ACP); }
TString fromAnsi(const std::string& s) { return toTString(s.c_str(), CP_ACP); }

bool hasLineBreak(const TString& s) { return s.find_first_of(TEXT("\r\n")) != TString::npos; }

std::string htmlValue(const std::string& value) {
    // Escaping comes first; done afterwards it would turn the inserted <br> tags into visible
    // text. The value "a & b\r\nc" becomes "a &amp; b<br>c", the CR LF pair giving one break, not
    // two.
    std::string escaped = mail::escapeHtmlText(value), out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') {
            out += "<br>";
            ++i;
        } else if (c == '\r' || c == '\n' || c == '\v') {
            out += "<br>";
        } else {
            out += c;
        }
    }
    return out;
}

// The template with every placeholder replaced by the record's value, or
// false when it holds none. `header`: the text becomes a mail header, which
// a value with a line break would split. The pattern and the work are in
// `codePage`.
bool fillTemplate(const std::string& pattern, const TString& templ, const XmlProperties& xml, const TString& record,
                  bool html, bool header, const TCHAR* name, UINT codePage, TString* filled) {
    // An empty expression would match everywhere, without the braces that are cut off below.
    if (pattern.empty()) return false;
    std::string text = fromTString(templ.c_str(), codePage);
    Regexp expression(pattern, Regexp::MULTILINE | Regexp::DOTALL);
    Regexp::Matches matches = expression.gmatch(text);
    if (matches.empty()) return false;
    std::string out;
    int at = 0;
    for (const auto& m : matches) {
        out.append(text, static_cast<size_t>(at), static_cast<size_t>(m.first - at));
        // Matches are byte ranges with an exclusive end. In "Hi {Name}!" the match is 3 to 9, so
        // the field starts at 4 and is 9 - 3 - 2 = 4 bytes long; copying then resumes at 9 with
        // "!". The matches were found before any value went in, so a value that itself holds
        // "{City}" stays as it is.
        std::string field = text.substr(static_cast<size_t>(m.first) + 1, static_cast<size_t>(m.second - m.first - 2));
        TString fieldName = toTString(field.c_str(), codePage);
        TString value = xml.getString(record + TEXT("/") + elementName(fieldName));
        if (header && hasLineBreak(value))
            throw RecordError("the value of {" + ansi(fieldName) + "} holds a line break, which the " +
                              fromTString(name, CP_ACP) + " cannot carry");
        std::string narrow = fromTString(value.c_str(), codePage);
        out += html ? htmlValue(narrow) : narrow;
        at = m.second;
    }
    out.append(text, static_cast<size_t>(at), std::string::npos);
    *filled = toTString(out.c_str(), codePage);
    return true;
}

std::string exceptionText(const std::exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool fileExists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// "<dir>\<stem>_<prefix><n>.<ext>" with the first free prefix ("", "0_", "1_", ...).
void renameMerged(const TString& dir, const TString& stem, int n, const TCHAR* ext) {
    // With stem "Invoice" and record 3, "3.pdf" becomes "Invoice_3.pdf", or "Invoice_0_3.pdf" and
    // then "Invoice_1_3.pdf" when those names are taken. A source that does not exist is passed
    // over.
    TString from = formatted(TEXT("%s\\%d.%s"), dir.c_str(), n, ext);
    if (!fileExists(from)) return;
    TString to = formatted(TEXT("%s\\%s_%s%d.%s"), dir.c_str(), stem.c_str(), TEXT(""), n, ext);
    for (int i = 0; fileExists(to) && i < 100000; ++i) {
        TString prefix = formatted(TEXT("%d_"), i);
        to = formatted(TEXT("%s\\%s_%s%d.%s"), dir.c_str(), stem.c_str(), prefix.c_str(), n, ext);
    }
    // MoveFile does not replace an existing file, so if all the names tried are taken, the file
    // keeps its numbered name.
    MoveFile(from.c_str(), to.c_str());
}

// Waits `ms` from now, with the windows served; false when Cancel was
// pressed meanwhile.
bool paceWait(DWORD ms) {
    Clock& clock = activeClock();
    DWORD start = clock.now();
    // Sleeping in short steps keeps the windows alive and lets Cancel take effect after about one
    // step. The wait can last up to a step longer than asked, never shorter.
    while (clock.now() - start < ms) {
        pumpMessages();
        if (mergeState().cancelled()) return false;
        clock.sleep(187);
    }
    return true;
}

TString lastMsgOf(HKEY printerKey) { return readString(printerKey, TEXT("LastMsg")); }

}  // namespace

// --- state -----------------------------------------------------------------------

void MergeState::clearResults() {
    // The progress window, its range, the field name and the pattern stay. startMerge drops the
    // window itself, and runMailMerge sets the field name and the pattern again.
    successList.clear();
    errorLog.clear();
    successCount = 0;
    errorCount = 0;
    progressPosition = 0;
    currentRecipient.clear();
}

bool MergeState::cancelled() const { return progress && progress->cancelled; }

MergeState& mergeState() {
    static MergeState state;
    return state;
}

void setMergeMailer(MergeMailer* mailer) { g_mailer = mailer ? mailer : &g_suiteRoutes; }
void setMergeSettingsDialog(MergeSettingsDialog dialog) { g_settingsDialog = dialog ? dialog : askMergeEmailSettings; }

void MergeMailer::send(int route, bool simpleMapiOnly, HKEY settings, mail::EmailInfo& info) {
    App& a = app();
    // SMTP is tested first, so the Simple MAPI restriction does not touch it. That restriction
    // overrides the other routes: with it set, a merge configured for Outlook goes through Simple
    // MAPI.
    if (route == ROUTE_SMTP) {
        TString error;
        if (!mail::sendWithSmtp(info, &error)) {
            SetLastError(0);
            a.reportErrorText(error);
        }
    } else if (simpleMapiOnly || route == ROUTE_SIMPLE_MAPI) {
        Mapi mapi;
        mapi.mapiSendMail(info, a.automationMode);
    } else if (route == ROUTE_EXTENDED_MAPI) {
        sendWithExtendedMapi(info);
    } else if (route == ROUTE_OUTLOOK) {
        // A merge runs unattended: the item is sent, or shown only when it has no recipient.
        sendWithOutlook(settings, info.pdfPath, info.attachments, info.attachmentName, false);
    } else {
        // Nothing sent must not be counted as sent.
        SetLastError(0);
        a.reportErrorText(TEXT("unknown email method"));
    }
}

std::string mergePattern(const std::string& mergeFields) {
    std::string pattern, name;
    auto add = [&] {
        if (name.empty()) return;
        if (!pattern.empty()) pattern += '|';
        pattern += "\\{";
        for (char c : name) {
            unsigned char u = static_cast<unsigned char>(c);
            // Bytes from 128 up belong to non-ASCII characters and must not be torn apart by a
            // backslash. Other punctuation is escaped, so a name such as "Price (net)" is matched
            // literally.
            bool plain = u >= 128 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
            if (!plain) pattern += '\\';
            pattern += c;
        }
        pattern += "\\}";
        name.clear();
    };
    for (char c : mergeFields) {
        if (c == ';') add();
        else name += c;
    }
    // A last name without its ";" is a name all the same.
    add();
    return pattern;
}

// --- the engine --------------------------------------------------------------------

void runMailMerge(MergeState& state, bool* testMode) {
    App& a = app();
    *testMode = false;
    TString keyPath = a.options() ? a.options()->getKeyPath() : TString();
    ScopedRegKey printerKey, mergeKey, recordKey;
    if (!keyPath.empty()) {
        RegCreateKeyEx(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                       printerKey.put(), nullptr);
        RegCreateKeyEx(HKEY_CURRENT_USER, (keyPath + TEXT("\\merge")).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                       nullptr, mergeKey.put(), nullptr);
    }
    // The results are not cleared in this function: lines that appendToLog added during printing
    // belong in the same report.
    state.fieldName = readString(printerKey.get(), TEXT("MergeFieldName"));

    XmlProperties xml;
    if (!xml.create()) {
        state.errorLog += TEXT("xmlFile init failed\r\n");
        return;
    }
    TString workDir = readString(printerKey.get(), TEXT("MergeWorkDir"));
    try {
        xml.loadFromFile(workDir + TEXT("\\MergeInfo.xml"), true);
    } catch (const std::exception& e) {
        state.errorLog += fromAnsi(exceptionText(e)) + TEXT("\r\n");
        return;
    } catch (const ComError& e) {
        state.errorLog += fromAnsi(e.text()) + TEXT("\r\n");
        return;
    }

    bool simpleOnly = readDwordValue(printerKey.get(), TEXT("SimpleMapiOnly"), 0) != 0;
    // The defaults are cautious: where neither MergeMode nor MergeTestModeEnabled is stored, mode
    // 1 and test mode apply, and nothing is mailed.
    DWORD mode = readDwordValue(printerKey.get(), TEXT("MergeMode"), 1);
    *testMode = readDwordValue(printerKey.get(), TEXT("MergeTestModeEnabled"), 1) == 1;
    int route = static_cast<int>(readDwordValue(mergeKey.get(), TEXT("EmailSendMethod"), ROUTE_EXTENDED_MAPI));
    // SMTP carries UTF-8, so the records' values keep every character; the
    // MAPI and Outlook routes take the ANSI code page.
    UINT codePage = route == ROUTE_SMTP ? CP_UTF8 : CP_ACP;
    // The pattern has to be in the same code page as the template text in fillTemplate, because
    // the matching works on bytes. In UTF-8 an "ü" is two bytes, in a Western ANSI code page one.
    state.pattern = mergePattern(fromTString(readString(printerKey.get(), TEXT("MergeFields")).c_str(), codePage));
    TString templates[4];
    // Read once, before the loop writes anything, so each record is filled from the original
    // templates and not from the previous record's text.
    for (int i = 0; i < 4; ++i) templates[i] = readString(mergeKey.get(), kTemplates[i]);
    // Judged on the template before any value is in it, so the values of a record cannot change
    // whether they are escaped.
    bool html = route != ROUTE_SIMPLE_MAPI && mail::looksLikeHtml(ansi(templates[0]).c_str());
    // Three cases: with test mode off, each record goes to its own recipient; in test mode with
    // mode 2, real messages go out, all to MergeMailTo; in test mode with another mode, the
    // templates are filled and the records reported, but no mail is sent.
    bool sending = !*testMode || mode == 2;

    // The record's copy of the merge's settings, made afresh for each run.
    if (mergeKey) {
        // A key left over from an earlier run would be opened by the create call with its old
        // values still in it.
        RegDeleteKey(mergeKey.get(), kRecordKey);
        RegCreateKeyEx(mergeKey.get(), kRecordKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                       recordKey.put(), nullptr);
    }
    HKEY settings = recordKey ? recordKey.get() : mergeKey.get();
    TString lastRecipient;

    // Records count from 1, as XPath positions do. There is no stored total: the run ends at the
    // first record whose text is empty.
    for (int n = 1;; ++n) {
        // A Cancel pressed while the previous record was sent is seen here.
        pumpMessages();
        TString record = formatted(TEXT("data[%d]"), n);
        // Emptied first, so that an error raised before the recipient is known is logged under the
        // record's path and not under the previous address.
        state.currentRecipient.clear();
        try {
            if (xml.getString(record).empty()) break;
        } catch (const ComError& e) {
            state.errorLog += record + TEXT(" - ") + fromAnsi(e.text()) + TEXT("\r\n");
            ++state.errorCount;
            break;
        }
        if (state.cancelled()) break;

        bool failed = false;
        bool skipped = false;
        TString attachmentName;
        try {
            // Done for each record, because fillTemplate leaves a template without placeholders
            // unwritten and the copy supplies it. It also removes the texts filled in for the
            // record before.
            if (recordKey) copyValues(mergeKey.get(), recordKey.get());
            // The recipient first, so that every line of the log names its own record.
            TString recipient;
            if (*testMode && mode == 2) {
                recipient = readString(printerKey.get(), TEXT("MergeMailTo"));
                if (recipient.empty()) {
                    state.errorLog += TEXT("No email address configured for merge test mode\r\n");
                    // Counted here because the continue also skips the reporting and renaming
                    // below. In this mode the address is the same for each record, so the line
                    // appears once per record.
                    ++state.errorCount;
                    continue;
                }
            } else {
                recipient = state.fieldName.empty() ? TString() : xml.getString(record + TEXT("/") + elementName(state.fieldName));
                if (recipient.empty()) {
                    state.errorLog += formatted(TEXT("No email field present for xmlPath [%s]\r\n"), record.c_str());
                    ++state.errorCount;
                    continue;
                }
                if (hasLineBreak(recipient))
                    throw RecordError("the recipient field holds a line break, which the To field cannot carry");
            }
            state.currentRecipient = recipient;
            // Kept beyond the loop, which empties currentRecipient at the start of each round.
            lastRecipient = recipient;

            static const bool kHeader[] = {false, true, false, true};
            static const TCHAR* const kWhat[] = {TEXT("body"), TEXT("Subject"), TEXT("attachments list"),
                                                 TEXT("attachment name")};
            for (int i = 0; i < 4; ++i) {
                TString filled;
                // Only the body is escaped as HTML. The subject and the attachment name are header
                // texts, where a line break in a value throws RecordError and stops this record
                // before it is sent.
                if (fillTemplate(state.pattern, templates[i], xml, record, i == 0 && html, kHeader[i], kWhat[i],
                                 codePage, &filled))
                    writeString(settings, kTemplates[i], filled);
            }
            writeString(settings, TEXT("EmailTo"), recipient);

            if (!state.cancelled() && state.progress && state.progress->hwnd()) {
                HWND dialog = state.progress->hwnd();
                TString text = formatted(loadResourceString(IDS_MM_SENDING_TO).c_str(), recipient.c_str());
                SetDlgItemText(dialog, IDC_MM_PROGRESS_TEXT, text.c_str());
                SendDlgItemMessage(dialog, IDC_MM_PROGRESS_BAR, PBM_SETRANGE32, 0, state.progressRange);
                SendDlgItemMessage(dialog, IDC_MM_PROGRESS_BAR, PBM_SETPOS, state.progressPosition, 0);
            }
            // Moves on even when no window is shown. The window can be gone after the messages are
            // pumped, which is why its handle is fetched again for each record.
            ++state.progressPosition;
            pumpMessages();

            // Record and PDF are tied together by number alone: data[3] is mailed with "3.pdf"
            // from the work folder.
            TString pdf = formatted(TEXT("%s\\%d.pdf"), workDir.c_str(), n);
            // Read back from the key and not taken from the template, as the name may hold values
            // filled in just above.
            attachmentName = readString(settings, TEXT("EmailAttachmentName"));

            if (!sending) {
                a.setLastMsg(nullptr, nullptr);
            } else {
                DWORD perHour = readDwordValue(printerKey.get(), TEXT("EmailMaxSentPerHour"), 0);
                // The pause comes before each send, the first included, and the sending time is
                // added to it, so the rate stays under the limit. With 200 per hour the pause is
                // 3600000 / 200 = 18000 ms.
                if (perHour > 0 && !paceWait(3600000 / perHour)) {
                    // Cancelled before this record went out: it is not reported.
                    skipped = true;
                } else {
                    // Cleared directly before the send, so a message found afterwards was left by
                    // this record.
                    a.setLastMsg(nullptr, nullptr);
                    mail::EmailInfo info;
                    readEmailInfo(info, settings, pdf, attachmentName, a.postPrintWindow, codePage);
                    g_mailer->send(route, simpleOnly, settings, info);
                }
            }
        } catch (const RecordError& e) {
            // This handler has to stand before the one for std::exception, which would otherwise
            // take RecordError as well.
            failed = true;
            state.errorLog += (state.currentRecipient.empty() ? record : state.currentRecipient) + TEXT(" - ") +
                              fromAnsi(e.what()) + TEXT("\r\n");
        } catch (const std::exception& e) {
            failed = true;
            state.errorLog += (state.currentRecipient.empty() ? record : state.currentRecipient) + TEXT(" - ") +
                              fromAnsi(exceptionText(e)) + TEXT("\r\n");
        } catch (const ComError& e) {
            failed = true;
            state.errorLog += (state.currentRecipient.empty() ? record : state.currentRecipient) + TEXT(" - ") +
                              fromAnsi(e.text()) + TEXT("\r\n");
        }
        if (skipped) break;

        // Each record is reported once: as sent, or as an error.
        TString lastMsg = lastMsgOf(printerKey.get());
        // An exception has already written its log line, so only the count is raised; a LastMsg
        // left beside it is not logged a second time.
        if (failed) {
            ++state.errorCount;
        } else if (!lastMsg.empty()) {
            state.errorLog += state.currentRecipient + TEXT(" - ") + lastMsg + TEXT("\r\n");
            ++state.errorCount;
        } else {
            state.successList += state.currentRecipient + TEXT("\r\n");
            ++state.successCount;
        }
        // Otherwise the error of the last record would still be stored after the run.
        if (!lastMsg.empty()) a.setLastMsg(nullptr, nullptr);

        // Comes after the send, which needs the file under its number. Records that failed to send
        // are renamed too, but not those that stopped before their attachment name was read.
        if (!attachmentName.empty() && readDwordValue(printerKey.get(), TEXT("MergeSaveFiles"), 0) != 0) {
            TString stem = attachmentName;
            // The extension is compared without regard to case and cut off, as renameMerged adds
            // its own: "Invoice.PDF" gives the stem "Invoice".
            if (stem.size() >= 4 && lstrcmpi(stem.c_str() + stem.size() - 4, TEXT(".pdf")) == 0)
                stem.resize(stem.size() - 4);
            renameMerged(workDir, stem, n, TEXT("doc"));
            renameMerged(workDir, stem, n, TEXT("pdf"));
        }
    }
    // The handle is let go before the key is deleted, since Windows keeps a deleted key until its
    // last handle is closed.
    recordKey.reset();
    if (mergeKey) {
        RegDeleteKey(mergeKey.get(), kRecordKey);
        // The last recipient reached, even if sending to it failed. In test mode with mode 2 this
        // is the MergeMailTo address.
        if (!lastRecipient.empty()) writeString(mergeKey.get(), TEXT("EmailTo"), lastRecipient);
    }
}

// --- the automation methods ------------------------------------------------------------

long startMerge(long numRecs) {
    MergeState& state = mergeState();
    // A new merge reports only its own records.
    state.clearResults();
    // The old window object carries the cancelled flag of the previous merge, which would end the
    // new one at its first record.
    state.progress.reset();
    MailMergeStartDlg first;
    if (first.doModal(app().postPrintWindow) != IDOK) return 1;
    int method = ROUTE_SIMPLE_MAPI;
    if (g_settingsDialog(TString(), &method) != 1) return 1;
    state.progress.reset(new MailMergeProgressDlg);
    state.progress->create(app().postPrintWindow);
    // Ten records give a range of 32. The position moves by one for each updateMergeStatus call
    // that finds a window and by one for each record the engine prepares.
    state.progressRange = static_cast<int>(numRecs) * 3 + 2;
    return 0;
}

long updateMergeStatus(const TString& status) {
    MergeState& state = mergeState();
    // 1 tells the caller that there is no window to update, be it after Cancel or because no merge
    // was started; the position then stays where it is.
    if (!state.progress || state.progress->cancelled || !state.progress->hwnd()) return 1;
    HWND dialog = state.progress->hwnd();
    SetDlgItemText(dialog, IDC_MM_PROGRESS_TEXT, status.c_str());
    SendDlgItemMessage(dialog, IDC_MM_PROGRESS_BAR, PBM_SETRANGE32, 0, state.progressRange);
    SendDlgItemMessage(dialog, IDC_MM_PROGRESS_BAR, PBM_SETPOS, state.progressPosition, 0);
    ++state.progressPosition;
    return 0;
}

void appendToLog(const TString& msg, int errCount) {
    MergeState& state = mergeState();
    // A count of 0 adds a remark without making it an error. The text is appended as it comes, so
    // the caller supplies the line end.
    state.errorCount += errCount;
    state.errorLog += msg;
}

TString mergeReport(const MergeState& state, bool testMode) {
    TString text;
    if (state.successCount > 0) {
        text = formatted(loadResourceString(IDS_MM_SENT).c_str(), state.successCount);
        if (testMode) text += TEXT("  (** test mode **)\r\n");
        text += state.successList + TEXT("\r\n");
    } else {
        text = loadResourceString(IDS_MM_NONE_SENT);
    }
    if (!state.errorLog.empty()) {
        // The heading with the number appears only for counted errors; remarks logged with a count
        // of 0 are shown without it.
        if (state.errorCount > 0) text += formatted(loadResourceString(IDS_MM_ERRORS).c_str(), state.errorCount);
        text += state.errorLog;
    }
    return text;
}

void sendMergeEmails() {
    MergeState& state = mergeState();
    bool testMode = false;
    runMailMerge(state, &testMode);
    TString report = mergeReport(state, testMode);
    // The progress window has to live through the run, which reads its cancelled flag, and goes
    // away before the modal result window opens. After Cancel it is already destroyed, so only the
    // object is dropped.
    if (state.progress && !state.progress->cancelled && state.progress->hwnd()) DestroyWindow(state.progress->hwnd());
    state.progress.reset();
    MailMergeResultsDialog results(report);
    results.doModal(app().postPrintWindow);
    // The dialog was given the finished report, so the lists behind it can be emptied once it
    // closes.
    state.clearResults();
}

/*
 * Finds commands written into the text of a document and carries them out. CommandPass::parse
 * takes the pages in order through a PdfScan, whose hook CommandRunner::run matches the joined
 * text against a pattern; applyCommand then sets option overrides, queues files or changes the
 * page, and the command's own text is blanked in the content stream. Commands that name files or
 * mail recipients first ask the CommandPermissions, and refused ones are noted in the runner. The
 * runner and its overrides live in the pass until the next parse or its end.
 * installEmbeddedCommands registers the factory that starts all this.
 */
#include "EmbeddedCommands.h"

#include "App.h"
#include "DebugOutput.h"
#include "DocumentFiles.h"
#include "Ex.h"
#include "ImageXObject.h"
#include "OptionFormats.h"
#include "PdfMem.h"
#include "Regexp.h"
#include "Settings.h"
#include "commands_resource.h"
#include "output/NextAction.h"

#include <algorithm>
#include <cmath>

using namespace qm::pdf;
using namespace qm::render;

namespace {

// "#_ savepdf C:\out\a.pdf_#" gives the word savepdf and the value C:\out\a.pdf. The value is
// matched lazily, so two commands on one line end at their own "_#". A value is required, so "#_
// splitpdf_#" alone does not match.
const TCHAR kDefaultPattern[] = TEXT("#_ (\\w+) (.+?)_#");

bool sameWord(const TString& a, const TCHAR* b) { return StringMap::sameName(a.c_str(), b); }

// Takes off spaces only; tabs and line ends stay, unlike in trimWhite.
TString trimBlanks(const TString& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

TString trimWhite(const TString& s) {
    auto white = [](TCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && white(s[b])) ++b;
    while (e > b && white(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Empty pieces are kept, so "a||b" gives three and an empty text gives one; the callers skip those
// they cannot use.
std::vector<TString> splitAt(const TString& s, TCHAR sep) {
    std::vector<TString> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == TString::npos ? TString::npos : at - start));
        if (at == TString::npos) break;
        start = at + 1;
    }
    return out;
}

// --- the content's string operands ------------------------------------------------

// A string token of the content: its bytes [start, end) including the
// delimiters.
struct StringToken {
    size_t start, end;
    bool hex;
};

// Every operator of the content by its offset, with the string operands
// written since the operator before it (a TJ array's strings in order).
std::map<size_t, std::vector<StringToken>> stringOperands(const char* c, size_t n) {
    // Keyed by the operator's offset so that blank can look up a piece through its operatorOffset.
    // pending collects strings until the next operator takes them.
    std::map<size_t, std::vector<StringToken>> ops;
    std::vector<StringToken> pending;
    auto delimiter = [](char ch) {
        return ch == '(' || ch == ')' || ch == '<' || ch == '>' || ch == '[' || ch == ']' || ch == '{' || ch == '}' ||
               ch == '/' || ch == '%';
    };
    auto space = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f' || ch == 0; };
    size_t i = 0;
    while (i < n) {
        char ch = c[i];
        if (space(ch)) {
            ++i;
        } else if (ch == '%') {
            while (i < n && c[i] != '\n' && c[i] != '\r') ++i;
        } else if (ch == '(') {
            size_t start = i;
            int level = 0;
            for (; i < n; ++i) {
                // An escaped byte is stepped over, so "\)" does not close the string and "\(" does
                // not open a level. Plain parentheses nest: "(a(b)c)" ends at the last one.
                if (c[i] == '\\') {
                    ++i;
                } else if (c[i] == '(') {
                    ++level;
                } else if (c[i] == ')' && --level == 0) {
                    break;
                }
            }
            // A string that is never closed ends the scan; the operators found before it are still
            // returned.
            if (i >= n) break;
            pending.push_back({start, ++i, false});
        } else if (ch == '<' && i + 1 < n && c[i + 1] == '<') {
            // A dictionary's "<<" must be taken whole, or its second half would be read as the
            // start of a hex string.
            i += 2;
        } else if (ch == '<') {
            size_t start = i;
            while (i < n && c[i] != '>') ++i;
            if (i >= n) break;
            pending.push_back({start, ++i, true});
        } else if (ch == '/') {
            // Names are stepped over here, or the letters after the slash would be taken for an
            // operator and use up the pending strings.
            ++i;
            while (i < n && !space(c[i]) && !delimiter(c[i])) ++i;
        } else if (delimiter(ch)) {
            ++i;
        } else {
            size_t start = i;
            while (i < n && !space(c[i]) && !delimiter(c[i])) ++i;
            bool number = (c[start] >= '0' && c[start] <= '9') || c[start] == '.' || c[start] == '-' || c[start] == '+';
            // Numbers leave pending alone, so the strings of a TJ array stay together across the
            // spacing numbers between them.
            if (number) continue;
            ops[start] = pending;
            pending.clear();
            if (i - start == 2 && c[start] == 'I' && c[start + 1] == 'D') {
                // Inline image data up to "EI" between white space.
                size_t j = i + 1;
                // j starts after the one white-space byte that follows ID. If no EI is found, i
                // ends up past n and the outer loop stops.
                while (j + 2 <= n && !(c[j] == 'E' && c[j + 1] == 'I' && space(c[j - 1]) && (j + 2 == n || space(c[j + 2]))))
                    ++j;
                i = j + 2;
            }
        }
    }
    return ops;
}

// The source span of each decoded byte of a string token.
std::vector<std::pair<size_t, size_t>> decodedSpans(const char* c, const StringToken& t) {
    // Entry k is the source of decoded byte k, which lets blank turn a byte index into a place in
    // the content. In "(a\101b)" at offset 0 the spans are [1,2), [2,6) and [6,7).
    std::vector<std::pair<size_t, size_t>> spans;
    if (t.hex) {
        size_t first = 0;
        bool half = false;
        for (size_t i = t.start + 1; i + 1 < t.end; ++i) {
            char ch = c[i];
            bool digit = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
            if (!digit) continue;
            if (!half) {
                first = i;
                half = true;
            } else {
                // The two digits of a byte may have white space between them, and the span then
                // covers it.
                spans.emplace_back(first, i + 1);
                half = false;
            }
        }
        // A last digit without a partner counts as followed by 0, so it still makes one byte, from
        // one source character.
        if (half) spans.emplace_back(first, first + 1);
        return spans;
    }
    for (size_t i = t.start + 1; i + 1 < t.end; ++i) {
        if (c[i] != '\\') {
            spans.emplace_back(i, i + 1);
            continue;
        }
        size_t start = i++;
        if (i + 1 >= t.end) break;
        char e = c[i];
        if (e == '\r' || e == '\n') {  // a line continuation: no byte
            // A carriage return and line feed after the backslash are one line end, so both are
            // skipped.
            if (e == '\r' && i + 2 < t.end && c[i + 1] == '\n') ++i;
            continue;
        }
        if (e >= '0' && e <= '7') {
            // Up to two more octal digits belong to the same byte; the first is already in e.
            for (int k = 0; k < 2 && i + 2 < t.end && c[i + 1] >= '0' && c[i + 1] <= '7'; ++k) ++i;
        }
        spans.emplace_back(start, i + 1);
    }
    return spans;
}

}  // namespace

// --- permissions -----------------------------------------------------------------------

bool UserCommandPermissions::insideFolders(const TString& path, const TString& folders) {
    TCHAR full[MAX_PATH * 2];
    // Resolving the path removes any "..", so a path that climbs out of an allowed folder is
    // compared by where it really leads. A result of MAX_PATH * 2 or more means the buffer was too
    // small, and the path then counts as outside.
    DWORD n = GetFullPathName(path.c_str(), MAX_PATH * 2, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 2) return false;
    TString target(full);
    for (TString folder : splitAt(folders, '|')) {
        folder = trimWhite(folder);
        if (folder.empty()) continue;
        TCHAR fullFolder[MAX_PATH * 2];
        DWORD m = GetFullPathName(folder.c_str(), MAX_PATH * 2, fullFolder, nullptr);
        // An entry that cannot be resolved is passed over; the other folders still count.
        if (m == 0 || m >= MAX_PATH * 2) continue;
        TString base(fullFolder);
        // Without the closing separator the folder C:\out would also cover C:\output\a.pdf.
        if (base.back() != '\\' && base.back() != '/') base += '\\';
        // The target has to be longer than the base, so the folder itself does not count as a file
        // inside it.
        if (target.size() > base.size() && samePath(target.substr(0, base.size()), base)) return true;
    }
    return false;
}

bool UserCommandPermissions::ask(const TString& text) {
    // Answers are remembered under the whole question, command and path or recipients included, so
    // the same question is put once and a different file asks again.
    auto known = answers_.find(text);
    if (known != answers_.end()) return known->second;
    bool yes = false;
    // In automation mode nobody is asked and the answer is no.
    if (!app_.automationMode) {
        TString caption = loadResourceString(IDS_PRODUCT_NAME_COMMANDS);
        // The second button is the default, so pressing Enter without reading refuses.
        yes = MessageBox(app_.postPrintWindow, text.c_str(), caption.c_str(),
                         MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
    }
    answers_[text] = yes;
    return yes;
}

// A path inside the allowed folders passes for reading and writing without a question; anything
// else is put to the user. An empty path is refused outright.
bool UserCommandPermissions::allowFile(const TString& command, const TString& path, bool write) {
    if (path.empty()) return false;
    if (insideFolders(path, app_.getStringOption(TEXT("ParmParserAllowedFolders"), TEXT("")))) return true;
    TString format = loadResourceString(write ? IDS_COMMAND_WRITES_FILE : IDS_COMMAND_READS_FILE);
    TString text = format;
    size_t at;
    if ((at = text.find(TEXT("%1"))) != TString::npos) text.replace(at, 2, command);
    if ((at = text.find(TEXT("%2"))) != TString::npos) text.replace(at, 2, path);
    return ask(text);
}

// There is no list of allowed recipients, so every mail command goes through ask.
bool UserCommandPermissions::allowMail(const TString& command, const TString& recipients) {
    TString text = loadResourceString(IDS_COMMAND_SENDS_MAIL);
    size_t at;
    if ((at = text.find(TEXT("%1"))) != TString::npos) text.replace(at, 2, command);
    if ((at = text.find(TEXT("%2"))) != TString::npos) text.replace(at, 2, recipients);
    return ask(text);
}

// --- word operations ------------------------------------------------------------------

bool CommandRunner::isAllDigits(const TString& text) {
    // An empty text is not a number. popFirstWord returns one when there is no word to split off,
    // and such a result must not be read as 0.
    if (text.empty()) return false;
    for (TCHAR c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

TString CommandRunner::popFirstWord(TString& text) {
    size_t blank = text.find(' ');
    // A word is split off only when something follows it: "2 C:\a.pdf" gives "2" and leaves the
    // path, while "logo.pdf" alone gives an empty word and stays in text.
    if (text.empty() || blank == TString::npos || blank == 0) return TString();
    TString word = trimBlanks(text.substr(0, blank));
    text = trimBlanks(text.substr(blank));
    return word;
}

// Undoes popFirstWord when the word was not what the caller looked for. Several blanks after the
// word come back as one.
void CommandRunner::pushFirstWord(TString& text, const TString& word) {
    if (word.empty()) return;
    text = trimBlanks(word + TEXT(" ") + text);
}

TString CommandRunner::replaceAll(const TString& text, const TString& what, const TString& replacement) {
    // An empty search text would be found at every position and the loop would not end.
    if (what.empty()) return text;
    TString out = text;
    size_t at = 0;
    while ((at = out.find(what, at)) != TString::npos) {
        out.replace(at, what.size(), replacement);
        // Goes on behind the inserted text, so a replacement that contains the search text is not
        // replaced again without end.
        at += replacement.size();
    }
    return out;
}

// Only names in the export table can be set from a document; applyCommand reports any other
// unknown word as not recognised.
bool CommandRunner::isSettableOption(const TString& word) {
    for (int i = 0; i < kIniExportNameCount; ++i)
        if (sameWord(word, toTString(kIniExportNames[i]).c_str())) return true;
    return false;
}

// --- the page's commands --------------------------------------------------------------

CommandRunner::CommandRunner(App& app, AppPdf& document, CommandPermissions& permissions)
    : overrides(app), app_(app), document_(document), permissions_(permissions) {
    // Read once per runner, so the setting holds for a whole pass, whereas the pattern is read
    // again for each page.
    parmParserAction_ = app_.getIntOption(TEXT("ParmParserAction"), 0);
}

// Clears what belongs to one page; overrides and the refused list go on collecting over all pages.
void CommandRunner::beginPage(int index) {
    pageIndex_ = index;
    pageChanged = lastCommandRecognised = splitRequested = false;
}

void CommandRunner::run(PdfScan& scan, const char* text, char* content, int length) {
    // A form's stream: the page's own hook follows with the whole text.
    if (scan.inForm() || !text || !*text) return;
    // Needed by applyCommand to queue files for appending, and cleared again at the end of this
    // call.
    scan_ = &scan;
    TString pattern = app_.getStringOption(TEXT("RegExp"), kDefaultPattern);
    std::string ansiPattern = fromTString(pattern.c_str());
    std::vector<Edit> edits;
    try {
        Regexp re(ansiPattern, Regexp::MULTILINE | Regexp::DOTALL);
        std::string subject(text);
        for (const auto& m : re.gmatch(subject)) {
            if (m.first < 0 || m.second <= m.first) continue;  // an empty match carries nothing
            size_t start = static_cast<size_t>(m.first), end = static_cast<size_t>(m.second);
            // The anchor: the piece that starts the match, else the one it starts in.
            TextString* anchor = nullptr;
            // upper_bound finds the first piece that starts after the match, so the one before it
            // is the last that starts at or before it. With pieces at 0 (five characters) and 6, a
            // match at 3 steps back to the piece at 0. A match at 5 falls between the two and has
            // no anchor, so its position stays 0, 0.
            auto it = scan.textPage.offsets.upper_bound(start);
            if (it != scan.textPage.offsets.begin()) {
                --it;
                if (it->first + it->second->text.size() > start || it->first == start) anchor = it->second;
            }
            int x = 0, y = 0;
            if (anchor) {
                x = static_cast<int>(anchor->x);
                // The position is raised by the rounded text size: size 11.5 at y 700.9 gives 12 +
                // 700 = 712.
                y = static_cast<int>(anchor->size + 0.5) + static_cast<int>(anchor->y);
            }
            std::string whole = subject.substr(start, end - start);
            // gmatch gives the whole match only, so the match is run again by itself for its
            // groups, whose offsets then count from the start of whole.
            Regexp::Matches groups = re.match(whole);
            bool secret = false;
            bool recognised = false;
            // A configured pattern with fewer than two groups runs no command, yet its matches can
            // still be blanked below.
            if (groups.size() >= 3 && groups[1].first >= 0 && groups[2].first >= 0) {
                TString word = toTString(whole.substr(groups[1].first, groups[1].second - groups[1].first).c_str());
                TString value = toTString(whole.substr(groups[2].first, groups[2].second - groups[2].first).c_str());
                word = trimBlanks(word);
                while (!word.empty() && (word.back() == '\r' || word.back() == '\n' || word.back() == '\t'))
                    word.pop_back();
                recognised = applyCommand(word, trimBlanks(value), x, y, &secret);
                // Overwritten by each match with both groups, so at the end it tells of the page's
                // last command; parse uses it to decide whether the page is dropped.
                lastCommandRecognised = recognised;
            }
            // Passwords never stay in the output, whatever the setting.
            if (parmParserAction_ == 0 || secret) blank(scan, content, length, start, end, edits);
        }
    } catch (const Regexp::exception& e) {
        // A faulty pattern is reported and the page goes on; edits gathered before the exception
        // are still written.
        TString format = loadResourceString(IDS_REGEXP_ERROR);
        app_.reportError(format.c_str(), pattern.c_str(), toTString(e.what()).c_str());
    }
    if (!edits.empty()) {
        // Edits arrive in the order of the joined text, which may differ from the order in the
        // content stream, and the copy below needs rising offsets.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.offset < b.offset; });
        std::string rewritten;
        rewritten.reserve(static_cast<size_t>(length));
        size_t at = 0;
        for (const Edit& e : edits) {
            if (e.offset < at) continue;  // one byte blanked twice
            rewritten.append(content + at, e.offset - at);
            rewritten += e.with;
            at = e.offset + e.length;
        }
        rewritten.append(content + at, static_cast<size_t>(length) - at);
        // The new length can differ from the old one, since an escape such as \101 shrinks to one
        // space.
        scan.writeBack(rewritten.data(), static_cast<int>(rewritten.size()));
        pageChanged = true;
    }
    scan_ = nullptr;
}

// Blanks the shown bytes of [from, to) of the joined text: only the bytes
// of the pieces that carry the match, so text before and after it in the
// same string, and every other string, stay.
void CommandRunner::blank(PdfScan& scan, const char* content, int length, size_t from, size_t to,
                          std::vector<Edit>& edits) {
    // Edits are only collected here and applied after the last match, so these offsets stay valid
    // for every match of the page.
    auto operands = stringOperands(content, static_cast<size_t>(length));
    // Each piece's string operand: its index among the operator's strings.
    std::map<const TextString*, std::pair<size_t, size_t>> element;  // piece -> (operator offset, index)
    // Counts the strings met so far for each operator. A piece with firstByte 0 begins a new
    // string; a later piece of the same string keeps its index. For [(ab)(cd)] TJ with the first
    // string in two pieces, the indexes are 0, 0 and 1.
    std::map<uint32_t, int> seen;
    const auto& strings = scan.textPage.strings;
    for (const auto& s : strings) {
        int& count = seen[s->operatorOffset];
        if (s->firstByte == 0) ++count;
        element[s.get()] = {s->operatorOffset, static_cast<size_t>(count > 0 ? count - 1 : 0)};
    }
    for (const auto& entry : scan.textPage.offsets) {
        size_t o = entry.first;
        TextString* s = entry.second;
        if (o >= to || o + s->text.size() <= from) continue;
        auto op = operands.find(s->operatorOffset);
        // A piece whose operator is not found in this content, or reaches past its end, cannot be
        // placed here and is left alone.
        if (op == operands.end() || s->operatorOffset + s->operatorLength > static_cast<uint32_t>(length)) continue;
        size_t index = element[s].second;
        if (index >= op->second.size()) continue;
        // TJ and Tj take their strings in order; " and ' take the last one.
        const StringToken& token = op->second.size() == 1 ? op->second[0] : op->second[index];
        auto spans = decodedSpans(content, token);
        // The piece's run of bytes in the string: up to the next piece of
        // the same string, else the string's end (its first zero byte).
        size_t runStart = s->firstByte, runEnd = spans.size();
        bool next = false;
        for (size_t k = 0; k < strings.size(); ++k) {
            if (strings[k].get() != s) continue;
            // The next piece belongs to the same string only if it has the same operator and a
            // higher firstByte; a firstByte of 0 would mean that another string begins.
            if (k + 1 < strings.size() && strings[k + 1]->operatorOffset == s->operatorOffset &&
                strings[k + 1]->firstByte > s->firstByte) {
                runEnd = strings[k + 1]->firstByte;
                next = true;
            }
            break;
        }
        if (!next)
            for (size_t k = runStart; k < spans.size(); ++k)
                if (!token.hex && spans[k].second - spans[k].first == 1 && content[spans[k].first] == 0) {
                    runEnd = k;
                    break;
                }
        if (runStart >= runEnd) continue;
        size_t a = runStart, b = runEnd;
        // Characters can be mapped to bytes only when their counts agree. With o = 10, eight
        // characters and a match of [12,15), the bytes runStart + 2 up to runStart + 5 are
        // blanked. Otherwise the piece's whole run is blanked, since part of a code must not be
        // left.
        if (s->text.size() == runEnd - runStart) {  // one byte per character: just the match's bytes
            a = runStart + (std::max(o, from) - o);
            b = runStart + (std::min(o + s->text.size(), to) - o);
        }
        for (size_t k = a; k < b && k < spans.size(); ++k) {
            size_t n = spans[k].second - spans[k].first;
            // In hex "20" is a space, and a lone last digit "2" reads as 20 too because the
            // missing digit counts as 0. In a literal string one space replaces the whole escape.
            edits.push_back({spans[k].first, n, token.hex ? (n == 2 ? "20" : "2") : " "});
        }
    }
}

// Records a refusal itself, so callers just stop. The debug line leaves out the path.
bool CommandRunner::fileAllowed(const TString& command, const TString& path, bool write) {
    if (permissions_.allowFile(command, path, write)) return true;
    refused.push_back(fromTString((command + TEXT(" ") + path).c_str()));
    debugOut("embedded command refused: a file outside the allowed folders\n");
    return false;
}

// The return value says whether the word was known, not whether the command succeeded: a refused
// one still returns true. secret is set for passwords, which makes run blank the text under every
// setting. x and y matter to digsig and InsertImage only.
bool CommandRunner::applyCommand(const TString& word, const TString& value, int x, int y, bool* secret) {
    if (sameWord(word, TEXT("DocName"))) {
        // A bare file name; the rename refuses any other.
        if (!isPlainFileName(value)) {
            refused.push_back(fromTString((word + TEXT(" ") + value).c_str()));
            return true;
        }
        // Takes effect at once on the App, whereas most commands below only set overrides.
        app_.renameCurrentFile(value);
        return true;
    }
    if (sameWord(word, TEXT("savepdf"))) {
        if (!value.empty() && fileAllowed(word, value, true)) overrides.set(TEXT("SaveFileOneShot"), value);
        return true;
    }
    if (sameWord(word, TEXT("digsig"))) {
        // The place of the command on the page decides where the signature goes; its value is not
        // used.
        placeSignature(x, y);
        return true;
    }
    if (sameWord(word, TEXT("userpass")) || sameWord(word, TEXT("openpass"))) {
        *secret = true;
        // Stored in the encoded form of the settings, not as plain text. ownerpass does the same
        // with its own option.
        overrides.set(TEXT("sd_up"), encodeStoredPassword(value));
        overrides.setInt(TEXT("sd_enabled"), 1);
        return true;
    }
    if (sameWord(word, TEXT("ownerpass")) || sameWord(word, TEXT("permpass"))) {
        *secret = true;
        overrides.set(TEXT("sd_op"), encodeStoredPassword(value));
        overrides.setInt(TEXT("sd_enabled"), 1);
        return true;
    }
    if (sameWord(word, TEXT("appendpdf"))) {
        // Only queued here: parse appends the files after its page loop, so their pages are not
        // scanned in the same pass.
        if (!value.empty() && fileAllowed(word, value, false) && scan_) scan_->queuedFiles.push_back(fromTString(value.c_str()));
        return true;
    }
    if (sameWord(word, TEXT("embed"))) {
        if (value.empty() || !fileAllowed(word, value, false)) return true;
        overrides.setInt(TEXT("EmbedFilesEnabled"), 1);
        // Several embed commands add up to one list separated by "|".
        overrides.append(TEXT("EmbedFilesList"), value, TEXT("|"));
        return true;
    }
    if (sameWord(word, TEXT("mergefield"))) {
        TString rest = value;
        // "Name John Smith" gives the field Name and the value John Smith. A single word leaves
        // the field empty, and then nothing is replaced.
        TString field = popFirstWord(rest);
        replaceMergeField(TEXT("EmailSubject"), field, rest);
        replaceMergeField(TEXT("EmailBody"), field, rest);
        replaceMergeField(TEXT("EmailAttachmentName"), field, rest);
        return true;
    }
    if (sameWord(word, TEXT("insertpdf"))) {
        TString rest = value;
        TString first = popFirstWord(rest);
        int page = 0;
        // "3 C:\a.pdf" means page 3. A first word that is no number is the start of a path with
        // blanks and goes back, with page 0.
        if (isAllDigits(first)) {
            page = leadingDecimal(first.c_str());
            if (page < 0) page = 0;
        } else {
            pushFirstWord(rest, first);
        }
        if (rest.empty() || !fileAllowed(word, rest, false)) return true;
        overrides.setInt(TEXT("InsertPage"), page);
        overrides.set(TEXT("InsertFile"), rest);
        return true;
    }
    if (sameWord(word, TEXT("splitpdf"))) {
        // Just a request: the rest of this page's commands still run, and parse cuts the document
        // after the page.
        splitRequested = true;
        return true;
    }
    if (sameWord(word, TEXT("stationery"))) {
        applyStationery(value);
        return true;
    }
    if (sameWord(word, TEXT("InsertImage"))) {
        insertImage(value, x, y);
        return true;
    }
    if (sameWord(word, TEXT("email"))) {
        if (!permissions_.allowMail(word, value)) {
            refused.push_back(fromTString((word + TEXT(" ") + value).c_str()));
            return true;
        }
        overrides.set(TEXT("EmailTo"), value);
        // Set only after the recipients were allowed, so a refused command leaves no part of the
        // mail settings behind.
        overrides.setInt(TEXT("EmailOneShot"), 1);
        overrides.setInt(TEXT("AutomatedMapiSend"), 1);
        overrides.setInt(TEXT("UserConfirmAttachmentName"), 0);
        return true;
    }
    // Comes after the named commands, so those win over an option of the same name.
    if (isSettableOption(word)) return setSettable(word, value, secret);
    return false;
}

// An option of the settings table by name, held to the same rules as the
// commands that set it.
bool CommandRunner::setSettable(const TString& word, const TString& value, bool* secret) {
    // Notes the refusal and still answers true, because the word was recognised. It is for checks
    // other than fileAllowed, which makes its own note.
    auto refuse = [&] {
        refused.push_back(fromTString((word + TEXT(" ") + value).c_str()));
        return true;
    };
    // "@" and a path: the option's text is read from that file when used.
    if (!value.empty() && value[0] == '@' && !fileAllowed(word, value.substr(1), false)) return true;
    if (sameWord(word, TEXT("sd_up")) || sameWord(word, TEXT("sd_op"))) {
        *secret = true;
        // Unlike userpass and ownerpass, setting the option directly does not touch sd_enabled.
        overrides.set(word, encodeStoredPassword(value));
        return true;
    }
    if (sameWord(word, TEXT("SaveFileOneShot"))) {
        // An empty value clears the option and needs no permission.
        if (!value.empty() && !fileAllowed(word, value, true)) return true;
    } else if (sameWord(word, TEXT("DefaultSaveFilename"))) {
        if (!isPlainFileName(value)) return refuse();
    } else if (sameWord(word, TEXT("InsertFile")) || sameWord(word, TEXT("AppendFile2")) ||
               sameWord(word, TEXT("StationeryPathStationeryFirstPage")) ||
               sameWord(word, TEXT("StationeryPathStationeryAllPages")) || sameWord(word, TEXT("pdfTemplate")) ||
               sameWord(word, TEXT("pdfTemplateOrgPath"))) {
        // A value that starts with "@" was already checked above by the path behind it.
        if (!value.empty() && value[0] != '@' && !fileAllowed(word, value, false)) return true;
    } else if (sameWord(word, TEXT("EmbedFilesList"))) {
        // Each path in the list needs its own permission, and one refusal drops the whole setting.
        if (value[0] != '@')
            for (const TString& piece : splitAt(value, '|'))
                if (!trimWhite(piece).empty() && !fileAllowed(word, trimWhite(piece), false)) return true;
    } else if (sameWord(word, TEXT("EmailTo")) || sameWord(word, TEXT("EmailCC")) || sameWord(word, TEXT("EmailBCC"))) {
        if (!permissions_.allowMail(word, value)) return refuse();
    }
    overrides.set(word, value);
    return true;
}

// Up to two keywords in either order may precede the path; without them the file goes below the
// content on all pages. "first above C:\a.pdf" puts it on top of the first page only.
void CommandRunner::applyStationery(TString value) {
    bool allPages = true, below = true;
    auto keyword = [&](const TString& w) {
        if (sameWord(w, TEXT("all"))) allPages = true;
        else if (sameWord(w, TEXT("first"))) allPages = false;
        else if (sameWord(w, TEXT("below"))) below = true;
        else if (sameWord(w, TEXT("above"))) below = false;
        else return false;
        return true;
    };
    TString first = popFirstWord(value);
    if (keyword(first)) {
        TString second = popFirstWord(value);
        // A second word that is no keyword already belongs to the path, as in "all my paper.pdf",
        // and is put back.
        if (!keyword(second)) pushFirstWord(value, second);
    } else {
        pushFirstWord(value, first);
    }
    TString path = trimBlanks(value);
    if (path.empty() || !fileAllowed(TEXT("stationery"), path, false)) return;
    // The scope becomes the end of three option names, for example
    // StationeryPathStationeryFirstPage, so the settings for first page and all pages do not
    // disturb each other.
    TString scope = allPages ? TEXT("StationeryAllPages") : TEXT("StationeryFirstPage");
    overrides.setInt(TEXT("StationeryEnable") + scope, 1);
    overrides.setInt(TEXT("StationeryOnTop") + scope, below ? 0 : 1);
    overrides.set(TEXT("StationeryPath") + scope, path);
}

void CommandRunner::insertImage(TString value, int x, int y) {
    int width = 0, height = 0;
    TString first = popFirstWord(value);
    // "200 100 C:\logo.png" gives width 200 and height 100, "200 C:\logo.png" only the width. A
    // size that is not given stays 0 and is handed on so.
    if (isAllDigits(first)) {
        width = leadingDecimal(first.c_str());
        TString second = popFirstWord(value);
        if (isAllDigits(second))
            height = leadingDecimal(second.c_str());
        else
            pushFirstWord(value, second);
    } else {
        pushFirstWord(value, first);
    }
    TString path = trimBlanks(value);
    PdfMem* doc = document_.document();
    // The permission comes last, so the user is not asked about an image that has no page to go
    // on.
    if (path.empty() || !doc || pageIndex_ >= doc->pageCount() || !fileAllowed(TEXT("InsertImage"), path, false))
        return;
    try {
        ImageXObject* image = ImageXObject::fromFile(doc, reinterpret_cast<const char16_t*>(path.c_str()), width);
        PageDict* page = doc->pages[pageIndex_];
        std::string name;
        // The document fills in the name under which the page knows the image, so this must
        // precede doText, which writes that name into the drawing code.
        doc->addXObjectResource(image->number, page, "InsIm", &name);
        std::string draw = image->doText(name.c_str(), width, height, x, y);
        MemBuffer bytes(draw.data(), static_cast<int>(draw.size()));
        doc->addPageContent(page, true, bytes);
        pageChanged = true;
    } catch (const Ex& e) {
        // The image fails this command only; the scan goes on.
        app_.reportError(TEXT("%s"), (TEXT("InsertImage [") + path + TEXT("]: ") + toTString(e.what())).c_str());
    }
}

void CommandRunner::replaceMergeField(const TCHAR* option, const TString& field, const TString& value) {
    // With an empty value the placeholder stays in the text.
    if (field.empty() || value.empty()) return;
    PrinterOptions* o = app_.options();
    TString current = trimBlanks(o ? o->getRegText(option, TEXT("")) : TString());
    TString replaced = replaceAll(current, TEXT("{") + field + TEXT("}"), value);
    // "Dear {Name}" with Name set to Ann becomes "Dear Ann". An option without the placeholder
    // gets no override.
    if (replaced != current) overrides.set(option, replaced);
}

void CommandRunner::placeSignature(int x, int y) {
    // The box keeps the size the settings give it (signed numbers).
    int r1 = app_.getIntOption(TEXT("DSWidRect1"), 0), r2 = app_.getIntOption(TEXT("DSWidRect2"), 0);
    int r3 = app_.getIntOption(TEXT("DSWidRect3"), 0), r4 = app_.getIntOption(TEXT("DSWidRect4"), 0);
    // The distance is taken in double, so the corners may come in either order and their
    // difference cannot overflow. 50 and 250 give a width of 200.
    int w = static_cast<int>(std::fabs(static_cast<double>(r1) - r3) + 0.5);
    int h = static_cast<int>(std::fabs(static_cast<double>(r2) - r4) + 0.5);
    // A box without extent gets a default size, 200 by 50.
    if (w <= 0) w = 200;
    if (h <= 0) h = 50;
    overrides.set(TEXT("DSPos"), TEXT("bottomleft"));
    // Page numbers in this option start at 1, pageIndex_ at 0.
    overrides.setInt(TEXT("DSPage"), pageIndex_ + 1);
    overrides.setInt(TEXT("DSWidRect1"), x);
    overrides.setInt(TEXT("DSWidRect2"), y);
    overrides.setInt(TEXT("DSWidRect3"), x + w);
    // The box hangs down from the command's position: y is its upper edge and y - h its lower one.
    overrides.setInt(TEXT("DSWidRect4"), y - h);
    overrides.setInt(TEXT("DSEnable"), 1);
}

// --- the document pass ------------------------------------------------------------------

int CommandPass::Host::getIntOption(const char* name, int def) { return app->getIntOption(toTString(name).c_str(), def); }

bool CommandPass::Host::appendFile(const std::string& path) {
    TString wide = toTString(path.c_str());
    bool ok = document->appendFile(reinterpret_cast<const char16_t*>(wide.c_str()), nullptr, u"");
    // The failure is reported here with the file's name, so the caller needs only the bool.
    if (!ok)
        app->reportError(TEXT("%s"), (TEXT("appendpdf [") + wide + TEXT("]: ") +
                                      TString(reinterpret_cast<const TCHAR*>(document->lastError().c_str())))
                                         .c_str());
    return ok;
}

CommandPass::CommandPass(App& app, CommandPermissions* permissions) : app_(app), permissions_(permissions) {
    // Permissions given by the caller are not owned and must outlive the pass; without any, the
    // pass makes its own that ask the user.
    if (!permissions_) {
        ownPermissions_.reset(new UserCommandPermissions(app));
        permissions_ = ownPermissions_.get();
    }
}

CommandPass::~CommandPass() { finishPart(); }

// Drops the scan, its cache and the runner with its overrides, so whoever needs those must use
// them before the next parse.
void CommandPass::finishPart() { part_.reset(); }

bool CommandPass::parse(AppPdf& document) {
    finishPart();
    PdfMem* doc = document.document();
    if (!doc) return false;
    part_.reset(new Part);
    Part& p = *part_;
    // The scan is given the address of this host, so both sit in the same Part and go together.
    p.host.app = &app_;
    p.host.document = &document;
    p.cache.reset(new PdfCache<PdfScan>(doc));
    p.scan.reset(new PdfScan(p.cache.get(), &p.host));
    p.runner.reset(new CommandRunner(app_, document, *permissions_));
    PdfScan& scan = *p.scan;
    CommandRunner& runner = *p.runner;
    scan.commands = &runner;

    bool changed = false;
    std::vector<int> deletions;
    int i = 0;
    // pageCount is asked again in each round because a split shortens the document while the loop
    // runs.
    for (; i < doc->pageCount(); ++i) {
        runner.beginPage(i);
        scan.page = doc->pages[i];
        scan.textPage.clear();
        try {
            scan.processPage(doc->pages[i]->number, false);
        } catch (const Ex& e) {
            // A page whose content cannot be read keeps it; the others are scanned.
            debugOut((std::string("embedded commands: page skipped: ") + e.what() + "\n").c_str());
        }
        if (runner.pageChanged) changed = true;
        scan.textPage.clear();
        if (runner.splitRequested) {
            // Deleted from the end so that the remaining indexes hold. A split on index 3 of ten
            // pages removes 9 down to 4; four pages remain and the loop ends by itself.
            for (int k = doc->pageCount() - 1; k > i; --k) doc->deletePage(k);
            changed = true;
        }
        // Only noted for now, since deleting here would shift the pages still to be scanned. They
        // go afterwards, last one first.
        if (runner.lastCommandRecognised && scan.parmParserAction == 1) deletions.push_back(i);
    }
    for (auto it = deletions.rbegin(); it != deletions.rend(); ++it)
        if (*it < doc->pageCount()) doc->deletePage(*it);
    if (!deletions.empty()) changed = true;
    // Counts scanned pages, including those just deleted, so it tells how far into the source the
    // pass has come.
    pagesHandedOut += i;
    // Cleared first, so that the flag afterwards tells only of the appended files.
    p.host.changed = false;
    scan.appendQueuedFiles();
    if (p.host.changed) changed = true;
    if (changed) app_.modified = true;
    return changed;
}

namespace {

class PartScan final : public DocumentCommandScan {
public:
    explicit PartScan(App& app) : pass_(app) {}
    // The App passed in is not used, as the pass was bound to one when it was built. The return
    // value is the number of pages scanned in this call, taken as the growth of the running total.
    int scan(App&, AppPdf& document, bool& changed) override {
        int before = pass_.pagesHandedOut;
        changed = pass_.parse(document);
        return pass_.pagesHandedOut - before;
    }

private:
    CommandPass pass_;
};

std::unique_ptr<DocumentCommandScan> makePartScan() { return std::unique_ptr<DocumentCommandScan>(new PartScan(app())); }

}  // namespace

// Has to run before the first document that should be scanned, since it only registers the
// factory.
void installEmbeddedCommands() { setDocumentCommandScanFactory(makePartScan); }

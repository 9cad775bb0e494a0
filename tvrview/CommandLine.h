// The viewer's command line: the tokenizer and the switch table. Portable
// (a template over the character type) so that it is tested natively; the
// switches with effects outside the parse (-RunDotReg, -TestInputFile,
// -SaveFile) and the reports go to a CommandLineActions object.
#pragma once

#include "RegistryText.h"

#include <cstddef>
#include <string>

namespace cmdline {

template <class Ch>
using Text = std::basic_string<Ch>;

// The parser's token buffer, terminator included.
constexpr std::size_t kTokenBuffer = 520;

enum class TokenResult { ok, end, tooLong };

// Reads one token of `text` into `out` (emptied first): one leading "=" is
// skipped, then blanks, tabs, carriage returns and line feeds; then
// characters are copied up to an "=" outside double quotes (not consumed),
// a white-space character outside double quotes, or the end. A double quote
// toggles the quoted state and is not copied. `consumed` is the number of
// characters read. A token of more than kTokenBuffer - 1 characters is
// tooLong (it is consumed whole; `out` holds its start).
template <class Ch>
TokenResult nextCommandLineToken(const Ch* text, Text<Ch>& out, std::size_t& consumed) {
    out.clear();
    consumed = 0;
    if (!text || !*text) return TokenResult::end;
    const Ch* p = text;
    if (*p == Ch('=')) ++p;
    auto isWhite = [](Ch c) { return c == Ch(' ') || c == Ch('\t') || c == Ch('\r') || c == Ch('\n'); };
    while (*p && isWhite(*p)) ++p;
    if (!*p) {
        consumed = static_cast<std::size_t>(p - text);
        return TokenResult::end;
    }
    bool quoted = false, tooLong = false;
    for (; *p; ++p) {
        if (*p == Ch('"')) {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (*p == Ch('=') || isWhite(*p))) break;
        if (out.size() < kTokenBuffer - 1) out += *p;
        else tooLong = true;
    }
    consumed = static_cast<std::size_t>(p - text);
    return tooLong ? TokenResult::tooLong : TokenResult::ok;
}

template <class Ch>
struct CommandLineState {
    Text<Ch> printerName;
    Text<Ch> workingFile;   // "-nav"
    Text<Ch> documentName;  // "-docname"
    Text<Ch> appendFile;
    Text<Ch> insertFile;
    int insertPage = 0;
    bool deletePages = false;
    bool optionsOnly = false;         // "-config"
    bool serverRegistration = false;  // "-RegServer", "-UnregServer"
    bool registryParams = false;      // "-useRegistryParams", "-TestInputFile", "-SaveFile"
    bool automation = false;          // "-Embedding"
    Text<Ch> plainFile;               // the last word that is no switch
    // The plain file when it is to be opened through a working copy.
    Text<Ch> fileToOpen;
};

template <class Ch>
class CommandLineActions {
public:
    virtual ~CommandLineActions() = default;
    virtual void runDotReg(const Text<Ch>& file) = 0;
    virtual void testInputFile(const Text<Ch>& file) = 0;
    virtual void saveFile(const Text<Ch>& path) = 0;
    // A word beginning with "-" that is no switch of the viewer.
    virtual void unknownSwitch(const Text<Ch>& word) = 0;
    // A token longer than the buffer; it and, after a switch, the switch are dropped.
    virtual void tokenTooLong(const Text<Ch>& start) = 0;
};

template <class Ch>
bool sameSwitch(const Text<Ch>& word, const char* name) {
    std::size_t i = 0;
    for (; i < word.size() && name[i]; ++i) {
        Ch c = word[i];
        if (c >= Ch('A') && c <= Ch('Z')) c = static_cast<Ch>(c - Ch('A') + Ch('a'));
        char n = name[i];
        if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
        if (c != static_cast<Ch>(n)) return false;
    }
    return i == word.size() && !name[i];
}

// The switch table. Switches are compared without regard to case.
template <class Ch>
void parseCommandLine(const Ch* text, CommandLineState<Ch>& state, CommandLineActions<Ch>& actions) {
    if (!text) return;
    const Ch* p = text;
    Text<Ch> token, value;
    // Reads the value of a switch; false when it was too long (already reported).
    auto readValue = [&]() {
        std::size_t n = 0;
        TokenResult r = nextCommandLineToken(p, value, n);
        p += n;
        if (r == TokenResult::tooLong) {
            actions.tokenTooLong(value);
            return false;
        }
        return true;
    };
    for (;;) {
        std::size_t n = 0;
        TokenResult r = nextCommandLineToken(p, token, n);
        p += n;
        if (r == TokenResult::end) break;
        if (r == TokenResult::tooLong) {
            actions.tokenTooLong(token);
            continue;
        }
        if (sameSwitch(token, "-printer")) {
            if (readValue()) state.printerName = value;
        } else if (sameSwitch(token, "-nav")) {
            if (readValue()) state.workingFile = value;
        } else if (sameSwitch(token, "-docname")) {
            if (readValue()) state.documentName = value;
        } else if (sameSwitch(token, "-appendfile")) {
            if (readValue()) state.appendFile = value;
        } else if (sameSwitch(token, "-insertfile")) {
            if (readValue()) state.insertFile = value;
        } else if (sameSwitch(token, "-insertpage")) {
            if (readValue()) state.insertPage = leadingDecimal(value.c_str());
        } else if (sameSwitch(token, "-delpages")) {
            state.deletePages = true;
        } else if (sameSwitch(token, "-config")) {
            state.optionsOnly = true;
        } else if (sameSwitch(token, "-RegServer") || sameSwitch(token, "-UnregServer")) {
            state.serverRegistration = true;
        } else if (sameSwitch(token, "-useRegistryParams")) {
            state.registryParams = true;
        } else if (sameSwitch(token, "-Embedding")) {
            state.automation = true;
        } else if (sameSwitch(token, "-RunDotReg")) {
            if (readValue()) actions.runDotReg(value);
        } else if (sameSwitch(token, "-TestInputFile")) {
            if (readValue()) {
                actions.testInputFile(value);
                state.registryParams = true;
            }
        } else if (sameSwitch(token, "-SaveFile")) {
            if (readValue()) {
                actions.saveFile(value);
                state.registryParams = true;
            }
        } else if (!token.empty() && token[0] == Ch('-')) {
            // Found as substrings of the whole line elsewhere; not files.
            if (!sameSwitch(token, "-checkUpdates") && !sameSwitch(token, "-testPropPages"))
                actions.unknownSwitch(token);
        } else {
            state.plainFile = token;
        }
    }
    if (!state.registryParams && !state.plainFile.empty() && state.plainFile[0] != Ch('-') &&
        state.workingFile.empty())
        state.fileToOpen = state.plainFile;
}

template <class Ch>
bool startsWithNoCase(const Ch* text, const char* word) {
    for (; *word; ++word, ++text) {
        if (!*text) return false;
        Ch c = *text;
        if (c >= Ch('A') && c <= Ch('Z')) c = static_cast<Ch>(c - Ch('A') + Ch('a'));
        char n = *word;
        if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
        if (c != static_cast<Ch>(n)) return false;
    }
    return true;
}

// Whether the line holds `word` anywhere, compared without regard to case.
template <class Ch>
bool containsNoCase(const Ch* line, const char* word) {
    if (!line) return false;
    for (const Ch* p = line; *p; ++p)
        if (startsWithNoCase(p, word)) return true;
    return false;
}

enum class Registration { none, registerServer, unregisterServer };

// The registrar's search of the line: the first word after "-" or "/" that
// begins with "UnregServer" or "RegServer" (without regard to case) decides.
// Only a "-" or "/" that starts a word counts, so that a file path holding
// "-regserver" registers nothing.
template <class Ch>
Registration registrationRequest(const Ch* line) {
    if (!line) return Registration::none;
    for (const Ch* p = line; *p; ++p) {
        if (*p != Ch('-') && *p != Ch('/')) continue;
        if (p != line && p[-1] != Ch(' ') && p[-1] != Ch('\t') && p[-1] != Ch('"')) continue;
        if (startsWithNoCase(p + 1, "UnregServer")) return Registration::unregisterServer;
        if (startsWithNoCase(p + 1, "RegServer")) return Registration::registerServer;
    }
    return Registration::none;
}

}  // namespace cmdline

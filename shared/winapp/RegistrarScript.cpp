/*
 * Turns registrar script text into a tree of roots, keys and values by recursive descent with one
 * token of lookahead. The Parser constructor reads the first token; from then on the grammar
 * methods find their first token in tok_ and leave there the first one they did not use. next()
 * cuts the text into tokens and replaces %NAME% inside them, so the grammar sees finished text.
 * The first error throws Ex, and no partial tree reaches the caller.
 */
#include "RegistrarScript.h"

#include "Ex.h"
#include "Format.h"

#include <cctype>
#include <cstdlib>

namespace {

const char kSource[] = "RegistrarScript";

struct Token {
    // word and quoted are kept apart because only bare words can act as flags, as val or as value
    // types.
    enum Kind { end, word, quoted, open, close, equals } kind = end;
    std::string text;
    // Where the token starts, so an error in a quoted text spanning lines names its opening line.
    int line = 1;
};

// Both strings must end together: HK does not match HKCR. The casts matter, as tolower is
// undefined for the negative values that bytes above 127 give where char is signed.
bool sameWord(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

class Parser {
public:
    Parser(const std::string& text, const RegistrarReplacements& replacements)
        : text_(text), replacements_(replacements) {
        next();
    }

    std::vector<RegistrarRoot> script() {
        std::vector<RegistrarRoot> roots;
        while (tok_.kind != Token::end) {
            if (tok_.kind != Token::word && tok_.kind != Token::quoted) fail("a root key name was expected");
            RegistrarRoot root;
            root.root = rootName(tok_.text);
            next();
            // The loop after this needs no test for the end of the text: key() fails there.
            expect(Token::open, "'{' after the root key");
            while (tok_.kind != Token::close) root.keys.push_back(key());
            next();
            roots.push_back(std::move(root));
        }
        return roots;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw Ex(kSource, 1, formatString("registrar script line %d: %s", tok_.line, why.c_str()));
    }

    void expect(Token::Kind kind, const char* what) {
        if (tok_.kind != kind) fail(std::string("expected ") + what);
        next();
    }

    std::string rootName(const std::string& name) const {
        static const char* const names[][2] = {
            {"HKCR", "HKEY_CLASSES_ROOT"}, {"HKCU", "HKEY_CURRENT_USER"},
            {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKU", "HKEY_USERS"}};
        for (const auto& n : names)
            if (sameWord(name, n[0]) || sameWord(name, n[1])) return n[0];
        fail("unknown root key '" + name + "'");
    }

    bool isName() const { return tok_.kind == Token::word || tok_.kind == Token::quoted; }

    RegistrarKey key() {
        RegistrarKey k;
        // Only a bare word can be a flag: Delete X marks the key X, while a quoted 'Delete' is a
        // key of that name.
        if (tok_.kind == Token::word) {
            if (sameWord(tok_.text, "NoRemove")) k.flag = RegistrarKey::Flag::noRemove;
            else if (sameWord(tok_.text, "ForceRemove")) k.flag = RegistrarKey::Flag::forceRemove;
            else if (sameWord(tok_.text, "Delete")) k.flag = RegistrarKey::Flag::remove;
            if (k.flag != RegistrarKey::Flag::none) next();
        }
        // Tested before the name, so that a missing brace or a flag with no key after it, as in {
        // NoRemove }, gets its own message.
        if (tok_.kind == Token::end || tok_.kind == Token::close) fail("unexpected end of a block");
        if (!isName()) fail("a key name was expected");
        if (tok_.text.empty()) fail("a key name may not be empty");
        if (tok_.text.find('\\') != std::string::npos) fail("a key name may not hold '\\': nest the keys instead");
        k.name = tok_.text;
        next();
        if (tok_.kind == Token::equals) {
            next();
            k.hasDefault = true;
            value(k.defaultValue);
        }
        if (tok_.kind == Token::open) {
            next();
            while (tok_.kind != Token::close) {
                if (tok_.kind == Token::end) fail("missing '}'");
                // A quoted 'val' goes to key() instead and becomes a child key of that name.
                if (tok_.kind == Token::word && sameWord(tok_.text, "val")) {
                    next();
                    if (!isName()) fail("a value name was expected after 'val'");
                    RegistrarValue v;
                    v.name = tok_.text;
                    next();
                    expect(Token::equals, "'=' after the value name");
                    value(v);
                    k.values.push_back(std::move(v));
                } else {
                    k.children.push_back(key());
                }
            }
            next();
        }
        return k;
    }

    void value(RegistrarValue& v) {
        if (tok_.kind != Token::word) fail("a value type (s or d) was expected");
        bool number = sameWord(tok_.text, "d");
        if (!number && !sameWord(tok_.text, "s")) fail("unknown value type '" + tok_.text + "'");
        next();
        if (!isName()) fail("a value was expected");
        v.isNumber = number;
        v.text = tok_.text;
        if (number) {
            // Base 0 reads 0x10 as 16 and, because of the leading zero, 010 as 8. *end catches
            // trailing characters, as in 12x; a number too large even for 64 bits comes back as
            // the maximum and fails the range test. The minus sign has its own test because
            // strtoull wraps negative input instead of refusing it.
            const char* s = tok_.text.c_str();
            char* end = nullptr;
            // 64 bits wide on every build: a Windows long has 32, and strtoul
            // would saturate there instead of telling a number too large.
            unsigned long long n = std::strtoull(s, &end, 0);
            if (!*s || *end || n > 0xFFFFFFFFull || *s == '-') fail("'" + tok_.text + "' is not a 32-bit number");
            v.number = static_cast<uint32_t>(n);
        }
        next();
    }

    // %NAME% from the table, %% a percent sign.
    std::string substitute(const std::string& in, int line) const {
        std::string out;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '%') {
                out += in[i];
                continue;
            }
            // With %% the closing sign is the very next character, so the name is empty and one %
            // is written.
            size_t close = in.find('%', i + 1);
            if (close == std::string::npos)
                throw Ex(kSource, 2, formatString("registrar script line %d: unterminated %%variable%%", line));
            std::string name = in.substr(i + 1, close - i - 1);
            if (name.empty()) {
                out += '%';
            } else {
                auto it = replacements_.find(name);
                if (it == replacements_.end())
                    throw Ex(kSource, 3,
                             formatString("registrar script line %d: unknown variable %%%s%%", line, name.c_str()));
                out += it->second;
            }
            // Goes on after the closing sign; inserted text is not scanned again, so a % in a
            // replacement stays as it is.
            i = close;
        }
        return out;
    }

    void next() {
        for (;;) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            }
            // A line comment, as in the scripts' usual sources.
            if (text_.compare(pos_, 2, "//") == 0) {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
                // The newline is left for the blank-skipping loop, which counts it.
                continue;
            }
            break;
        }
        // The default kind is end, so further calls at the end of the text keep giving an end
        // token.
        tok_ = Token();
        tok_.line = line_;
        if (pos_ >= text_.size()) return;
        char c = text_[pos_];
        if (c == '{' || c == '}' || c == '=') {
            tok_.kind = c == '{' ? Token::open : c == '}' ? Token::close : Token::equals;
            ++pos_;
            return;
        }
        std::string raw;
        if (c == '\'') {
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size()) fail("unterminated quoted text");
                char q = text_[pos_++];
                if (q == '\'') {
                    if (pos_ < text_.size() && text_[pos_] == '\'') {
                        raw += '\'';
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (q == '\n') ++line_;
                raw += q;
            }
            tok_.kind = Token::quoted;
        } else {
            // Takes at least one character, as c is no delimiter here. A // inside a word starts
            // no comment: a//b is one word.
            while (pos_ < text_.size()) {
                char w = text_[pos_];
                if (std::isspace(static_cast<unsigned char>(w)) || w == '{' || w == '}' || w == '=' || w == '\'')
                    break;
                raw += w;
                ++pos_;
            }
            tok_.kind = Token::word;
        }
        // Done once the token's limits are known, so blanks or braces in a replacement do not
        // split it.
        tok_.text = substitute(raw, tok_.line);
    }

    const std::string& text_;
    const RegistrarReplacements& replacements_;
    size_t pos_ = 0;
    int line_ = 1;
    Token tok_;
};

}  // namespace

std::vector<RegistrarRoot> parseRegistrarScript(const std::string& text, const RegistrarReplacements& replacements) {
    return Parser(text, replacements).script();
}

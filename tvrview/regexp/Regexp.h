// One compiled regular expression (PCRE2, 8-bit) with the first match and
// its groups, or every match, in a byte string. Options are the classic
// PCRE bits that the settings store (6: multi-line and dot-all). Every
// failure is a Regexp::exception; no match is an empty result.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

class Regexp {
public:
    class exception : public std::runtime_error {
    public:
        explicit exception(const std::string& text) : std::runtime_error(text) {}
    };

    // Classic option bits.
    enum : int {
        CASELESS = 0x1,
        MULTILINE = 0x2,
        DOTALL = 0x4,
        EXTENDED = 0x8,
        ANCHORED = 0x10,
        DOLLAR_ENDONLY = 0x20,
        EXTRA = 0x40,  // unknown escapes are errors; always so now
        UNGREEDY = 0x200,
        UTF8 = 0x800,
        NO_AUTO_CAPTURE = 0x1000,
        FIRSTLINE = 0x40000,
        DUPNAMES = 0x80000,
    };

    // (start, end) byte offsets; (-1, -1) for a group that took no part.
    typedef std::vector<std::pair<int, int>> Matches;

    // Compiles at once: PCRE2's error text, " at: " and the pattern from
    // the error's offset on; an option bit it has no equivalent for is an
    // error too.
    Regexp(const std::string& pattern, int options);
    Regexp(const char* pattern, int options);
    Regexp(Regexp&& other) noexcept;
    Regexp& operator=(Regexp&& other) noexcept;
    Regexp(const Regexp&) = delete;
    Regexp& operator=(const Regexp&) = delete;
    ~Regexp();

    // The first match from `start` on: the whole match, then each group up
    // to the last one that took part; empty when nothing matches.
    Matches match(std::string_view subject, int start = 0) const;
    // The whole of every match, left to right; after an empty match the
    // search goes on one byte further.
    Matches gmatch(std::string_view subject) const;

    int options() const { return options_; }

    // Matching gives up after this many steps (the subject is document text).
    static constexpr unsigned matchLimit = 5000000;

private:
    void compile(const char* pattern, size_t length);
    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_context_8* context_ = nullptr;
    int options_;
};

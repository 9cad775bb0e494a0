// Wraps PCRE2's 8-bit library behind classic option bits, with int offsets for results and
// exceptions for errors. Both constructors go through compile(), which makes the code and the
// match context that the object then owns; match() and gmatch() only read these and create match
// data for each call. A moved-from object holds neither, and matching with it throws.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Regexp.h"

#include <pcre2.h>

#include <cstring>
#include <new>

namespace {

// Bits missing from this table make compile() throw. EXTRA maps to 0: it is accepted but sets no
// flag.
const struct {
    int classic;
    uint32_t pcre2;
} optionTable[] = {
    {Regexp::CASELESS, PCRE2_CASELESS},
    {Regexp::MULTILINE, PCRE2_MULTILINE},
    {Regexp::DOTALL, PCRE2_DOTALL},
    {Regexp::EXTENDED, PCRE2_EXTENDED},
    {Regexp::ANCHORED, PCRE2_ANCHORED},
    {Regexp::DOLLAR_ENDONLY, PCRE2_DOLLAR_ENDONLY},
    {Regexp::EXTRA, 0},
    {Regexp::UNGREEDY, PCRE2_UNGREEDY},
    {Regexp::UTF8, PCRE2_UTF},
    {Regexp::NO_AUTO_CAPTURE, PCRE2_NO_AUTO_CAPTURE},
    {Regexp::FIRSTLINE, PCRE2_FIRSTLINE},
    {Regexp::DUPNAMES, PCRE2_DUPNAMES},
};

std::string errorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "regular expression error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// The match data of one call, freed with it.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(uint32_t pairs) : data(pcre2_match_data_create(pairs, nullptr)) {
        if (!data) throw Regexp::exception("not enough memory");
    }
    // Also runs when a match throws, so error paths need no cleanup.
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// A group that took no part in the match gets -1.
int offset(PCRE2_SIZE v) { return v == PCRE2_UNSET ? -1 : static_cast<int>(v); }

}  // namespace

Regexp::Regexp(const std::string& pattern, int options) : options_(options) { compile(pattern.data(), pattern.size()); }

// A null pattern counts as the empty one.
Regexp::Regexp(const char* pattern, int options) : options_(options) {
    compile(pattern ? pattern : "", pattern ? std::strlen(pattern) : 0);
}

Regexp::Regexp(Regexp&& other) noexcept : code_(other.code_), context_(other.context_), options_(other.options_) {
    // Both pointers are cleared, or two destructors would free the same objects.
    other.code_ = nullptr;
    other.context_ = nullptr;
}

Regexp& Regexp::operator=(Regexp&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(code_);
        pcre2_match_context_free(context_);
        code_ = other.code_;
        context_ = other.context_;
        options_ = other.options_;
        other.code_ = nullptr;
        other.context_ = nullptr;
    }
    return *this;
}

Regexp::~Regexp() {
    pcre2_code_free(code_);
    pcre2_match_context_free(context_);
}

void Regexp::compile(const char* pattern, size_t length) {
    uint32_t flags = 0;
    int left = options_;
    // Every known bit is removed from left, so whatever remains was never translated.
    for (const auto& o : optionTable) {
        if (options_ & o.classic) flags |= o.pcre2;
        left &= ~o.classic;
    }
    if (left) throw exception("unsupported regular expression options " + std::to_string(left));
    int error = 0;
    PCRE2_SIZE at = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), length, flags, &error, &at, nullptr);
    if (!code_) {
        // Keeps the subtraction below from wrapping around.
        if (at > length) at = length;
        throw exception(errorText(error) + " at: " + std::string(pattern + at, length - at));
    }
    context_ = pcre2_match_context_create(nullptr);
    if (!context_) throw exception("not enough memory");
    // Bounds backtracking: a pattern that exceeds the limit ends in an error, which the match
    // methods throw.
    pcre2_set_match_limit(context_, matchLimit);
}

// Returns the whole match first, then the groups, or an empty list for no match. The list stops at
// the last group that was set: (a)|(b) gives two pairs on "a", but three on "b", the middle one
// -1, -1. A negative start becomes the largest offset, which PCRE2 rejects, so it throws.
Regexp::Matches Regexp::match(std::string_view subject, int start) const {
    if (!code_) throw exception("match on unitialized expression");
    uint32_t groups = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
    MatchData md(groups + 1);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         start < 0 ? PCRE2_SIZE(~0) : PCRE2_SIZE(start), 0, md.data, context_);
    Matches out;
    if (rc == PCRE2_ERROR_NOMATCH) return out;
    if (rc < 0) throw exception(errorText(rc));
    PCRE2_SIZE* v = pcre2_get_ovector_pointer(md.data);
    // 0: more groups than pairs, which the capture count rules out.
    int pairs = rc == 0 ? static_cast<int>(groups + 1) : rc;
    for (int i = 0; i < pairs; ++i) out.emplace_back(offset(v[2 * i]), offset(v[2 * i + 1]));
    return out;
}

// Collects whole matches only, left to right. For a* on "baa" it finds 0,0, steps on to 1, finds
// 1,3 and stops, so an empty match at the very end is not reported.
Regexp::Matches Regexp::gmatch(std::string_view subject) const {
    if (!code_) throw exception("gmatch on unitialized expression");
    MatchData md(1);
    Matches out;
    PCRE2_SIZE at = 0;
    while (at < subject.size()) {
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), at, 0, md.data,
                             context_);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        // 0: the groups did not fit the one pair; the whole match did.
        if (rc < 0) throw exception(errorText(rc));
        PCRE2_SIZE* v = pcre2_get_ovector_pointer(md.data);
        out.emplace_back(offset(v[0]), offset(v[1]));
        PCRE2_SIZE next = v[1] == v[0] ? v[1] + 1 : v[1];
        at = next > at ? next : at + 1;  // \K can end a match before where it began
    }
    return out;
}

/*
 * Splits PostScript text that arrives in pieces into names, numbers and strings. nextToken takes
 * tokens lying wholly inside the buffer straight from it, through plainToken and delimiterToken;
 * the rest goes through stateToken, which keeps its progress in state_, token_, escape_, escaping_
 * and depth_. A null result means the input ran out, and the next call resumes from those members.
 * A change to one route usually needs its match in the other, since where a buffer ends decides
 * which one reads a token.
 */
#include "Parser.h"

#include "DecimalReader.h"
#include "DictionarySet.h"
#include "Ex.h"
#include "PostscriptObject.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Lookup tables by byte value. The rows of sets follow the parser's states: 0 plain text, 1
// comment, 2 literal string, 3 after '<', 4 ASCII85 text that contained a '>', 5 name after '/'.
// stateToken indexes them with state_, so the row order and the state numbers must change
// together.
struct DelimiterSets {
    bool sets[6][256];
    bool white[256];
    DelimiterSets() {
        std::memset(sets, 0, sizeof sets);
        std::memset(white, 0, sizeof white);
        // The loop stops at the terminating zero, so a NUL byte is not white space here. The cast
        // keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        for (const char* p = "\n\r \t\f"; *p; ++p) white[static_cast<unsigned char>(*p)] = true;
        const char* const texts[6] = {"\n\r \t\f()<>[]{}%/", "\n\f\r", "\\()", ">", "~", "\n\r \t\f()<>[]{}%/"};
        for (int s = 0; s < 6; ++s)
            for (const char* p = texts[s]; *p; ++p) sets[s][static_cast<unsigned char>(*p)] = true;
    }
};

const DelimiterSets kDelimiters;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a number can begin with; a plain token beginning with any
// other is a name.
struct NumberStarts {
    bool set[256];
    NumberStarts() {
        std::memset(set, 0, sizeof set);
        // Passing this test only means a number is possible: `end` and `-` pass too, and become
        // names after the conversions have turned them down.
        for (const char* p = "0123456789+-.eE"; *p; ++p) set[static_cast<unsigned char>(*p)] = true;
    }
};

const NumberStarts kNumberStarts;
bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Converts the digits after the '#', or returns null so that the caller can go on to other
// readings. 16#FF arrives as radix 16 with "FF" and gives 255.
PostscriptObject* radixNumber(int radix, const std::string& digits) {
    errno = 0;
    char* stop = nullptr;
    long long value = std::strtoll(digits.c_str(), &stop, radix);
    // Both ends are checked: every character must have been used, and there must have been at
    // least one digit.
    if (stop != digits.c_str() + digits.size() || stop == digits.c_str()) return nullptr;
    // strtoll itself stops at the 64-bit limits, so longer input still lands on the right side:
    // 16#FFFFFFFF is 4294967295 and becomes 2147483647.
    if (value > 2147483647LL) value = 2147483647LL;
    if (value < -2147483647LL - 1) value = -2147483647LL - 1;
    return new IntegerObject(static_cast<int32_t>(value));
}

PostscriptObject* decimalInteger(const char* t, size_t n) {
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i >= n) return nullptr;
    int64_t value = 0;
    for (; i < n; ++i) {
        if (!isDigit(t[i])) return nullptr;
        // Out-of-range values become the nearest end of the 32-bit range.
        if (value <= 2147483648LL) value = value * 10 + (t[i] - '0');
    }
    // The loop stops accumulating once value passes 2147483648, so int64_t cannot overflow, yet it
    // goes on checking that the rest are digits. 99999999999 stops at 9999999999 and is clamped to
    // 2147483647.
    if (negative) value = -value;
    return new IntegerObject(clampToInt32(value));
}

// Checks the shape first, so that the reader sees only digits with at most one point, one exponent
// letter and a leading sign.
PostscriptObject* realNumber(const char* t, size_t n) {
    bool point = false, exponent = false;
    int digits = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = t[i];
        if (isDigit(c)) {
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else if ((c == 'e' || c == 'E') && !exponent) {
            exponent = true;
        } else if ((c == '+' || c == '-') && i == 0) {
        } else {
            return nullptr;
        }
    }
    // Without this, `.`, `-` and `e` would pass as numbers; they have to stay names.
    if (!digits) return nullptr;
    qm::DecimalRead read = qm::readDecimal(t, n);
    if (read.outOfRange) return nullptr;
    return new RealObject(read.value);
}

// Accumulates the decimal digits from q on (wrapping beyond 19 of them);
// returns where they end.
inline const char* addDigits(const char* q, const char* end, uint64_t* mantissa) {
    uint64_t value = *mantissa;
    for (; q < end; ++q) {
        // A character below '0' wraps round to a huge unsigned value, so the single comparison
        // with 9 rejects characters on both sides of the digits.
        unsigned digit = static_cast<unsigned char>(*q) - static_cast<unsigned>('0');
        if (digit > 9) break;
        value = value * 10 + digit;
    }
    *mantissa = value;
    return q;
}

// Out of line, so that the scanning paths that end in them need no frame
// of their own.
[[gnu::noinline]] PostscriptObject* newName(const char* text, size_t length) { return new NameObject(text, length); }
[[gnu::noinline]] PostscriptObject* newInteger(int32_t value) { return new IntegerObject(value); }
[[gnu::noinline]] PostscriptObject* newReal(double value) { return new RealObject(value); }

}  // namespace

PostscriptObject* makeNumberOrName(const char* t, size_t n) {
    // The length is tested first because t[0] may not be read from an empty token.
    if (n == 0 || !kNumberStarts.set[static_cast<unsigned char>(t[0])]) return new NameObject(t, n);
    if (n >= 3 && isDigit(t[0]) && t[1] == '#') {
        if (PostscriptObject* number = radixNumber(t[0] - '0', std::string(t + 2, n - 2))) return number;
    }
    if (n >= 4 && isDigit(t[0]) && isDigit(t[1]) && t[2] == '#') {
        if (PostscriptObject* number = radixNumber((t[0] - '0') * 10 + (t[1] - '0'), std::string(t + 3, n - 3)))
            return number;
    }
    if (n > 0 && (isDigit(t[0]) || t[0] == '+' || t[0] == '-')) {
        // Short plain decimals, the most common token, in one pass.
        size_t i = isDigit(t[0]) ? 0 : 1;
        // Nine digits at most reach 999999999, so the int32_t sum cannot overflow. Longer runs go
        // on to decimalInteger, which clamps.
        if (n - i >= 1 && n - i <= 9) {
            int32_t value = 0;
            size_t j = i;
            while (j < n && isDigit(t[j])) value = value * 10 + (t[j++] - '0');
            if (j == n) return new IntegerObject(t[0] == '-' ? -value : value);
        }
        // Null here means something other than digits followed the sign: 2.5 goes on to
        // realNumber, and 12ab fails there as well and ends as a name.
        if (PostscriptObject* number = decimalInteger(t, n)) return number;
    }
    if (PostscriptObject* number = realNumber(t, n)) return number;
    return new NameObject(t, n);
}

PostscriptObject* makeNumberOrName(const std::string& token) { return makeNumberOrName(token.data(), token.size()); }

Parser::Parser(MemorySpaces& spaces, DictionarySet& dictionaries) : spaces_(spaces), dictionaries_(dictionaries) {}

// Appends everything before the next delimiter to token_ and stops on the delimiter without
// consuming it. False means the buffer ran out first; the text read so far stays in token_ for the
// next buffer.
bool Parser::readUntil(const bool* delimiters) {
    const char* p = position_;
    while (p < end_ && !delimiters[static_cast<unsigned char>(*p)]) ++p;
    if (p != position_) token_.append(position_, p);
    position_ = p;
    if (p == end_) return false;
    lastDelimiter_ = *p;
    return true;
}

char Parser::nextChar() {
    if (position_ >= end_) throw Ex("Parser.cpp", 93, "Cannot get next char when none left");
    return *position_++;
}

char Parser::peekChar() const {
    if (position_ >= end_) throw Ex("Parser.cpp", 108, "Cannot peak next char when none left");
    return *position_;
}

void Parser::skipChar() {
    if (position_ >= end_) throw Ex("Parser.cpp", 116, "Cannot skip when no chars left");
    ++position_;
}

void Parser::back() {
    if (position_ <= start_) throw Ex("Parser.cpp", 124, "Cannot go back");
    --position_;
}

bool Parser::readLine(std::string* line) {
    const char* p = position_;
    while (p < end_ && *p != '\n' && *p != '\r') ++p;
    // Without a line end in the buffer nothing is consumed, so the same call can be repeated
    // later. On success the position stays on the line end itself.
    if (p == end_) return false;
    line->assign(position_, p);
    position_ = p;
    return true;
}

PostscriptObject* Parser::makeString(std::string bytes, const char* filter) {
    StringObject* string = newStringObject(spaces_, std::move(bytes));
    // The bytes are stored still encoded; the filter name recorded here says how they are to be
    // decoded.
    if (filter) string->data()->decodeFilters.emplace_back(filter);
    return string;
}

PostscriptObject* Parser::completeToken() {
    PostscriptObject* object = makeNumberOrName(token_);
    // An empty token_ is how nextToken and stateToken know that no token is under way, so it has
    // to be cleared with each one finished.
    token_.clear();
    return object;
}

// One more character of a backslash escape has been read into the escape text.
PostscriptObject* Parser::escapeStep() {
    char first = escape_[0];
    switch (escape_.size()) {
    case 1:
        // These need a second character before their meaning is settled, so escaping_ stays set
        // and null sends the caller back for more.
        if (first == '\n' || first == '\r' || isOctal(first)) return nullptr;
        switch (first) {
        case '(': case ')': case '\\': token_ += first; break;
        case 'b': token_ += '\b'; break;
        case 'f': token_ += '\f'; break;
        case 'n': token_ += '\n'; break;
        case 'r': token_ += '\r'; break;
        case 't': token_ += '\t'; break;
        default: throw Ex("Parser.cpp", 235, "Unsupported character escape in string");
        }
        escaping_ = false;
        return nullptr;
    case 2:
        if (first == '\n' || first == '\r') {
            if (escape_[1] != '\r') back();
            escaping_ = false;
        } else if (isOctal(first) && isOctal(escape_[1])) {
            // Waits for a third digit.
        } else if (isOctal(first)) {
            // The character just read is not part of the escape and is handed back: \5x gives byte
            // 5 and then x. This cannot go before the buffer's start, as that character came from
            // the current buffer.
            back();
            token_ += static_cast<char>(first - '0');
            escaping_ = false;
        } else {
            // The character after an unsupported escape: it is read again as
            // string content and the escape is dropped.
            back();
            escaping_ = false;
        }
        return nullptr;
    default: {
        // Only octal escapes get this far. \101 gives (1*8+0)*8+1 = 65, while \53x stops at 5*8+3
        // = 43 and hands back the x. Above 255 only the low eight bits are kept, so \777 is 255.
        int value = (first - '0') * 8 + (escape_[1] - '0');
        if (!isOctal(escape_[2])) back();
        else value = value * 8 + (escape_[2] - '0');
        token_ += static_cast<char>(static_cast<unsigned char>(value & 0xFF));
        escaping_ = false;
        return nullptr;
    }
    }
}

// A plain token from p up to the first delimiter, read straight from the
// buffer; one that reaches the end of the buffer is kept as the partial
// token and null is returned. Short decimal integers and reals are
// converted in the same pass.
PostscriptObject* Parser::plainToken(const char* p) {
    const bool* plain = kDelimiters.sets[0];
    const char* end = end_;
    const char* q = p;
    if (!kNumberStarts.set[static_cast<unsigned char>(*p)]) {
        while (q < end && !plain[static_cast<unsigned char>(*q)]) ++q;
        position_ = q;
        // More of the name may follow in the next buffer, so it is not a token yet; stateToken
        // will append to what is saved here.
        if (q == end) {
            token_.assign(p, q);
            return nullptr;
        }
        lastDelimiter_ = *q;
        return newName(p, static_cast<size_t>(q - p));
    }
    bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    uint64_t mantissa = 0;
    const char* digits = q;
    q = addDigits(q, end, &mantissa);
    // mantissa may have wrapped on a long run, so whole has to be tested before its value is used.
    size_t whole = static_cast<size_t>(q - digits);
    if (q < end && plain[static_cast<unsigned char>(*q)]) {
        // Up to 9 digits cannot leave the 32-bit range.
        if (whole >= 1 && whole <= 9) {
            position_ = q;
            lastDelimiter_ = *q;
            int32_t value = static_cast<int32_t>(mantissa);
            return newInteger(negative ? -value : value);
        }
    } else if (q < end && *q == '.') {
        const char* fraction = ++q;
        q = addDigits(q, end, &mantissa);
        size_t places = static_cast<size_t>(q - fraction);
        // A plain decimal: the common reader's value, as the general
        // conversion gives it.
        if (q < end && plain[static_cast<unsigned char>(*q)] && whole + places >= 1 && whole + places <= 15) {
            position_ = q;
            lastDelimiter_ = *q;
            return newReal(qm::readDecimal(p, static_cast<size_t>(q - p)).value);
        }
    }
    while (q < end && !plain[static_cast<unsigned char>(*q)]) ++q;
    position_ = q;
    if (q == end) {
        token_.assign(p, q);
        return nullptr;
    }
    lastDelimiter_ = *q;
    // A ten-digit integer such as 3000000000 is converted here, where it is clamped, and so are
    // radix numbers, exponents and names such as `-`.
    return makeNumberOrName(p, static_cast<size_t>(q - p));
}

PostscriptObject* Parser::nextToken() {
    const bool* plain = kDelimiters.sets[0];
    for (;;) {
        // The common tokens, whole inside the buffer, straight from it; any
        // other case goes through the states.
        if (escaping_ || !token_.empty() || state_ != 0) return stateToken(false);
        const char* p = position_;
        const char* end = end_;
        while (p < end && kDelimiters.white[static_cast<unsigned char>(*p)]) ++p;
        // Moving past the white space now lets the paths below start at p, and a fall back to the
        // states begins at the same character.
        position_ = p;
        if (p == end) return nullptr;
        char c = *p;
        if (!plain[static_cast<unsigned char>(c)]) return plainToken(p);
        if (c == '%') {
            // A comment that ends inside the buffer is passed over in place.
            const bool* lineEnd = kDelimiters.sets[1];
            const char* q = p + 1;
            while (q < end && !lineEnd[static_cast<unsigned char>(*q)]) ++q;
            // An unfinished comment is left for delimiterToken, which passes it to the states with
            // the position still on the '%'.
            if (q < end) {
                position_ = q + 1;
                lastDelimiter_ = *q;
                continue;
            }
        }
        return delimiterToken(p);
    }
}

// A token that begins with a delimiter at p, when it ends inside the buffer;
// any other case goes through the states.
PostscriptObject* Parser::delimiterToken(const char* p) {
    const bool* plain = kDelimiters.sets[0];
    const char* end = end_;
    char c = *p;
    switch (c) {
    case '[': case ']': case '{': case '}':
        position_ = p + 1;
        lastDelimiter_ = c;
        return newName(p, 1);
    case '/': {
        const char* q = p + 1;
        while (q < end && !plain[static_cast<unsigned char>(*q)]) ++q;
        // An empty name, or the second slash of //name, needs the states, and so does a name that
        // may go on in the next buffer.
        if (q > p + 1 && q < end) {
            position_ = q;
            lastDelimiter_ = *q;
            NameObject* name = new NameObject(p + 1, static_cast<size_t>(q - p - 1));
            name->executable = false;
            return name;
        }
        break;
    }
    case '(': {
        const bool* special = kDelimiters.sets[2];
        const char* q = p + 1;
        while (q < end && !special[static_cast<unsigned char>(*q)]) ++q;
        // Only a string without nested parentheses or escapes can be copied whole. If the first
        // special character is anything else, nothing has been consumed and the states read it
        // from the '('.
        if (q < end && *q == ')') {
            position_ = q + 1;
            lastDelimiter_ = ')';
            depth_ = 0;
            return makeString(std::string(p + 1, q), nullptr);
        }
        break;
    }
    case '<': {
        // Once a '>' is found, p[1] is known to lie inside the buffer. Text beginning with '~' is
        // ASCII85, where '>' need not be the end, so it is left to the states.
        const char* q = static_cast<const char*>(std::memchr(p + 1, '>', static_cast<size_t>(end - p - 1)));
        // The closing '>' stays part of the bytes.
        if (q && (q == p + 1 || p[1] != '~')) {
            position_ = q + 1;
            lastDelimiter_ = '>';
            return makeString(std::string(p + 1, q + 1), "ASCIIHexDecode");
        }
        break;
    }
    default: break;
    }
    // position_ is still at p here. Passing true makes stateToken take this delimiter itself; with
    // false it would return to nextToken, which would come straight back with the same character.
    return stateToken(true);
}

// One step of the states at a time until a token is complete or the input
// ends; back in the plain state between tokens, the common tokens are read
// straight from the buffer again.
PostscriptObject* Parser::stateToken(bool first) {
    const bool* plain = kDelimiters.sets[0];
    for (;; first = false) {
        if (!escaping_ && token_.empty()) {
            if (state_ == 0 && !first) {
                return nextToken();
            } else if (state_ == 5) {
                // The name after a '/' is read in place when it is whole in this buffer. Nothing
                // is changed otherwise, so the code below can start again from the same position.
                const char* p = position_;
                const char* q = p;
                while (q < end_ && !plain[static_cast<unsigned char>(*q)]) ++q;
                if (q > p && q < end_) {
                    position_ = q;
                    lastDelimiter_ = *q;
                    state_ = 0;
                    NameObject* name = new NameObject(p, static_cast<size_t>(q - p));
                    name->executable = false;
                    return name;
                }
            }
        }
        // The character after a backslash is taken whatever it is, without a search for
        // delimiters, so that \) does not close the string.
        if (escaping_) {
            if (position_ >= end_) return nullptr;
            escape_ += *position_++;
        } else if (!readUntil(kDelimiters.sets[state_])) {
            return nullptr;
        }

        switch (state_) {
        case 0: {
            // This ends a token begun in an earlier buffer. The delimiter is not consumed, as it
            // may begin the next token.
            if (!token_.empty()) return completeToken();
            char c = *position_++;
            switch (c) {
            case '%': state_ = 1; break;
            case '(': state_ = 2; depth_ = 0; break;
            case '/': state_ = 5; break;
            case '<': state_ = 3; break;
            case '[': return new NameObject("[");
            case ']': return new NameObject("]");
            case '{': return new NameObject("{");
            case '}': return new NameObject("}");
            // White space and a stray ')' or '>' are consumed and give no token.
            default: break;
            }
            break;
        }
        case 1:
            // readUntil has been collecting the comment's text in token_; left there, it would be
            // taken for the start of the next token.
            token_.clear();
            ++position_;
            state_ = 0;
            break;
        case 2: {
            if (escaping_) {
                // The result is always null; the step works through token_ and escaping_.
                escapeStep();
                break;
            }
            char c = *position_++;
            if (c == ')') {
                // Balanced parentheses belong to the string: in (a(b)c) the first ')' brings
                // depth_ from 1 to 0 and is kept, and the second ends the string.
                if (depth_ > 0) {
                    --depth_;
                    token_ += ')';
                } else {
                    PostscriptObject* string = makeString(std::move(token_), nullptr);
                    // A moved-from string has unspecified contents, so it is emptied explicitly.
                    token_.clear();
                    state_ = 0;
                    return string;
                }
            } else if (c == '(') {
                ++depth_;
                token_ += '(';
            } else if (c == '\\') {
                escape_.clear();
                escaping_ = true;
            } else {
                // The delimiter row for this state holds just the three characters handled above,
                // so this is reached only if the row and these branches stop agreeing.
                throw Ex("Parser.cpp", 195, "Unexpected separator when parsing for end of literal string");
            }
            break;
        }
        case 3: {
            ++position_;
            token_ += '>';
            // Without a leading '~' this is a hexadecimal string, and the first '>' ends it.
            if (token_[0] != '~') {
                PostscriptObject* string = makeString(std::move(token_), "ASCIIHexDecode");
                token_.clear();
                state_ = 0;
                return string;
            }
            // token_ now ends with the '>' just taken; look at the one before.
            if (token_[token_.size() - 2] == '~') {
                // Drops the opening '~' but keeps the closing "~>": <~ab~> is stored as ab~>.
                PostscriptObject* string = makeString(token_.substr(1), "ASCII85Decode");
                token_.clear();
                state_ = 0;
                return string;
            }
            // The '>' was a data character of the ASCII85 text, so from here only a '~' can end
            // it.
            state_ = 4;
            break;
        }
        case 4: {
            ++position_;
            token_ += '~';
            // The string ends with the '~' and its '>' is still unread; the plain state then
            // passes over that as a stray delimiter. <~a>b~> is stored as a>b~.
            PostscriptObject* string = makeString(token_.substr(1), "ASCII85Decode");
            token_.clear();
            state_ = 0;
            return string;
        }
        case 5: {
            // A second slash directly after the first marks an immediately evaluated name. It is
            // kept at the front of token_ as the mark that the lookup below depends on.
            if (token_.empty() && lastDelimiter_ == '/') {
                ++position_;
                token_ += '/';
                break;
            }
            if (token_.size() < 2 || token_[0] != '/') {
                NameObject* name = new NameObject(std::move(token_));
                name->executable = false;
                token_.clear();
                state_ = 0;
                return name;
            }
            // The value found takes the place of the name, so //x gives what x is defined as now
            // and not when the program later runs.
            PostscriptObject* value = dictionaries_.lookup(token_.substr(1));
            // The state is reset before the throw, so the parser is between tokens again even when
            // the name is undefined.
            token_.clear();
            state_ = 0;
            if (!value) throw Ex("Parser.cpp", 147, "Undefined Immediately Evaluated Name");
            return value;
        }
        }
    }
}

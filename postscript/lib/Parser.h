// The scanner: turns the bytes of the current input buffer into objects, one
// token per call. Its state, partial token and string escape survive the end
// of a buffer, so a token split across two buffers is completed by the second.
#pragma once

#include <cstdint>
#include <string>

class DictionarySet;
class PostscriptObject;
struct MemorySpaces;

class Parser {
public:
    Parser(MemorySpaces& spaces, DictionarySet& dictionaries);

    // Points the scanner at a new buffer; the state carries over.
    void setInput(const char* start, const char* end) {
        start_ = start;
        end_ = end;
        position_ = start;
    }

    // The next object (count 0, or a dictionary's own value for an
    // immediately evaluated name), or null when the input is used up.
    PostscriptObject* nextToken();

    // Moves input into the token text up to a character of the set (not
    // consumed, kept as the last delimiter); false when the input ends first.
    bool readUntil(const bool* delimiters);
    char nextChar();
    char peekChar() const;
    void skipChar();
    void back();
    bool atEnd() const { return position_ >= end_; }
    // The unread input, for readers that take it in bulk; skipTo moves past
    // what they took.
    const char* cursor() const { return position_; }
    const char* limit() const { return end_; }
    void skipTo(const char* p) { position_ = p; }
    // Appends up to n bytes of the input to out; returns how many.
    size_t take(size_t n, std::string* out) {
        size_t k = n < remaining() ? n : remaining();
        out->append(position_, k);
        position_ += k;
        return k;
    }
    size_t remaining() const { return static_cast<size_t>(end_ - position_); }
    // The characters up to the next line feed or carriage return, which
    // stays in the input; false (nothing read) when the input ends first.
    bool readLine(std::string* line);

    int state() const { return state_; }
    const std::string& tokenText() const { return token_; }

private:
    PostscriptObject* plainToken(const char* p);
    PostscriptObject* delimiterToken(const char* p);
    PostscriptObject* stateToken(bool first);
    PostscriptObject* completeToken();
    PostscriptObject* makeString(std::string bytes, const char* filter);
    PostscriptObject* escapeStep();

    const char* start_ = nullptr;
    const char* end_ = nullptr;
    const char* position_ = nullptr;
    std::string token_;
    char lastDelimiter_ = 0;
    std::string escape_;
    bool escaping_ = false;
    MemorySpaces& spaces_;
    DictionarySet& dictionaries_;
    int state_ = 0;
    int32_t depth_ = 0;
};

// What a complete token of plain characters is: an integer, a real or a
// name. Exposed for tests.
PostscriptObject* makeNumberOrName(const std::string& token);
PostscriptObject* makeNumberOrName(const char* token, size_t length);

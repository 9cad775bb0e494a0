// A read cursor over bytes it does not own.
#pragma once

namespace qm::pdf {

class InStream {
public:
    InStream() = default;
    InStream(const char* buffer, int size) : buffer(buffer), size(size < 0 ? 0 : size) {}
    virtual ~InStream() = default;

    void init(const char* data, int length) {
        buffer = data;
        size = length < 0 ? 0 : length;
        position = 0;
    }

    // The byte k places ahead, or -1 at or beyond the end.
    int peek(int k = 0) const {
        long long p = static_cast<long long>(position) + k;
        return p >= 0 && p < size ? static_cast<unsigned char>(buffer[p]) : -1;
    }
    int getc() { return position >= 0 && position < size ? static_cast<unsigned char>(buffer[position++]) : -1; }
    bool atEnd() const { return position < 0 || position >= size; }
    int remaining() const { return atEnd() ? 0 : size - position; }
    const char* current() const { return buffer + position; }

    void skipSpaces();
    // Up to the next line feed or carriage return, which stays.
    void skipLine();
    // Skips white space, then the word if it is next (no delimiter needed).
    bool matchWord(const char* word);
    // Within the next n bytes (0: to the end); on a match the position goes
    // just after it, else it advances by n.
    bool search(const char* text, int n = 0);
    // The last occurrence ending at or before the position.
    bool searchBack(const char* text);
    bool searchFromEnd(const char* text);
    int backToLineStart();

    const char* buffer = nullptr;
    int position = 0;
    int size = 0;
};

// Tab, line feed, carriage return and blank.
inline bool isPdfSpace(int c) { return c == 9 || c == 10 || c == 13 || c == 32; }
// White space and ( ) / < > [ ].
inline bool isDelimiter(int c) {
    return isPdfSpace(c) || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']';
}

}  // namespace qm::pdf

// The text of one page as the embedded-command scan reads it: every string
// shown with Tj, ' or TJ as a TextString, joined in reading order (lines from
// top to bottom, left to right within a line) into one text, with a map from
// each string's place in that text back to the string and so to its
// operator in the content.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::render {

class TextString {
public:
    virtual ~TextString() = default;

    // Where the string starts in default user space: its text line's start
    // moved on by the strings shown on that line before it (and TJ's
    // numbers), so that the gap test sees the real gaps between words.
    double x = 0, y = 0;
    // The text size in default user space, whole units.
    double size = 0;
    double width = 0;
    // The operator that showed it (Tj, ' or TJ) in the decoded content:
    // its offset and length, and its address while that content is live
    // (during the first replay after the compile and its command scan;
    // null otherwise).
    uint32_t operatorOffset = 0;
    uint32_t operatorLength = 0;
    char* operatorAddress = nullptr;
    // 8-bit text in the ANSI code page, up to the first zero.
    std::string text;
    // The index of its first byte in the shown string: a string whose
    // spacing leaves a gap wider than the blank threshold inside it is
    // recorded as one TextString per run between the gaps.
    uint32_t firstByte = 0;
};

// A gap wider than this (default user space units) between two strings on
// a line is a blank.
constexpr double blankThreshold = 2;

class TextPage {
public:
    TextPage() { strings.reserve(200); }
    TextPage(const TextPage&) = delete;
    TextPage& operator=(const TextPage&) = delete;
    virtual ~TextPage() = default;

    void add(std::unique_ptr<TextString> s) { strings.push_back(std::move(s)); }

    // The joined text, owned by the page (null when it has no strings);
    // also fills the offsets map.
    const char* getText();
    // Strings, joined text and offsets gone.
    void clear();

    // In the order shown.
    std::vector<std::unique_ptr<TextString>> strings;
    // Byte offset in the joined text -> the string whose text starts there
    // (strings without text have no entry).
    std::map<size_t, TextString*> offsets;

private:
    std::string joined_;
};

// The reading order of `strings`: grouped into lines first (a string whose
// y lies within half the smaller size of the line's first string belongs to
// it), lines from top to bottom, then left to right; strings at the same
// place keep the order shown. Each entry's line number comes with it.
struct PlacedString {
    TextString* string;
    int line;
};
std::vector<PlacedString> readingOrder(const std::vector<std::unique_ptr<TextString>>& strings);

}  // namespace qm::render

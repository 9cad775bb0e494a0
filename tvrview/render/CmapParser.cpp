/*
 * Fills the code table by running a token parser over the CMap text and acting when a block's end
 * keyword arrives. By then the block's operands lie on the parser's stack, so each end operator
 * pops them in reverse, destination first, until it meets the begin keyword. The table takes 16
 * bits for a code, and longer destinations go to the sequences as well. A throw or a failed block
 * empties both, so a caller sees a whole map or none.
 */
#include "CmapParser.h"

#include "Ex.h"
#include "InStream.h"
#include "Tok.h"
#include "TokParser.h"

#include <memory>

namespace qm::render {

using namespace qm::pdf;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal digits after a string's first character ("<"), as one
// number; the bits above 32 are dropped.
unsigned long hexValue(const Tok* t) {
    unsigned long v = 0;
    if (!t || !t->text) return 0;
    // Index 0 is the "<"; the first character that is no hexadecimal digit, such as the closing
    // ">", ends the number. "<0041>" gives 0x41.
    for (int i = 1; i < t->length; ++i) {
        int d = hexDigit(t->text[i]);
        if (d < 0) break;
        v = ((v << 4) | static_cast<unsigned>(d)) & 0xFFFFFFFFul;
    }
    return v;
}

// A destination of more than one UTF-16 unit (a ligature spelt out, a
// surrogate pair), unit by unit; empty for one unit or fewer.
std::u16string unitsOf(const Tok* t) {
    std::u16string units;
    if (!t || !t->text) return units;
    unsigned v = 0;
    int digits = 0;
    for (int i = 1; i < t->length; ++i) {
        int d = hexDigit(t->text[i]);
        if (d < 0) break;
        v = (v << 4) | static_cast<unsigned>(d);
        // Four digits make one unit, so "<00660069>" gives the two units of "fi". A last group of
        // fewer than four digits is dropped.
        if (++digits % 4 == 0) units += static_cast<char16_t>(v), v = 0;
    }
    if (units.size() < 2) units.clear();
    return units;
}

bool isBegin(const Tok* t, const char* keyword) { return t && t->isKeyword(keyword); }

[[noreturn]] void noStart(int line) { throw Ex("CmapParser.cpp", line, "Invalid cmap. Could not find start of it."); }

}  // namespace

void CmapParser::dropKeyword() {
    // The block is read: its end keyword stays off the stack.
    delete current;
    current = nullptr;
}

bool CmapParser::parse(const char* data, int length) {
    table.fill(0), sequences.clear();
    failed_ = false;
    InStream in(data, length < 0 ? 0 : length);
    TokParser lexer(this, &in, nullptr);
    // The lexer is a local, so the members that refer to its work are cleared on return and on a
    // throw alike. Declared after the lexer, this runs before the lexer is destroyed.
    struct Detach {
        CmapParser* self;
        ~Detach() {
            self->parser = nullptr;
            self->current = nullptr;
        }
    } detach{this};
    try {
        while (lexer.next() != 0) {
        }
    } catch (...) {
        table.fill(0), sequences.clear();
        throw;
    }
    if (failed_) table.fill(0), sequences.clear();
    return !failed_;
}

int CmapParser::opEndBfChar() {
    dropKeyword();
    TokStack* s = parser->stack;
    for (;;) {
        // A popped token belongs to this loop, and the unique_ptr frees it on each way out, throws
        // included.
        std::unique_ptr<Tok> destination(s->pop());
        if (!destination) noStart(53);
        if (isBegin(destination.get(), "beginbfchar")) return 1;
        std::unique_ptr<Tok> source(s->pop());
        if (!source) noStart(53);
        // With an operand missing, the pairs already popped were out of step: "<01> <0041> <02>"
        // has stored 2 under code 0x41 before the gap shows. Hence the whole map is dropped, not
        // just one pair.
        if (isBegin(source.get(), "beginbfchar")) {
            // A pair without its source: the map cannot be trusted.
            failed_ = true;
            return 0;
        }
        unsigned long code = hexValue(source.get());
        if (code > 255) throw Ex("CmapParser.cpp", 74, "Invalid unicode or asciii values in cmap");
        table[code] = static_cast<unsigned short>(hexValue(destination.get()) & 0xFFFF);
        std::u16string units = unitsOf(destination.get());
        // Drops a sequence that an earlier block stored for this code, so that table and sequences
        // agree.
        if (units.empty())
            sequences.erase(static_cast<int>(code));
        else
            sequences[static_cast<int>(code)] = units;
    }
}

int CmapParser::opEndBfRange() {
    dropKeyword();
    TokStack* s = parser->stack;
    for (;;) {
        std::unique_ptr<Tok> destination(s->pop());
        if (!destination) noStart(99);
        if (isBegin(destination.get(), "beginbfrange")) return 1;
        // Operands were written low, high, destination, so they come off as destination, high,
        // low.
        std::unique_ptr<Tok> high(s->pop());
        if (!high || isBegin(high.get(), "beginbfrange")) noStart(110);
        std::unique_ptr<Tok> low(s->pop());
        if (!low || isBegin(low.get(), "beginbfrange")) noStart(114);
        unsigned long first = hexValue(low.get());
        unsigned long last = hexValue(high.get());
        if (first > 255 || last > 255) throw Ex("CmapParser.cpp", 120, "invalid unicode value in cmap");
        if (destination->type == T_STRING) {
            unsigned long v = hexValue(destination.get());
            // Consecutive codes get consecutive values: "<20> <22> <0041>" sets 0x20 to 0x41, 0x21
            // to 0x42 and 0x22 to 0x43. A low end above the high end sets nothing.
            for (unsigned long c = first; c <= last; ++c, ++v) table[c] = static_cast<unsigned short>(v & 0xFFFF);
        } else if (destination->type == T_ARRAY) {
            // Codes beyond the array's elements keep what they had.
            for (unsigned long c = first; c <= last && int(c - first) < destination->count(); ++c) {
                const Tok* d = destination->at(int(c - first));
                table[c] = static_cast<unsigned short>(hexValue(d) & 0xFFFF);
                std::u16string units = unitsOf(d);
                if (!units.empty()) sequences[static_cast<int>(c)] = units;
            }
        } else {
            throw Ex("CmapParser.cpp", 138, "invalid unicode value in cmap");
        }
    }
}

}  // namespace qm::render

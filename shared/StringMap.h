// A small map of option names to text values: at most 190 pairs in the order
// they were added, names compared without regard to case, integers kept as
// their decimal text. A template over the character type so that the wide and
// narrow builds share one definition; the Win32 code uses StringMap (TCHAR).
#pragma once

#include "DebugOutput.h"
#include "RegistryText.h"

#include <string>
#include <vector>

template <class Ch>
class BasicStringMap {
public:
    using String = std::basic_string<Ch>;
    static constexpr int kSlots = 190;

    BasicStringMap() { slots_.reserve(kSlots); }
    virtual ~BasicStringMap() = default;

    // The value of `name`, or null.
    const Ch* get(const Ch* name) const {
        int i = find(name);
        return i < 0 ? nullptr : slots_[static_cast<std::size_t>(i)].value.c_str();
    }
    // The value's leading decimal number; 0 when absent or not a number.
    int getInt(const Ch* name) const { return leadingDecimal(get(name)); }

    // Replaces the value of an existing name (whose stored spelling stays) or
    // appends a pair. A full map refuses the name and says so in the debugger
    // output. An empty or null name is refused: it would end the list.
    bool set(const Ch* name, const Ch* value) {
        if (!name || !*name) return false;
        int i = find(name);
        if (i >= 0) {
            slots_[static_cast<std::size_t>(i)].value = value ? value : String();
            return true;
        }
        if (static_cast<int>(slots_.size()) >= kSlots) {
            debugOut("Help!! too many parms \n");
            std::string line = "StringMap: dropped option ";
            for (const Ch* p = name; *p; ++p)
                line += (*p > 0 && *p < 128) ? static_cast<char>(*p) : '?';
            line += "\n";
            debugOut(line.c_str());
            return false;
        }
        slots_.push_back({String(name), value ? String(value) : String()});
        return true;
    }
    bool setInt(const Ch* name, long long value) { return set(name, decimalText<Ch>(value).c_str()); }

    // Removes the first pair of that name; later pairs move one place down.
    void remove(const Ch* name) {
        int i = find(name);
        if (i >= 0) slots_.erase(slots_.begin() + i);
    }
    void clear() { slots_.clear(); }

    int count() const { return static_cast<int>(slots_.size()); }
    const Ch* keyAt(int i) const { return valid(i) ? slots_[static_cast<std::size_t>(i)].name.c_str() : nullptr; }
    const Ch* valueAt(int i) const { return valid(i) ? slots_[static_cast<std::size_t>(i)].value.c_str() : nullptr; }

    // Case-blind comparison of option names: ASCII letters, and in wide text
    // the Latin-1 letters as well.
    static bool sameName(const Ch* a, const Ch* b) {
        if (!a || !b) return false;
        for (; *a && *b; ++a, ++b)
            if (fold(*a) != fold(*b)) return false;
        return *a == *b;
    }

private:
    struct Slot {
        String name;
        String value;
    };

    static unsigned fold(Ch c) {
        unsigned u = static_cast<unsigned>(c);
        if (sizeof(Ch) == 1) u &= 0xFF;
        if (u >= 'A' && u <= 'Z') return u + 32;
        if (sizeof(Ch) > 1 && u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;
        return u;
    }
    bool valid(int i) const { return i >= 0 && i < count(); }
    int find(const Ch* name) const {
        if (!name) return -1;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (sameName(slots_[i].name.c_str(), name)) return static_cast<int>(i);
        return -1;
    }

    std::vector<Slot> slots_;
};

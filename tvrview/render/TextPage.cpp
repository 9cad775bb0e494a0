/*
 * Turns a page's strings, held in the order shown, into one text in reading order. readingOrder
 * groups them into lines and sorts them; getText joins the result and rebuilds the offsets map on
 * each call. The map borrows its pointers from the page's strings.
 */
#include "TextPage.h"

#include <algorithm>
#include <cmath>

namespace qm::render {

std::vector<PlacedString> readingOrder(const std::vector<std::unique_ptr<TextString>>& strings) {
    size_t n = strings.size();
    // Lines: the strings from the top down, each joining the line of the
    // string that opened it while within half the smaller size of it.
    std::vector<size_t> byHeight(n);
    for (size_t i = 0; i < n; ++i) byHeight[i] = i;
    auto y = [&](size_t i) {
        double v = strings[i]->y;
        // A NaN would break the strict ordering that stable_sort requires, so it counts as 0.
        return std::isnan(v) ? 0.0 : v;
    };
    std::stable_sort(byHeight.begin(), byHeight.end(), [&](size_t a, size_t b) { return y(a) > y(b); });
    std::vector<int> line(n, 0);
    int current = -1;
    size_t opener = 0;
    for (size_t k = 0; k < n; ++k) {
        size_t i = byHeight[k];
        double d = std::min(strings[opener]->size, strings[i]->size);
        // Measured from the line's opener, not the last string, so small steps cannot chain: at
        // size 12, y 700 takes in 695, but 690 opens a new line.
        if (current < 0 || !(y(opener) - y(i) <= d / 2)) {
            ++current;
            opener = i;
        }
        line[i] = current;
    }
    std::vector<PlacedString> out(n);
    // Filled in the order shown, which the stable sort keeps for equal x.
    for (size_t i = 0; i < n; ++i) out[i] = PlacedString{strings[i].get(), line[i]};
    auto x = [](const PlacedString& p) {
        double v = p.string->x;
        return std::isnan(v) ? 0.0 : v;
    };
    std::stable_sort(out.begin(), out.end(), [&](const PlacedString& a, const PlacedString& b) {
        if (a.line != b.line) return a.line < b.line;
        return x(a) < x(b);
    });
    return out;
}

const char* TextPage::getText() {
    joined_.clear();
    offsets.clear();
    if (strings.empty()) return nullptr;
    std::vector<PlacedString> order = readingOrder(strings);
    size_t bytes = 0;
    for (const PlacedString& p : order) bytes += p.string->text.size() + 1;
    joined_.reserve(bytes + 1);
    for (size_t k = 0; k < order.size(); ++k) {
        TextString* s = order[k].string;
        if (k > 0) {
            const TextString* previous = order[k - 1].string;
            if (order[k].line != order[k - 1].line)
                joined_ += '\n';
            else if (previous->x + previous->width + blankThreshold < s->x)
                joined_ += ' ';
        }
        // Noted before the append, while the length is still the string's start.
        if (!s->text.empty()) offsets[joined_.size()] = s;
        joined_ += s->text;
    }
    return joined_.c_str();
}

void TextPage::clear() {
    strings.clear();
    offsets.clear();
    joined_.clear();
}

}  // namespace qm::render

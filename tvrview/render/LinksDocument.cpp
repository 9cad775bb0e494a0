/*
 * Finds the link that belongs to a fill colour by reading each link's id from the source and
 * comparing its three bytes with the colour's components. Unusable ids and exceptions from the
 * source end up as log lines, never as exceptions to the caller.
 */
#include "LinksDocument.h"

#include "Format.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>

namespace qm::render {

void LinksDocument::appendLogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_ += formatStringLimited(400, format, args);
    va_end(args);
}

bool readLinkId(const std::string& text, int* id) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (text[i] - '0');
        // Stopping here keeps v from overflowing on long digit strings. One more than INT_MAX is
        // let through because "-2147483648" needs it; the range check after the sign rejects the
        // positive case.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (digits == 0) return false;
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *id = static_cast<int>(v);
    return true;
}

namespace {

// Colour steps are about 0.0039 apart, so a component almost exactly midway lies within 0.002 of
// both neighbours; matchLinkColour then takes the earlier link.
bool within(double component, int value) {
    double c = value / 255.0;
    return c >= component - LinksDocument::tolerance && c <= component + LinksDocument::tolerance;
}

}  // namespace

LinkMatch LinksDocument::matchLinkColour(double red, double green, double blue) {
    LinkMatch m;
    if (!source_) return m;
    try {
        int count = source_->linkCount();
        for (int i = 0; i < count; ++i) {
            std::string idText;
            if (!source_->childText(i, "id", &idText)) {
                appendLogMessage("link %d does not contain an id\n", i);
                continue;
            }
            int id = 0;
            if (!readLinkId(idText, &id)) {
                appendLogMessage("link %d does not contain a valid id\n", i);
                continue;
            }
            if (!within(red, (id >> 16) & 255) || !within(green, (id >> 8) & 255) || !within(blue, id & 255))
                continue;
            // The reads below may still throw after this is set. The handlers return a fresh
            // LinkMatch, so a half-filled match is dropped.
            m.found = true;
            if (!source_->childText(i, "url", &m.url)) m.url.clear();
            if (!source_->childText(i, "name", &m.name)) m.name.clear();
            m.internal = source_->childHasAttribute(i, "url", "internal");
            return m;
        }
    } catch (const LinkSourceText& e) {
        appendLogMessage("XML link url %f %f %f - %s\n", red, green, blue, e.text.c_str());
        return LinkMatch();
    } catch (const LinkSourceComError& e) {
        appendLogMessage("XML link url %f %f %f com exception - %s\n", red, green, blue, e.text.c_str());
        return LinkMatch();
    } catch (...) {
        appendLogMessage("XML link url %f %f %f unhandled exception\n", red, green, blue);
        return LinkMatch();
    }
    return m;
}

}  // namespace qm::render

/*
 * Loads an XML file into the system's MSXML parser through dispatch calls and looks up single
 * values by XPath. The parser must have been created before a file with content is loaded, and
 * lookups start at the root element that a successful parse stores; until then they give the
 * caller's default. Each value found is trimmed and decoded on its way out. Load problems are
 * raised as Ex, while a failure to create the parser is a plain false.
 */
#include "XmlProperties.h"

#include "Ex.h"
#include "Handles.h"

#include <vector>

namespace {

const char kSource[] = "XmlProperties.cpp";

int hexDigit(TCHAR c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `count` hexadecimal digits at `at`, or -1.
int hexValue(const TString& s, size_t at, int count) {
    // A sequence cut off by the end of the text is refused before any digit is read.
    if (at + count > s.size()) return -1;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        int d = hexDigit(s[at + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool isTrimmed(TCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

TString decodeMergeValue(const TString& raw) {
    // Trimming comes before decoding, so an encoded "%20" at either end survives as a blank.
    size_t b = 0, e = raw.size();
    while (b < e && isTrimmed(raw[b])) ++b;
    while (e > b && isTrimmed(raw[e - 1])) --e;
    TString out;
    for (size_t i = b; i < e; ++i) {
        if (raw[i] == '%') {
            int v = -1;
            // "%u20AC" becomes the one character 0x20AC: i moves on by 5 here and by 1 in the
            // loop, six characters in all.
            if (i + 1 < e && raw[i + 1] == 'u' && i + 6 <= e && (v = hexValue(raw, i + 2, 4)) >= 0) {
                out += static_cast<TCHAR>(v);
                i += 5;
                continue;
            }
            // Decoded text is not scanned again: "%2541" gives "%41", not "A".
            if (i + 3 <= e && (v = hexValue(raw, i + 1, 2)) >= 0) {
                out += static_cast<TCHAR>(v);
                i += 2;
                continue;
            }
        }
        // A percent sign without enough hexadecimal digits stays as it is, as in "100%".
        out += raw[i];
    }
    return out;
}

bool XmlProperties::create() {
    CLSID clsid;
    IDispatch* doc = nullptr;
    if (FAILED(CLSIDFromProgID(TEXT("MSXML2.DOMDocument.3.0"), &clsid))) return false;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&doc))) ||
        !doc)
        return false;
    doc_ = Disp(doc);
    try {
        doc_.call("setProperty", {Variant::fromText("SelectionLanguage"), Variant::fromText("XPath")});
    } catch (const ComError&) {
        // Version 3 documents select with XPath once asked; an older parser
        // keeps its own syntax, which serves the simple paths used here.
    }
    return true;
}

void XmlProperties::loadFromFile(const TString& path, bool failWhenMissing) {
    if (path.empty()) throw Ex(kSource, 40, "loadFromFile - no file path specified");
    std::string bytes;
    // Records that the file could be opened, which keeps an empty file apart from an unreadable
    // one: the empty one returns quietly even with failWhenMissing.
    bool read = false;
    {
        ScopedHandle f(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (f) {
            char buf[65536];
            DWORD got = 0;
            read = true;
            while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
        }
    }
    if (!read) {
        if (failWhenMissing)
            throw Ex(kSource, 55, "Could not read file " + fromTString(path.c_str(), CP_ACP));
        return;
    }
    if (bytes.empty()) return;
    if (!doc_) throw Ex(kSource, 59, "xmlFile init failed");
    WString text = toWideString(bytes.c_str(), CP_ACP);
    doc_.put("async", Variant::fromBool(false));
    doc_.put("preserveWhiteSpace", Variant::fromBool(true));
    Variant loaded = doc_.call("loadXML", {Variant::fromWide(text.c_str())});
    // The parser answers bad text with false instead of an error, so the details are fetched from
    // parseError; if that fails too, "unknown error" at 0, 0 is reported.
    if (!loaded.toBool()) {
        std::string reason = "unknown error";
        long line = 0, pos = 0;
        try {
            Disp error = doc_.object("parseError");
            reason = error.get("reason").toText();
            line = error.get("line").toLong();
            pos = error.get("linepos").toLong();
        } catch (const ComError&) {
        }
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        // Two numbers of up to 11 characters and 13 of fixed text need 36 with the terminator.
        char where[64];
        wsprintfA(where, ", Line %d, Pos %d", static_cast<int>(line), static_cast<int>(pos));
        throw Ex(kSource, 80, "Error parsing XML - " + reason + where);
    }
    root_ = doc_.object("documentElement");
}

TString XmlProperties::getString(const TString& xpath, const TString& def) const {
    if (!root_) return def;
    WString path(xpath.begin(), xpath.end());
    Variant node = root_.call("selectSingleNode", {Variant::fromWide(path.c_str())});
    Disp found = Disp::fromVariant(node);
    // The default stands in for a missing node only; an empty element gives an empty string.
    if (!found) return def;
    WString text = found.get("text").toWide();
    return decodeMergeValue(TString(text.begin(), text.end()));
}

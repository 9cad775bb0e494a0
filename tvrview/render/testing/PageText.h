// The joined text of every page of a document as the command scan gets it,
// and poppler's pdftotext -layout of the same file, page by page.
#pragma once

#include "AnsiCodePage.h"
#include "Ex.h"
#include "PdfMem.h"
#include "PdfScan.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qm::pdf;

using namespace qm::render;

// Pages whose content throws Ex give "".
inline std::vector<std::string> scanPageTexts(PdfMem* doc) {
    std::vector<std::string> texts;
    PdfCache<PdfScan> cache(doc);
    PdfScan scan(&cache, nullptr);
    for (int i = 0; i < doc->pages.count; ++i) {
        scan.page = doc->pages[i];
        scan.textPage.clear();
        std::string text;
        try {
            scan.processPage(doc->pages[i]->number, false);
            const char* joined = scan.textPage.getText();
            if (joined) text = joined;
        } catch (const Ex&) {
        }
        texts.push_back(text);
    }
    return texts;
}

// The command's standard output.
inline std::string commandOutput(const std::string& command) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    int status = pclose(p);
    if (status != 0) throw std::runtime_error(command + " failed");
    return out;
}

// pdftotext -layout's text of each page (UTF-8; pages end with a form feed).
inline std::vector<std::string> pdftotextPages(const std::string& path, const std::string& password) {
    std::string command = "pdftotext -q -layout -enc UTF-8" + (password.empty() ? "" : " -upw " + password) + " '" +
                          path + "' -";
    std::string all = commandOutput(command);
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1) pages.push_back(all.substr(start, ff - start));
    if (start < all.size()) pages.push_back(all.substr(start));
    return pages;
}

// UTF-8 text in the ANSI code page, as the scan's text is.
inline std::string utf8ToAnsi(const std::string& s) {
    std::u16string wide;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t v = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) v = c & (0x3F >> extra);
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        wide += v > 0xFFFF ? u'?' : char16_t(v);
    }
    return ansiCodePage().fromWide(wide.data(), int(wide.size()));
}

// The words of a text: runs of bytes other than blank, tab, line feed,
// carriage return and form feed.
inline std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string w;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            if (!w.empty()) words.push_back(w), w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(w);
    return words;
}

// How many of the reference's words `text` holds: each word counts as
// often as it stands in the text, at most as often as in the reference.
// `asWords`: only where it stands as a word of its own; else anywhere.
inline size_t wordsHeld(const std::vector<std::string>& reference, const std::string& text, bool asWords) {
    std::map<std::string, size_t> wanted;
    for (const std::string& w : reference) ++wanted[w];
    std::map<std::string, size_t> present;
    if (asWords) {
        for (const std::string& w : wordsOf(text)) ++present[w];
    } else {
        for (const auto& w : wanted) {
            size_t n = 0;
            for (size_t at = text.find(w.first); at != std::string::npos; at = text.find(w.first, at + w.first.size()))
                ++n;
            present[w.first] = n;
        }
    }
    size_t held = 0;
    for (const auto& w : wanted) held += std::min(w.second, present[w.first]);
    return held;
}

#include "PdfScan.h"

#include "AnsiCodePage.h"
#include "Pdf.h"
#include "PdfFont.h"
#include "PdfResCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace qm::render {

using namespace qm::pdf;

bool DocumentScanHost::appendFile(const std::string& path) {
    std::u16string wide = ansiCodePage().toWide(path.data(), static_cast<int>(path.size()));
    return pdf_ && pdf_->appendFile(wide.c_str(), nullptr, u"");
}

PdfScan::PdfScan(PdfCache<PdfScan>* cache, ScanHost* host) : PdfDrawStreamProcessor<PdfScan>(cache), host(host) {
    if (host) parmParserAction = host->getIntOption("ParmParserAction", 0);
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        std::u16string w = ansiCodePage().toWide(&c, 1);
        ansiWide_[b] = w.size() == 1 ? w[0] : u'?';
    }
}

namespace {

// The text of a string's bytes (up to the first zero) in the ANSI code
// page: through the font's Unicode table when it has one, else the bytes.
// The table is the /ToUnicode CMap's when there is one (with its
// destinations of several units whole), else the text of a /Differences
// encoding (whose code map holds glyph codes, not characters), else the
// code map (/WinAnsiEncoding), else the glyph names of an embedded
// program's own encoding. A code the table leaves at 0 stands for itself.
// Ligatures the code page lacks are spelt out.
std::string textOf(PdfFont* font, const char* bytes, size_t n, const char16_t* ansi) {
    const unsigned short* map = nullptr;
    const std::map<int, std::u16string>* sequences = nullptr;
    if (font) {
        if (font->unicodeMap) {
            map = font->unicodeMap.get();
            if (!font->unicodeSequences.empty()) sequences = &font->unicodeSequences;
        } else if (font->differencesText) {
            map = font->differencesText.get();
        } else if (font->codeMap) {
            map = font->codeMap.get();
        } else {
            map = font->builtInText();
        }
    }
    if (!map) return std::string(bytes, n);
    static const char* const ligatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    std::u16string wide;
    wide.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (sequences) {
            auto it = sequences->find(b);
            if (it != sequences->end()) {
                wide += it->second;
                continue;
            }
        }
        char16_t c = map[b] ? map[b] : ansi[b];
        if (c >= 0xFB00 && c <= 0xFB06)
            for (const char* l = ligatures[c - 0xFB00]; *l; ++l) wide += static_cast<char16_t>(*l);
        else
            wide += c;
    }
    return ansiCodePage().fromWide(wide.data(), static_cast<int>(wide.size()));
}

bool sameMatrix(const double* a, const double* b) {
    for (int i = 0; i < 6; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

void PdfScan::showString(const char* bytes, int length) {
    GfxStateParms& p = state.top();
    const double* t = p.tm;
    const double* c = p.ctm;

    // Where on its line the string starts: the line's start moved by the
    // strings shown on it before and the numbers of TJ, in text space.
    if (p.textOriginX != lineX_ || p.textOriginY != lineY_ || !sameMatrix(t, lineTm_)) {
        lineX_ = p.textOriginX;
        lineY_ = p.textOriginY;
        std::copy(t, t + 6, lineTm_);
        advance_ = 0;
    } else {
        advance_ -= p.pendingAdjust * p.fontSize * p.horizontalScaling;
    }
    p.pendingAdjust = 0;
    // Tm x the state's matrix.
    double m[4] = {t[0] * c[0] + t[1] * c[2], t[0] * c[1] + t[1] * c[3], t[2] * c[0] + t[3] * c[2],
                   t[2] * c[1] + t[3] * c[3]};
    double ySize = std::fabs(p.fontSize * std::sqrt(m[2] * m[2] + m[3] * m[3])) + 0.5;
    double size = std::isfinite(ySize) && ySize < 2e9 ? std::trunc(ySize) : 0;
    double xScale = std::sqrt(m[0] * m[0] + m[1] * m[1]);

    // The text ends at the first zero byte.
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (const void* zero = std::memchr(bytes, 0, n)) n = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
    PdfFont* font = p.fontName[0] && state.resources ? state.resources->findFont(p.fontName) : nullptr;
    const RecordHead* head = currentRecord();
    int opLength = 0;
    char* opAddress = head ? operatorBytes(&opLength) : nullptr;

    // One record per run of bytes: spacing inside the string wider than the
    // blank threshold (character or word spacing, in default user space)
    // parts it as a gap between two strings would, so the join puts a blank
    // there.
    size_t start = 0;
    double startAdvance = 0, advance = 0;
    auto record = [&](size_t end, double runAdvance) {
        std::unique_ptr<TextString> s(new TextString());
        double tx = p.textOriginX + (advance_ + startAdvance) * t[0];
        double ty = p.textOriginY + (advance_ + startAdvance) * t[1];
        s->x = tx * c[0] + ty * c[2] + c[4];
        s->y = tx * c[1] + ty * c[3] + c[5];
        s->size = size;
        s->firstByte = static_cast<uint32_t>(start);
        s->text = textOf(font, bytes + start, end - start, ansiWide_);
        if (font && font->widths) {
            double w = runAdvance * xScale;
            s->width = std::isfinite(w) ? std::fabs(w) : 0;
        } else {
            s->width = 0.5 * s->size * static_cast<double>(s->text.size());
        }
        if (head) {
            s->operatorOffset = head->operatorOffset;
            s->operatorLength = head->operatorLength;
            s->operatorAddress = opAddress;
        }
        textPage.add(std::move(s));
    };
    // The string's advance in text space: its glyphs' widths (half the
    // size each without a width table) with the spacing.
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        double glyph = (font && font->widths ? font->width(b) / 1000.0 : 0.5) * p.fontSize * p.horizontalScaling;
        double spacing = (p.charSpacing + (b == ' ' ? p.wordSpacing : 0)) * p.horizontalScaling;
        bool part = i + 1 < n && b != ' ' && bytes[i + 1] != ' ' && spacing * xScale > blankThreshold;
        if (part) {
            record(i + 1, advance + glyph - startAdvance);
            start = i + 1;
            startAdvance = advance + glyph + spacing;
        }
        advance += glyph + spacing;
    }
    if (!std::isfinite(advance) || std::fabs(advance) > 1e9) advance = startAdvance = 0;
    record(n, advance - startAdvance);
    advance_ += advance;
}

void PdfScan::afterCompile(char* content, int length, int firstStream) {
    runCommands(content, length, firstStream);
    // The content goes when the hook returns; no string may point into it.
    for (const auto& s : textPage.strings) s->operatorAddress = nullptr;
}

void PdfScan::runCommands(char* content, int length, int) {
    const char* text = textPage.getText();
    if (commands) commands->run(*this, text, content, length);
    if (contentChanged) writeBack(content, length);
}

void PdfScan::appendQueuedFiles() {
    std::vector<std::string> files;
    files.swap(queuedFiles);
    bool appended = false;
    for (const std::string& f : files)
        if (host && host->appendFile(f)) appended = true;
    if (appended && host) host->documentChanged();
}

}  // namespace qm::render

#include "PdfScan.h"

#include "AnsiCodePage.h"
#include "Pdf.h"
#include "PdfFont.h"
#include "PdfResCache.h"

#include <cmath>
#include <cstring>
#include <memory>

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
// The table is the /ToUnicode CMap's when there is one (an encoding's table
// holds glyph codes, not characters), else the font's code map. A code the
// table leaves at 0 (a /Differences array lists only the codes it changes)
// stands for itself.
std::string textOf(const PdfFont* font, const char* bytes, size_t n, const char16_t* ansi) {
    const unsigned short* map = nullptr;
    if (font) map = font->unicodeMap ? font->unicodeMap.get() : font->codeMap.get();
    if (!map) return std::string(bytes, n);
    std::u16string wide(n, u'\0');
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        wide[i] = map[b] ? map[b] : ansi[b];
    }
    return ansiCodePage().fromWide(wide.data(), static_cast<int>(n));
}

}  // namespace

void PdfScan::showString(const char* bytes, int length) {
    GfxStateParms& p = state.top();
    std::unique_ptr<TextString> s(new TextString());
    const double* t = p.tm;
    const double* c = p.ctm;
    s->x = p.textOriginX * c[0] + p.textOriginY * c[2] + c[4];
    s->y = p.textOriginX * c[1] + p.textOriginY * c[3] + c[5];
    // Tm x the state's matrix.
    double m[4] = {t[0] * c[0] + t[1] * c[2], t[0] * c[1] + t[1] * c[3], t[2] * c[0] + t[3] * c[2],
                   t[2] * c[1] + t[3] * c[3]};
    double ySize = std::fabs(p.fontSize * std::sqrt(m[2] * m[2] + m[3] * m[3])) + 0.5;
    s->size = std::isfinite(ySize) && ySize < 2e9 ? std::trunc(ySize) : 0;

    // The text ends at the first zero byte.
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (const void* zero = std::memchr(bytes, 0, n)) n = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
    const PdfFont* font = p.fontName[0] && state.resources ? state.resources->findFont(p.fontName) : nullptr;
    s->text = textOf(font, bytes, n, ansiWide_);

    if (font && font->widths) {
        // The string's advance: its glyphs' widths with the spacing, in the
        // text's horizontal scale.
        double advance = 0;
        for (size_t i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            advance += font->width(b) / 1000.0 * p.fontSize + p.charSpacing + (b == ' ' ? p.wordSpacing : 0);
        }
        double w = advance * p.horizontalScaling * std::sqrt(m[0] * m[0] + m[1] * m[1]);
        s->width = std::isfinite(w) ? std::fabs(w) : 0;
    } else {
        s->width = 0.5 * s->size * static_cast<double>(s->text.size());
    }

    if (const RecordHead* head = currentRecord()) {
        s->operatorOffset = head->operatorOffset;
        s->operatorLength = head->operatorLength;
        int opLength = 0;
        s->operatorAddress = operatorBytes(&opLength);
    }
    textPage.add(std::move(s));
}

void PdfScan::afterCompile(char* content, int length, int firstStream) { runCommands(content, length, firstStream); }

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

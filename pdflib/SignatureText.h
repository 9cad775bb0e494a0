// The text of a signature's appearance: measuring in the appearance's font,
// and wrapping into content-stream lines that fit a column.
#pragma once

#include <memory>
#include <string>

namespace qm::pdf {

// Helvetica's advance widths (1/1000 em) of the WinAnsiEncoding bytes 32-255.
extern const short helveticaWidths[224];

// One font at one size, as the appearance shows text in it.
class TextMeasure {
public:
    virtual ~TextMeasure() = default;
    // The width of the text in points.
    virtual double width(const std::u16string& text) const = 0;
    // The text as the string operand of Tj in this font's encoding.
    virtual std::string showString(const std::u16string& text) const = 0;
};

// The standard Helvetica in WinAnsiEncoding: characters without a byte there
// show as "?".
class HelveticaMeasure : public TextMeasure {
public:
    explicit HelveticaMeasure(double size) : size_(size) {}
    double width(const std::u16string& text) const override;
    std::string showString(const std::u16string& text) const override;

private:
    double size_;
};

// A TrueType font shown through Identity-H with glyph numbers as codes.
class TrueTypeFont {
public:
    // Null when the bytes are no TrueType font with a Unicode cmap.
    static std::unique_ptr<TrueTypeFont> parse(const std::string& bytes);
    int glyph(char16_t c) const;
    // In 1/1000 em.
    int advance(int glyph) const;
    const std::string& bytes() const { return bytes_; }
    int glyphCount() const { return glyphs_; }
    int unitsPerEm() const { return unitsPerEm_; }
    // Font box and metrics in 1/1000 em, for the font descriptor.
    int box[4] = {0, 0, 1000, 1000};
    int ascent = 800, descent = -200;

private:
    std::string bytes_;
    int glyphs_ = 0;
    int unitsPerEm_ = 1000;
    long cmap4_ = -1, cmap12_ = -1;  // the Unicode subtables used, -1: none
    long hmtx_ = 0;
    int hmetrics_ = 0;
};

class TrueTypeMeasure : public TextMeasure {
public:
    TrueTypeMeasure(const TrueTypeFont& font, double size) : font_(font), size_(size) {}
    double width(const std::u16string& text) const override;
    std::string showString(const std::u16string& text) const override;

private:
    const TrueTypeFont& font_;
    double size_;
};

// The next token of the text from `*at`: a word up to the next blank or line
// feed, or a line feed met before any character. Empty at the end.
std::u16string nextWord(const std::u16string& text, size_t* at);

// The lines of the text that fit `maxWidth`, each as " string Tj T*"; a line
// feed on an empty line gives " T*". A word wider than the column is broken
// where it reaches the width (at least one character a line).
std::string wrapText(const TextMeasure& measure, double maxWidth, const std::u16string& text);

}  // namespace qm::pdf

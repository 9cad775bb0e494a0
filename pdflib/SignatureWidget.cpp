/*
 * Places a signature field's widget annotation on a page and draws its visible appearance as a
 * form XObject. The work starts in build(), which picks the page, settles the box from the stored
 * rectangle or the anchor keyword, has the appearance made, and then writes the annotation and
 * links it into /Annots. Both placement functions and build() share the caller's SignatureParams:
 * the size of params.box becomes the size of the appearance. The appearance divides that box into
 * equal columns, with one font for all text: Helvetica, or an embedded TrueType font from the
 * source set by setSignatureFontSource(), which must be installed before build() to have effect.
 */
#include "SignatureWidget.h"

#include "Cp1252.h"
#include "Ex.h"
#include "Format.h"
#include "ImageXObject.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "ProcessHook.h"
#include "SignatureText.h"
#include "Signer.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <map>

namespace qm::pdf {

namespace {

const char* const kSource = "SignatureWidget.cpp";

// Null until a source is set; buildAppearance() then stays with Helvetica even for characters it
// cannot show.
ProcessHook<SignatureFontSource> fontSource(nullptr);

// Compares without regard to ASCII case. Just `a` is folded, so `b` must be given in lower case:
// "TopLeft" matches "topleft", but nothing matches a `b` with a capital.
bool same(const std::u16string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != char16_t(b[i])) return false;
    }
    return true;
}

// Rounds half up for values of zero or more (12.5 gives 13). The cast truncates towards zero, so
// callers pass absolute values.
int rounded(double v) { return int(v + 0.5); }

// A line feed passes although it has no glyph, because wrapText() turns it into a line break and
// it is never shown.
bool inWinAnsi(const std::u16string& text) {
    for (char16_t c : text) {
        bool mapped = false;
        wideToCp1252(c, &mapped);
        if (!mapped && c != u'\n') return false;
    }
    return true;
}

// The appearance's font: Helvetica when WinAnsiEncoding holds every
// character, else the installed TrueType font when there is one.
struct AppearanceFont {
    // Null means Helvetica. The measures made by at() keep a reference to this font, so they must
    // not outlive this struct.
    std::unique_ptr<TrueTypeFont> trueType;
    // Ordered by glyph number. When two characters share a glyph, emplace keeps the first, and
    // text extraction will give that one.
    std::map<int, char16_t> glyphs;  // glyph shown -> its character
    // Call this for each text shown, before addTrueTypeFont(), which writes widths and the Unicode
    // map from `glyphs`. A glyph left out would get the default width and could not be extracted
    // as text. Control characters such as the line feed are skipped.
    void use(const std::u16string& text) {
        if (trueType)
            for (char16_t c : text)
                if (c >= 32) glyphs.emplace(trueType->glyph(c), c);
    }
    std::unique_ptr<TextMeasure> at(double size) const {
        if (trueType) return std::unique_ptr<TextMeasure>(new TrueTypeMeasure(*trueType, size));
        return std::unique_ptr<TextMeasure>(new HelveticaMeasure(size));
    }
};

// Sets dict[key][name] to a reference to `target`. An entry that is absent or not a direct
// dictionary is replaced by an empty one, then fetched again so that the reference goes into the
// dictionary now held by `dict`.
void addRefEntry(PdfMem* doc, PdfObject* holder, Tok* dict, const char* key, const std::string& name, int target) {
    Tok* inner = dict->get(key);
    if (!inner || inner->type != T_DICT) {
        doc->objects.setDictValue(holder, dict, key, Tok::newDict(holder->number));
        inner = dict->get(key);
    }
    doc->objects.setDictRef(holder, inner, name.c_str(), target);
}

int storeObject(PdfMem* doc, Tok* value) { return doc->newObject(value)->number; }

// The font objects for an embedded TrueType font shown through Identity-H.
int addTrueTypeFont(PdfMem* doc, const AppearanceFont& font) {
    const TrueTypeFont& tt = *font.trueType;
    // The table's count is the next free object number, so the stream is stored before anything
    // else is created; an object made in between would take the same number.
    StreamDict* file = new StreamDict(doc->objects.count);
    doc->storeNew(file);
    file->setCompressedData(doc->objects, tt.bytes().data(), int(tt.bytes().size()));
    // /Length1 is the size of the font program before compression, which differs from the stream's
    // own length.
    file->value->addInt("/Length1", int(tt.bytes().size()));

    Tok* descriptor = Tok::newDict(0);
    descriptor->addName("/Type", "/FontDescriptor");
    descriptor->addName("/FontName", "/SigFont");
    descriptor->addInt("/Flags", 32);
    descriptor->add("/FontBBox", Tok::newIntArray4(tt.box[0], tt.box[1], tt.box[2], tt.box[3], 0));
    descriptor->addInt("/ItalicAngle", 0);
    descriptor->addInt("/Ascent", tt.ascent);
    descriptor->addInt("/Descent", tt.descent);
    descriptor->addInt("/CapHeight", tt.ascent);
    descriptor->addInt("/StemV", 80);
    PdfObject* d = doc->newObject(descriptor);
    doc->objects.setDictRef(d, d->value, "/FontFile2", file->number);

    std::string widths = "[";
    // Each glyph gets an entry of its own: glyph 36 with advance 667 becomes "36 [667] ". Glyphs
    // not listed fall back to the /DW of 1000.
    for (const auto& g : font.glyphs) widths += formatString("%d [%d] ", g.first, tt.advance(g.first));
    widths += "]";
    Tok* cid = Tok::newDict(0);
    cid->addName("/Type", "/Font");
    cid->addName("/Subtype", "/CIDFontType2");
    cid->addName("/BaseFont", "/SigFont");
    cid->addName("/CIDSystemInfo", "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");
    cid->addInt("/DW", 1000);
    cid->addName("/W", widths.c_str());
    // With Identity-H the two-byte code is the CID, and this mapping makes the CID the glyph
    // number, so the codes written by showString() select glyphs directly.
    cid->addName("/CIDToGIDMap", "/Identity");
    PdfObject* c = doc->newObject(cid);
    doc->objects.setDictRef(c, c->value, "/FontDescriptor", d->number);

    Tok* type0 = Tok::newDict(0);
    type0->addName("/Type", "/Font");
    type0->addName("/Subtype", "/Type0");
    type0->addName("/BaseFont", "/SigFont");
    type0->addName("/Encoding", "/Identity-H");
    PdfObject* t = doc->newObject(type0);
    doc->objects.appendRef(t, t->value, "/DescendantFonts", c->number);

    // The characters behind the glyph codes, for text extraction.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A CMap allows at most 100 entries in one bfchar block, so 230 glyphs give blocks of 100, 100
    // and 30. The entries are gathered first because the block's header states their number.
    auto g = font.glyphs.begin();
    while (g != font.glyphs.end()) {
        std::string block;
        int n = 0;
        for (; g != font.glyphs.end() && n < 100; ++g, ++n)
            block += formatString("<%04x> <%04x>\n", unsigned(g->first) & 0xFFFF, unsigned(g->second));
        cmap += formatString("%d beginbfchar\n", n) + block + "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    StreamDict* unicode = new StreamDict(doc->objects.count);
    doc->storeNew(unicode);
    unicode->setCompressedData(doc->objects, cmap.data(), int(cmap.size()));
    doc->objects.setDictRef(t, t->value, "/ToUnicode", unicode->number);
    return t->number;
}

// Helvetica is one of the standard fonts, so no font file is embedded. The encoding has to agree
// with the bytes HelveticaMeasure::showString() writes.
int addHelveticaFont(PdfMem* doc) {
    Tok* f = Tok::newDict(0);
    f->addName("/Name", "/SigFont");
    f->addName("/Type", "/Font");
    f->addName("/Subtype", "/Type1");
    f->addName("/Encoding", "/WinAnsiEncoding");
    f->addName("/BaseFont", "/Helvetica");
    return storeObject(doc, f);
}

}  // namespace

void setSignatureFontSource(SignatureFontSource source) { fontSource.set(source); }

// r[0] is taken as the left edge and r[1] as the top. For "topright" with refWidth 600, W 800 and
// a left edge of 400, the new left edge is 800 - (600 - 400) = 600, still 200 from the right side.
// Other keywords keep the left and top edges, since distances from the bottom left corner do not
// depend on the page size.
void anchorRect(SignatureParams& p, int W, int H) {
    double* r = p.rect;
    double w = std::fabs(r[0] - r[2]), h = std::fabs(r[1] - r[3]);
    if (w < 1 || h < 1) return;
    const std::u16string& pos = p.position;
    if (same(pos, "topleft")) {
        r[1] = H - (p.refHeight - r[1]);
    } else if (same(pos, "topright")) {
        r[0] = W - (p.refWidth - r[0]);
        r[1] = H - (p.refHeight - r[1]);
    } else if (same(pos, "bottomright")) {
        r[0] = W - (p.refWidth - r[0]);
    }
    // The far corner follows from the size measured before the move, so the size is kept and r[3]
    // ends up below r[1].
    r[2] = r[0] + w;
    r[3] = r[1] - h;
}

// A missing width or height becomes 200 or 100. The box is stored as left, top, right, bottom. A
// keyword that names no row leaves p.box unchanged.
void placeByAnchor(SignatureParams& p, int W, int H) {
    int w = rounded(std::fabs(p.rect[0] - p.rect[2]));
    if (w <= 0) w = 200;
    int h = rounded(std::fabs(p.rect[1] - p.rect[3]));
    if (h <= 0) h = 100;
    // The left edge of a horizontally centred box and the top edge of a vertically centred one. On
    // a 600 x 800 page a 200 x 100 box has g = 200 and m = 450, so "center" gives 200, 450, 400,
    // 350.
    int g = (W - w) / 2, m = (H + h) / 2;
    struct Row {
        const char* name;
        int x1, y1, x2, y2;
    };
    const Row rows[] = {
        {"topleft", 0, H, w, H - h},          {"topright", W - w, H, W, H - h},
        {"bottomleft", 0, h, w, 0},           {"bottomright", W - w, h, W, 0},
        {"center", g, m, g + w, m - h},       {"centerleft", 0, m, w, m - h},
        {"centerright", W - w, m, W, m - h},  {"centertop", g, H, g + w, H - h},
        {"centerbottom", g, h, g + w, 0},
    };
    const char* wanted = p.position.empty() ? "bottomleft" : nullptr;
    for (const Row& row : rows) {
        if (wanted ? std::strcmp(row.name, wanted) != 0 : !same(p.position, row.name)) continue;
        p.box[0] = row.x1;
        p.box[1] = row.y1;
        p.box[2] = row.x2;
        p.box[3] = row.y2;
        return;
    }
}

// The order of the lines is fixed, whatever the flags. An empty reason or location gives no line,
// and an empty result makes buildAppearance() drop the text column.
std::u16string SignatureWidget::buildText(const SignatureParams& p) const {
    std::u16string text;
    unsigned flags = p.textShowFlags;
    if (flags & SHOW_NAME_LINE) text += signer_->getName() + u"\n";
    if (flags & SHOW_DISTINGUISHED_NAME) text += signer_->getDistinguishedName() + u"\n";
    if ((flags & SHOW_REASON) && !p.reason.empty()) text += p.reason + u"\n";
    if ((flags & SHOW_LOCATION) && !p.location.empty()) text += p.location + u"\n";
    if (flags & SHOW_DATE) {
        char date[40] = "";
        makePdfDate((long long)std::time(nullptr), date, sizeof date);
        std::string d = date;
        // Without its "D:" prefix the date starts with 14 digits, which are split as YYYY.MM.DD
        // hh:mm:ss. The last substr has no length, so a time zone after the seconds is kept.
        // Anything shorter is shown without punctuation.
        if (d.compare(0, 2, "D:") == 0) d.erase(0, 2);
        if (d.size() >= 14) {
            d = d.substr(0, 4) + "." + d.substr(4, 2) + "." + d.substr(6, 2) + " " + d.substr(8, 2) + ":" +
                d.substr(10, 2) + ":" + d.substr(12);
        }
        text += std::u16string(d.begin(), d.end()) + u"\n";
    }
    return text;
}

// Columns in use share the width equally: 300 points with all three give 100 each, with the name
// at 0, the image at 100 and the text at 200. Without a name the image starts at 0.
int SignatureWidget::buildAppearance(const SignatureParams& p, int w, int h) {
    std::u16string text = buildText(p);
    std::u16string name = (p.textShowFlags & SHOW_NAME_COLUMN) ? signer_->getName() : u"";
    bool nameColumn = !name.empty(), imageColumn = !p.imageFile.empty(), textColumn = !text.empty();
    int columns = int(nameColumn) + int(imageColumn) + int(textColumn);
    int cw = columns > 0 ? w / columns : w;

    AppearanceFont font;
    // Both texts are tested together because the two columns share one font resource. If the
    // source's bytes do not parse, trueType stays null and Helvetica is used.
    if (!inWinAnsi(name + text))
        if (SignatureFontSource source = fontSource.get()) font.trueType = TrueTypeFont::parse(source());
    font.use(name);
    font.use(text);

    std::string content;
    ImageXObject* image = nullptr;
    std::string imageName;
    if (imageColumn) {
        image = ImageXObject::fromFile(document_, p.imageFile.c_str(), cw - 1);
        imageName = formatString("/SigIm%d", image->number);
        content += "BT ET\n";
        content += image->doText(imageName.c_str(), cw - 1, h, nameColumn ? cw : 0, h);
    }
    if (nameColumn) {
        // Td goes to the column's top left corner and the first T* moves down one leading, so the
        // first baseline is at h - 16 and the line stays inside the box. The width of cw - 1
        // leaves a point between columns.
        content += formatString("BT /SigFont 16 Tf %d %d Td 16 TL T* ", 0, h);
        content += " " + wrapText(*font.at(16), cw - 1, name) + " ET\n";
    }
    if (textColumn) {
        // Starting at w - cw puts this column last, flush with the right edge even when the
        // division left a remainder.
        content += formatString("BT /SigFont 8 Tf %d %d Td 8 TL T* ", w - cw, h);
        content += " " + wrapText(*font.at(8), cw - 1, text) + " ET\n";
    }
    // Stored before the font is made, since both take the next free object number.
    PdfObject* form = document_->storeNew(
        new XObjectDict(document_->objects.count, nullptr, double(w), double(h), content.data(), int(content.size())));
    Tok* resources = form->value->get("/Resources");
    if (image) addRefEntry(document_, form, resources, "/XObject", imageName, image->number);
    if (nameColumn || textColumn) {
        int fontNumber = font.trueType ? addTrueTypeFont(document_, font) : addHelveticaFont(document_);
        addRefEntry(document_, form, resources, "/Font", "/SigFont", fontNumber);
    }
    return form->number;
}

int SignatureWidget::build(int signatureNumber, SignatureParams& p) {
    PdfMem* doc = document_;
    int count = doc->pageCount();
    if (count <= 0) throw Ex(kSource, 100, "invalid pagenum");
    // Pages count from 1 and -1 means the last: of 5 pages, -1 gives index 4, 3 gives index 2, and
    // 0 gives index 0.
    int n = p.page == -1 ? count : p.page;
    int index = n > 0 ? n - 1 : 0;
    // A page the document does not have: the first, as for a missing one.
    if (index >= count || !doc->pages[index]) index = 0;
    PageDict* page = doc->pages[index];
    if (!page || !page->value) throw Ex(kSource, 100, "invalid pagenum");
    page->table = &doc->objects;
    page->readMediaBox();
    int W = page->width, H = page->height;

    bool useRect = int(std::fabs(p.rect[0] - p.rect[2]) + 0.5) >= 1 && int(std::fabs(p.rect[1] - p.rect[3]) + 0.5) >= 1;
    double moved[4];
    if (useRect) {
        // The move is made on a copy, so p.rect stays relative to the reference page and a second
        // build does not shift it again.
        SignatureParams at = p;
        anchorRect(at, W, H);
        std::memcpy(moved, at.rect, sizeof moved);
        // A box of zero width is filled from the rectangle; one already set keeps its own size for
        // the appearance. Its vertical origin is 0 because just the size is used below: edges
        // 100.4, 250, 300.4, 200 give 100, 0, 300, 50.
        if (p.box[2] - p.box[0] == 0) {
            p.box[0] = int(moved[0] + 0.5);
            p.box[1] = 0;
            p.box[2] = p.box[0] + int(std::fabs(moved[0] - moved[2]) + 0.5);
            p.box[3] = int(std::fabs(moved[1] - moved[3]) + 0.5);
        }
    } else {
        placeByAnchor(p, W, H);
        for (int i = 0; i < 4; ++i) moved[i] = p.box[i];
    }

    std::u16string name = signer_->getName();
    // The appearance first: an image that cannot be read leaves the page as
    // it was.
    int form = 0;
    // The box may hold its top before its bottom, hence the absolute values.
    if (p.show) form = buildAppearance(p, std::abs(p.box[2] - p.box[0]), std::abs(p.box[3] - p.box[1]));
    PdfObject* widget = doc->newObject(Tok::newDict(0));
    int number = widget->number;
    Tok* v = widget->value;
    v->addName("/Type", "/Annot");
    v->addName("/Subtype", "/Widget");
    v->addInt("/F", 4);
    v->addName("/FT", "/Sig");
    Tok* rect = Tok::newArray(number);
    // The corners may come as top left and bottom right; PDF accepts any two opposite corners
    // here.
    for (int i = 0; i < 4; ++i) rect->push(Tok::newReal(moved[i], number));
    v->add("/Rect", rect);
    v->add("/T", Tok::newTextString(name.c_str(), number));
    v->setObNum(number);
    doc->objects.setDictRef(widget, v, "/V", signatureNumber);
    doc->objects.setDictRef(widget, v, "/P", page->number);
    // Zero is never the number of a real object, so it marks a signature that is not shown, which
    // gets no /AP.
    if (form) addRefEntry(doc, widget, v, "/AP", "/N", form);
    widget->modified = true;
    doc->objects.appendRef(page, page->value, "/Annots", number);
    return number;
}

}  // namespace qm::pdf

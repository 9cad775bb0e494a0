// The third-party libraries as the programs use them: in the win kinds those
// cross-built from Debian's sources, on the host Debian's own. Each one
// through the paths that can break in a mingw build (setjmp/longjmp error
// exits, file I/O on Windows paths, executable JIT memory, Winsock).
#ifdef _WIN32
#include <winsock2.h>
using SockLen = int;
#else
#include <arpa/inet.h>
#include <sys/socket.h>
using SockLen = socklen_t;
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
extern "C" {
#include <jpeglib.h>
}
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <agg_conv_curve.h>
#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>
#include <agg_pixfmt_gray.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>
#include <agg_scanline_u.h>

#include "qmprobeH.h"
#include "probe.nsmap"

namespace {

// --- libjpeg ----------------------------------------------------------------

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to the jpeg_error_mgr, and
    // jpegErrorExit casts it to the whole JpegError.
    jpeg_error_mgr mgr;
    // The place jpegErrorExit jumps to. The caller must have filled it with setjmp, in a function
    // that has not yet returned, before libjpeg can report an error.
    std::jmp_buf jump;
    // Keeps the text after the libjpeg object is destroyed, as the error branches read it only
    // then.
    char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's default error_exit, which ends the process. libjpeg does not expect
// this function to return, so it formats the message while info is still alive and then jumps back
// to the setjmp of compressRgb or decompress.
void jpegErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, err->message);
    std::longjmp(err->jump, 1);
}

// Compresses packed RGB, three bytes a pixel and w * 3 bytes a row, into a JPEG held in memory. On
// a libjpeg error it records a test failure and returns an empty vector, so callers check the size
// before they index the result.
std::vector<unsigned char> compressRgb(const std::vector<unsigned char>& rgb, int w, int h, int quality) {
    // Zeroed so that jpeg_destroy_compress in the error branch finds no memory manager to release
    // if creation itself fails.
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    // The first pass returns 0 and goes on; a jump from jpegErrorExit arrives here again with 1.
    // It stands before jpeg_create_compress because that call can already report an error.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        ADD_FAILURE() << "compress: " << err.message;
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outLen);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg wants a non-const row but only reads it when compressing, hence the cast.
        // jpeg_write_scanlines advances next_scanline, which ends the loop; in an image 40 pixels
        // wide row 5 starts at byte 5 * 40 * 3 = 600.
        JSAMPROW row = const_cast<unsigned char*>(&rgb[c.next_scanline * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The length is final only after jpeg_finish_compress has flushed the last bytes. They are
    // copied so that libjpeg's malloc buffer can be freed here.
    std::vector<unsigned char> result(out, out + outLen);
    std::free(out);
    return result;
}

// Decompresses; on a libjpeg error returns false with its message.
bool decompress(const std::vector<unsigned char>& data, std::vector<unsigned char>& pixels, int& w, int& h,
                int& components, std::string& error) {
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    // An error in any of the libjpeg calls below comes back here, so one branch does the cleanup
    // for all of them.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        error = err.message;
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    // TRUE makes a stream that holds only tables and no image an error as well.
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output size and component count are read after jpeg_start_decompress, which settles
    // them.
    w = d.output_width;
    h = d.output_height;
    components = d.output_components;
    // The cast comes first so that the whole product is computed in size_t and not in int. The
    // buffer must have its full size before the loop takes row addresses in it.
    pixels.assign(static_cast<size_t>(w) * h * components, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &pixels[d.output_scanline * w * components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

TEST(ThirdPartyJpeg, RoundTripKeepsSizeAndColours) {
    const int w = 40, h = 24;
    // Four flat quadrants: red, green, blue, grey (flat areas survive
    // compression almost unchanged, so a swapped channel or a shifted row
    // shows).
    std::vector<unsigned char> rgb(w * h * 3);
    const unsigned char colours[4][3] = {{220, 20, 20}, {20, 200, 20}, {20, 20, 210}, {128, 128, 128}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The lower half adds 2 and the right half adds 1: x = 25, y = 5 gives 1, green, and x
            // = 25, y = 20 gives 3, grey.
            const unsigned char* c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
            std::memcpy(&rgb[(y * w + x) * 3], c, 3);
        }
    std::vector<unsigned char> jpeg = compressRgb(rgb, w, h, 95);
    ASSERT_GT(jpeg.size(), 4u);
    // A complete JPEG begins with FF D8 and ends with FF D9. The end marker shows that the length
    // covers what jpeg_finish_compress wrote last.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    std::vector<unsigned char> back;
    int bw = 0, bh = 0, comps = 0;
    std::string error;
    ASSERT_TRUE(decompress(jpeg, back, bw, bh, comps, error)) << error;
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);
    ASSERT_EQ(comps, 3);
    // The centre of each quadrant, away from the edges where blocks blur.
    const int centres[4][2] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int q = 0; q < 4; ++q)
        for (int ch = 0; ch < 3; ++ch) {
            // The centre of quadrant 3 is (30, 18), so its first channel is at (18 * 40 + 30) * 3
            // = 2250.
            int got = back[(centres[q][1] * w + centres[q][0]) * 3 + ch];
            // The tolerance allows for lossy coding yet is far below what a mistake would cause:
            // red and blue swapped in the first quadrant would turn 220 into 20.
            EXPECT_NEAR(got, colours[q][ch], 12) << "quadrant " << q << " channel " << ch;
        }
}

// The first input lacks the start marker, the second has it but breaks off in the frame header. A
// false result with a message shows that the longjmp left the library and came out in decompress's
// error branch.
TEST(ThirdPartyJpeg, CorruptDataEndsThroughTheErrorExit) {
    const std::vector<std::vector<unsigned char>> inputs = {
        {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'},
        {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02},  // a start of frame cut short
    };
    for (const auto& input : inputs) {
        std::vector<unsigned char> pixels;
        int w = 0, h = 0, comps = 0;
        std::string error;
        EXPECT_FALSE(decompress(input, pixels, w, h, comps, error));
        EXPECT_FALSE(error.empty());
    }
}

#ifdef _WIN32
// libjpeg-turbo's own checks of its SIMD code (global in the static library,
// not in the libjpeg API): each asks the processor once what it offers.
extern "C" int jsimd_can_rgb_ycc(void);
extern "C" int jsimd_can_h2v2_downsample(void);
extern "C" int jsimd_can_fdct_islow(void);
extern "C" int jsimd_can_quantize(void);
extern "C" int jsimd_can_huff_encode_one_block(void);

// A zero from one of these checks means that the step runs in plain C. EXPECT and not ASSERT, so
// that one run names all the steps that lack SIMD.
TEST(ThirdPartyJpeg, CompressesWithItsSimdCode) {
    // Cross-built without its assembler the library falls back to its C code
    // without a word, and scanned pages take several times as long.
    EXPECT_TRUE(jsimd_can_rgb_ycc()) << "colour conversion";
    EXPECT_TRUE(jsimd_can_h2v2_downsample()) << "chroma downsampling";
    EXPECT_TRUE(jsimd_can_fdct_islow()) << "forward DCT";
    EXPECT_TRUE(jsimd_can_quantize()) << "quantiser";
    EXPECT_TRUE(jsimd_can_huff_encode_one_block()) << "Huffman coder";
}
#endif

// --- FreeType and agg's font engine ----------------------------------------

std::string fontPath(const char* file) { return std::string(QM_FONTS_DIR) + "/" + file; }

TEST(ThirdPartyFreeType, OpensTheFontsFolderFace) {
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, fontPath("arial.ttf").c_str(), 0, &face), 0) << fontPath("arial.ttf");
    // The file has the Windows name arial.ttf but must contain Liberation Sans; another font under
    // that name fails here.
    EXPECT_STREQ(face->family_name, "Liberation Sans");
    EXPECT_TRUE(FT_IS_SCALABLE(face));
    EXPECT_GT(face->num_glyphs, 200);
    // Index 0 is the missing glyph, so any other value means that the font has the character.
    EXPECT_NE(FT_Get_Char_Index(face, 0x20AC), 0u);  // the euro sign
    FT_Done_Face(face);
    // A missing file must give an error code. The first face is released before this call because
    // the variable is used again.
    EXPECT_NE(FT_New_Face(lib, fontPath("no-such-font.ttf").c_str(), 0, &face), 0);
    FT_Done_FreeType(lib);
}

// A white 64 by 64 grey canvas for agg, one byte a pixel, on which dark means ink. Members are
// initialised in the order they are declared and each agg layer refers to the one before it, so
// pixels, rbuf, pixf and base must keep this order. A copied Bitmap would go on drawing into the
// original's pixels.
struct Bitmap {
    static constexpr int kSize = 64;
    unsigned char pixels[kSize * kSize];
    agg::rendering_buffer rbuf{pixels, kSize, kSize, kSize};
    agg::pixfmt_gray8 pixf{rbuf};
    agg::renderer_base<agg::pixfmt_gray8> base{pixf};
    Bitmap() { base.clear(agg::gray8(255)); }
    // There is no range check: x and y must lie between 0 and 63.
    int at(int x, int y) const { return pixels[y * kSize + x]; }
    // Counts the pixels darker than middle grey; each comparison adds 1 or 0. Faint antialiased
    // edges therefore do not count as ink.
    int inked() const {
        int n = 0;
        for (unsigned char p : pixels) n += p < 128;
        return n;
    }
};

using FontEngine = agg::font_engine_freetype_int32;
using FontManager = agg::font_cache_manager<FontEngine>;

TEST(ThirdPartyAggFont, RendersAGlyphAsGreyCoverage) {
    FontEngine engine;
    FontManager manager(engine);
    // The last argument chooses the form in which glyphs are cached: here antialiased scanlines,
    // which gray8_adaptor replays below.
    ASSERT_TRUE(engine.load_font(fontPath("arial.ttf").c_str(), 0, agg::glyph_ren_agg_gray8));
    engine.height(48);
    engine.width(48);
    // Font outlines grow upwards, bitmap rows downwards. Without the flip the letter would reach
    // down from row 52 to about row 87, beyond the 64 rows.
    engine.flip_y(true);
    const agg::glyph_cache* glyph = manager.glyph('H');
    ASSERT_NE(glyph, nullptr);
    ASSERT_EQ(glyph->data_type, agg::glyph_data_gray8);

    Bitmap bmp;
    agg::renderer_scanline_aa_solid<decltype(bmp.base)> ren(bmp.base);
    ren.color(agg::gray8(0));
    // Puts the glyph's origin at x = 8 with the baseline at y = 52. It must come before
    // gray8_adaptor is used, which serves the glyph set here.
    manager.init_embedded_adaptors(glyph, 8, 52);
    agg::render_scanlines(manager.gray8_adaptor(), manager.gray8_scanline(), ren);

    // An H: two stems and a bar, with white between the stems above and
    // below the bar, and its height about the cap height of 48 px (35 px).
    int top = Bitmap::kSize, bottom = -1, left = Bitmap::kSize, right = -1;
    // The box starts inside out, so the first dark pixel sets all four edges, and bottom stays -1
    // if there is no ink.
    for (int y = 0; y < Bitmap::kSize; ++y)
        for (int x = 0; x < Bitmap::kSize; ++x)
            if (bmp.at(x, y) < 128) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0) << "no ink";
    EXPECT_NEAR(bottom - top + 1, 35, 3);
    // With the origin at row 52 the last row above the baseline is 51.
    EXPECT_NEAR(bottom, 51, 2);  // on the baseline
    const int midX = (left + right) / 2;
    // Two pixels in from each side lie within the stems. The same row must be pure white in the
    // middle, which shows that the stems are separate.
    EXPECT_LT(bmp.at(left + 2, top + 3), 128);
    EXPECT_LT(bmp.at(right - 2, top + 3), 128);
    EXPECT_EQ(bmp.at(midX, top + 3), 255);
    EXPECT_EQ(bmp.at(midX, bottom - 3), 255);
    int barRows = 0;
    // In the middle column only the bar is dark, so this counts its thickness in rows.
    for (int y = top; y <= bottom; ++y) barRows += bmp.at(midX, y) < 128;
    EXPECT_GE(barRows, 2);
}

TEST(ThirdPartyAggFont, OutlineOfAnOHasItsCounter) {
    FontEngine engine;
    FontManager manager(engine);
    // This form caches path commands and not pixels, so the test has to rasterise the glyph
    // itself.
    ASSERT_TRUE(engine.load_font(fontPath("arial.ttf").c_str(), 0, agg::glyph_ren_outline));
    engine.height(48);
    engine.width(48);
    engine.flip_y(true);
    const agg::glyph_cache* glyph = manager.glyph('O');
    ASSERT_NE(glyph, nullptr);
    ASSERT_EQ(glyph->data_type, agg::glyph_data_outline);

    Bitmap bmp;
    manager.init_embedded_adaptors(glyph, 8, 52);
    // The path adaptor replays the cached commands and conv_curve breaks their curves into short
    // lines, as the rasteriser takes only straight edges.
    agg::conv_curve<FontManager::path_adaptor_type> curves(manager.path_adaptor());
    agg::rasterizer_scanline_aa<> ras;
    agg::scanline_u8 sl;
    ras.add_path(curves);
    agg::render_scanlines_aa_solid(ras, sl, bmp.base, agg::gray8(0));

    // The bounds are relative to the glyph's origin, so the offsets 8 and 52 given to
    // init_embedded_adaptors are added again. With flip_y, heights above the baseline are
    // negative.
    const agg::rect_i& b = glyph->bounds;
    const int cx = 8 + (b.x1 + b.x2) / 2, cy = 52 + (b.y1 + b.y2) / 2;
    // The inner contour runs against the outer one, which leaves the middle empty; if it were lost
    // or reversed, the O would be a solid disc.
    EXPECT_EQ(bmp.at(cx, cy), 255) << "the counter is filled";
    EXPECT_LT(bmp.at(8 + b.x1 + 2, cy), 128) << "no left side";
    EXPECT_LT(bmp.at(8 + b.x2 - 2, cy), 128) << "no right side";
    EXPECT_GT(bmp.inked(), 200);
}

// --- PCRE2 ------------------------------------------------------------------

struct Pattern {
    // Owned by this object, so a Pattern must not be copied. It is null when compiling failed;
    // error then holds the reason, and match must not be called.
    pcre2_code* code = nullptr;
    std::string error;
    Pattern(const char* pattern, uint32_t options) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &err, &offset,
                             nullptr);
        if (!code) {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(err, buf, sizeof buf);
            // The offset says where in the pattern compiling stopped: "(unclosed" gives the
            // message for a missing parenthesis followed by " at 9".
            error = reinterpret_cast<char*>(buf) + std::string(" at ") + std::to_string(offset);
        }
    }
    // pcre2_code_free accepts null, so a failed compile needs no check here.
    ~Pattern() { pcre2_code_free(code); }
    // The match's captures as strings (an empty vector: no match), or the
    // negative code of a failure in *rc.
    std::vector<std::string> match(const std::string& subject, int* rc = nullptr, bool jit = false) const {
        // Sized from the pattern, so there is room for all its groups and a match cannot return 0
        // for a vector that is too small.
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
        auto s = reinterpret_cast<PCRE2_SPTR>(subject.data());
        // The JIT path needs an earlier successful pcre2_jit_compile. It also skips checks on its
        // arguments, including the one for valid UTF-8, so doubtful subjects must take the
        // interpreter path.
        int n = jit ? pcre2_jit_match(code, s, subject.size(), 0, 0, md, nullptr)
                    : pcre2_match(code, s, subject.size(), 0, 0, md, nullptr);
        if (rc) *rc = n;
        std::vector<std::string> groups;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        // On failure n is negative and the loop does not run. The vector holds pairs of start and
        // end byte offsets: "save" in "x #_ save out.pdf_#" has 5 and 9, which gives substr(5, 4).
        for (int i = 0; i < n; ++i) groups.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
        pcre2_match_data_free(md);
        return groups;
    }
};

TEST(ThirdPartyPcre2, MatchesUtf8ByInterpreterAndJit) {
    struct Case {
        const char* pattern;
        uint32_t options;
        std::string subject;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        // Letters beyond ASCII are letters, and a group takes whole characters.
        {"(\\p{L}+)\\s+(\\d+)", PCRE2_UTF, "Gr\xC3\xB6\xC3\x9F" "e 42", {"Gr\xC3\xB6\xC3\x9F" "e 42", "Gr\xC3\xB6\xC3\x9F" "e", "42"}},
        // Case folding of non-ASCII letters.
        {"\xC3\xA4rger", PCRE2_UTF | PCRE2_CASELESS, "viel \xC3\x84RGER", {"\xC3\x84RGER"}},
        // One dot is one character (two bytes here), not one byte.
        {"^.{3}$", PCRE2_UTF, "\xE2\x82\xAC\xC3\xA9x", {"\xE2\x82\xAC\xC3\xA9x"}},
        {"^.{3}$", 0, "\xE2\x82\xAC\xC3\xA9x", {}},
        // The embedded-command form of the viewer's scan, non-greedy.
        {"#_ (\\w+) (.+?)_#", 0, "x #_ save out.pdf_# y_#", {"#_ save out.pdf_#", "save", "out.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Pattern p(c.pattern, c.options);
        ASSERT_NE(p.code, nullptr) << p.error;
        EXPECT_EQ(p.match(c.subject), c.groups);
        // Fails on a build without JIT support or where executable memory is refused. The
        // interpreter has already matched by then, so a failure from here on concerns the JIT
        // alone.
        ASSERT_EQ(pcre2_jit_compile(p.code, PCRE2_JIT_COMPLETE), 0);
        EXPECT_EQ(p.match(c.subject, nullptr, true), c.groups);
    }
}

TEST(ThirdPartyPcre2, ReportsBadPatternsAndBadUtf8) {
    Pattern bad("(unclosed", 0);
    EXPECT_EQ(bad.code, nullptr);
    EXPECT_NE(bad.error.find("missing closing parenthesis"), std::string::npos) << bad.error;

    Pattern p("\\w+", PCRE2_UTF);
    ASSERT_NE(p.code, nullptr);
    int rc = 0;
    EXPECT_TRUE(p.match("ab\xC3", &rc).empty());  // a truncated two-byte sequence
    // An empty result alone could also mean no match, so the code is checked. The UTF-8 errors are
    // a run of negative numbers from ERR1 down to ERR21, and the two bounds accept that run but
    // not PCRE2_ERROR_NOMATCH, which lies above it.
    EXPECT_LE(rc, PCRE2_ERROR_UTF8_ERR1);
    EXPECT_GE(rc, PCRE2_ERROR_UTF8_ERR21);
}

TEST(ThirdPartyPcre2, SerialisedCompiledPatternStillMatches) {
    Pattern p("(?<year>\\d{4})-(?<month>\\d{2})", PCRE2_UTF);
    ASSERT_NE(p.code, nullptr);
    const pcre2_code* list[] = {p.code};
    uint8_t* bytes = nullptr;
    PCRE2_SIZE size = 0;
    // Encoding returns the number of patterns written and decoding the number restored, so 1 means
    // success in both calls.
    ASSERT_EQ(pcre2_serialize_encode(list, 1, &bytes, &size, nullptr), 1);
    pcre2_code* decoded = nullptr;
    ASSERT_EQ(pcre2_serialize_decode(&decoded, 1, bytes, nullptr), 1);
    // The decoded pattern does not refer to these bytes, so they can go before it is used.
    pcre2_serialize_free(bytes);
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(decoded, nullptr);
    const std::string subject = "due 2026-12";
    ASSERT_EQ(pcre2_match(decoded, reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size(), 0, 0, md, nullptr),
              3);
    PCRE2_UCHAR month[8];
    // On entry the buffer's capacity in code units, on return the length copied, without the
    // terminating zero.
    PCRE2_SIZE len = sizeof month;
    ASSERT_EQ(pcre2_substring_copy_byname(md, reinterpret_cast<PCRE2_SPTR>("month"), month, &len), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(month), "12");
    pcre2_match_data_free(md);
    pcre2_code_free(decoded);
}

// --- gSOAP ------------------------------------------------------------------

TEST(ThirdPartyGsoap, SerialisesAndParsesBackAGeneratedType) {
    soap* out = soap_new1(SOAP_XML_DEFAULTNS);
    ASSERT_NE(out, nullptr);
    std::ostringstream xml;
    // Sends the context's output to the string stream instead of a socket or standard output.
    out->os = &xml;
    ns__point p;
    soap_default_ns__point(out, &p);
    p.x = -17;
    // The generated member is a plain char pointer, but writing only reads it. The text holds
    // characters that XML must escape and a two-byte UTF-8 letter.
    p.label = const_cast<char*>("a < b & \xC3\xA9");
    ASSERT_EQ(soap_write_ns__point(out, &p), SOAP_OK);
    // The order matters: soap_destroy and soap_end release what the context manages and still need
    // it, then soap_free releases the context itself.
    soap_destroy(out);
    soap_end(out);
    soap_free(out);
    EXPECT_NE(xml.str().find("&lt;"), std::string::npos) << xml.str();

    soap* in = soap_new();
    std::istringstream source(xml.str());
    in->is = &source;
    ns__point back;
    ASSERT_EQ(soap_read_ns__point(in, &back), SOAP_OK) << xml.str();
    EXPECT_EQ(back.x, -17);
    // The parsed label lives in memory managed by the context, so it is compared before soap_end.
    EXPECT_STREQ(back.label, "a < b & \xC3\xA9");

    // Bad input is a fault, not a crash: a value of the wrong type, a
    // document cut short.
    for (const char* bad : {"<ns:point xmlns:ns=\"urn:qm-probe\"><x>one</x></ns:point>",
                            "<ns:point xmlns:ns=\"urn:qm-probe\"><x>1"}) {
        std::istringstream broken(bad);
        in->is = &broken;
        EXPECT_NE(soap_read_ns__point(in, &back), SOAP_OK) << bad;
    }
    soap_destroy(in);
    soap_end(in);
    soap_free(in);
}

TEST(ThirdPartyGsoap, CallsItsOwnServerOverLoopback) {
    soap* server = soap_new();
    ASSERT_NE(server, nullptr);
    // Port 0 lets the system choose a free port, so that runs side by side do not collide.
    ASSERT_TRUE(soap_valid_socket(soap_bind(server, "127.0.0.1", 0, 4))) << server->error;
    sockaddr_in addr{};
    SockLen len = sizeof addr;
    // The only way to learn the chosen port is to ask the socket. It comes in network byte order,
    // hence ntohs below.
    ASSERT_EQ(getsockname(server->master, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // Serves one connection on a thread of its own, because the client call below blocks until it
    // is answered. The socket already listens when the thread starts, so the client may connect
    // before soap_accept is reached.
    std::thread serve([server] {
        if (soap_valid_socket(soap_accept(server))) soap_serve(server);
        soap_destroy(server);
        soap_end(server);
    });
    soap* client = soap_new();
    // Positive values are seconds: a server that does not answer fails the call instead of hanging
    // it.
    client->connect_timeout = 10;
    client->recv_timeout = 10;
    ns__point in, out;
    soap_default_ns__point(client, &in);
    in.x = 20;
    in.label = const_cast<char*>("echo");
    const int rc = soap_call_ns__echo(client, endpoint.c_str(), nullptr, in, &out);
    // Joins before the checks and the cleanup: the thread uses the server context until it ends,
    // and destroying a thread that was not joined would end the process.
    serve.join();
    EXPECT_EQ(rc, SOAP_OK);
    // The reply is filled in only when the call succeeded: x goes from 20 to 21 and "echo" comes
    // back as "echo!".
    if (rc == SOAP_OK) {
        EXPECT_EQ(out.x, 21);
        EXPECT_STREQ(out.label, "echo!");
    }
    soap_destroy(client);
    soap_end(client);
    soap_free(client);
    soap_free(server);
}

}  // namespace

// The probe service's one operation: the point one further, its label marked.
int ns__echo(soap* soap, ns__point in, ns__point* out) {
    out->x = in.x + 1;
    // A missing label counts as empty, so its reply is "!".
    std::string label = std::string(in.label ? in.label : "") + "!";
    // Copied into memory that the context manages, because the local string is gone before the
    // reply is written; the serving thread's soap_end releases it.
    out->label = soap_strdup(soap, label.c_str());
    return SOAP_OK;
}

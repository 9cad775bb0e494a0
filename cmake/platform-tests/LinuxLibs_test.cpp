// Winelib programs may link Linux libraries: touch each one once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>
extern "C" {
#include <jpeglib.h>
}
// The width must be defined before pcre2.h is included: it maps generic names such as
// pcre2_compile to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <stdsoap2.h>

#include <agg_pixfmt_gray.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>

// gSOAP wants the program's namespace table; this program has none.
struct Namespace namespaces[] = {{nullptr, nullptr, nullptr, nullptr}};

TEST(LinuxLibs, FreeType) {
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Done_FreeType(lib);
}

TEST(LinuxLibs, AggRasterisesATriangle) {
    unsigned char buf[32 * 32] = {};
    // Width, height and stride are all 32: one byte a pixel and no padding, so pixel (x, y) is
    // buf[y * 32 + x].
    agg::rendering_buffer rb(buf, 32, 32, 32);
    agg::pixfmt_gray8 pf(rb);
    agg::renderer_base<agg::pixfmt_gray8> ren(pf);
    agg::rasterizer_scanline_aa<> ras;
    agg::scanline_p8 sl;
    ras.move_to_d(2, 2);
    ras.line_to_d(30, 2);
    ras.line_to_d(2, 30);
    agg::render_scanlines_aa_solid(ras, sl, ren, agg::gray8(255));
    // The long side runs along x + y = 32. Pixel (5, 5) lies well inside and gets full coverage,
    // 255; (28, 28), with the sum 56, lies outside and keeps the buffer's zero.
    EXPECT_EQ(buf[5 * 32 + 5], 255);
    EXPECT_EQ(buf[28 * 32 + 28], 0);
}

TEST(LinuxLibs, Pcre2) {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("#_ (\\w+) (.+?)_#"), PCRE2_ZERO_TERMINATED, 0,
                                   &err, &off, nullptr);
    ASSERT_NE(re, nullptr);
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
    const char* subject = "x #_ save out.pdf_# y";
    // A match returns the highest group that took part plus one: two groups and the whole match
    // give 3.
    EXPECT_EQ(pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject), std::strlen(subject), 0, 0, md, nullptr), 3);
    pcre2_match_data_free(md);
    pcre2_code_free(re);
}

TEST(LinuxLibs, JpegCompressIntoMemory) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer with length zero makes libjpeg allocate the buffer itself and enlarge it as
    // needed. Both variables hold their final values once jpeg_finish_compress has run.
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    jpeg_mem_dest(&c, &out, &outLen);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so in_color_space must be set before this
    // call, and the quality after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    unsigned char row[16];
    for (int y = 0; y < 16; ++y) {
        // Each row is one flat grey, from 0 in row 0 to 240 in row 15, which still fits a byte.
        std::memset(row, y * 16, sizeof row);
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    ASSERT_GT(outLen, 100u);
    // FF D8 is the marker that starts a JPEG stream.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    // jpeg_destroy_compress does not release the output buffer; it came from malloc and belongs to
    // the caller.
    free(out);
}

TEST(LinuxLibs, Deflate) {
    const char text[] = "quiremill quiremill quiremill quiremill";
    // compressBound gives the worst case, so compress cannot run out of room. On return len has
    // shrunk to the bytes written, and uncompress needs that length, not the vector's size.
    uLongf len = compressBound(sizeof text);
    std::vector<Bytef> z(len);
    ASSERT_EQ(compress(z.data(), &len, reinterpret_cast<const Bytef*>(text), sizeof text), Z_OK);
    // sizeof text counts the terminating zero, which is compressed too, so back comes out as a
    // terminated string.
    char back[sizeof text];
    uLongf backLen = sizeof back;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back), &backLen, z.data(), len), Z_OK);
    EXPECT_STREQ(back, text);
}

TEST(LinuxLibs, GsoapContext) {
    soap* ctx = soap_new();
    ASSERT_NE(ctx, nullptr);
    soap_free(ctx);
}

// What the gSOAP compiler generates for a program without a service of its
// own: the library calls these, and the program cannot load without them.
SOAP_FMAC3 void SOAP_FMAC4 soap_serializeheader(struct soap*) {}
// Without a header type there is nothing to write or read, so these report success and the message
// goes on.
SOAP_FMAC3 int SOAP_FMAC4 soap_putheader(struct soap*) { return SOAP_OK; }
SOAP_FMAC3 int SOAP_FMAC4 soap_getheader(struct soap*) { return SOAP_OK; }
SOAP_FMAC3 void SOAP_FMAC4 soap_serializefault(struct soap*) {}
SOAP_FMAC3 int SOAP_FMAC4 soap_putfault(struct soap*) { return SOAP_OK; }
SOAP_FMAC3 int SOAP_FMAC4 soap_getfault(struct soap*) { return SOAP_OK; }
SOAP_FMAC3 const char** SOAP_FMAC4 soap_faultcode(struct soap*) { return nullptr; }
SOAP_FMAC3 const char** SOAP_FMAC4 soap_faultsubcode(struct soap*) { return nullptr; }
SOAP_FMAC3 const char** SOAP_FMAC4 soap_faultstring(struct soap*) { return nullptr; }
SOAP_FMAC3 const char** SOAP_FMAC4 soap_faultdetail(struct soap*) { return nullptr; }
SOAP_FMAC3 const char* SOAP_FMAC4 soap_fault_subcode(struct soap*) { return nullptr; }
SOAP_FMAC3 const char* SOAP_FMAC4 soap_fault_string(struct soap*) { return nullptr; }
SOAP_FMAC3 const char* SOAP_FMAC4 soap_fault_detail(struct soap*) { return nullptr; }
extern "C" {
// C linkage is part of the symbol's name, so these must stay in the extern "C" block for the
// library's references to find them.
SOAP_FMAC3 void* SOAP_FMAC4 soap_getelement(struct soap*, const char*, int*) { return nullptr; }
SOAP_FMAC3 int SOAP_FMAC4 soap_putelement(struct soap*, const void*, const char*, int, int) { return SOAP_OK; }
SOAP_FMAC3 void SOAP_FMAC4 soap_markelement(struct soap*, const void*, int) {}
SOAP_FMAC3 void* SOAP_FMAC4 soap_dupelement(struct soap*, const void*, int) { return nullptr; }
SOAP_FMAC3 void SOAP_FMAC4 soap_delelement(const void*, int) {}
}

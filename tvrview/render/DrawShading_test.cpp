// Function-based and mesh shadings (free-form and lattice triangles, Coons
// and tensor patches) drawn by sh and shading patterns on small pages,
// judged pixel by pixel against pdftoppm's picture of the same page; and
// broken or outsized meshes, which must draw what they soundly can and stop.
#include "DrawPdf.h"
#include "testing/Render.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Fields packed most significant bit first, as mesh streams hold them.
class Packed {
public:
    Packed& put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back('\0');
            if ((value >> i) & 1u) bytes_.back() = char(bytes_.back() | (0x80 >> (used_ % 8)));
            ++used_;
        }
        return *this;
    }
    Packed& align() {
        used_ = (used_ + 7) / 8 * 8;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }
    std::string hex() const {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < bytes_.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(bytes_[i]);
            out += digits[c >> 4];
            out += digits[c & 15];
            out += i % 32 == 31 ? '\n' : ' ';
        }
        return out + ">";
    }

private:
    std::string bytes_;
    size_t used_ = 0;
};

// A page coordinate 0..200 as a field of `bits` under /Decode [0 200 ...].
uint32_t at(double v, int bits) { return uint32_t(v / 200 * double((uint64_t(1) << bits) - 1) + 0.5); }

// A colour component 0..1 as a field of `bits`.
uint32_t part(double v, int bits) { return uint32_t(v * double((1u << bits) - 1) + 0.5); }

struct Point {
    double x, y;
};

// A free-form vertex: flag, x, y (16 bits each), colour (8 bits each).
void vertex(Packed& p, int flag, Point q, std::initializer_list<double> colour) {
    p.put(uint32_t(flag), 8).put(at(q.x, 16), 16).put(at(q.y, 16), 16);
    for (double c : colour) p.put(part(c, 8), 8);
}

// A patch's points in the stream's order, 16 bits each.
void points(Packed& p, const std::vector<Point>& ps) {
    for (const Point& q : ps) p.put(at(q.x, 16), 16).put(at(q.y, 16), 16);
}

void colours(Packed& p, const std::vector<std::vector<double>>& cs) {
    for (const auto& c : cs)
        for (double v : c) p.put(part(v, 8), 8);
}

const std::string redToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
const std::string rgbDecode = "/Decode [0 200 0 200 0 1 0 1 0 1]";
const std::string meshBits = "/BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8";

std::string hexStream(const std::string& dict, const Packed& data) {
    return streamObject(dict + " /Filter /ASCIIHexDecode", data.hex());
}

std::string flateStream(const std::string& dict, const Packed& data) {
    return streamObject(dict + " /Filter /FlateDecode", deflated(data.bytes()));
}

// Four triangles: one started, one by flag 1 (sharing the last two
// corners), one by flag 2 (the first and last), then a separate one.
std::string freeForm() {
    Packed p;
    vertex(p, 0, {20, 20}, {1, 0, 0});
    vertex(p, 0, {120, 30}, {0, 1, 0});
    vertex(p, 0, {60, 110}, {0, 0, 1});
    vertex(p, 1, {150, 120}, {1, 1, 0});
    vertex(p, 2, {40, 180}, {0, 1, 1});
    vertex(p, 0, {150, 150}, {0.2, 0.2, 0.2});
    vertex(p, 1, {195, 160}, {1, 1, 1});
    vertex(p, 2, {170, 195}, {1, 0, 1});
    return hexStream("/ShadingType 4 /ColorSpace /DeviceRGB " + meshBits + " " + rgbDecode, p);
}

// The same kind with a parameter through a function into CMYK; 2-bit flags
// and 8-bit coordinates, so each vertex (26 bits) is padded to a byte.
std::string freeFormParametric() {
    Packed p;
    auto v = [&](int flag, Point q, double t) {
        p.put(uint32_t(flag), 2).put(at(q.x, 8), 8).put(at(q.y, 8), 8).put(part(t, 8), 8).align();
    };
    v(0, {10, 10}, 0);
    v(0, {190, 20}, 0.5);
    v(0, {100, 100}, 1);
    v(1, {180, 190}, 0.2);
    v(1, {20, 170}, 0.8);
    return flateStream("/ShadingType 4 /ColorSpace /DeviceCMYK /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/BitsPerFlag 2 /Decode [0 200 0 200 0 1] /Function << /FunctionType 2 /Domain [0 1] "
                       "/C0 [0 0 0 0] /C1 [1 0.4 0 0.1] /N 1 >>",
                       p);
}

// A bent 4 x 3 lattice, 12-bit coordinates and 4-bit components (36 bits a
// vertex, padded to 40).
std::string lattice() {
    Packed p;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) {
            double x = 15 + col * 55 + (row == 1 ? 12 : 0), y = 15 + row * 80 + (col % 2 ? 10 : 0);
            p.put(at(x, 12), 12).put(at(y, 12), 12);
            p.put(part(col / 3.0, 4), 4).put(part(row / 2.0, 4), 4).put(part((row + col) % 2, 4), 4).align();
        }
    return hexStream("/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 12 /BitsPerComponent 4 "
                     "/VerticesPerRow 4 " + rgbDecode,
                     p);
}

// Two Coons patches with curved edges, the second sharing the first's
// right edge (flag 2: p33 ... p30).
std::string coons() {
    Packed p;
    p.put(0, 8);
    points(p, {{20, 20}, {10, 70}, {30, 120}, {20, 170},     // p00 p01 p02 p03
               {60, 190}, {80, 150}, {100, 170},            // p13 p23 p33
               {120, 120}, {80, 70}, {100, 20},             // p32 p31 p30
               {70, 0}, {40, 40}});                         // p20 p10
    colours(p, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}});
    p.put(2, 8);
    points(p, {{140, 150}, {160, 190}, {190, 170},  // p13 p23 p33 of the new patch
               {180, 110}, {195, 60}, {180, 20},    // p32 p31 p30
               {150, 40}, {130, 10}});              // p20 p10
    colours(p, {{1, 0, 1}, {1, 1, 1}});
    return hexStream("/ShadingType 6 /ColorSpace /DeviceRGB " + meshBits + " " + rgbDecode, p);
}

// A tensor patch whose inner points pull its middle aside, its colours a
// parameter through a stitching function.
std::string tensor() {
    Packed p;
    p.put(0, 8);
    points(p, {{10, 10}, {10, 70}, {10, 130}, {10, 190},
               {70, 190}, {130, 190}, {190, 190},
               {190, 130}, {190, 70}, {190, 10},
               {130, 10}, {70, 10},
               {150, 40}, {150, 100}, {40, 160}, {40, 100}});  // p11 p12 p22 p21
    for (double t : {0.0, 0.3, 1.0, 0.6}) p.put(part(t, 16), 16);
    return flateStream("/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 16 "
                       "/BitsPerFlag 8 /Decode [0 200 0 200 0 1] /Function << /FunctionType 3 /Domain [0 1] "
                       "/Bounds [0.5] /Encode [0 1 0 1] /Functions [" + redToBlue +
                           " << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [1 1 0] /N 1 >>] >>",
                       p);
}

// Two Coons patches side by side in 2-bit flags and 4-bit components: 434
// bits a patch, each starting on a byte as pdftoppm reads them.
std::string paddedPatches() {
    Packed p;
    for (double x0 : {10.0, 110.0}) {
        p.put(0, 2);
        points(p, {{x0, 20}, {x0, 70}, {x0, 120}, {x0, 170}, {x0 + 30, 190}, {x0 + 60, 170}, {x0 + 80, 170},
                   {x0 + 80, 120}, {x0 + 70, 70}, {x0 + 80, 20}, {x0 + 60, 20}, {x0 + 30, 0}});
        for (int corner = 0; corner < 4; ++corner)
            for (int k = 0; k < 3; ++k) p.put(part(((corner + k + int(x0)) % 3) / 2.0, 4), 4);
        p.align();
    }
    return hexStream("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 4 "
                     "/BitsPerFlag 2 " + rgbDecode,
                     p);
}

struct Case {
    const char* what;
    std::string content;
    std::string resources;
    std::vector<std::string> objects;  // 5 0 R on
};

std::vector<Case> cases() {
    const std::string sh = "<< /Shading << /Sh0 5 0 R >> >>";
    const std::string pattern = "<< /Pattern << /P1 5 0 R >> >>";
    return {
        {"function-based: a calculator of two inputs placed by its matrix", "/Sh0 sh", sh,
         {"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [160 0 0 160 20 20] "
          "/Function 6 0 R >>",
          streamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{2 copy mul}")}},
        {"function-based: sampled 2 x 2, turned, in a pattern with a background",
         "/Pattern cs /P1 scn 10 10 m 190 10 l 100 190 l h f", pattern,
         {"<< /PatternType 2 /Shading << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [-1 1 -1 1] "
          "/Matrix [50 50 -50 50 100 90] /Background [0.5 0.5 0.5] /Function 6 0 R >> >>",
          streamObject("/FunctionType 0 /Domain [-1 1 -1 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
                       std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12))}},
        {"free-form triangles with flags 0, 1 and 2, in hexadecimal", "/Sh0 sh", sh, {freeForm()}},
        {"free-form triangles of a parameter into CMYK, deflated, padded vertices", "/Sh0 sh", sh,
         {freeFormParametric()}},
        {"a lattice with padded vertices, within a clip", "q 30 0 140 200 re W n /Sh0 sh Q", sh, {lattice()}},
        {"Coons patches sharing an edge", "/Sh0 sh", sh, {coons()}},
        {"a tensor patch of a parameter", "/Sh0 sh", sh, {tensor()}},
        {"patches padded to whole bytes", "/Sh0 sh", sh, {paddedPatches()}},
        {"a Coons mesh in a pattern placed by its matrix, with a background",
         "/Pattern cs /P1 scn 0 0 200 200 re f", pattern,
         {"<< /PatternType 2 /Matrix [0.6 0.2 -0.2 0.6 60 10] /Shading 6 0 R >>",
          coons().replace(coons().find("/ShadingType 6"), 14, "/ShadingType 6 /Background [0 0.4 0]")}},
    };
}

TEST(DrawShading, FunctionAndMeshShadingsDrawLikePdftoppm) {
    for (const Case& c : cases()) expectDrawnLikePdftoppm(c.what, c.content, c.resources, c.objects, "shading-");
}

// The same kinds as another producer writes them: Ghostscript's pages of
// shfill (testdata/make-shadings.sh), its own bit widths and filters.
TEST(DrawShading, GhostscriptShadingsDrawLikePdftoppm) {
    const std::string path = sourcePath("tvrview/render/testdata/shadings.pdf");
    TestDoc doc(readBytes(path));
    std::vector<Bitmap> theirs = pdftoppmPages(path, 72);
    ASSERT_EQ(theirs.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        Bitmap ours = drawPage(doc.get(), i, 72);
        double share = differingShare(ours, theirs[size_t(i)]);
        EXPECT_LT(share, 0.04) << "page " << i + 1;
        EXPECT_GT(theirs[size_t(i)].inked(), 2000) << "page " << i + 1;
        if (share >= 0.04) writePng(artifactPath("shading-gs-" + std::to_string(i + 1) + ".png"), {&ours, &theirs[size_t(i)]});
    }
}

// One Coons patch over most of the page, flag 0, in the stream's order.
void wholePatch(Packed& p, double inset) {
    p.put(0, 8);
    double a = inset, b = 200 - inset;
    points(p, {{a, a}, {a, 70}, {a, 130}, {a, b}, {70, b}, {130, b}, {b, b}, {b, 130}, {b, 70}, {b, a},
               {130, a}, {70, a}});
    colours(p, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}});
}

// `count` colourant names /C0 /C1 ...
std::string names(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += " /C" + std::to_string(i);
    return out;
}

std::string shDoc(const std::string& shading, const std::vector<std::string>& more = {}) {
    std::vector<std::string> objects = {shading};
    objects.insert(objects.end(), more.begin(), more.end());
    return contentDoc({"/Sh0 sh"}, "<< /Shading << /Sh0 5 0 R >> >>", objects);
}

// Broken and outsized shadings: the page draws (no exception, no crash, the
// work bounded) and shows what the sound part of the data says.
TEST(DrawShading, BrokenAndOutsizedMeshesDrawWhatTheySoundlyCan) {
    Packed one;
    wholePatch(one, 20);
    Packed cut = one;
    wholePatch(cut, 40);
    std::string cutBytes = cut.bytes().substr(0, one.bytes().size() + 30);
    Packed triangle;
    vertex(triangle, 0, {20, 20}, {1, 0, 0});
    vertex(triangle, 0, {180, 30}, {0, 1, 0});
    vertex(triangle, 0, {60, 180}, {0, 0, 1});
    Packed cutVertex = triangle;
    vertex(cutVertex, 1, {190, 190}, {1, 1, 0});
    std::string cutVertexBytes = cutVertex.bytes().substr(0, triangle.bytes().size() + 4);
    Packed shared;
    shared.put(1, 8);
    points(shared, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
    colours(shared, {{1, 0, 0}, {0, 1, 0}});
    Packed many;
    for (int i = 0; i < 100000; ++i) wholePatch(many, i % 50);
    Packed manyTriangles;
    for (int i = 0; i < 400000; ++i) vertex(manyTriangles, i < 3 ? 0 : 1 + i % 2, {i % 3 ? 5.0 : 195.0, double(i % 200)},
                                            {0.5, 0.5, 0.5});
    const std::string coonsDict = "/ShadingType 6 /ColorSpace /DeviceRGB " + meshBits + " " + rgbDecode;
    const std::string freeDict = "/ShadingType 4 /ColorSpace /DeviceRGB " + meshBits + " " + rgbDecode;

    struct Broken {
        const char* what;
        std::string doc;
        std::string same;  // a sound document drawn the same ("" for a white page, "any" for something)
    };
    std::vector<Broken> cases = {
        {"a stream cut inside its second patch draws the first",
         shDoc(streamObject(coonsDict, cutBytes)), shDoc(streamObject(coonsDict, one.bytes()))},
        {"a stream cut inside a vertex draws the triangles before it",
         shDoc(streamObject(freeDict, cutVertexBytes)), shDoc(streamObject(freeDict, triangle.bytes()))},
        {"coordinates of 33 bits are refused",
         shDoc(streamObject("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 33 /BitsPerComponent 8 "
                            "/BitsPerFlag 8 " + rgbDecode, one.bytes())), ""},
        {"components of 0 bits are refused",
         shDoc(streamObject("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 0 "
                            "/BitsPerFlag 8 " + rgbDecode, one.bytes())), ""},
        {"a /Decode without the colours is refused",
         shDoc(streamObject("/ShadingType 6 /ColorSpace /DeviceRGB " + meshBits + " /Decode [0 200 0 200]",
                            one.bytes())), ""},
        {"a first patch that shares an edge draws nothing", shDoc(streamObject(coonsDict, shared.bytes())), ""},
        {"a mesh that is no stream draws nothing", shDoc("<< " + coonsDict + " >>"), ""},
        {"a lattice row of 2^31 - 1 vertices never completes",
         shDoc(streamObject("/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                            "/VerticesPerRow 2147483647 " + rgbDecode, one.bytes())), ""},
        {"a lattice of one vertex a row is refused",
         shDoc(streamObject("/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                            "/VerticesPerRow 1 " + rgbDecode, one.bytes())), ""},
        {"40 colour components are refused",
         shDoc(streamObject("/ShadingType 4 /ColorSpace [/DeviceN [" + names(40) +
                            "] /DeviceGray 6 0 R] " + meshBits + " " + rgbDecode, one.bytes()),
               {streamObject("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{pop}")}), ""},
        {"points beyond any device decode to no pixels",
         shDoc(streamObject("/ShadingType 6 /ColorSpace /DeviceRGB " + meshBits +
                            " /Decode [-1e300 1e300 -1e300 1e300 0 1 0 1 0 1]", one.bytes())), ""},
        {"a function-based shading with a singular matrix is refused",
         shDoc("<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [1 2 2 4 0 0] /Function << /FunctionType 2 "
               "/Domain [0 1 0 1] /C0 [0] /C1 [1] /N 1 >> >>"), ""},
        {"a sampled function of 10^6 x 10^6 samples and 12 bytes draws",
         shDoc("<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [200 0 0 200 0 0] /Function 6 0 R >>",
               {streamObject("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [1000000 1000000] "
                             "/BitsPerSample 8", std::string(12, '\x80'))}),
         "any"},
        {"100000 patches over the page draw within the limits", shDoc(streamObject(coonsDict, many.bytes())), "any"},
        {"400000 free-form triangles draw within the limits",
         shDoc(flateStream(freeDict, manyTriangles)), "any"},
    };
    for (const Broken& c : cases) {
        TestDoc doc(c.doc);
        Bitmap ours;
        ASSERT_NO_THROW(ours = drawPage(doc.get(), 0, 72)) << c.what;
        if (c.same.empty()) {
            EXPECT_EQ(ours.inked(0), 0) << c.what;
        } else if (c.same == "any") {
            EXPECT_GT(ours.inked(), 20000) << c.what;
        } else {
            TestDoc sound(c.same);
            Bitmap expected = drawPage(sound.get(), 0, 72);
            EXPECT_GT(expected.inked(), 5000) << c.what;
            EXPECT_EQ(ours.rgb, expected.rgb) << c.what;
        }
    }
}

}  // namespace

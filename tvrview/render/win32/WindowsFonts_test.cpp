// The renderer's font hook under Wine: the shell's fonts folder (where the
// test prefix carries the standard font files), the registry's font list
// of the NT family and of Windows 9x, and a page drawn with a font found
// there.
#include "WindowsFonts.h"

#include "DrawPdf.h"
#include "OsVersion.h"
#include "PdfFont.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "testing/PageDocs.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

using namespace qm::render;

namespace {

// Both paths lie under HKEY_LOCAL_MACHINE; which of them findSystemFont reads follows the reported
// OS version.
const TCHAR* ntFonts = TEXT("Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts");
const TCHAR* fonts9x = TEXT("Software\\Microsoft\\Windows\\CurrentVersion\\Fonts");

// Font list values of this test, removed again when it ends.
struct TestValues {
    std::vector<std::pair<const TCHAR*, const TCHAR*>> made;  // key, value name
    // The ASSERT leaves only this function when the write fails, so `made` lists just the values
    // that were really written.
    void set(const TCHAR* key, const TCHAR* name, const TCHAR* file) {
        RegistryAccesser k(HKEY_LOCAL_MACHINE, key, KEY_WRITE);
        ASSERT_TRUE(k.setString(name, file));
        made.emplace_back(key, name);
    }
    // Runs on an early return from a test as well, so a failed ASSERT leaves none of its values in
    // the registry.
    ~TestValues() {
        for (const auto& v : made) RegistryAccesser(HKEY_LOCAL_MACHINE, v.first, KEY_WRITE).deleteValue(v.second);
    }
};

// Platform 1 is the Windows 9x family, and 4.10 is Windows 98.
bool nineX(OsVersionInfo& v) {
    v.platformId = 1;
    v.major = 4;
    v.minor = 10;
    return true;
}

TEST(WindowsFonts, TheShellsFontsFolderHoldsTheStandardFiles) {
    WindowsFonts fonts;
    TCHAR shell[MAX_PATH];
    ASSERT_TRUE(getSpecialFolder(CSIDL_FONTS, shell, MAX_PATH));
    EXPECT_EQ(fonts.fontsFolder(), fromTString(shell));
    for (const char* file : {"arial.ttf", "arialbd.ttf", "cour.ttf", "times.ttf", "symbol.ttf", "wingding.ttf"}) {
        std::string bytes;
        EXPECT_TRUE(fonts.readFile(fonts.fontsFolder() + "\\" + file, &bytes)) << file;
        // The size check tells a real font from an empty or stub file.
        EXPECT_GT(bytes.size(), 10000u) << file;
    }
    std::string none;
    EXPECT_FALSE(fonts.readFile(fonts.fontsFolder() + "\\nosuchfont.ttf", &none));
}

TEST(WindowsFonts, TheRegistryListOfTheSystemsFamily) {
    TestValues values;
    values.set(ntFonts, TEXT("QmTestFace Bold (TrueType)"), TEXT("qmtestb.ttf"));
    values.set(ntFonts, TEXT("QmTestFace (TrueType)"), TEXT("qmtest.ttf"));
    values.set(fonts9x, TEXT("QmTestFace Nine (TrueType)"), TEXT("qmnine.ttf"));
    WindowsFonts fonts;
    char name[260], file[520];
    // Lower case against the stored mixed case: the prefix match ignores case.
    ASSERT_TRUE(fonts.findSystemFont("qmtestface bold", name, sizeof name, file, sizeof file));
    EXPECT_STREQ(name, "QmTestFace Bold (TrueType)");
    EXPECT_STREQ(file, "qmtestb.ttf");
    // The bracket matters: plain "QmTestFace" is also a prefix of the Bold value, which was
    // written first.
    ASSERT_TRUE(fonts.findSystemFont("QmTestFace (", name, sizeof name, file, sizeof file));
    EXPECT_STREQ(file, "qmtest.ttf");
    // Sizes count the terminating null: 5 leaves "QmTe" and 4 leaves "qmt".
    ASSERT_TRUE(fonts.findSystemFont("QmTestFace Bold", name, 5, file, 4));
    EXPECT_STREQ(name, "QmTe") << "cut to the buffer less one";
    EXPECT_STREQ(file, "qmt");
    EXPECT_FALSE(fonts.findSystemFont("QmTestFace Nine", name, sizeof name, file, sizeof file)) << "not the NT list";
    EXPECT_FALSE(fonts.findSystemFont("QmNoSuchFace", name, sizeof name, file, sizeof file));
    // Windows 9x keeps its list under the other key.
    OsVersionSource previous = setOsVersionSource(nineX);
    // The result is only kept here and checked after the real version source is back, so a miss
    // cannot leave later tests on the 9x list.
    bool found = fonts.findSystemFont("QmTestFace Nine", name, sizeof name, file, sizeof file);
    setOsVersionSource(previous);
    EXPECT_TRUE(found);
    EXPECT_STREQ(file, "qmnine.ttf");
}

TEST(WindowsFonts, APageDrawsWithARegistryFontAndTheStandardFiles) {
    TestValues values;
    // The page asks for "QmTestSerif,Bold", which has to reach this value "QmTestSerif Bold
    // (TrueType)" and through it timesbd.ttf.
    values.set(ntFonts, TEXT("QmTestSerif Bold (TrueType)"), TEXT("timesbd.ttf"));
    useWindowsFonts();
    std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /QmTestSerif,Bold /Encoding /WinAnsiEncoding >>";
    std::string standard = "<< /Type /Font /Subtype /TrueType /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
    // The second Td counts from the start of the first line, so the baselines lie at 120 and 40,
    // measured from the bottom: /F1 in the upper half and /F2 in the lower.
    TestDoc doc(contentDoc({"BT /F1 40 Tf 10 120 Td (Ag) Tj /F2 40 Tf 0 -80 Td (Ag) Tj ET"},
                           "<< /Font << /F1 5 0 R /F2 6 0 R >> >>", {font, standard}));
    // White to begin with, three bytes a pixel; a row is 200 * 3 = 600 bytes, the stride given to
    // attach.
    std::vector<unsigned char> pixels(200 * 200 * 3, 255);
    Gfx gfx;
    gfx.attach(pixels.data(), 200, 200, 600);
    DrawPdf target(doc.get(), &gfx);
    target.drawPage(0, 1, 0, 0);
    PageRes* res = target.pdfCache.resources.getPageRes(doc.page(0));
    ASSERT_TRUE(res->findFont("/F1") && res->findFont("/F2"));
    EXPECT_EQ(res->findFont("/F1")->systemFontFile, WindowsFonts().fontsFolder() + "\\timesbd.ttf");
    EXPECT_EQ(res->findFont("/F2")->systemFontFile, WindowsFonts().fontsFolder() + "\\cour.ttf");
    // Counts dark colour bytes, not pixels: a black pixel adds 3, so more than 200 needs at least
    // 67 pixels.
    auto ink = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 200 * 3; ++x) n += pixels[size_t(y) * 600 + size_t(x)] < 128;
        return n;
    };
    EXPECT_GT(ink(0, 100), 200);
    EXPECT_GT(ink(100, 200), 200);
    // The hook holds for the whole process, so it is taken off again for the tests that follow.
    setFontPlatform(nullptr);
}

}  // namespace

// Speed and size of a scan run against ImageMagick's convert (run by hand
// under Wine, not a test): 20 pages of 1240 x 1754 24-bit images placed
// through the engine, and the same images as BMP files compressed by
// ImageMagick's "convert -quality 75" into JPEG files (this machine's
// ImageMagick policy refuses to write PDF, so its PDF wrapping, a few hundred
// bytes a page, is left out of its side). Prints both times and the bytes per
// page of both.
#include "Handles.h"
#include "Scan2Pdf.h"
#include "TString.h"
#include "testing/ScanImages.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

double seconds() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

long long fileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The images get some detail, as scanned pages have: a gradient over the quadrants.
std::vector<unsigned char> page(int index) {
    std::vector<unsigned char> dib = qm::scan::testing::makeScanDib(1240, 1754, 24);
    unsigned char* bits = dib.data() + sizeof(BITMAPINFOHEADER);
    size_t stride = ((1240 * 24 + 31) / 32) * 4;
    for (int y = 0; y < 1754; ++y)
        for (int x = 0; x < 1240; ++x) {
            unsigned char* p = bits + y * stride + 3 * x;
            p[0] = static_cast<unsigned char>(p[0] / 2 + ((x + index * 7) & 127));
            p[1] = static_cast<unsigned char>(p[1] / 2 + ((y / 3) & 127));
        }
    return dib;
}

}  // namespace

int main() {
    const int kPages = 20;
    std::vector<std::vector<unsigned char>> images;
    for (int i = 0; i < kPages; ++i) images.push_back(page(i));

    std::string path;
    double engine = 0;
    {
        auto scan = std::make_unique<Scan2PDF>();
        lstrcpynA(scan->options().pageSize, "A4", sizeof scan->options().pageSize);
        path = fromTString(scan->outputPath());
        TW_IMAGEINFO info{};
        double start = seconds();
        for (const auto& dib : images) {
            HGLOBAL block = GlobalAlloc(GHND, dib.size());
            memcpy(GlobalLock(block), dib.data(), dib.size());
            GlobalUnlock(block);
            scan->addPage(block, info);
            GlobalFree(block);
        }
        scan.reset();  // writes the file
        engine = seconds() - start;
    }
    long long engineBytes = fileSize(path.c_str());

    // The same images as BMP files for convert.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "qm-scan-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string list;
    for (int i = 0; i < kPages; ++i) {
        std::string bmp = folder + "\\page" + std::to_string(i) + ".bmp";
        const auto& dib = images[i];
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4D42;
        fh.bfSize = static_cast<DWORD>(sizeof fh + dib.size());
        fh.bfOffBits = sizeof fh + sizeof(BITMAPINFOHEADER);
        ScopedHandle f(CreateFileA(bmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD n;
        WriteFile(f.get(), &fh, sizeof fh, &n, nullptr);
        WriteFile(f.get(), dib.data(), static_cast<DWORD>(dib.size()), &n, nullptr);
    }
    char unixFolder[MAX_PATH * 2] = "";
    {
        FILE* p = popen(("winepath -u '" + folder + "'").c_str(), "r");
        if (p) {
            if (!fgets(unixFolder, sizeof unixFolder, p)) unixFolder[0] = 0;
            pclose(p);
        }
        std::string s = unixFolder;
        while (!s.empty() && (s.back() == '\n' || s.back() == '/')) s.pop_back();
        lstrcpynA(unixFolder, s.c_str(), sizeof unixFolder);
    }
    std::string cmd = std::string("convert ") + unixFolder + "/page*.bmp -quality 75 " + unixFolder +
                      "/convert-%02d.jpg";
    double start = seconds();
    int rc = system(cmd.c_str());
    double imagemagick = seconds() - start;
    long long convertBytes = 0;
    for (int i = 0; i < kPages; ++i) {
        char name[32];
        wsprintfA(name, "\\convert-%02d.jpg", i);
        convertBytes += fileSize((folder + name).c_str());
    }

    std::printf("pages: %d of 1240 x 1754, 24 bits\n", kPages);
    std::printf("tvrscan engine: %.3f s, %lld bytes (%lld a page)\n", engine, engineBytes, engineBytes / kPages);
    std::printf("convert (rc %d): %.3f s, %lld bytes (%lld a page)\n", rc, imagemagick, convertBytes,
                convertBytes / kPages);
    std::printf("time ratio tvrscan/convert: %.2f, size ratio: %.2f\n", engine / imagemagick,
                double(engineBytes) / double(convertBytes));
    if (!getenv("QM_BENCH_KEEP")) DeleteFileA(path.c_str());
    return 0;
}

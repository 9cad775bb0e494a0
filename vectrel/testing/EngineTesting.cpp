/*
 * Draws or replays pages through a real engine document and hands the tests the bytes of the
 * finished PDF. An EngineDoc opens its file in the test program's own folder, and close() reads it
 * back, so the path is kept in two spellings: Windows for the engine, Unix for reading. EmfBuilder
 * collects records first and adds the header and end record in bytes(), when the count and total
 * size are known. replayToPdf feeds a metafile straight into the document's replay, without a page
 * context.
 */
#include "EngineTesting.h"

#include "core/testing/PdfTools.h"
#include "emf2pdf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qm::vectrel {

std::string testFolder() {
    // One folder per test program, so that programs running side by side
    // never write the same file.
    static const std::string dir = [] {
        char module[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, module, sizeof module);
        std::string name = module;
        size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) name = name.substr(slash + 1);
        // Cut at the first dot: "emf2pdf_test.exe" gives the folder "emf2pdf_test".
        size_t dot = name.find('.');
        if (dot != std::string::npos) name.resize(dot);
        const char* build = std::getenv("QM_BUILD_DIR");
        std::string root = std::string(build ? build : "/tmp") + "/vectrel-test-out/";
        // CreateDirectoryA makes one level at a time, so the root comes first. A folder that
        // exists already makes it fail harmlessly, hence no check.
        CreateDirectoryA(windowsPath(root).c_str(), nullptr);
        std::string folder = root + name + "/";
        CreateDirectoryA(windowsPath(folder).c_str(), nullptr);
        return folder;
    }();
    return dir;
}

std::string windowsPath(const std::string& unixPath) {
    // Needs an absolute path: "/tmp/a.pdf" becomes "Z:\tmp\a.pdf".
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

EngineDoc::EngineDoc(const std::string& name) {
    unixPath = testFolder() + name;
    winPath = windowsPath(unixPath);
    handle = vectrelOpen(winPath.c_str());
    EXPECT_NE(handle, 0) << winPath;
}

EngineDoc::~EngineDoc() {
    if (!closed) vectrelClose(handle);
}

HDC EngineDoc::page(const char* size) {
    HDC dc = vectrelNewPage(handle, size);
    EXPECT_NE(dc, nullptr);
    return dc;
}

std::string EngineDoc::close() {
    // Set before the attempt, so the destructor does not repeat a failed close.
    closed = true;
    if (!vectrelClose(handle)) return std::string();
    return readFileBytes(unixPath);
}

namespace {

void put32(std::vector<unsigned char>& out, uint32_t v) {
    // Lowest byte first, as metafiles store numbers: 0x10000 becomes 00 00 01 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void set32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

EmfBuilder::EmfBuilder(uint16_t handles) : handles_(handles) {}

EmfBuilder& EmfBuilder::add(uint32_t type, std::initializer_list<uint32_t> words) {
    put32(records_, type);
    // The size counts the type and size fields too: two words make a record of 16 bytes.
    put32(records_, static_cast<uint32_t>(8 + 4 * words.size()));
    for (uint32_t w : words) put32(records_, w);
    ++count_;
    return *this;
}

EmfBuilder& EmfBuilder::addRaw(const std::vector<unsigned char>& record) {
    records_.insert(records_.end(), record.begin(), record.end());
    ++count_;
    return *this;
}

std::vector<unsigned char> EmfBuilder::bytes() const {
    std::vector<unsigned char> out;
    put32(out, EMR_HEADER);
    put32(out, 108);
    for (uint32_t v : {0u, 0u, 793u, 1122u}) put32(out, v);    // bounds
    for (uint32_t v : {0u, 0u, 20991u, 29704u}) put32(out, v);  // frame, 0.01 mm
    put32(out, ENHMETA_SIGNATURE);
    put32(out, 0x10000);
    put32(out, 0);  // nBytes, below
    // The two extra records are the header and the end record.
    put32(out, count_ + 2);
    put32(out, handles_);  // nHandles, sReserved
    put32(out, 0);  // description
    put32(out, 0);
    put32(out, 0);  // palette entries
    for (uint32_t v : {1024u, 768u, 271u, 203u}) put32(out, v);
    put32(out, 0);  // pixel format
    put32(out, 0);
    put32(out, 0);  // OpenGL
    put32(out, 271000);
    put32(out, 203000);
    out.insert(out.end(), records_.begin(), records_.end());
    put32(out, EMR_EOF);
    put32(out, 20);
    put32(out, 0);
    put32(out, 0x10);
    // The end record repeats its own size as its last field.
    put32(out, 20);
    // Byte 48 is nBytes, known only now that everything is appended.
    set32(out, 48, static_cast<uint32_t>(out.size()));
    return out;
}

HENHMETAFILE EmfBuilder::metafile() const {
    std::vector<unsigned char> b = bytes();
    // GDI copies the bytes, so the local buffer may go; the caller owns the handle.
    return SetEnhMetaFileBits(static_cast<UINT>(b.size()), b.data());
}

uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::vector<std::string> pageContents(const std::string& pdf) { return pdfStreams(pdf); }

std::string replayToPdf(HENHMETAFILE metafile, const std::string& name) {
    EngineDoc doc(name);
    Emf2Pdf* engine = vectrelDocument(doc.handle);
    EXPECT_NE(engine, nullptr);
    if (engine) engine->replayMetafile(metafile);
    return doc.close();
}

}  // namespace qm::vectrel

// Win32 helpers of the engine's tests: a folder that both Wine and the Linux
// tools reach, documents drawn through the handle interface, and metafiles
// built record by record.
#pragma once

#include "vectrel.h"

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qm::vectrel {

// The tests' folder in the build tree as a Unix path (ends with '/').
std::string testFolder();
// The same file seen from Wine (the Z: drive).
std::string windowsPath(const std::string& unixPath);

// An engine document written into the tests' folder.
class EngineDoc {
public:
    explicit EngineDoc(const std::string& name);
    ~EngineDoc();
    HDC page(const char* size = "A4");
    // Closes the document; the file's bytes, empty when the close failed.
    std::string close();
    HVECTREL handle = 0;
    std::string unixPath, winPath;
    bool closed = false;
};

// Metafile bytes: a header, the records added, the end record.
class EmfBuilder {
public:
    explicit EmfBuilder(uint16_t handles = 8);
    // A record of `type` whose fields after the type and size are `words`.
    EmfBuilder& add(uint32_t type, std::initializer_list<uint32_t> words);
    // A whole record; its size field is left as it stands.
    EmfBuilder& addRaw(const std::vector<unsigned char>& record);
    std::vector<unsigned char> bytes() const;
    HENHMETAFILE metafile() const;

private:
    uint16_t handles_;
    std::vector<unsigned char> records_;
    uint32_t count_ = 0;
};

uint32_t floatBits(float f);
// The page content streams of a file the engine wrote without fonts or images.
std::vector<std::string> pageContents(const std::string& pdf);
// Plays `metafile` through a new engine document; the file's bytes.
std::string replayToPdf(HENHMETAFILE metafile, const std::string& name);
// Draws one A4 page with `draw` and closes; the file's bytes.
template <class Draw>
std::string drawToPdf(const std::string& name, Draw draw) {
    EngineDoc doc(name);
    HDC dc = doc.page("A4");
    if (dc) draw(dc);
    return doc.close();
}

}  // namespace qm::vectrel

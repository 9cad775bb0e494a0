// One open document of the engine: its output file, its PDF writer, the
// metafile of the open page, and the replay of finished pages into PDF.
#pragma once

#include "EmfBitmap.h"
#include "EmfFuncs.h"
#include "Handles.h"
#include "core/GfxPdf.h"
#include "OutFile.h"
#include "core/PdfWriter.h"
#include "core/RecordReplay.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::vectrel {

class Emf2Pdf : public PdfOutput, public PdfFontSource {
public:
    Emf2Pdf();
    virtual ~Emf2Pdf();
    Emf2Pdf(const Emf2Pdf&) = delete;
    Emf2Pdf& operator=(const Emf2Pdf&) = delete;

    // Creates the output file and the writer; false with the error text set.
    bool open(const char* path);
    HDC newPage(const char* pageSizeName);
    // Finishes the open page; true when there was none or its walk completed.
    bool finishPage();
    // Replays one page's metafile into PDF pages (the page finisher's walk).
    bool replayMetafile(HENHMETAFILE metafile);
    // Writes the end of the file and closes it; false when the writer
    // counted errors, and the file is then removed.
    bool close();

    bool writeOut(const void* bytes, size_t n) override;
    // The installed font file through GetFontData (read once per font).
    std::vector<unsigned char> fontFile(const PdfLogFont& font) override;

    // A metafile context of the current page size, the screen as reference.
    HDC createPageContext();
    long parm(const char* key, long fallback) const;

    OutFile out;
    std::string path;
    std::string errorText;
    std::map<std::string, long> parms;  // PageWidthPoints, PageHeightPoints
    double pageWidth = 595, pageHeight = 841;
    HDC pageDC = nullptr;
    ENHMETAHEADER header;  // of the page being replayed
    // The writer's tasks (bands of large images) on worker threads, which
    // end with the document.
    class ThreadTasks : public PdfTasks {
    public:
        ThreadTasks();
        ~ThreadTasks() override;
        ThreadTasks(const ThreadTasks&) = delete;
        ThreadTasks& operator=(const ThreadTasks&) = delete;
        int threads() const override;
        void run(const std::vector<std::function<void()>>& tasks) override;

    private:
        static DWORD WINAPI workerMain(LPVOID pool);
        static void runTask(const std::function<void()>* task);
        const std::function<void()>* claim();
        bool finish();  // true for the last task of the run
        CRITICAL_SECTION lock_;
        ScopedHandle wake_, done_;
        std::vector<ScopedHandle> workers_;
        const std::vector<std::function<void()>>* current_ = nullptr;
        size_t next_ = 0, pending_ = 0;
        bool quit_ = false;
    };
    ThreadTasks tasks_;

    // The reference context: made once for many pages (making a metafile
    // context costs Wine some thirty server calls) and brought back to its
    // fresh state after each page.
    HDC refDC = nullptr;
    int refPages = 0;
    double refWidth = 0, refHeight = 0;
    void dropReference();
    int screenDpi = 0;  // of the screen, asked once per document
    std::vector<ScopedGdiObj<HGDIOBJ>> objects;  // by metafile object index
    PdfWriter* writer = nullptr;
    std::unique_ptr<GfxPdf> gfx;
    std::string debugEmf;
    bool win9x = false;

    // The walk of one metafile: its PDF side and the reference context it asks.
    RecordReplay replay;
    GdiReference reference{this};
    EmfBitmap raster;  // the page as GDI draws it

    // A screen-compatible context with the GDI font of a LOGFONTA selected,
    // made once per document; null when the font cannot be made.
    struct FontContext {
        ScopedCreatedDC dc;
        ScopedGdiObj<HFONT> font;
        std::optional<ScopedSelect> selection;  // goes before the font and the context
        TEXTMETRICA metrics;
    };
    const FontContext* fontContext(const LOGFONTA& font);

private:
    std::map<std::string, std::vector<unsigned char>> fontFiles_;
    std::map<std::string, FontContext> fontContexts_;
};

// The document being worked on (its reports and its caches), or null.
Emf2Pdf* vectrelWorkingDocument();

// Writes "Error: <module> line <n> - <message>" (". Sys Error: <text>" added
// for a non-zero last error) to the debugger output and into the error text
// of the document being worked on, or the engine's own text when none is.
void vectrelReport(const char* module, int line, const char* message);

// The ini file that names `debugEmf` ("Vectrel.ini" in the system's search);
// tests point it at a file of their own. Null restores the default.
void setVectrelIniFile(const char* path);

// The open document of a handle, or null.
Emf2Pdf* vectrelDocument(int handle);

}  // namespace qm::vectrel

#include "emf2pdf.h"

#include "DebugOutput.h"
#include "EmfFuncs.h"
#include "EmrFont.h"
#include "Handles.h"
#include "Errors.h"
#include "OsVersion.h"
#include "core/PageSizes.h"
#include "TString.h"
#include "vectrel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace qm::vectrel {

namespace {

const char kModule[] = "emf2pdf";
const size_t kErrorLimit = 499;

// Live documents by handle; a handle is never given twice.
std::map<int, std::unique_ptr<Emf2Pdf>> g_documents;
int g_nextHandle = 1;
std::string g_errorText;
Emf2Pdf* g_current = nullptr;  // the document being worked on
std::string g_iniFile = "Vectrel.ini";

// Makes `doc` the document that reports go to while it is in scope.
class Working {
public:
    explicit Working(Emf2Pdf* doc) : previous_(g_current) { g_current = doc; }
    ~Working() { g_current = previous_; }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

private:
    Emf2Pdf* previous_;
};

std::string cut(const std::string& text) { return text.size() > kErrorLimit ? text.substr(0, kErrorLimit) : text; }

std::string formatted(const char* format, const char* value) {
    char text[kErrorLimit + 1];
    std::snprintf(text, sizeof text, format, value ? value : "(null)");
    return text;
}


}  // namespace

void vectrelReport(const char* module, int line, const char* message) {
    DWORD code = GetLastError();
    char head[600];
    std::snprintf(head, sizeof head, "Error: %s line %d - %s", module, line, message);
    std::string text = head;
    if (code != 0) text += ". Sys Error: " + fromTString(systemErrorText(code));
    debugOut((text + "\n").c_str());
    if (g_current)
        g_current->errorText = cut(text);
    else
        g_errorText = cut(text);
}

Emf2Pdf* vectrelWorkingDocument() { return g_current; }

void setVectrelIniFile(const char* path) { g_iniFile = path ? path : "Vectrel.ini"; }

Emf2Pdf* vectrelDocument(int handle) {
    auto it = g_documents.find(handle);
    return it == g_documents.end() ? nullptr : it->second.get();
}

Emf2Pdf::Emf2Pdf() {
    std::memset(&header, 0, sizeof header);
    win9x = isWindows9x();
}

Emf2Pdf::~Emf2Pdf() {
    Working working(this);
    finishPage();
    dropReference();
    pdfFree(writer);
    out.close();
}

const Emf2Pdf::FontContext* Emf2Pdf::fontContext(const LOGFONTA& font) {
    std::string key(reinterpret_cast<const char*>(&font), sizeof font);
    auto known = fontContexts_.find(key);
    if (known != fontContexts_.end()) return known->second.font ? &known->second : nullptr;
    FontContext& c = fontContexts_[key];
    std::memset(&c.metrics, 0, sizeof c.metrics);
    c.dc.reset(CreateCompatibleDC(nullptr));
    if (!c.dc) {
        vectrelReport(kModule, __LINE__, "GetDC failed");
        return nullptr;
    }
    c.font.reset(CreateFontIndirectA(&font));
    if (!c.font) {
        vectrelReport("EmrFont", __LINE__, "creatfont failed.");
        return nullptr;
    }
    c.selection.emplace(c.dc.get(), c.font.get());
    GetTextMetricsA(c.dc.get(), &c.metrics);
    return &c;
}

std::vector<unsigned char> Emf2Pdf::fontFile(const PdfLogFont& font) {
    char key[80];
    std::snprintf(key, sizeof key, "%.32s|%ld|%d|%d|%ld", font.face, font.weight, font.italic, font.charSet, font.height);
    auto known = fontFiles_.find(key);
    if (known != fontFiles_.end()) return known->second;
    std::vector<unsigned char> bytes;
    LOGFONTA lf = fromPdfLogFont(font);
    ScopedWindowDC screenDC;
    HDC screen = screenDC.get();
    ScopedGdiObj<HFONT> handle(screen ? CreateFontIndirectA(&lf) : nullptr);
    if (handle) {
        ScopedSelect select(screen, handle.get());
        // A face of a collection: the whole collection file, whose offsets
        // the tables use (table 0 would start at the face).
        const DWORD kCollection = 0x66637474;  // "ttcf"
        DWORD table = kCollection;
        DWORD size = GetFontData(screen, table, 0, nullptr, 0);
        if (size == GDI_ERROR) {
            table = 0;
            size = GetFontData(screen, table, 0, nullptr, 0);
        }
        if (size != GDI_ERROR && size > 0 && size < (256u << 20)) {
            bytes.resize(size);
            if (GetFontData(screen, table, 0, bytes.data(), size) != size) bytes.clear();
        }
    }
    fontFiles_[key] = bytes;
    return bytes;
}

bool Emf2Pdf::writeOut(const void* bytes, size_t n) {
    return n == 0 || (n <= MAXDWORD && out.write(bytes, static_cast<DWORD>(n)));
}

long Emf2Pdf::parm(const char* key, long fallback) const {
    auto it = parms.find(key);
    return it == parms.end() ? fallback : it->second;
}

// The writer's tasks on worker threads that wait for work between images
// (a Wine thread costs server calls to make, and so does every event): one
// semaphore release wakes the workers, every thread (the caller's too)
// takes the next task until none is left, and the last worker to finish
// sets the done event when the caller is still waiting for it.
Emf2Pdf::ThreadTasks::ThreadTasks() { InitializeCriticalSection(&lock_); }

Emf2Pdf::ThreadTasks::~ThreadTasks() {
    EnterCriticalSection(&lock_);
    quit_ = true;
    LeaveCriticalSection(&lock_);
    if (!workers_.empty()) ReleaseSemaphore(wake_.get(), static_cast<LONG>(workers_.size()), nullptr);
    for (ScopedHandle& thread : workers_) WaitForSingleObject(thread.get(), INFINITE);
    DeleteCriticalSection(&lock_);
}

int Emf2Pdf::ThreadTasks::threads() const {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    DWORD n = info.dwNumberOfProcessors;
    return n > 8 ? 8 : n < 1 ? 1 : static_cast<int>(n);
}

const std::function<void()>* Emf2Pdf::ThreadTasks::claim() {
    EnterCriticalSection(&lock_);
    const std::function<void()>* task = current_ && next_ < current_->size() ? &(*current_)[next_++] : nullptr;
    LeaveCriticalSection(&lock_);
    return task;
}

bool Emf2Pdf::ThreadTasks::finish() {
    EnterCriticalSection(&lock_);
    bool last = --pending_ == 0;
    LeaveCriticalSection(&lock_);
    return last;
}

DWORD WINAPI Emf2Pdf::ThreadTasks::workerMain(LPVOID data) {
    ThreadTasks* pool = static_cast<ThreadTasks*>(data);
    for (;;) {
        WaitForSingleObject(pool->wake_.get(), INFINITE);
        EnterCriticalSection(&pool->lock_);
        bool quit = pool->quit_;
        LeaveCriticalSection(&pool->lock_);
        if (quit) return 0;
        while (const std::function<void()>* task = pool->claim()) {
            runTask(task);
            if (pool->finish()) SetEvent(pool->done_.get());
        }
    }
}

void Emf2Pdf::ThreadTasks::runTask(const std::function<void()>* task) {
    // Tasks catch their own failures; nothing may leave a thread.
    try {
        (*task)();
    } catch (...) {
    }
}

void Emf2Pdf::ThreadTasks::run(const std::vector<std::function<void()>>& tasks) {
    if (!wake_) {
        wake_.reset(CreateSemaphoreA(nullptr, 0, 64, nullptr));
        done_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    }
    if (wake_ && done_)
        while (static_cast<int>(workers_.size()) + 1 < threads() && workers_.size() + 1 < tasks.size()) {
            HANDLE thread = CreateThread(nullptr, 0, workerMain, this, 0, nullptr);
            if (!thread) break;
            workers_.emplace_back(thread);
        }
    EnterCriticalSection(&lock_);
    current_ = &tasks;
    next_ = 0;
    pending_ = tasks.size();
    LeaveCriticalSection(&lock_);
    size_t helpers = tasks.size() > 1 ? std::min(workers_.size(), tasks.size() - 1) : 0;
    if (helpers) ReleaseSemaphore(wake_.get(), static_cast<LONG>(helpers), nullptr);
    while (const std::function<void()>* task = claim()) {
        runTask(task);
        finish();
    }
    for (;;) {
        EnterCriticalSection(&lock_);
        bool done = pending_ == 0;
        if (done) current_ = nullptr;
        LeaveCriticalSection(&lock_);
        if (done) return;
        // A signal left from an earlier run only makes this look again.
        WaitForSingleObject(done_.get(), INFINITE);
    }
}

bool Emf2Pdf::open(const char* outputPath) {
    path = outputPath ? outputPath : "";
    if (!outputPath || !out.open(toTString(outputPath).c_str(), false)) {
        errorText = cut(formatted("Could not open file [%s] for writing.", outputPath));
        return false;
    }
    writer = pdfNew(this, this);
    if (!writer) {
        errorText = "pdfNew failed";
        out.close();
        DeleteFileA(path.c_str());
        return false;
    }
    writer->fontSource = this;
    writer->tasks = &tasks_;
    writer->win9x = win9x;
    gfx.reset(new GfxPdf(writer));
    gfx->resetPage(pageWidth, pageHeight);
    gfx->raster = &raster;
    replay.gfx = gfx.get();
    replay.reference = &reference;
    // What the colour tables of DIB_PAL_COLORS bitmaps index.
    PALETTEENTRY entries[256];
    UINT n = GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 256, entries);
    for (UINT i = 0; i < n; ++i)
        gfx->palette.push_back(entries[i].peRed | (entries[i].peGreen << 8) | (entries[i].peBlue << 16));
    char value[260] = "";
    GetPrivateProfileStringA("Vectrel", "debugEmf", "", value, sizeof value, g_iniFile.c_str());
    debugEmf = value;
    return true;
}

HDC Emf2Pdf::createPageContext() {
    ScopedWindowDC screenDC;
    HDC screen = screenDC.get();
    if (!screen) {
        vectrelReport(kModule, __LINE__, "GetDC failed");
        return nullptr;
    }
    RECT frame = {0, 0, static_cast<LONG>(nearestInt(pageWidth * 25.4 / 72 * 100)),
                  static_cast<LONG>(nearestInt(pageHeight * 25.4 / 72 * 100))};
    HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, "AppName\0Image Description\0");
    if (!dc) vectrelReport(kModule, __LINE__, "CreateEnhMetaFile failed");
    return dc;
}

HDC Emf2Pdf::newPage(const char* name) {
    if (!out.isOpen()) {
        errorText = "No output PDF file to write to";
        return nullptr;
    }
    if (!finishPage()) return nullptr;
    if (name) {
        const PageSize* size = findPageSize(name);
        if (!size) {
            errorText = cut(formatted("Invalid Page size [%s]", name));
            return nullptr;
        }
        parms["PageWidthPoints"] = nearestInt(micrometresToPoints(size->width));
        parms["PageHeightPoints"] = nearestInt(micrometresToPoints(size->height));
    }
    pageWidth = parm("PageWidthPoints", 595);
    pageHeight = parm("PageHeightPoints", 841);
    pageDC = createPageContext();
    if (!pageDC) {
        errorText = "CreateEnhMetaFile() failed";
        return nullptr;
    }
    return pageDC;
}

bool Emf2Pdf::finishPage() {
    if (!pageDC) return true;
    ScopedEnhMetaFile mf(CloseEnhMetaFile(pageDC));
    pageDC = nullptr;
    if (!mf) {
        vectrelReport(kModule, __LINE__, "CloseEnhMetaFile failed");
        return false;
    }
    if (!debugEmf.empty()) {
        ScopedEnhMetaFile copy(CopyEnhMetaFileA(mf.get(), debugEmf.c_str()));
        if (!copy) vectrelReport(kModule, __LINE__, "CopyEnhMetaFile failed");
    }
    return replayMetafile(mf.get());
}

bool Emf2Pdf::replayMetafile(HENHMETAFILE mf) {
    if (!writer || !gfx) return false;
    // Whoever asks for the page, its fonts use this document's contexts:
    // a screen context and a GDI font per text record cost server calls.
    Working working(this);
    // A new one now and then, so that what it records stays small.
    const int kReferencePages = 64;
    if (refDC && (refPages >= kReferencePages || refWidth != pageWidth || refHeight != pageHeight)) dropReference();
    if (!refDC) {
        refDC = createPageContext();
        if (!refDC) return false;
        refWidth = pageWidth;
        refHeight = pageHeight;
        refPages = 0;
        SaveDC(refDC);  // the fresh state, level 1
    }
    ++refPages;
    // Metafiles play in the advanced mode: world transformations take effect.
    SetGraphicsMode(refDC, GM_ADVANCED);
    bool haveHeader = GetEnhMetaFileHeader(mf, sizeof header, &header) != 0;
    if (haveHeader) {
        pageWidth = parm("PageWidthPoints", 595);
        pageHeight = parm("PageHeightPoints", 841);
    } else {
        vectrelReport(kModule, __LINE__, "GetEnhMetaFileHeader failed");
    }
    if (haveHeader) raster.setPage(mf, header);
    replay.pageWidth = pageWidth;
    replay.pageHeight = pageHeight;
    replay.beginWalk(haveHeader ? header.nBytes : 0);
    gfx->resetPage(pageWidth, pageHeight);
    bool completed = haveHeader && EnumEnhMetaFile(nullptr, mf, emfRecordCallback, this, nullptr) != 0;
    // A page is finished even when a handler stopped the walk, so that the
    // file stays whole; a page-end marker at the end leaves none open.
    gfx->finishPdfPage();

    // The reference context as it was made: no path, clip, mapping or
    // object of this page is left in it (the objects are free to go).
    AbortPath(refDC);
    RestoreDC(refDC, 1);
    SaveDC(refDC);
    raster.free();
    releaseObjects(this);
    gfx->resetPage(pageWidth, pageHeight);
    replay.objectRecords.clear();
    return completed && writer->errors == 0;
}

void Emf2Pdf::dropReference() {
    if (!refDC) return;
    // The reference context's own metafile is not wanted.
    ScopedEnhMetaFile(CloseEnhMetaFile(refDC)).reset();
    refDC = nullptr;
}

bool Emf2Pdf::close() {
    // A page whose walk stopped early is still a whole page: only the
    // writer's errors make the file unusable.
    finishPage();
    dropReference();
    bool ok = false;
    if (writer) {
        ok = pdfClose(writer);
        pdfFree(writer);
        writer = nullptr;
        replay.gfx = nullptr;
        gfx.reset();
    }
    out.close();
    if (!ok && !path.empty()) {
        DeleteFileA(path.c_str());
        SetLastError(0);
        vectrelReport(kModule, __LINE__, "pdfClose failed, the file was removed");
    }
    return ok;
}

}  // namespace qm::vectrel

// --- The handle interface, outside the namespace: the names the system
// and the callers know.

using namespace qm::vectrel;

HVECTREL vectrelOpen(const char* path) {
    g_errorText.clear();
    std::unique_ptr<Emf2Pdf> doc(new Emf2Pdf());
    {
        Working working(doc.get());
        if (!doc->open(path)) {
            if (!doc->errorText.empty()) g_errorText = cut(doc->errorText);
            return 0;
        }
    }
    int handle = g_nextHandle++;
    g_documents[handle] = std::move(doc);
    return handle;
}

HDC vectrelNewPage(HVECTREL handle, const char* pageSizeName) {
    Emf2Pdf* doc = vectrelDocument(handle);
    if (!doc) return nullptr;
    Working working(doc);
    doc->errorText.clear();
    return doc->newPage(pageSizeName);
}

int getDeviceCaps(int index, double widthPoints, double heightPoints) {
    int dx, dy;
    {
        ScopedWindowDC screen;
        if (!screen) {
            vectrelReport(kModule, __LINE__, "GetDC faileddd");
            return -1;
        }
        dx = GetDeviceCaps(screen.get(), LOGPIXELSX);
        dy = GetDeviceCaps(screen.get(), LOGPIXELSY);
    }
    int answer = -1;
    if (!deviceCapsForPage(index, widthPoints, heightPoints, dx, dy, &answer)) {
        SetLastError(0);
        vectrelReport(kModule, __LINE__, "getDeviceCaps - unsupported capability");
        return -1;
    }
    return answer;
}

int getDeviceCapsForPage(int index, const char* pageSizeName) {
    const PageSize* size = findPageSize(pageSizeName);
    if (!size) {
        SetLastError(0);
        vectrelReport(kModule, __LINE__, "getDeviceCapsForPage - invalid page size");
        return -1;
    }
    return getDeviceCaps(index, micrometresToPoints(size->width), micrometresToPoints(size->height));
}

int vectrelClose(HVECTREL handle) {
    auto it = g_documents.find(handle);
    if (it == g_documents.end()) return 0;
    std::unique_ptr<Emf2Pdf> doc = std::move(it->second);
    g_documents.erase(it);
    bool ok;
    {
        Working working(doc.get());
        ok = doc->close();
    }
    // The handle is gone: what went wrong is the engine's last report.
    if (!ok) g_errorText = doc->errorText;
    return ok ? 1 : 0;
}

void vectrelGetLastError(HVECTREL handle, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    std::string text;
    if (Emf2Pdf* doc = vectrelDocument(handle)) {
        text = doc->errorText;
    } else if (!g_errorText.empty()) {
        text = g_errorText;
    } else {
        char invalid[64];
        std::snprintf(invalid, sizeof invalid, "Invalid HVECTREL value [%d]", handle);
        text = invalid;
    }
    text = cut(text);
    size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

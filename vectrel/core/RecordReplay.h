// The record replay's PDF side: the table of PDF handlers (one per record
// type the engine plays), the walk that checks each record, lets the
// reference context play it first (so that it keeps paths, clip, position
// and mapping as GDI does) and then writes it as PDF, with path brackets
// held back until the reference's path is filled, stroked or made the clip.
// The reference itself is the GDI side's (or a test's or fuzz target's
// stand-in): this side asks it only through RecordReference.
#pragma once

#include "EmfRecords.h"
#include "GfxPdf.h"
#include "GfxState.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::vectrel {

// What the PDF handlers ask of the reference context.
class RecordReference {
public:
    virtual ~RecordReference() = default;
    // The record's call on the reference context (the table's other column).
    virtual void play(const unsigned char* record) = 0;
    // The reference's current position, in logical units.
    virtual EmfPoint position() = 0;
    // Its mapping (extents and origins) and its clip as it is now.
    virtual Mapping mapping() = 0;
    virtual ClipReadback clip() = 0;
    // Its path in logical units; empty when it has none.
    virtual void path(std::vector<EmfPoint>* points, std::vector<unsigned char>* types) = 0;
    // What it makes of an arc record's figure as a path, drawn from `from`
    // when `fromCurrent`, leaving its own path and position as they are;
    // false when the figure gives no points.
    virtual bool figurePath(const unsigned char* record, bool fromCurrent, EmfPoint from,
                            std::vector<EmfPoint>* points, std::vector<unsigned char>* types) = 0;
    // A new metafile's object table of `slots` entries (the objects of the
    // one before are gone).
    virtual void startObjects(size_t slots) = 0;
    // Vertical pixels per inch of the screen, 0 when it cannot be read.
    virtual int screenDpiY() = 0;
    // Back to the saved state of that level (RestoreDC of a positive level).
    virtual void restoreLevel(int level) = 0;
    // An ANSI text in UTF-16 through the system's ANSI code page.
    virtual std::u16string ansiText(const char* bytes, size_t n) = 0;
    // The font of an ExtCreateFontIndirectW record, and a font by face and height.
    virtual std::unique_ptr<GfxFont> recordFont(const unsigned char* record) = 0;
    virtual std::unique_ptr<GfxFont> faceFont(const char* face, long height) = 0;
};

// One metafile's walk.
struct RecordReplay {
    GfxPdf* gfx = nullptr;
    RecordReference* reference = nullptr;
    double pageWidth = 595, pageHeight = 841;
    size_t objectSlots = 0;  // the metafile's object table, from its header
    std::map<uint32_t, const unsigned char*> objectRecords;  // by object index
    const unsigned char* walkBase = nullptr;
    size_t walkBytes = 0;  // the metafile's size
    long recordCount = 0;
    EmfPoint positionBefore = {0, 0};  // the reference's position before a record
    std::vector<EmfPoint> pathPoints;  // the reference's path, read before it is filled or stroked
    std::vector<unsigned char> pathTypes;

    // Ready for a metafile of `bytes` bytes.
    void beginWalk(size_t bytes);
};

// A PDF handler; a negative result stops the walk.
using RecordHandler = int (*)(RecordReplay* replay, const unsigned char* record);

struct RecordRow {
    RecordHandler pdf;
    uint32_t type;
    const char* name;
};

// The rows in type order, ended by one without a name.
const RecordRow* recordRows();
// The row of a record type, or null for a type the engine skips.
const RecordRow* findRecordRow(uint32_t type);

// Plays one record of the walk; false ends it (a record past the metafile's
// end, a first record that is no header, or a handler's stop). A record that
// is not well formed, or too big for the device, is skipped.
bool playRecord(RecordReplay* replay, const unsigned char* record);

}  // namespace qm::vectrel

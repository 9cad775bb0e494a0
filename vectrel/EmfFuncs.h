// The record replay's GDI side: each record's call on the reference context
// (so that GDI keeps paths, clip, position and mapping), in a table of the
// same rows as the PDF side's (core/RecordReplay.h); the reference context as
// the PDF side asks it; and the callback that walks a metafile.
#pragma once

#include "core/GfxState.h"
#include "core/RecordReplay.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::vectrel {

class Emf2Pdf;

// A reference handler: the record's GDI call on the document's reference context.
using EmfHandler = int (*)(Emf2Pdf* doc, const unsigned char* record);

struct EmfReferenceRow {
    EmfHandler reference;
    uint32_t type;
};

// The rows, in the order of recordRows(), ended by one without a handler.
const EmfReferenceRow* emfReferences();
// The row of a record type, or null for a type the engine skips.
const EmfReferenceRow* findEmfReference(uint32_t type);

// The document's reference context (its `refDC`) for the PDF side.
class GdiReference : public RecordReference {
public:
    explicit GdiReference(Emf2Pdf* doc) : doc_(doc) {}

    void play(const unsigned char* record) override;
    EmfPoint position() override;
    Mapping mapping() override;
    ClipReadback clip() override;
    void path(std::vector<EmfPoint>* points, std::vector<unsigned char>* types) override;
    bool figurePath(const unsigned char* record, bool fromCurrent, EmfPoint from, std::vector<EmfPoint>* points,
                    std::vector<unsigned char>* types) override;
    void startObjects(size_t slots) override;
    int screenDpiY() override;
    void restoreLevel(int level) override;
    std::u16string ansiText(const char* bytes, size_t n) override;
    std::unique_ptr<GfxFont> recordFont(const unsigned char* record) override;
    std::unique_ptr<GfxFont> faceFont(const char* face, long height) override;

private:
    Emf2Pdf* doc_;
};

// The EnumEnhMetaFile procedure; its data is the document.
int CALLBACK emfRecordCallback(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data);

// What a context's mapping is now (extents and origins).
Mapping mappingOf(HDC dc);

// Deletes the GDI objects the reference replays made for the page.
void releaseObjects(Emf2Pdf* doc);

}  // namespace qm::vectrel

// PDF syntax out: TokWriter serialises value trees, PdfWriter writes whole
// documents (full, incremental, encrypted and merged saves).
#pragma once

#include "PdfObjects.h"
#include "Vector.h"
#include "WriteBytes.h"

namespace qm::pdf {

class PdfMem;
class PdfSecurityHandler;

// The version text the header names.
extern const char* const pdfWriterVersion;

// Formats at most 999 characters and writes them; false when the sink refuses.
bool writeFormatted(WriteBytes* sink, const char* format, ...);
// "<" two lower-case hex digits per byte ">".
std::string toHexString(const unsigned char* bytes, int n);

class TokWriter {
public:
    TokWriter(WriteBytes* sink, PdfSecurityHandler* security);
    virtual ~TokWriter() = default;
    void write(const Tok* value);
    // Dictionary, then for a stream its data between "stream" and "endstream".
    void writeObject(const PdfObject* object);
    bool put(const char* text);
    bool put(const void* bytes, int n);

    WriteBytes* sink;
    PdfSecurityHandler* security;
    // Written as it is even when encrypting: a signature's /Contents.
    const Tok* clearString = nullptr;
    bool failed = false;  // the sink refused bytes
};

// Old number (plus shift) to new number, with the table the objects move to.
class ObjectMap : public Vector<long> {
public:
    ObjectMap(PdfObjects* source, PdfObjects* destination);
    ~ObjectMap() override;
    PdfObjects* source;
    PdfObjects* destination;
    long shift = 0;
    bool ownsDestination = false;
};

class PdfWriter {
public:
    PdfWriter(PdfMem* document, WriteBytes* sink);
    virtual ~PdfWriter() = default;
    // An incremental save expects the sink to hold the original file already.
    bool write(WriteBytes* sink, PdfSecurityHandler* security, bool incremental);
    // A throw leaves the documents without pages: what moved is gone.
    static bool writeMerged(PdfMem* a, PdfMem* b, WriteBytes* sink, const char16_t* title);

    void writeObjects(PdfObjects* table, int rootNumber, int infoNumber);
    void writeHeader();
    void writeXref(int rootNumber, int infoNumber);
    void beginObject(int n);
    void makeEncryptDict(PdfObjects* table);
    static void checkPages(PdfMem* doc);
    PdfObject* buildPagesTree(ObjectMap& map, PdfMem* doc);
    void addPagesToTree(ObjectMap& map, PdfMem* doc);

    static long mapObject(ObjectMap& map, long oldNumber);
    static long placeObject(ObjectMap& map, long oldNumber, PdfObject* object);
    static void mapRefs(ObjectMap& map, Tok* tree);

    Vector<long> objectOffsets{200};
    int highestNumber = 0;
    long prevXref = 0;
    long xrefOffset = 0;
    PdfMem* document;
    PdfSecurityHandler* security = nullptr;
    PdfObject* pagesObject = nullptr;
    Tok* kids = nullptr;
    WriteBytes* sink;
    int pagesNumber = 0;
    PdfObject* encryptObject = nullptr;
    bool incremental = false;
    bool failed = false;

private:
    bool renumberAndWrite(ObjectMap& map);
    static bool mergeAndWrite(ObjectMap& map, PdfMem* a, PdfMem* b, WriteBytes* sink, const char16_t* title);
};

void stripEmbeddedNames(PdfMem* doc);
void stripCatalogForMerge(PdfMem* doc);
void mergeOutlines(PdfMem* a, PdfMem* b, ObjectMap& map, const char16_t* title, int firstPageB);
void mergeEmbeddedFiles(ObjectMap& map, int catalogB, int catalogA);

// "D:" local time "%Y%m%d%H%M%S" and that moment's offset from UTC
// (daylight saving included): "+01'00'", "-00'00'" at UTC.
bool makePdfDate(long long time, char* out, int size);

}  // namespace qm::pdf

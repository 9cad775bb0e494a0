// One PDF document in memory: its object table, its pages in page-tree
// order, the trailer numbers that matter and a cache of decoded streams.
// Read from the bytes of a file with classic cross-reference tables, or made
// empty.
#pragma once

#include "InStream.h"
#include "MemBuffer.h"
#include "PdfObjects.h"
#include "TokParser.h"
#include "Vector.h"

#include <map>
#include <set>
#include <string>

class OpCodes;
class PdfSecurityHandler;

class PdfMem {
public:
    struct CachedStream {
        MemBuffer buffer;
        int useCount = 0;
    };

    // Reads the document from bytes that must stay valid while it loads.
    PdfMem(const char* bytes, int length);
    // A new document: catalog and an empty page-tree root.
    PdfMem();
    PdfMem(const PdfMem&) = delete;
    PdfMem& operator=(const PdfMem&) = delete;
    virtual ~PdfMem();

    void loadAll();
    PdfObject* getObject(int n);
    // Positions the lexer on object n's value (after its header).
    void locateObject(int n);
    PdfObject* newObject(Tok* value);

    MemBuffer* getStream(int n);
    void releaseStream(int n);
    CachedStream* findCachedStream(int n);

    PdfObject* getInfoDict();
    void removeEncryption();
    // Takes the objects of a table renumbered by a save.
    void adoptObjects(PdfObjects* renumbered);

    void loadCatalog();
    void loadPagesTree(int n);

    // Named destinations (name trees and the catalog's /Dests).
    int findInNameTree(const Tok* key, int node);
    int findNamedDest(const Tok* token);
    void resolveNamedDests();

    PdfObject* catalog() const { return objects.objectAt(rootNumber); }
    int pageCount() const { return pages.count; }

    std::map<int, CachedStream*> streamCache;
    Vector<long> offsets{200};
    Vector<long> generations{200};
    InStream* input = nullptr;
    InStream* bounds = nullptr;
    std::string fileId;  // empty: none
    std::string fileId2;
    bool hasFileId = false;
    int rootNumber = 0;
    int trailerRoot = 0;
    int pagesNumber = 0;
    int outlinesNumber = 0;
    int infoNumber = 0;
    int encryptNumber = 0;
    int signatureNumber = 0;
    bool namesChanged = false;
    bool signed_ = false;
    bool numberingClean = false;
    long startxref = 0;
    TokParser parser;
    PdfObjects objects;
    Vector<PageDict*> pages{200};
    OpCodes* opCodes = nullptr;
    bool needsPassword = false;
    PdfSecurityHandler* security = nullptr;

private:
    void release();
    bool loadXrefTable();
    bool objectHeaderAt(long offset) const;
    void readXrefChain(long offset);
    bool readXrefSection();
    void readTrailer(Tok* trailer);
    void checkEncryption();
    void applyInherited(PageDict* page);
    void walkPages(int n, int depth);
    std::map<int, bool> visitedNodes;
    std::set<int> loading;  // objects whose /Length is being resolved
};

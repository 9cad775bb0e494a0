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

class Ex;

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class OpCodes;
class PdfSecurityHandler;

class PdfMem {
public:
    struct CachedStream {
        MemBuffer buffer;
        int useCount = 0;
    };

    // Reads the document from bytes that must stay valid while it loads.
    // Errors of the input carry where it went wrong: " (object N, byte
    // offset B)" after the message.
    PdfMem(const char* bytes, int length);
    // Reads the document from a buffer it keeps: the data of unencrypted
    // streams stays in that buffer instead of being copied, so a save
    // writes unchanged streams straight from the file's bytes.
    PdfMem(std::unique_ptr<char[]> bytes, int length);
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
    // Takes the file buffers the other document's streams refer to, for
    // objects that move from it into this one.
    void takeFileBytes(PdfMem* other);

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
    // The buffers read streams may refer to (see the second constructor).
    std::vector<std::unique_ptr<char[]>> fileBytes;

private:
    void open();
    void release();
    // The reader's error with the place added.
    Ex located(const Ex& e) const;
    void readStreamData(int n, std::unique_ptr<Tok>& value, std::unique_ptr<TokVector>& refs,
                        std::unique_ptr<Tok>& keyword, PdfObject** made);
    int streamLength(int n, Tok* value, TokVector* refs, const char* start, bool* corrected);
    void checkObjectEnd(const char* stopText, int stopLength);
    void loadObjects();
    void chargeBytes(long from, long to);
    long lastEndobj();
    long nextEndstream(long from);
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
    int resolvingLength = 0;
    bool referToInput = false;  // streams keep views of the file's bytes
    // What the reader has lexed and copied, bounded by the file's size, so
    // that objects overlapping each other cannot make the work quadratic.
    long long bytesRead = 0;
    long lastEndobjAt = -2;  // -2: not searched yet, -1: none
    std::vector<long> endstreamAt;
    bool endstreamsFound = false;
    // Where the reader is, for its error messages.
    int whereObject = 0;
    long whereOffset = -1;
    bool whereIsLexer = false;
};

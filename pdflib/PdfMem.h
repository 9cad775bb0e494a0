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

namespace qm::pdf {

class OpCodes;
class PdfSecurityHandler;

struct Vector3 {
    double x = 0, y = 0, z = 0;
    // Divided by its length; a zero vector stays zero.
    void normalize();
};

// What PdfMem::add3d places: a U3D model in a rectangle of a page.
struct Annot3dParams {
    int page = 0;  // 0-based
    int x = 0, y = 0, width = 0, height = 0;
    std::u16string modelPath;
    std::string activation, deactivation;  // names of the activation dictionary, without "/"
    std::u16string posterPath;             // empty: none
    double cameraPosition[3] = {0, 0, 0};
    double cameraTarget[3] = {0, 0, 0};
    double roll = 0;  // radians
};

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
    // Stores the object under the next number (the table's count), marked
    // modified, its references recorded; deletes it when memory runs out.
    PdfObject* storeNew(PdfObject* object);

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
    // Every /Dest, and the /D of every go-to action, that is a name or a
    // string becomes a copy of the destination it names; one that names
    // nothing becomes null.
    void resolveNamedDests();

    // --- edits (PdfMemEdits.cpp) ---
    // The page leaves the page list and the tree; the /Count of every node
    // above it goes down by one. Destinations elsewhere that named the page
    // now name null. Its content and resources stay until a full save.
    void deletePage(int index);
    // By page object numbers, each at its first place in the page list.
    void deletePages(const std::vector<int>& numbers);
    // Every reference to the object from outside the page tree (outline and
    // link destinations, annotations' /P) becomes null, so that deleting it
    // leaves no array shorter and no key pointing nowhere.
    void nullReferencesTo(PdfObject* object);
    // Enters the XObject in the page's /Resources /XObject. With `name`,
    // under the first free "/" prefix digits name (prefix null: "XS"),
    // which is stored there; else under the prefix itself.
    void addXObjectResource(int xobject, PdfObject* page, const char* prefix, std::string* name);
    // A new content stream holding the bytes, drawn last (append) or first.
    void addPageContent(PdfObject* page, bool append, const MemBuffer& bytes);
    void drawXObjectOnPage(int xobject, PdfObject* page, bool append, const char* prefix);
    void addUriLink(int page, double x1, double y1, double x2, double y2, const char16_t* uri);
    void addGoToLink(int page, double x1, double y1, double x2, double y2, int targetPage, double left, double top);
    // An unreadable file throws Ex with the system's text; an empty one
    // attaches nothing.
    void embedFileFromPath(const char16_t* path, const char16_t* description);
    void embedFile(const void* bytes, int size, const char16_t* fileName, const char16_t* description,
                   long long created, long long modified);
    void add3d(const Annot3dParams& params);
    // The first page of `stationery` as one form drawn on the pages from
    // `first` up to before `end` (-1: the last page), over their content
    // (`above`) or under it, named by the first free `name` prefix and a
    // counter ("XS" when null). What its resources refer to is copied in.
    void addStationery(PdfMem& stationery, int first, int end, bool above, const char* name);
    // Same page count, outlines and page structure. Takes the compared
    // objects out of both documents: neither can be used afterwards.
    bool sameContent(PdfMem& other);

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
    PdfObject* pageAt(int index, int line, const char* message) const;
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

}  // namespace qm::pdf

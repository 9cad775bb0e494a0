// The PDF object records the converter makes for the printer graphics driver,
// and the one list per process that owns them.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class PostscriptObject;

// Read in place by the driver: the order and offsets of the fields up to
// `patternDict` are part of the converter's interface.
struct PdfObjectRecord {
    char* dictText = nullptr;       // the dictionary's entries without "<<" and ">>"
    char* reservedText = nullptr;   // always null
    int reserved1 = 0;
    int raw = 1;                    // 1: the data carry no filter of their own
    unsigned char* data = nullptr;  // the stream data
    std::size_t dataLen = 0;
    char* resourceName = nullptr;   // "/PSI3", "/PA2"
    int kind = 0;                   // 1 tiling pattern, 3 image XObject
    int reserved2 = 0;
    PostscriptObject* patternDict = nullptr;  // one counted reference, patterns only
    std::string nameText;           // nothing reads it
    void* tail = nullptr;           // keeps the record at the size the driver knows
};

// The driver's layout in both Windows builds (and the same on 64-bit Linux).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(PdfObjectRecord, dictText) == 0, "record layout");
static_assert(offsetof(PdfObjectRecord, reservedText) == sizeof(void*), "record layout");
static_assert(offsetof(PdfObjectRecord, reserved1) == 2 * sizeof(void*), "record layout");
static_assert(offsetof(PdfObjectRecord, raw) == 2 * sizeof(void*) + 4, "record layout");
static_assert(offsetof(PdfObjectRecord, data) == (sizeof(void*) == 8 ? 24 : 16), "record layout");
static_assert(offsetof(PdfObjectRecord, dataLen) == (sizeof(void*) == 8 ? 32 : 20), "record layout");
static_assert(offsetof(PdfObjectRecord, resourceName) == (sizeof(void*) == 8 ? 40 : 24), "record layout");
static_assert(offsetof(PdfObjectRecord, kind) == (sizeof(void*) == 8 ? 48 : 28), "record layout");
static_assert(offsetof(PdfObjectRecord, reserved2) == (sizeof(void*) == 8 ? 52 : 32), "record layout");
static_assert(offsetof(PdfObjectRecord, patternDict) == (sizeof(void*) == 8 ? 56 : 36), "record layout");
static_assert(offsetof(PdfObjectRecord, nameText) == (sizeof(void*) == 8 ? 64 : 40), "record layout");
static_assert(sizeof(PdfObjectRecord) == (sizeof(void*) == 8 ? 104 : 68), "record layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The records of every converter of the process. Converters may run on
// several of the spooler's threads, so every operation takes the list's lock.
// A record belongs to the converter that made it ("owner"); clearing frees
// only the records of owners that are closed, and never a record that an
// array still held by a live owner points to.
class PdfObjectList {
public:
    enum Kind { kPattern = 1, kImage = 3 };

    PdfObjectList() = default;
    ~PdfObjectList();
    PdfObjectList(const PdfObjectList&) = delete;
    PdfObjectList& operator=(const PdfObjectList&) = delete;

    // An owner is live from openOwner to closeOwner; records made without
    // an owner count as closed ones.
    void openOwner(const void* owner);
    // Gives back the records' pattern dictionaries through `release` (the
    // owner's interpreter is about to go); the records stay until a clear.
    void closeOwner(const void* owner, void (*release)(PostscriptObject*));

    // A new record at the end, named `prefix` and the next number: the
    // number of records in the list, as long as clearing has left none.
    PdfObjectRecord* newObject(int kind, const char* prefix, const void* owner = nullptr);
    // The first image record of this owner whose data equal these bytes.
    PdfObjectRecord* findImage(const unsigned char* data, std::size_t len, const void* owner = nullptr) const;
    // The pattern dictionaries of the owner's records.
    std::vector<PostscriptObject*> patternsOf(const void* owner) const;
    // The first record made for this pattern dictionary.
    PdfObjectRecord* findPattern(const PostscriptObject* dict) const;
    // Every record in creation order, in an array the list keeps for this
    // owner until its next call or a clear after the owner closed.
    PdfObjectRecord** toArray(std::size_t* count, const void* owner = nullptr);
    // Frees what no live owner may still read.
    void clear();

    std::size_t size() const;
    PdfObjectRecord* at(std::size_t i) const;

private:
    struct Entry {
        PdfObjectRecord* record;
        const void* owner;
        int arrays;  // arrays of live owners that point to it
    };
    struct Handout {
        const void* owner;
        PdfObjectRecord** array;
        std::vector<PdfObjectRecord*> records;
    };
    bool isLive(const void* owner) const;
    void dropHandout(std::size_t index);
    static void freeRecord(PdfObjectRecord* r);

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    std::vector<Handout> handouts_;
    std::vector<const void*> liveOwners_;
    unsigned nextNumber_ = 0;
};

// The process-wide list every converter writes to.
PdfObjectList& processPdfObjectList();
// Empties the process-wide list of what no live converter may still read;
// the job hand-off calls it around every job.
void pdfObjectListClear();

// The PDF object records the converter makes for the printer graphics driver,
// and the one list per process that owns them.
#pragma once

#include <cstddef>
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

class PdfObjectList {
public:
    enum Kind { kPattern = 1, kImage = 3 };

    PdfObjectList() = default;
    ~PdfObjectList() { clear(); }
    PdfObjectList(const PdfObjectList&) = delete;
    PdfObjectList& operator=(const PdfObjectList&) = delete;

    // A new record at the end, named `prefix` and the list's new size.
    PdfObjectRecord* newObject(int kind, const char* prefix);
    // The first image record whose data equal these bytes.
    PdfObjectRecord* findImage(const unsigned char* data, std::size_t len) const;
    // The first record made for this pattern dictionary.
    PdfObjectRecord* findPattern(const PostscriptObject* dict) const;
    // The records in creation order, in an array the list keeps until the
    // next call or clear.
    PdfObjectRecord** toArray(std::size_t* count);
    // Deletes every record and the last array.
    void clear();

    std::size_t size() const { return records_.size(); }
    PdfObjectRecord* at(std::size_t i) const { return records_[i]; }

    // How a record gives back its pattern dictionary reference; set by the
    // interpreter, which owns the reference counts.
    using Releaser = void (*)(PostscriptObject*);
    static void setPatternReleaser(Releaser r);

private:
    std::vector<PdfObjectRecord*> records_;
    PdfObjectRecord** array_ = nullptr;
};

// The process-wide list every converter writes to.
PdfObjectList& processPdfObjectList();
// Empties the process-wide list; the job hand-off calls it around every job.
void pdfObjectListClear();

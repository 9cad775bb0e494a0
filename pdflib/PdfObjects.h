// Indirect objects and the object table. Each object keeps the reference
// tokens of its own tree (outgoing) and those of other objects that point to
// it (incoming), so that deleting, renumbering and incremental saves know
// exactly what is tied to what.
#pragma once

#include "MemBuffer.h"
#include "Tok.h"

#include <map>
#include <string>
#include <vector>

namespace qm::pdf {

class PdfSecurityHandler;
class PdfObjects;
class PdfMem;
class PageDict;

class PdfObject {
public:
    enum Kind { PLAIN = 0, PAGE = 1, STREAM = 2 };

    // Takes the value tree and the outgoing list.
    PdfObject(int number, Tok* value, TokVector* outgoing);
    PdfObject(const PdfObject&) = delete;
    PdfObject& operator=(const PdfObject&) = delete;
    virtual ~PdfObject();

    // Adds a reference token that points here, once, unless it names 0 or less.
    void addIncoming(Tok* ref);
    // Empties the incoming list.
    void clearIncoming();
    // Forgets every link of this object's own references as well; only for
    // passes that empty every list of the table before linking again.
    void forgetLinks();
    // Takes `ref` out of the outgoing list and out of the tree (its key too
    // in a dictionary); marks the object modified. The token is not deleted;
    // true when the tree held it.
    bool removeRef(Tok* ref);

    int kind = PLAIN;
    TokVector* outgoingRefs = nullptr;
    TokVector* incomingRefs = nullptr;
    int number = 0;
    Tok* value = nullptr;
    bool modified = false;
};

// A stream object: its dictionary in `value`, its stored bytes (deciphered,
// still encoded by its filters) in `data`.
class StreamDict : public PdfObject {
public:
    // A new stream holding a copy of the bytes (length <= 0: NUL-terminated),
    // with /Length.
    StreamDict(int number, const void* bytes, int length);
    // A new empty stream without /Length; the creator adds data and /Length.
    explicit StreamDict(int number);
    // A stream read from a file: the data starts after the keyword's text, one
    // optional CR and one optional LF, and is exactly `length` bytes; `end` is
    // the end of the file's bytes (a length that runs past it throws Ex).
    // With `referToInput` and no security handler the data is not copied:
    // it stays a view of the file's bytes, which must outlive the object.
    StreamDict(int number, Tok* dictionary, const Tok* streamKeyword, TokVector* outgoing, int length,
               PdfSecurityHandler* security, const char* end, bool referToInput = false);

    // The stored bytes through /Filter (or /F) with /DecodeParms (or /DP).
    // The result owns its data when a filter ran; with no filter it points
    // at `data`. False when a filter fails; LZW and ASCII85 errors and the
    // decode limit throw Ex.
    bool decode(MemBuffer& result) const;
    // Replaces the data by the deflated bytes and makes /Length and /Filter
    // /FlateDecode say so; the earlier data's /DecodeParms, /DL and external
    // file entries go, and references they held are unlinked in `table`.
    // Throws Ex when memory runs out, before anything changed.
    void setCompressedData(PdfObjects& table, const void* bytes, int length);

    int streamFlags = 0;
    MemBuffer data;
};

// A form XObject stream.
class XObjectDict : public StreamDict {
public:
    explicit XObjectDict(int number) : StreamDict(number) {}
    // A form of width x height holding the content.
    XObjectDict(int number, const double* matrix, double width, double height, const void* content, int length);
    // Deflates the content into the data and makes the form dictionary:
    // /Filter, /FormType 1, /Matrix (identity without one, six numbers) and
    // /Resources << /ProcSet [/PDF] >>.
    void setContent(int number, const double* matrix, const double bbox[4], const void* content, int length);
    // The page as a form: its content streams decoded (through the document
    // that holds the page) and joined, /BBox its media box, /Resources a deep
    // copy of the page's (an empty dictionary when it has none) or, given,
    // `resources` itself. With `border` >= 0 a frame of that line width is
    // drawn around it.
    XObjectDict(PdfMem* pageDocument, PageDict* page, int number, int border, Tok* resources = nullptr);
    // /Length (the data size), /Type /XObject, /Subtype /Form and /BBox;
    // only once per stream.
    void makeDict(const double bbox[4]);

    bool dictMade = false;
};

// Shared by the pages of one document while they inherit: an ancestor's
// value too big to copy into every page is copied once into an object of its
// own that the pages refer to, and `budget` bounds the keys visited and the
// tokens copied, so that the work stays in proportion to the file.
struct InheritedValues {
    std::map<const Tok*, int> shared;  // ancestor value -> its object, 0: small
    long long budget = 0;
};

class PageDict : public PdfObject {
public:
    // A page read from a file.
    PageDict(PdfObjects* table, int number, Tok* value, TokVector* outgoing);
    // A new page: /Type /Page, /Parent, /MediaBox [0 0 width height] and an
    // empty /Contents array.
    PageDict(int number, int parentNumber, int width, int height);
    // Copies down what the page lacks from its ancestors (from its own
    // /Parent when `ancestor` is null): deep copies, references recorded.
    // With `shared`, big values become one object for all pages and the
    // budget is spent ("addInheritedPageAttributes - too much to inherit").
    void addInheritedPageAttributes(Tok* ancestor, InheritedValues* shared = nullptr);
    // /MediaBox (an array or a reference to one) into the size fields below:
    // the integer parts of its numbers give width, height, left and bottom.
    void readMediaBox();
    // /Rotate as 0, 90, 180 or 270 (a multiple of 90, else 0).
    int readRotation() const;
    // The numbers of the content streams in /Contents order (a single
    // stream, an array, or a reference to an array); nulls left out.
    std::vector<int> contentStreams() const;

    Tok* contents = nullptr;  // the /Contents value, looked up at construction
    int width = 0;
    int height = 0;
    int mediaX = 0;
    int mediaY = 0;
    // The box exactly, ordered (x0 <= x1, y0 <= y1): what a form of the page shows.
    double mediaBox[4] = {0, 0, 0, 0};
    int rotation = 0;
    PdfObjects* table = nullptr;
};

// The object table: index = object number, null = no object.
class PdfObjects : public Vector<PdfObject*> {
public:
    PdfObjects() : Vector<PdfObject*>(200) {}
    ~PdfObjects() override { deleteAll(); }

    // The object numbered n, or null.
    PdfObject* objectAt(long n) const { return n > 0 && n < count ? elements[n] : nullptr; }
    // A new plain object holding the value, numbered with the table's count,
    // marked modified, its references recorded (and linked unless it is 0).
    PdfObject* addObject(Tok* value);
    Tok* getTok(long n) const;

    bool getBool(int n, const char* key) const;
    void setBool(int n, const char* key, bool value);
    void setInt(int n, const char* key, int value);
    void setText(int n, const char* key, const char16_t* text);
    void setString(int n, const char* key, const char16_t* text);
    std::u16string getText(int n, const char* key) const;
    std::u16string getName(int n, const char* key) const;
    Tok* getRefValue(int n, const char* key) const;
    Tok* decrementInt(int n, const char* key);
    // A missing key becomes 1; a number goes up by one and loses its text.
    Tok* incrementInt(int n, const char* key);

    bool removeKey(int n, const char* key);
    bool removeDictKey(PdfObject* object, Tok* dict, const char* key);
    void removeEntry(PdfObject* object, Tok* dict, int index);
    void setDictValue(PdfObject* object, Tok* dict, const char* key, Tok* value);
    void setDictValue(int n, const char* key, Tok* value);
    // Appends a key the dictionary does not hold yet, without looking for it.
    void addDictValue(PdfObject* object, Tok* dict, const char* key, Tok* value);
    void setDictRef(PdfObject* object, Tok* dict, const char* key, int target);
    void setDictRef(int n, const char* key, int target);
    void appendRef(PdfObject* object, Tok* dict, const char* key, int target);
    void appendRef(int n, const char* key, int target);

    void linkRefs(PdfObject* object);
    // Links the outgoing references from index `first` on.
    void linkRefsFrom(PdfObject* object, int first);
    void addRefs(PdfObject* object, Tok* tree);
    void unlinkRefs(Tok* tree);
    void deleteObject(PdfObject* object);
    void rebuildRefs();
    void deleteAll();

private:
    PdfObject* need(int n, int line, const char* message) const;
};

// When the key is absent, an array of four integer zeros first; then each of
// the first `count` elements that exists becomes a real. Leaves `modified` alone.
void setRealArray(PdfObjects* objects, int n, const char* key, const double* values, int count);

}  // namespace qm::pdf

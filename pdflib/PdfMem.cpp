/*
 * Loads a PDF held in memory into a table of parsed objects, then builds the page list and looks
 * up streams and named destinations from that table. Opening reads the cross-reference chain into
 * offsets and generations, sets up decryption if a trailer names an encryption dictionary, parses
 * the objects by number and finally walks catalog and pages. One parser and one input position
 * serve all the reading, so code that jumps in the file sets the position and clears the token
 * stack first. whereObject, whereOffset and whereIsLexer follow the work along, and located()
 * turns them into the place an error names. If the empty password does not open the file, opening
 * stops with needsPassword set and loadAll() does the rest.
 */
#include "PdfMem.h"

#include "DebugOutput.h"
#include "EncryptDict.h"
#include "Ex.h"
#include "OpCodes.h"
#include "PdfSecurityHandler.h"
#include "PdfString.h"
#include "Format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <memory>
#include <set>

namespace qm::pdf {

namespace {

const char* const kSource = "PdfMem.cpp";

// Bounds of the walks over data the file controls.
const int kMaxXrefTables = 4096;
const long kMaxObjectNumber = 8388607;
// Object numbers any file may use, however small; larger ones only up to its size in bytes.
const long kObjectsForAnySize = 1L << 20;
// A page tree deeper than this ends the load with an exception; in a name tree the deeper nodes
// are passed over.
const int kMaxTreeDepth = 256;

// A missing entry reads as 0, which the callers take as "none". For a reference the same field
// holds the object number, so /Root 5 0 R gives 5.
int tokInt(const Tok* t) { return t ? t->intValue : 0; }

// Anything but a string token gives an empty string. The decoded length is passed on, so zero
// bytes inside the string survive.
std::string decodedString(const Tok* t) {
    if (!t || t->type != T_STRING) return std::string();
    int n = 0;
    std::unique_ptr<char[]> bytes(decodePdfString(t->text, t->length, &n));
    return bytes ? std::string(bytes.get(), size_t(n)) : std::string();
}

}  // namespace

// The offset must lie inside the file; readXrefChain() checks that first. For "12 0 obj" the first
// round takes "12" and the blank, the second "0" and the blank, and the keyword is left to
// compare.
bool PdfMem::objectHeaderAt(long offset) const {
    // "n g obj": digits, blanks, digits, blanks, the keyword.
    const char* p = input->buffer + offset;
    const char* end = input->buffer + input->size;
    for (int part = 0; part < 2; ++part) {
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
        if (p == digits) return false;
        const char* blanks = p;
        while (p < end && isPdfSpace(static_cast<unsigned char>(*p))) ++p;
        if (p == blanks) return false;
    }
    // The length test comes first so that the comparison stays inside the buffer.
    return end - p >= 3 && std::memcmp(p, "obj", 3) == 0;
}

// input and bounds cover the same bytes, but input's position moves with the parser, while the
// searches for "endobj" and "endstream" go through bounds and leave that position alone.
PdfMem::PdfMem(const char* bytes, int length) {
    opCodes = new OpCodes();
    input = new InStream(bytes, length);
    bounds = new InStream(bytes, length);
    open();
}

PdfMem::PdfMem(std::unique_ptr<char[]> bytes, int length) {
    opCodes = new OpCodes();
    input = new InStream(bytes.get(), length);
    bounds = new InStream(bytes.get(), length);
    // Moving the unique_ptr leaves the bytes where they are, so what was set up from their address
    // above still holds. referToInput has to be set before open(), which builds the StreamDicts
    // that receive it.
    fileBytes.push_back(std::move(bytes));
    referToInput = true;
    open();
}

void PdfMem::open() {
    try {
        if (!loadXrefTable()) throw Ex(kSource, 50, "loadXrefTable failed");
        // No handler is attached yet, so the encryption dictionary itself is parsed without
        // decryption; checkEncryption() attaches one after reading it.
        parser.security = nullptr;
        if (encryptNumber) {
            checkEncryption();
            // The cross-reference tables and the handler stay in place here, so loadAll() can go
            // on from this state.
            if (needsPassword) return;
        }
        loadObjects();
    } catch (const Ex& e) {
        // No destructor runs for a constructor that throws.
        Ex where = located(e);
        // The place had to be worked out before this call, because release() deletes input, whose
        // position located() may read.
        release();
        throw where;
    } catch (...) {
        release();
        throw;
    }
}

// Adds the place to the text and keeps file and line of the original. With whereObject 12 and
// offset 345 the text ends in " (object 12, byte offset 345)"; a number of 0 or an offset of -1
// means unknown and is left out.
Ex PdfMem::located(const Ex& e) const {
    long offset = whereOffset;
    // While the lexer is at work its position is closer to the trouble than the offset noted
    // before it started.
    if (whereIsLexer && input) offset = input->position;
    std::string place;
    if (whereObject > 0 && offset >= 0)
        place = formatString(" (object %d, byte offset %ld)", whereObject, offset);
    else if (whereObject > 0)
        place = formatString(" (object %d)", whereObject);
    else if (offset >= 0)
        place = formatString(" (byte offset %ld)", offset);
    return Ex(e.file(), e.line(), e.text() + place);
}

PdfMem::PdfMem() {
    opCodes = new OpCodes();
    input = new InStream();
    bounds = new InStream();
    parser.init(opCodes, input, &objects);
    Tok* catalogValue = Tok::newDict(0);
    catalogValue->addName("/Type", "/Catalog");
    // This names object 1 before that object exists, so the page tree root must be the very next
    // object made. The links are drawn at the end, when both are in the table.
    catalogValue->add("/Pages", Tok::newRef(1, 0));
    rootNumber = newObject(catalogValue)->number;
    Tok* root = Tok::newDict(1);
    root->addName("/Type", "/Pages");
    root->addInt("/Count", 0);
    pagesNumber = newObject(root)->number;
    objects.linkRefs(objects.get(0));
}

PdfMem::~PdfMem() { release(); }

// Runs from the destructor and from the failure paths of open(). The pointers are set to null
// after deletion, so running it again does no harm.
void PdfMem::release() {
    parser.stack->clear();
    parser.security = nullptr;
    delete input;
    delete bounds;
    delete opCodes;
    delete security;
    input = bounds = nullptr;
    opCodes = nullptr;
    security = nullptr;
    // Buffers still in use go too, whatever their use count, so a pointer from getStream() must
    // not outlive this object.
    for (auto& entry : streamCache) delete entry.second;
    streamCache.clear();
    objects.deleteAll();
}

PdfObject* PdfMem::newObject(Tok* value) { return objects.addObject(value); }

// --- cross-reference tables --------------------------------------------------

bool PdfMem::loadXrefTable() {
    parser.init(opCodes, input, &objects);
    whereIsLexer = true;
    // Position of the word "xref" of a linearized file's first-page table, -1 while none is known.
    long firstPageTable = -1;
    bool updated = false;
    input->position = 0;
    // Only the file's first object can be its linearization dictionary: the
    // same text further on is other data (a stream copied from such a file).
    long firstObject = input->search("obj", 1024) ? input->position : -1;
    input->position = 0;
    if (input->search("/Linearized", 1024)) {
        // The search ends just past "/Linearized", which is 11 characters long. Stepping back to
        // its start lets the backward search find the "obj" in front of it, to be compared with
        // the first one in the file.
        input->position -= 11;
        if (input->searchBack("obj") && input->position == firstObject) {
            std::unique_ptr<Tok> lin(parser.readDict());
            if (lin && !lin->get("/Linearized")) lin.reset();
            long declaredLength = lin ? tokInt(lin->get("/L")) : 0;
            long firstPageEnd = lin ? tokInt(lin->get("/E")) : 0;
            // The table is looked for between the end of this dictionary and /E, the end of the
            // first page. A missing or too small /E makes n zero or negative and skips the search.
            int n = int(firstPageEnd - input->position);
            if (n > 0 && input->search("xref", n)) {
                // The search ends past the word, so 4 is taken off to get back to the "x", where
                // readXrefChain() expects to start.
                firstPageTable = input->position - 4;
                // A file longer than its /L has had data appended: with /L 5000 and a size of
                // 6200, the newest table is at the end and must be read first.
                updated = declaredLength < input->size;
            }
            parser.stack->clear();
            if (firstPageTable >= 0 && !updated) {
                // The file's own startxref names this table too.
                startxref = firstPageTable;
                readXrefChain(firstPageTable);
                return true;
            }
        }
    }
    // False makes open() throw, as the end of the file is the way to the newest table from here.
    if (!input->searchFromEnd("%%EOF")) return false;
    input->backToLineStart();
    input->backToLineStart();
    parser.stack->clear();
    parser.next();
    Tok* t = parser.stack->top();
    // The two steps back may land on the keyword instead of the number, for instance when both
    // stand on one line; the number is then the next token.
    if (t && t->isKeyword("startxref")) {
        parser.next();
        t = parser.stack->top();
    }
    if (!t || t->type != T_NUMBER)
        throw Ex(kSource, 617, "Failed to read 'cross-reference table start address'");
    startxref = t->intValue;
    parser.stack->clear();
    readXrefChain(startxref);
    // For an updated linearized file this comes second on purpose: entries from the appended
    // tables are already set and stay, and the older table fills in the rest.
    if (firstPageTable >= 0) readXrefChain(firstPageTable);
    parser.stack->clear();
    return true;
}

// Goes from the newest table to the oldest along /Prev, the order on which readXrefSection() and
// readTrailer() rely when they keep the first value they meet. An offset of 0 ends the chain.
void PdfMem::readXrefChain(long offset) {
    std::set<long> seen;
    while (offset != 0) {
        // The set catches a /Prev that leads back to a table already read in this chain, and its
        // size limits the length of a chain without a loop.
        if (!seen.insert(offset).second || int(seen.size()) > kMaxXrefTables)
            throw Ex(kSource, 470, "cross-reference tables form a loop");
        if (offset < 0 || offset >= input->size) throw Ex(kSource, 475, "cross-reference table offset beyond the end of the file");
        input->position = int(offset);
        if (!input->matchWord("xref")) {
            // Either way the load fails. The header test tells a file that uses cross-reference
            // streams from one whose offset is wrong, so that the message fits.
            if (objectHeaderAt(offset))
                throw Ex(kSource, 480,
                         "cross-reference streams (PDF 1.5 and later) are not supported; "
                         "save the file without them first");
            throw Ex(kSource, 482, "Could not find xref");
        }
        if (!readXrefSection()) throw Ex(kSource, 50, "loadXrefTable failed");
        std::unique_ptr<Tok> trailer(parser.readDict());
        parser.stack->clear();
        if (!trailer) throw Ex(kSource, 50, "loadXrefTable failed");
        readTrailer(trailer.get());
        Tok* prev = trailer->get("/Prev");
        // A missing /Prev, or one that is not a number, counts as the end of the chain.
        offset = prev && prev->type == T_NUMBER ? prev->intValue : 0;
        // Such a file keeps some of its entries in a stream that is not read here, so it is
        // refused instead of being loaded with objects lacking.
        if (trailer->get("/XRefStm"))
            throw Ex(kSource, 480,
                     "cross-reference streams (PDF 1.5 and later) are not supported; "
                     "save the file without them first");
    }
}

// Reads subsections until the word "trailer" and leaves the input just past it, where the caller
// reads the dictionary. A subsection headed "5 3" has three entries, for objects 5, 6 and 7. False
// means the table breaks off or claims more entries than the file can hold.
bool PdfMem::readXrefSection() {
    for (;;) {
        parser.stack->clear();
        parser.expect(T_NUMBER, "Failed to read cross-reference table starting object number");
        long first = parser.stack->top()->intValue;
        parser.expect(T_NUMBER, "Failed to read cross-reference table number of objects");
        long count = parser.stack->top()->intValue;
        parser.stack->clear();
        // Every number up to the highest takes a slot of the tables: beyond
        // PDF's limit, or beyond what a file of this size plausibly numbers,
        // a section would only cost memory.
        long highest = std::min<long>(kMaxObjectNumber, std::max<long>(input->size, kObjectsForAnySize));
        // A file of 50,000 bytes may number its objects up to 1,048,576, one of 3,000,000 bytes up
        // to 3,000,000, and no file past 8,388,607.
        if (first < 0 || count < 0 || first + count > highest)
            throw Ex(kSource, 500, "cross-reference table section out of range");
        // Each entry takes 18 bytes at least: a count the file cannot hold is refused.
        if (count > input->remaining() / 18 + 1) return false;
        for (long i = 0; i < count; ++i) {
            parser.expect(T_NUMBER, "Failed to read a cross-reference table object number");
            long offset = parser.stack->top()->intValue;
            parser.expect(T_NUMBER, "Failed to read a cross-reference revision number");
            long generation = parser.stack->top()->intValue;
            if (parser.next() == 0) return false;
            Tok* kind = parser.stack->top();
            // Any entry not marked "f" is taken as in use; whether an object really stands there
            // is checked by locateObject().
            bool inUse = kind && !kind->isKeyword("f");
            parser.stack->clear();
            int n = int(first + i);
            // The newest table is read first: its entry, in use or free, wins.
            if (generations.get(n) != 0) continue;
            // Stored one higher than in the file, so that 0 can mean "no entry seen": generation 0
            // is kept as 1. Readers of this table take the 1 off again or add it to what they
            // compare.
            generations.setAt(n, generation + 1);
            // Offset 0 stands for a free object; getObject() then returns null without reading.
            // The entry still counts as seen, so an older table cannot bring a deleted object
            // back.
            offsets.setAt(n, inUse ? offset : 0);
        }
        input->skipSpaces();
        if (input->matchWord("trailer")) return true;
        // Neither "trailer" nor the end of the file: another subsection header follows.
        if (input->atEnd()) return false;
    }
}

// Called for the newest trailer first. A value once found is kept, so older trailers fill only
// what is still missing.
void PdfMem::readTrailer(Tok* trailer) {
    if (!infoNumber) infoNumber = tokInt(trailer->get("/Info"));
    if (!encryptNumber) encryptNumber = tokInt(trailer->get("/Encrypt"));
    if (!trailerRoot) trailerRoot = tokInt(trailer->get("/Root"));
    Tok* id = trailer->get("/ID");
    // Both halves are taken from one trailer or not at all, so the pair is not mixed from two of
    // them.
    if (!hasFileId && id && id->type == T_ARRAY && id->count() == 2 && id->at(0)->type == T_STRING &&
        id->at(1)->type == T_STRING) {
        fileId = decodedString(id->at(0));
        fileId2 = decodedString(id->at(1));
        hasFileId = true;
    }
}

void PdfMem::checkEncryption() {
    // This read has to come before the handler is set, so that /O and /U arrive as the file stores
    // them.
    PdfObject* e = getObject(encryptNumber);
    // getObject() puts the caller's place back when it returns an object, so it is set again for
    // the errors below. An offset of 0 becomes -1, which located() leaves out.
    whereObject = encryptNumber;
    whereOffset = offsets.get(encryptNumber) > 0 ? offsets.get(encryptNumber) : -1;
    whereIsLexer = false;
    if (!e || !e->value || e->value->type != T_DICT) throw Ex(kSource, 61, "expected encryption dictionary object");
    Tok* d = e->value;
    EncryptEntries entries;
    if (Tok* f = d->get("/Filter")) {
        entries.hasFilter = f->type == T_NAME;
        entries.filter = f->toString();
    }
    entries.v = d->getDictInt("/V");
    entries.r = d->getDictInt("/R");
    if (Tok* l = d->get("/Length")) {
        entries.hasLength = l->type == T_NUMBER;
        entries.length = l->intValue;
    }
    Tok* o = d->get("/O");
    Tok* u = d->get("/U");
    entries.hasO = o && o->type == T_STRING;
    entries.hasU = u && u->type == T_STRING;
    entries.o = decodedString(o);
    entries.u = decodedString(u);
    entries.fileId = fileId;
    entries.p = d->getDictInt("/P");
    // The crypt filter the streams use: /StmF names an entry of /CF.
    Tok* cf = d->get("/CF");
    Tok* stmf = d->get("/StmF");
    if (cf && cf->type == T_DICT && stmf && stmf->type == T_NAME) {
        // With /StmF /StdCF this takes the /StdCF entry of /CF and its /CFM, such as /AESV2. A
        // name without an entry there leaves cryptFilter at its default.
        Tok* filter = cf->get(stmf->toString().c_str());
        Tok* method = filter && filter->type == T_DICT ? filter->get("/CFM") : nullptr;
        if (method && method->type == T_NAME) entries.cryptFilter = method->toString();
    }
    // This object owns the handler from here on and release() deletes it; the parser just borrows
    // the pointer.
    security = makeReadingHandler(entries).release();
    parser.security = security;
    // Many encrypted files open with an empty user password, as their encryption only limits
    // permissions. When it fails, the objects must wait for the right password.
    if (!security->checkUserPassword(u"")) needsPassword = true;
}

// --- objects -------------------------------------------------------------------

void PdfMem::loadAll() {
    // Does the part open() skips when it stops for a password. A failure adds its place but frees
    // nothing, because the object is fully constructed and its destructor will run.
    try {
        loadObjects();
    } catch (const Ex& e) {
        throw located(e);
    }
}

void PdfMem::loadObjects() {
    // Some objects may be in the table already, read early as a stream's /Length or as the
    // encryption dictionary; getObject() returns those as they are.
    for (int n = 1; n < offsets.count; ++n) getObject(n);
    whereIsLexer = false;
    // Needs the whole table filled, since it links references between objects before it walks the
    // pages.
    loadCatalog();
    whereObject = 0;
    whereOffset = -1;
    // The parser has no more encrypted objects to read. The handler itself must stay alive, as the
    // StreamDicts were given its pointer.
    parser.security = nullptr;
    signed_ = false;
    PdfObject* cat = catalog();
    Tok* form = cat && cat->value ? cat->value->get("/AcroForm") : nullptr;
    if (form && form->type == T_REF) {
        PdfObject* f = objects.objectAt(form->intValue);
        // Any nonzero /SigFlags counts as signed, so the values 1, 2 and 3 are treated alike.
        if (f && f->value && f->value->getDictInt("/SigFlags") != 0) signed_ = true;
    }
}

// Position of the last "endobj" in the file, or -1 for none; -2 means not yet searched. The search
// runs once, on a stream of its own, so the parser's position is untouched.
long PdfMem::lastEndobj() {
    if (lastEndobjAt == -2) {
        InStream s(bounds->buffer, bounds->size);
        lastEndobjAt = s.searchFromEnd("endobj") ? s.position - 6 : -1;
    }
    return lastEndobjAt;
}

// First "endstream" at or after from, or -1. With finds at 900 and 2400, from 900 gives 900 and
// from 1000 gives 2400.
long PdfMem::nextEndstream(long from) {
    if (!endstreamsFound) {
        // One pass over the file finds them all; each stream then looks its end up.
        endstreamsFound = true;
        const char* p = bounds->buffer;
        const char* end = p + bounds->size;
        // The last 8 bytes are left out of the search for "e", so that 9 bytes remain to compare
        // at each find.
        while (p && end - p >= 9 && (p = static_cast<const char*>(std::memchr(p, 'e', size_t(end - p - 8))))) {
            if (std::memcmp(p, "endstream", 9) == 0) {
                endstreamAt.push_back(long(p - bounds->buffer));
                p += 9;
            } else {
                ++p;
            }
        }
    }
    // The binary search needs ascending positions, which the forward scan above produces.
    auto it = std::lower_bound(endstreamAt.begin(), endstreamAt.end(), from);
    return it == endstreamAt.end() ? -1 : *it;
}

void PdfMem::chargeBytes(long from, long to) {
    // Objects of a sound file lie apart, so all of them together are read
    // within the file's size.
    bytesRead += to > from ? to - from : 0;
    // A file of 100,000 bytes may have 265,536 bytes read in all. Without the limit, many table
    // entries pointing into the same large object would cost far more work than the file's size
    // suggests.
    if (bytesRead > 2LL * input->size + 65536) {
        whereIsLexer = false;
        throw Ex(kSource, 384, "objects overlap each other in the file");
    }
}

// Checks the header "n g obj" and leaves the input just past it, ready for parser.readObject().
// Each failure throws, so a return means the header agrees with the table.
void PdfMem::locateObject(int n) {
    if (n <= 0 || n >= offsets.count) throw Ex(kSource, 364, "invalid object number");
    long offset = offsets[n];
    whereObject = n;
    whereOffset = offset;
    // Until reading starts, the offset from the table is the place to report, not wherever the
    // lexer was last.
    whereIsLexer = false;
    if (offset <= 0 || offset >= input->size) throw Ex(kSource, 366, "object offset beyond the end of the file");
    input->position = int(offset);
    whereIsLexer = true;
    parser.stack->clear();
    parser.next();
    parser.next();
    parser.next();
    whereIsLexer = false;
    TokStack* s = parser.stack;
    if (s->count != 3 || s->elements[0]->type != T_NUMBER || s->elements[1]->type != T_NUMBER ||
        !s->elements[2]->isKeyword("obj")) {
        s->clear();
        throw Ex(kSource, 390, "invalid objects on stack, expecting object start");
    }
    // The table holds generations one higher, so the header "7 0 obj" matches a stored 1.
    bool matches = s->elements[0]->intValue == n && s->elements[1]->intValue + 1 == generations.get(n);
    s->clear();
    if (!matches) throw Ex(kSource, 392, formatString("object %d: header does not match the cross-reference table", n));
    // The object's own "endobj" is judged once its value has been read;
    // here it is enough that one follows somewhere.
    if (lastEndobj() < offset) throw Ex(kSource, 375, "could not find endobj");
    whereIsLexer = true;
}

// After the value (or after "endstream"): "endobj" must be followed by white
// space or a delimiter that may start the next token; an object that ends at
// the next object's header or a table instead has no "endobj" of its own.
void PdfMem::checkObjectEnd(const char* stopText, int stopLength) {
    // Other stop texts pass without complaint. stopText must point into the input buffer, since
    // its distance from the start becomes the reported offset.
    if (!stopText || stopLength < 6 || std::memcmp(stopText, "endobj", 6) != 0) return;
    const char* end = input->buffer + input->size;
    const char* p = stopText + 6;
    int c = p < end ? static_cast<unsigned char>(*p) : -1;
    // "endobj12 0 obj" is refused because of the "1". The end of the file gives -1 and is refused
    // as well.
    if (!(c == 9 || c == 10 || c == 13 || c == 32 || c == '(' || c == '/' || c == '<' || c == '[')) {
        whereOffset = long(stopText - input->buffer);
        whereIsLexer = false;
        throw Ex(kSource, 378, "endobj not followed by valid seperator char");
    }
}

// Returns the object from the table or parses it now. It can call itself through streamLength()
// when a /Length is a reference, so the input position may have moved when such a call returns.
PdfObject* PdfMem::getObject(int n) {
    if (PdfObject* o = objects.get(n)) return o;
    // Free numbers and numbers without an entry give null, not an error.
    if (n > 0 && n < offsets.count && offsets[n] == 0) return nullptr;
    // The number is still being read further up the call chain, as when a stream's /Length refers
    // to the stream itself.
    if (loading.count(n)) throw Ex(kSource, 219, "invalid len");
    int outerObject = whereObject;
    long outerOffset = whereOffset;
    locateObject(n);
    loading.insert(n);
    // Takes the number out of the set on every way out, exceptions included.
    struct Done {
        std::set<int>& s;
        int n;
        ~Done() { s.erase(n); }
    } done{loading, n};
    // Decryption depends on the object's number and generation, so the handler has to know them
    // before the parser reads the object's strings.
    if (security) {
        security->objectNumber = n;
        security->generation = int(generations.get(n) - 1);
    }
    Tok* raw = nullptr;
    std::unique_ptr<TokVector> refs(parser.readObject(n, &raw));
    std::unique_ptr<Tok> value(raw);
    // A keyword here means that the value is a stream's dictionary. It is taken from the parser so
    // that a nested read for /Length cannot replace it.
    std::unique_ptr<Tok> keyword(parser.streamKeyword);
    parser.streamKeyword = nullptr;
    const char* stopText = parser.stopText;
    int stopLength = parser.stopLength;
    // For a stream these checks wait until readStreamData() has passed the data, as the "endobj"
    // lies beyond it.
    if (!keyword) {
        chargeBytes(offsets[n], input->position);
        checkObjectEnd(stopText, stopLength);
    }
    if (!value) return nullptr;
    PdfObject* o;
    if (keyword) {
        readStreamData(n, value, refs, keyword, &o);
    } else {
        value->makeOwned();
        // walkPages() accepts a page only if it was built as a PageDict, so the choice must be
        // made here.
        if (value->type == T_DICT && value->hasType("/Page"))
            o = new PageDict(&objects, n, value.get(), refs.get());
        else
            o = new PdfObject(n, value.get(), refs.get());
        // The new object owns value and refs from here. They are let go only after construction,
        // so a constructor that throws leaves them to the unique_ptrs.
        value.release();
        refs.release();
    }
    if (!objects.setAt(n, o)) {
        delete o;
        throw Ex(kSource, 240, "out of memory");
    }
    // After a nested read, errors should name the object that asked for it.
    whereObject = outerObject;
    whereOffset = outerOffset;
    return o;
}

namespace {

// The number a /Length gives, when it is one that can be trusted at all.
bool lengthValue(const Tok* t, int* length) {
    // A real such as 12.5 or a negative number is unusable; streamLength() then searches for
    // "endstream" instead.
    if (!t || t->type != T_NUMBER || t->isReal || t->intValue < 0) return false;
    *length = t->intValue;
    return true;
}

// Just past white space from p, whether "endstream" stands there.
bool endstreamFollows(const char* p, const char* end) {
    while (p < end && isPdfSpace(static_cast<unsigned char>(*p))) ++p;
    return end - p >= 9 && std::memcmp(p, "endstream", 9) == 0;
}

}  // namespace

// The data's length: /Length when "endstream" follows it, else the distance
// to the next "endstream" (less the end of line before it), as other readers
// do with a wrong or unusable /Length. A corrected /Length is written into
// the dictionary as a direct number.
int PdfMem::streamLength(int n, Tok* value, TokVector* refs, const char* start, bool* corrected) {
    *corrected = false;
    Tok* len = value->type == T_DICT ? value->get("/Length") : nullptr;
    if (!len) throw Ex(kSource, 211, "Invalid stream object - invalid or missing 'Length' attribute.");
    const char* end = input->buffer + input->size;
    int length = -1;
    bool usable;
    if (len->type == T_REF) {
        // While this is above zero, readStreamData() refuses to run. Both ways out lower it again,
        // or later streams would be refused too.
        ++resolvingLength;
        PdfObject* lo;
        try {
            lo = getObject(len->oldNumber ? len->oldNumber : len->intValue);
        } catch (...) {
            --resolvingLength;
            throw;
        }
        --resolvingLength;
        // From here errors concern the stream again, not the object that held its length.
        whereObject = n;
        whereOffset = long(start - input->buffer);
        whereIsLexer = false;
        if (!lo || !lo->value || lo->value->type != T_NUMBER) throw Ex(kSource, 219, "invalid len");
        usable = lengthValue(lo->value, &length);
        // The nested read may have left the handler on the length object's number, and the
        // stream's data must be decrypted under its own.
        if (security) {
            security->objectNumber = n;
            security->generation = int(generations.get(n) - 1);
        }
    } else if (len->type == T_NUMBER) {
        usable = lengthValue(len, &length);
    } else {
        throw Ex(kSource, 211, "Invalid stream object - invalid or missing 'Length' attribute.");
    }
    // The range is tested first, so start + length stays inside the buffer when the text after it
    // is looked at.
    if (usable && length <= end - start && endstreamFollows(start + length, end)) return length;
    long found = nextEndstream(long(start - input->buffer));
    if (found < 0) {
        // No "endstream" follows and the stated length passes the end of the file, so the more
        // exact of the two messages is given.
        if (usable && length > end - start) throw Ex("StreamDict.cpp", 56, "stream data runs past the end of the file");
        throw Ex(kSource, 229, "stream without endstream");
    }
    const char* stop = input->buffer + found;
    // At most one end of line is removed: CR LF, a lone LF or a lone CR. With the data at 1000 and
    // "endstream" at 1045 after a CR LF, the length is 43. The tests against start keep an empty
    // stream at 0.
    if (stop > start && stop[-1] == '\n') --stop;
    if (stop > start && stop[-1] == '\r') --stop;
    int real = int(stop - start);
    // The dictionary says what the data really is.
    int index = value->values->indexOf(len);
    // refs lists this token as a reference of the object, so it must leave that list before it is
    // deleted.
    if (len->type == T_REF && refs) refs->removeToken(len);
    delete len;
    // The new number takes the same slot, so the order of keys and values is unchanged.
    value->values->elements[index] = Tok::newInt(real, n);
    *corrected = true;
    return real;
}

void PdfMem::readStreamData(int n, std::unique_ptr<Tok>& value, std::unique_ptr<TokVector>& refs,
                            std::unique_ptr<Tok>& keyword, PdfObject** made) {
    // A stream asked for as another stream's /Length cannot be a number;
    // refusing it here also keeps chains of such streams from nesting.
    if (resolvingLength > 0) throw Ex(kSource, 219, "invalid len");
    whereIsLexer = false;
    // The start is taken from the keyword, not from the input position, which a /Length reference
    // would move while it is being read.
    const char* start = keyword->text + keyword->length;
    const char* end = input->buffer + input->size;
    // The end of line after "stream" is not data; CR LF, LF and CR alone are accepted.
    if (start < end && *start == '\r') ++start;
    if (start < end && *start == '\n') ++start;
    bool corrected;
    int length = streamLength(n, value.get(), refs.get(), start, &corrected);
    chargeBytes(offsets[n], long(start - input->buffer) + length);
    // Past the data: "endstream", then this object's "endobj".
    input->position = int(start - input->buffer) + length;
    whereIsLexer = true;
    input->skipSpaces();
    if (input->matchWord("endstream")) {
        parser.stack->clear();
        // The data has been charged above, so what follows "endstream" is counted from here and no
        // byte is counted twice.
        long after = input->position;
        parser.parseUntil(false, nullptr);
        parser.stack->clear();
        chargeBytes(after, input->position);
        checkObjectEnd(parser.stopText, parser.stopLength);
    }
    // The stream's bytes are copied before the text they lie in is.
    // The object takes the tree at once: a throw from its constructor frees it.
    Tok* v = value.release();
    TokVector* r = refs.release();
    std::unique_ptr<StreamDict> s(new StreamDict(n, v, keyword.get(), r, length, security, end, referToInput));
    s->value->makeOwned();
    // The dictionary now differs from the file, so the object counts as changed.
    s->modified = corrected;
    *made = s.release();
}

// --- catalog and pages ---------------------------------------------------------

void PdfMem::loadCatalog() {
    // Runs again from adoptObjects(), so everything derived from the objects is reset first. Old
    // links are dropped before new ones are made, or they would pile up.
    rootNumber = 0;
    pagesNumber = 0;
    outlinesNumber = 0;
    pages.count = 0;
    for (int i = 0; i < objects.count; ++i)
        if (PdfObject* o = objects.elements[i]) o->forgetLinks();
    for (int i = 1; i < objects.count; ++i) objects.linkRefs(objects.elements[i]);
    auto usable = [this](int n) {
        PdfObject* o = objects.objectAt(n);
        return o && o->value && o->value->type == T_DICT && o->value->hasType("/Catalog");
    };
    // The newest trailer names the catalog; an update may have written a new one.
    if (usable(trailerRoot)) {
        rootNumber = trailerRoot;
    } else {
        // Without a usable /Root the lowest-numbered catalog in the table is taken.
        for (int i = 1; i < objects.count && !rootNumber; ++i)
            if (usable(i)) rootNumber = i;
    }
    if (!rootNumber) throw Ex(kSource, 291, "no catalog object found");
    whereObject = rootNumber;
    whereOffset = offsets.get(rootNumber) > 0 ? offsets.get(rootNumber) : -1;
    Tok* cat = objects.elements[rootNumber]->value;
    Tok* p = cat->get("/Pages");
    if (!p || p->type != T_REF) throw Ex(kSource, 280, "Pages in Catalog not found");
    pagesNumber = p->intValue;
    Tok* outlines = cat->get("/Outlines");
    if (outlines && outlines->type == T_REF) outlinesNumber = outlines->intValue;
    visitedNodes.clear();
    loadPagesTree(pagesNumber);
    visitedNodes.clear();
    // Work in proportion to the file: values too big to copy into every page
    // are shared, and the keys visited and tokens copied are bounded.
    InheritedValues inherited;
    // One budget serves all pages together: a file of 1,000,000 bytes gets 9,000,000.
    inherited.budget = 8LL * (input ? input->size : 0) + 1000000;
    for (int i = 0; i < pages.count; ++i) {
        PageDict* page = pages[i];
        whereObject = page->number;
        whereOffset = offsets.get(page->number) > 0 ? offsets.get(page->number) : -1;
        page->table = &objects;
        // What loading copies in or strips is no change of the document,
        // but a page made or changed before (N-up's sheets) stays changed,
        // so that an update writes it.
        bool changed = page->modified;
        page->addInheritedPageAttributes(nullptr, &inherited);
        objects.removeDictKey(page, page->value, "/StructParents");
        objects.removeDictKey(page, page->value, "/PieceInfo");
        objects.removeDictKey(page, page->value, "/B");
        page->modified = changed;
    }
}

void PdfMem::loadPagesTree(int n) { walkPages(n, 0); }

// Adds pages in document order, going through each node's /Kids from first to last. Errors throw,
// so a broken tree yields no partial success.
void PdfMem::walkPages(int n, int depth) {
    whereObject = n;
    whereOffset = offsets.get(n) > 0 ? offsets.get(n) : -1;
    // A node met twice is refused, whether it forms a loop or merely stands under two parents;
    // this keeps the walk finite.
    if (depth > kMaxTreeDepth || visitedNodes.count(n)) throw Ex(kSource, 294, "could not load pages tree");
    visitedNodes[n] = true;
    PdfObject* o = objects.objectAt(n);
    if (!o || !o->value) throw Ex(kSource, 317, "loadPagesTree - Object not found");
    Tok* type = o->value->get("/Type");
    if (!type) throw Ex(kSource, 322, "Expected /Type in page dictionary");
    if (type->equals(T_NAME, "/Page")) {
        if (o->kind != PdfObject::PAGE) throw Ex(kSource, 328, "expecting page dict");
        // The cast is sound because the kind was checked just before; a /Type alone does not make
        // the object a PageDict.
        pages.add(static_cast<PageDict*>(o));
    } else if (type->equals(T_NAME, "/Pages")) {
        Tok* kids = o->value->get("/Kids");
        if (!kids) throw Ex(kSource, 337, "Expected /Kids present ");
        for (int i = 0; i < kids->count(); ++i) {
            Tok* kid = kids->at(i);
            if (!kid) throw Ex(kSource, 343, "Invalid Kids array");
            walkPages(kid->intValue, depth + 1);
            // The call below set these to the kid; an error at the next kid belongs to this node.
            whereObject = n;
            whereOffset = offsets.get(n) > 0 ? offsets.get(n) : -1;
        }
    } else {
        throw Ex(kSource, 333, "Expected /Type to be either /Pages or Page object");
    }
}

// --- decoded streams -------------------------------------------------------------

MemBuffer* PdfMem::getStream(int n) {
    // Decodes a stream once and counts its users. Each call needs one releaseStream(); the buffer
    // lives until the last of them.
    if (CachedStream* c = findCachedStream(n)) {
        ++c->useCount;
        return &c->buffer;
    }
    PdfObject* o = objects.objectAt(n);
    if (!o || o->kind != PdfObject::STREAM) throw Ex(kSource, 1437, "expected stream object");
    std::unique_ptr<CachedStream> c(new CachedStream());
    if (!static_cast<StreamDict*>(o)->decode(c->buffer)) throw Ex(kSource, 1464, "could not decode ob");
    c->useCount = 1;
    MemBuffer* result = &c->buffer;
    // Stored only after decoding succeeded, so a failure leaves no half-filled entry behind.
    streamCache[n] = c.release();
    return result;
}

void PdfMem::releaseStream(int n) {
    auto it = streamCache.find(n);
    // A number that is not in the cache is ignored.
    if (it == streamCache.end()) return;
    if (--it->second->useCount <= 0) {
        delete it->second;
        streamCache.erase(it);
    }
}

PdfMem::CachedStream* PdfMem::findCachedStream(int n) {
    auto it = streamCache.find(n);
    return it == streamCache.end() ? nullptr : it->second;
}

// --- document information, encryption, renumbering -------------------------------

PdfObject* PdfMem::getInfoDict() {
    // Makes an empty dictionary if the file has none, and remembers its number so that later calls
    // return the same object.
    if (infoNumber == 0) {
        PdfObject* o = newObject(Tok::newDict(objects.count));
        infoNumber = o->number;
        return o;
    }
    PdfObject* o = objects.objectAt(infoNumber);
    if (!o || !o->value) throw Ex(kSource, 1111, "invalid /Info object number");
    return o;
}

// The file identifiers go together with the encryption dictionary. The handler is not deleted
// here, as the StreamDicts still hold its pointer.
void PdfMem::removeEncryption() {
    if (!encryptNumber) return;
    objects.deleteObject(objects.objectAt(encryptNumber));
    encryptNumber = 0;
    fileId.clear();
    fileId2.clear();
    hasFileId = false;
}

// Takes over a table whose objects already carry references in the new numbering; rootNumber must
// be in that numbering too, since it becomes trailerRoot below. The old table is emptied first, so
// the objects handed in must not belong to it any more.
void PdfMem::adoptObjects(PdfObjects* renumbered) {
    // The file's offsets belong to the old numbers and would lead to the wrong objects.
    offsets.count = 0;
    generations.count = 0;
    objects.deleteAll();
    pages.count = 0;
    for (int i = 0; i < renumbered->count; ++i) {
        PdfObject* o = renumbered->elements[i];
        objects.setAt(i, o);
        if (!o) continue;
        // Both directions of links are dropped here, to be built afresh once all objects have
        // their new numbers.
        o->clearIncoming();
        if (o->outgoingRefs) o->outgoingRefs->count = 0;
        o->number = i;
    }
    // The objects now belong to this table; the caller's is left empty so that it does not hold
    // them too.
    renumbered->count = 0;
    // Every reference now names the new numbers.
    objects.rebuildRefs();
    trailerRoot = rootNumber;
    loadCatalog();
    // loadCatalog() copies inherited entries into pages and strips others, so the references are
    // gathered a second time.
    objects.rebuildRefs();
    numberingClean = true;
}

// Keeps the other document's bytes alive for streams that refer to them. Only ownership moves, not
// the bytes, so pointers into them stay good as long as this object lives. The test for itself
// avoids adding to the list being walked.
void PdfMem::takeFileBytes(PdfMem* other) {
    if (!other || other == this) return;
    for (auto& b : other->fileBytes) fileBytes.push_back(std::move(b));
    other->fileBytes.clear();
}

// --- named destinations ----------------------------------------------------------

int PdfMem::findInNameTree(const Tok* key, int node) {
    // Looks at the keys node by node and does not use /Limits, so a badly sorted tree still gives
    // its entries, at the cost of a walk through the whole tree for a missing key.
    std::set<int> seen;
    std::vector<std::pair<int, int>> todo{{node, 0}};
    // Depth first, in /Kids order.
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        // Loops and excessive depth are skipped, unlike in the page tree, so one bad branch does
        // not spoil the search.
        if (depth > kMaxTreeDepth || !seen.insert(n).second) continue;
        PdfObject* o = objects.objectAt(n);
        if (!o || !o->value || o->value->type != T_DICT) continue;
        if (Tok* names = o->value->get("/Names")) {
            // Keys and values alternate; a last key without a value is ignored.
            for (int i = 0; i + 1 < names->count(); i += 2) {
                Tok* k = names->at(i);
                if (k->type == key->type && k->length == key->length &&
                    (k->length == 0 || std::memcmp(k->text, key->text, size_t(k->length)) == 0)) {
                    Tok* v = names->at(i + 1);
                    if (v->type != T_REF) throw Ex(kSource, 662, "invalid type in name tree");
                    return v->intValue;
                }
            }
        }
        if (Tok* kids = o->value->get("/Kids")) {
            // Pushed from last to first because the stack gives back the newest: kids 5, 6, 7 come
            // out as 5, 6, 7.
            for (int i = kids->count() - 1; i >= 0; --i) {
                if (kids->at(i)->type != T_REF) throw Ex(kSource, 676, "invalid type in name tree");
                todo.push_back({kids->at(i)->intValue, depth + 1});
            }
        }
    }
    return 0;
}

namespace {

// The /Dests name tree's root and the /Dests dictionary object, 0 for none.
void destSources(const PdfObjects& objects, int root, int* tree, int* dict) {
    *tree = *dict = 0;
    PdfObject* cat = objects.objectAt(root);
    if (!cat || !cat->value) return;
    // The catalog's own /Dests serves destinations written as names, while the tree under /Names
    // serves those written as strings.
    Tok* d = cat->value->get("/Dests");
    if (d && d->type == T_REF) *dict = d->intValue;
    Tok* names = cat->value->get("/Names");
    if (names && names->type == T_REF) {
        Tok* nv = objects.getTok(names->intValue);
        Tok* t = nv ? nv->get("/Dests") : nullptr;
        if (t && t->type == T_REF) *tree = t->intValue;
    }
}

}  // namespace

// Gives the number of the destination's object, or 0 when the name is unknown or the document has
// no matching source.
int PdfMem::findNamedDest(const Tok* token) {
    int tree, dict;
    destSources(objects, rootNumber, &tree, &dict);
    if (token->type == T_STRING && tree) return findInNameTree(token, tree);
    if (token->type == T_NAME && dict) {
        Tok* d = objects.getTok(dict);
        Tok* entry = d ? d->get(token->toString().c_str()) : nullptr;
        if (!entry) return 0;
        if (entry->type != T_REF) throw Ex(kSource, 770, "expecting ob ref for name");
        return entry->intValue;
    }
    return 0;
}

// Puts a copy of the destination in place of its name: if (chap1) leads to an object with /D [12 0
// R /Fit], then /Dest (chap1) becomes /Dest [12 0 R /Fit].
void PdfMem::resolveNamedDests() {
    int tree, dict;
    destSources(objects, rootNumber, &tree, &dict);
    if (!tree && !dict) return;
    for (int i = 1; i < objects.count; ++i) {
        PdfObject* o = objects.elements[i];
        if (!o || !o->value || o->value->type != T_DICT) continue;
        // A /Dest of an outline item or link, and the /D of a go-to action
        // (which outline items of many producers use instead).
        const char* key = "/Dest";
        Tok* dest = o->value->get(key);
        if (!dest) {
            Tok* kind = o->value->get("/S");
            // The test is for /GoTo alone, so the /D of a /GoToR action, which names a place in
            // another file, is left as it is.
            if (!kind || !kind->equals(T_NAME, "/GoTo")) continue;
            key = "/D";
            dest = o->value->get(key);
            if (!dest) continue;
        }
        // A name that leads nowhere makes that destination null; the rest
        // of the document still saves.
        Tok* copy = nullptr;
        // The try covers one object, so a failed lookup costs that destination and the loop goes
        // on.
        try {
            int target = 0;
            if (dest->type == T_STRING && tree) {
                target = findInNameTree(dest, tree);
                if (!target)
                    throw Ex(kSource, 729, "invalid name found in /Dest, with no corresponding entry in Name tree");
            } else if (dest->type == T_NAME && dict) {
                Tok* d = objects.getTok(dict);
                Tok* entry = d ? d->get(dest->toString().c_str()) : nullptr;
                if (!entry || entry->type != T_REF) throw Ex(kSource, 722, "expecting ob ref for name");
                target = entry->intValue;
            } else {
                // Explicit arrays stay as they are, as does a name or string for which the
                // document has no source.
                continue;
            }
            PdfObject* t = objects.objectAt(target);
            if (!t || !t->value) throw Ex(kSource, 735, "invalid object num");
            // A named destination is a dictionary with /D, or the array itself.
            Tok* d = t->value->type == T_DICT ? t->value->get("/D") : t->value->type == T_ARRAY ? t->value : nullptr;
            if (!d) throw Ex(kSource, 738, "no /D ");
            // Several objects may use the same name, and each needs a value of its own to hold.
            copy = d->clone();
        } catch (const Ex& e) {
            debugOut(formatString("object %d: %s; its destination becomes null\n", i, e.text().c_str()).c_str());
            copy = new Tok(T_NULL, i);
        }
        // The copy still bears the number of the object it came from; it now belongs to object i.
        copy->setObNum(i);
        objects.setDictValue(o, o->value, key, copy);
    }
}

}  // namespace qm::pdf

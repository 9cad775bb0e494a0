/*
 * Saves a PDF document to a byte sink, either as it is numbered, as an appended update, or
 * renumbered, and merges two documents into one. Renumbering moves objects from a source table to
 * a destination table, with ObjectMap recording old number to new, and follows references so that
 * unreachable objects stay behind. The page tree is rebuilt as one flat node first, then the
 * catalog and the rest follow. writeObjects then emits the bodies and records their offsets, from
 * which writeXref makes the table and trailer. Write errors collect in failed flags, while broken
 * structure throws Ex.
 */
#include "PdfWriter.h"

#include "Ex.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "PdfString.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qm::pdf {

const char* const pdfWriterVersion = "1.0";

namespace {

const char* const kSource = "PdfWriter.cpp";

// The cast matters because isalpha is undefined for negative values, which a plain char above 127
// can have.
bool startsWithLetter(const char* text, int length) {
    return length > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
}

}  // namespace

// Output is limited to 999 characters. vsnprintf returns the length the full text would have had,
// so a longer text is cut to what the buffer holds, and the result then tells only whether the
// sink took it.
bool writeFormatted(WriteBytes* sink, const char* format, ...) {
    char buffer[1000];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return false;
    if (n > 999) n = 999;
    return sink->writeBytes(buffer, n);
}

// Gives a complete PDF hex string with its angle brackets, two lower-case digits per byte: 0x4E
// 0x0A becomes <4e0a>, and no bytes give <>.
std::string toHexString(const unsigned char* bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size_t(2 * n + 2));
    s += '<';
    for (int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    s += '>';
    return s;
}

// --- TokWriter -------------------------------------------------------------------

TokWriter::TokWriter(WriteBytes* s, PdfSecurityHandler* h) : sink(s), security(h) {}

// The failure flag is sticky: after one failed write each later non-empty put returns false, even
// if the sink accepts it. Callers can therefore ignore the single results and test failed at the
// end. An empty write succeeds without touching the sink.
bool TokWriter::put(const void* bytes, int n) {
    if (n <= 0) return true;
    if (!sink->writeBytes(bytes, n)) failed = true;
    return !failed;
}

bool TokWriter::put(const char* text) { return put(text, int(std::strlen(text))); }

// Writes a token and, recursively, its children. Each kind ends in its own separator, so that
// neighbours never run together: a reference to object 12 becomes "12 0 R " with its space.
// Strings need none, since their delimiters end them. A null token writes nothing.
void TokWriter::write(const Tok* t) {
    if (!t) return;
    char number[32];
    switch (t->type) {
    case T_NONE:
        return;
    case T_NULL:
        put("null ");
        return;
    case T_BOOL:
        put(t->intValue ? "true " : "false ");
        return;
    case T_REF:
        std::snprintf(number, sizeof number, "%d 0 R ", t->intValue);
        put(number);
        return;
    case T_ARRAY: {
        // Long arrays are broken into lines of eight. With 10 elements there is a line break after
        // the opening bracket, after the eighth element and after the closing bracket; with 7
        // there is none.
        int n = t->count();
        put("[");
        if (n > 7) put("\n");
        for (int i = 0; i < n; ++i) {
            write(t->at(i));
            if ((i + 1) % 8 == 0) put("\n");
        }
        put("]");
        if (n >= 8) put("\n");
        return;
    }
    case T_DICT: {
        int n = t->count();
        put("<<");
        if (n > 1) put("\n");
        // Entries go out from last to first. A dictionary with a single entry stays on one line,
        // and a nested dictionary already ends its own line, so no second break follows it.
        for (int i = n - 1; i >= 0; --i) {
            write(t->keyAt(i));
            Tok* v = t->valueAt(i);
            write(v);
            if (n > 1 && (!v || v->type != T_DICT)) put("\n");
        }
        put(">>\n");
        return;
    }
    default:
        break;
    }
    if (t->isKeyword("endobj")) put("\n");
    // A number that still has its text is written as spelled, which keeps decimals intact. One
    // without text comes from intValue.
    if (t->type == T_NUMBER && (!t->text || t->length == 0)) {
        std::snprintf(number, sizeof number, "%d", t->intValue);
        put(number);
    } else if (t->type == T_STRING && security && t != clearString) {
        // The encrypted form replaces the token's text in the output only; the token itself is
        // unchanged. The exemption for clearString compares pointers, so it covers that one token
        // and not others with equal text.
        int n = 0;
        std::unique_ptr<char[]> crypted(security->cryptStringTok(t->text, t->length, &n));
        if (crypted)
            put(crypted.get(), n);
        else
            put("()");
        return;
    } else if (!t->text || t->length == 0) {
        put(t->type == T_STRING ? "()" : "null ");
        return;
    } else {
        put(t->text, t->length);
    }
    if (t->type == T_STRING) return;
    // Keywords that start with a letter end their line. Names start with a slash and numbers with
    // a digit, sign or point, so those are followed by a space.
    if (t->type != T_NUMBER && startsWithLetter(t->text, t->length))
        put("\n");
    else
        put(" ");
}

void TokWriter::writeObject(const PdfObject* o) {
    if (!o->value) {
        // An empty body reads back as null.
        put("null");
        return;
    }
    if (o->kind != PdfObject::STREAM) {
        write(o->value);
        return;
    }
    const StreamDict* s = static_cast<const StreamDict*>(o);
    // The written /Length is the size of the bytes written.
    Tok* length = o->value->get("/Length");
    // Only a direct number is corrected, and the correction stays in the document's dictionary. It
    // must come before the dictionary is written, since that precedes the data.
    if (length && length->type == T_NUMBER && length->intValue != s->data.size) length->setInt(s->data.size);
    write(o->value);
    put("stream\n");
    // An empty stream skips encryption and goes to put, which accepts zero bytes. The line break
    // before endstream is not part of the data and is not counted in /Length.
    if (security && s->data.size > 0) {
        if (!security->encryptStream(s->data.data, size_t(s->data.size), sink)) failed = true;
    } else {
        put(s->data.data, s->data.size);
    }
    put("\nendstream\n");
}

// --- ObjectMap ---------------------------------------------------------------------

ObjectMap::ObjectMap(PdfObjects* s, PdfObjects* d) : Vector<long>(200), source(s), destination(d) {
    // Without a given table the map makes one and keeps ownership, so the destructor deletes it
    // also when a save ends in an exception.
    if (!destination) {
        destination = new PdfObjects();
        ownsDestination = true;
    }
}

ObjectMap::~ObjectMap() {
    if (ownsDestination) delete destination;
}

// Moves one object into the destination and renames the references listed as pointing to it. It
// does not follow the object's own references; mapObject does that. The result is the new number,
// also stored in the map under the old number plus the shift.
long PdfWriter::placeObject(ObjectMap& map, long oldNumber, PdfObject* object) {
    PdfObjects* dest = map.destination;
    // Takes the lowest number from 1 whose slot is empty or holds an object without a value. With
    // 1 to 3 filled the result is 4. A valueless object found in the slot is deleted before it is
    // replaced.
    long n = 1;
    while (n < dest->count && dest->elements[n] && dest->elements[n]->value) ++n;
    if (n < dest->count && dest->elements[n]) delete dest->elements[n];
    if (!dest->setAt(int(n), object)) throw Ex(kSource, 60, "out of memory");
    // The source slot is emptied so that the object has one owner. The comparison is needed
    // because buildPagesTree passes a new node that was never in the source table.
    if (map.source->get(int(oldNumber)) == object) map.source->setAt(int(oldNumber), nullptr);
    if (!map.setAt(int(oldNumber + map.shift), n)) throw Ex(kSource, 62, "out of memory");
    if (TokVector* in = object->incomingRefs) {
        for (int i = 0; i < in->count; ++i) {
            Tok* ref = in->elements[i];
            // A nonzero oldNumber marks a reference as already renumbered. Without this test a new
            // number could be mistaken for an old one and mapped twice. A reference still waiting
            // must name the object being moved, or the lists are inconsistent and the save stops.
            if (ref->oldNumber != 0) continue;
            if (ref->intValue != oldNumber) throw Ex(kSource, 69, "invalid ref found");
            ref->oldNumber = int(oldNumber);
            ref->intValue = int(n);
        }
        object->clearIncoming();
    }
    return n;
}

// Gives the new number of an object, moving it and what it reaches on the first call. A map entry
// of 0 means not moved yet. Objects are entered in the map before their references are followed,
// so cycles such as page to parent and back come to an end.
long PdfWriter::mapObject(ObjectMap& map, long oldNumber) {
    long mapped = map.get(int(oldNumber + map.shift));
    if (mapped) return mapped;
    PdfObject* o = map.source->get(int(oldNumber));
    if (!o) throw Ex(kSource, 92, "invalid ob num");
    long result = placeObject(map, oldNumber, o);
    // Depth first in the order of the outgoing lists, without recursion:
    // a chain of thousands of objects must not exhaust the stack.
    std::vector<std::pair<PdfObject*, int>> stack{{o, 0}};
    while (!stack.empty()) {
        PdfObject* cur = stack.back().first;
        // This refers into the vector itself. It is advanced before push_back, which may move the
        // elements and leave the reference dangling.
        int& i = stack.back().second;
        TokVector* out = cur->outgoingRefs;
        if (!out || i >= out->count) {
            stack.pop_back();
            continue;
        }
        Tok* ref = out->elements[i++];
        if (ref->oldNumber != 0) continue;
        long old = ref->intValue;
        long m = map.get(int(old + map.shift));
        // The target has moved already, so only this reference is renamed. If old 9 became 4, the
        // token then holds intValue 4 and oldNumber 9.
        if (m) {
            ref->oldNumber = int(old);
            ref->intValue = int(m);
            continue;
        }
        PdfObject* target = map.source->get(int(old));
        if (!target) throw Ex(kSource, 92, "invalid ob num");
        // Marking the token first makes placeObject pass over it in the target's incoming list;
        // its new number is set from the result.
        ref->oldNumber = int(old);
        ref->intValue = int(placeObject(map, old, target));
        stack.push_back({target, 0});
    }
    return result;
}

// Renumbers the references found by walking a token tree, without relying on outgoing lists.
// Recursion goes only as deep as the tokens nest, since mapObject follows objects with its own
// stack.
void PdfWriter::mapRefs(ObjectMap& map, Tok* tree) {
    if (!tree) return;
    if (tree->type == T_REF) {
        if (tree->oldNumber == 0 && tree->intValue > 0) {
            // The old number is saved first because mapObject may rewrite this very token through
            // the target's incoming list.
            int old = tree->intValue;
            tree->intValue = int(mapObject(map, old));
            tree->oldNumber = old;
        }
        return;
    }
    for (int i = 0; i < tree->count(); ++i) mapRefs(map, tree->at(i));
}

// --- PdfWriter ---------------------------------------------------------------------

PdfWriter::PdfWriter(PdfMem* doc, WriteBytes* s) : document(doc), sink(s) {}

void PdfWriter::writeHeader() {
    if (!writeFormatted(sink, "%%PDF-1.3\n%% created by Quiremill from Talvora Software  - ver [%s] build [%d]\n",
                        pdfWriterVersion, 606))
        failed = true;
}

// The offset is taken before the header line is written, because a cross-reference entry must
// point at the object number's first digit.
void PdfWriter::beginObject(int n) {
    objectOffsets.setAt(n, sink->bytesWritten());
    if (!writeFormatted(sink, "%d 0 obj\n", n)) failed = true;
}

// Settles which object holds the encryption dictionary and fills it from the handler. It runs
// before the object loop so that a newly added object is still within the range written. In an
// update an unmodified dictionary is kept as it stands, and nothing is written for it.
void PdfWriter::makeEncryptDict(PdfObjects* table) {
    PdfObject* existing = document->encryptNumber ? table->get(document->encryptNumber) : nullptr;
    if (incremental && existing && !existing->modified) {
        encryptObject = existing;
        return;
    }
    if (!existing) {
        // The new object goes at the end of the table, but never at 0, which a PDF reserves for
        // the free list. Until setAt succeeds the table does not own it, hence the delete on
        // failure.
        int n = table->count < 1 ? 1 : table->count;
        existing = new PdfObject(n, nullptr, nullptr);
        if (!table->setAt(n, existing)) {
            delete existing;
            throw Ex(kSource, 300, "out of memory");
        }
        document->encryptNumber = n;
    }
    int n = existing->number;
    Tok* d = Tok::newDict(n);
    d->addName("/Filter", "/Standard");
    // A key of 5 bytes is the 40-bit scheme, version 1 with revision 2. Other lengths are declared
    // as version 2, revision 3, where /Length counts bits: 128 means 16 bytes.
    if (security->keyLength == 5) {
        d->addInt("/V", 1);
        d->addInt("/R", 2);
    } else {
        d->addInt("/V", 2);
        d->addInt("/R", 3);
        d->addInt("/Length", 128);
    }
    std::string o = toHexString(security->ownerKey, 32);
    std::string u = toHexString(security->userKey, 32);
    Tok* ot = new Tok(T_STRING, n);
    ot->setText(o.data(), int(o.size()));
    Tok* ut = new Tok(T_STRING, n);
    ut->setText(u.data(), int(u.size()));
    d->add("/O", ot);
    d->add("/U", ut);
    d->addInt("/P", security->permissions);
    // The old value's references are unlinked before it is deleted, so that no incoming list keeps
    // pointers to freed tokens. The outgoing list is emptied below for the same reason, and
    // modified is set so that an update writes the object.
    if (existing->value) table->unlinkRefs(existing->value);
    delete existing->value;
    existing->value = d;
    if (existing->outgoingRefs) existing->outgoingRefs->count = 0;
    existing->modified = true;
    encryptObject = existing;
}

// Writes the bodies in number order, then the cross-reference table and trailer. An update writes
// no header and only modified objects. A full save writes each number from 1, giving an empty slot
// the body null so that the numbering has no gaps.
void PdfWriter::writeObjects(PdfObjects* table, int rootNumber, int infoNumber) {
    if (!incremental) writeHeader();
    TokWriter writer(sink, security);
    if (security) makeEncryptDict(table);
    // Marked clean only once the whole save is written: a save that fails
    // leaves them for the next.
    std::vector<PdfObject*> written;
    for (int i = 1; i < table->count; ++i) {
        PdfObject* o = table->elements[i];
        if (incremental && (!o || !o->modified)) continue;
        beginObject(i);
        if (o) {
            o->number = i;
            if (security) {
                // Standard encryption derives each object's key from its number and generation, so
                // both must be set before the body is written.
                security->objectNumber = i;
                security->generation = 0;
            }
            // The encryption dictionary itself goes out in plain form, because a reader needs its
            // entries to work out the key.
            writer.security = o == encryptObject ? nullptr : security;
            // The signature value is never encrypted: it signs the file's bytes.
            writer.clearString = i == document->signatureNumber && o->value ? o->value->get("/Contents") : nullptr;
            writer.writeObject(o);
            writer.security = security;
            if (o->value) o->value->setObNum(i);
            written.push_back(o);
        } else {
            writer.put("null");
        }
        // endobj has to start its own line. A dictionary or stream already ends with a line break,
        // while a body such as a number needs one added.
        writer.put(sink->lastByteWritten() == '\n' ? "endobj\n" : "\nendobj\n");
        if (i > highestNumber) highestNumber = i;
    }
    if (writer.failed) failed = true;
    writeXref(rootNumber, infoNumber);
    if (!failed) {
        for (PdfObject* o : written) o->modified = false;
        // The next update's /Prev.
        document->startxref = xrefOffset;
    }
    // Cleared only now because writeXref still reads both for /Encrypt and /ID. The handler
    // belongs to the caller and is not kept beyond this save.
    encryptObject = nullptr;
    security = nullptr;
}

// Writes the cross-reference table and trailer from the recorded offsets. An offset of 0 means the
// object was not written in this save, so each run of nonzero offsets becomes one subsection.
void PdfWriter::writeXref(int rootNumber, int infoNumber) {
    xrefOffset = sink->bytesWritten();
    TokWriter w(sink, nullptr);
    w.put("xref\n");
    int n = objectOffsets.count;
    for (int i = 1; i < n;) {
        if (!objectOffsets[i]) {
            ++i;
            continue;
        }
        int first = i;
        while (i < n && objectOffsets[i]) ++i;
        // A run that begins at 1 is extended to include the free-list head 0. Objects 1, 2 and 5
        // thus give the subsections "0 3" and "5 1", while an update of 2 and 3 gives just "2 2".
        int start = first == 1 ? 0 : first;
        if (!writeFormatted(sink, "%d %d\n", start, i - start)) failed = true;
        for (int k = start; k < i; ++k) {
            // The format requires entries of exactly 20 bytes: ten digits, a space, five digits, a
            // space, the letter, and a two-byte line end made here of a space and a newline.
            char entry[32];
            if (k == 0)
                std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
            else
                std::snprintf(entry, sizeof entry, "%010ld 00000 n \n", objectOffsets[k]);
            w.put(entry);
            if (k > highestNumber) highestNumber = k;
        }
    }
    // /Size is one more than the highest number in use. In an update that includes objects which
    // are not rewritten, which is why write sets highestNumber beforehand.
    if (!writeFormatted(sink, "trailer\n<<\n/Size %ld\n/Root %d 0 R\n", long(highestNumber) + 1, rootNumber))
        failed = true;
    if (infoNumber && !writeFormatted(sink, "/Info %d 0 R\n", infoNumber)) failed = true;
    if (prevXref && !writeFormatted(sink, "/Prev %ld\n", prevXref)) failed = true;
    if (security && encryptObject) {
        if (!writeFormatted(sink, "/Encrypt %d 0 R\n", encryptObject->number)) failed = true;
        unsigned char fresh[16];
        makeFileId(encryptObject->number, security->keyLength, fresh);
        w.put("/ID [");
        // The first half must be the identifier the handler holds, since standard key derivation
        // includes it. Only the second half is new for this save.
        w.put(toHexString(security->fileId, 16).c_str());
        w.put(toHexString(fresh, 16).c_str());
        w.put("]\n");
    } else if (document->hasFileId) {
        // The file keeps its identity across saves and updates.
        w.put("/ID [");
        w.put(toHexString(reinterpret_cast<const unsigned char*>(document->fileId.data()), int(document->fileId.size())).c_str());
        w.put(toHexString(reinterpret_cast<const unsigned char*>(document->fileId2.data()), int(document->fileId2.size())).c_str());
        w.put("]\n");
    }
    if (!writeFormatted(sink, ">>\nstartxref\n%ld\n%%%%EOF\n", xrefOffset)) failed = true;
    if (w.failed) failed = true;
}

// Checked before anything moves, so that a refused document stays whole.
void PdfWriter::checkPages(PdfMem* doc) {
    PdfObject* root = doc->objects.get(doc->pagesNumber);
    for (int i = 0; i < doc->pages.count; ++i) {
        if (!doc->pages[i]->value || !doc->pages[i]->value->get("/Parent"))
            throw Ex(kSource, 390, "no /Parent on page object");
        // buildPagesTree takes the root out of the table and its caller deletes it, so a page that
        // is the same object would leave a dangling entry in the page list.
        if (doc->pages[i] == root) throw Ex(kSource, 385, "page tree root is a page");
    }
}

// Replaces the page tree by a single /Pages node with the pages as direct kids. The old root is
// returned detached from its table, and the caller owns it.
PdfObject* PdfWriter::buildPagesTree(ObjectMap& map, PdfMem* doc) {
    int oldRoot = doc->pagesNumber;
    checkPages(doc);
    PdfObject* old = map.source->get(oldRoot);
    Tok* v = Tok::newDict(oldRoot);
    v->addName("/Type", "/Pages");
    v->addInt("/Count", doc->pages.count);
    pagesObject = new PdfObject(oldRoot, v, nullptr);
    // References to the old root now name the new node.
    if (old) {
        // The new node carries the old root's number and takes over its incoming list, so
        // placeObject renames those references like any others. The old slot is emptied because
        // ownership passes to the unique_ptr below, which also frees the root if a later step
        // throws.
        pagesObject->incomingRefs = old->incomingRefs;
        old->incomingRefs = nullptr;
        map.source->setAt(oldRoot, nullptr);
    }
    std::unique_ptr<PdfObject> keep(old);
    pagesNumber = int(placeObject(map, oldRoot, pagesObject));
    kids = Tok::newArray(pagesNumber);
    v->add("/Kids", kids);
    addPagesToTree(map, doc);
    return keep.release();
}

// Appends the document's pages to the new node, and for a merge is called once for each document.
// Parents are redirected in a first pass, before any page is mapped: otherwise mapObject would
// follow /Parent and bring the old tree nodes along.
void PdfWriter::addPagesToTree(ObjectMap& map, PdfMem* doc) {
    // Every page's /Parent leaves the lists of the node it named; nodes
    // with many pages are filtered once rather than searched per page.
    std::unordered_set<Tok*> parents;
    std::unordered_set<PdfObject*> holders;
    for (int i = 0; i < doc->pages.count; ++i) {
        PageDict* page = doc->pages[i];
        Tok* parent = page->value ? page->value->get("/Parent") : nullptr;
        if (!parent) throw Ex(kSource, 390, "no /Parent on page object");
        if (parent->type == T_REF && parent->intValue > 0) {
            // The holder is looked up by its old number. In a merge, references to the second
            // document's root have been renamed by now, and only oldNumber still leads to the node
            // whose list names them.
            if (PdfObject* holder = map.source->get(parent->oldNumber ? parent->oldNumber : parent->intValue)) {
                parents.insert(parent);
                holders.insert(holder);
            }
        }
        if (page->outgoingRefs) page->outgoingRefs->removeToken(parent);
        parent->type = T_REF;
        parent->intValue = pagesNumber;
        // The nonzero value marks the reference as done, so the mapping code will not treat the
        // new number as an old one.
        parent->oldNumber = pagesNumber;
        parent->linked = false;
    }
    for (PdfObject* holder : holders) {
        TokVector* in = holder->incomingRefs;
        if (!in) continue;
        // Compacts the list in place and keeps its order. If the list holds a parent reference,
        // another reference and a second parent reference, the middle one moves to the front and
        // the count becomes 1.
        int kept = 0;
        for (int k = 0; k < in->count; ++k)
            if (!parents.count(in->elements[k])) in->elements[kept++] = in->elements[k];
        in->count = kept;
    }
    for (int i = 0; i < doc->pages.count; ++i) {
        // A page may have moved already through a link from an earlier one. mapObject then just
        // returns its number, so the kids stay in page order whatever numbers the pages received.
        long n = mapObject(map, doc->pages[i]->number);
        kids->push(Tok::newRef(int(n), pagesNumber));
    }
    Tok* count = pagesObject->value->get("/Count");
    if (!count || count->type != T_NUMBER) throw Ex(kSource, 409, "expected /Count on /Pages object");
    // Counting the kids rather than one document's pages keeps the total right for a merge: 3
    // pages and then 2 more give 5.
    count->setInt(kids->count());
}

// Reduces the catalog's /Names to its /EmbeddedFiles entry, or removes it when there is none. The
// dictionary may sit in the catalog or in an object of its own.
void stripEmbeddedNames(PdfMem* doc) {
    PdfObject* cat = doc->objects.get(doc->rootNumber);
    if (!cat || !cat->value) return;
    Tok* names = cat->value->get("/Names");
    if (!names) return;
    PdfObject* no = names->type == T_REF ? doc->objects.objectAt(names->intValue) : nullptr;
    Tok* nv = no ? no->value : (names->type == T_DICT ? names : nullptr);
    if (!nv || nv->type != T_DICT || !nv->get("/EmbeddedFiles")) {
        doc->objects.removeDictKey(cat, cat->value, "/Names");
        return;
    }
    // Removal needs the object that contains the entries: the separate names object if there is
    // one, otherwise the catalog.
    PdfObject* holder = no ? no : cat;
    // Runs backwards because removing an entry shifts those after it, which this order has already
    // visited.
    for (int i = nv->count() - 1; i >= 0; --i) {
        Tok* key = nv->keyAt(i);
        if (key && !key->equals(T_NAME, "/EmbeddedFiles")) doc->objects.removeEntry(holder, nv, i);
    }
}

// An update, or a document whose numbering is clean, is written straight from its own table.
// Otherwise the objects are renumbered into a new table first. The result is false when a write
// failed; structural errors are thrown.
bool PdfWriter::write(WriteBytes* s, PdfSecurityHandler* handler, bool incr) {
    sink = s;
    security = handler;
    incremental = incr;
    failed = false;
    PdfMem* doc = document;
    if (incremental) {
        prevXref = doc->startxref;
        // Both the table and the offsets read from the existing file are considered, so that the
        // update's /Size does not fall below the numbers already in use.
        highestNumber = doc->objects.count - 1;
        if (doc->offsets.count - 1 > highestNumber) highestNumber = doc->offsets.count - 1;
    }
    if (doc->numberingClean || incremental) {
        writeObjects(&doc->objects, doc->rootNumber, doc->infoNumber);
        return !failed;
    }
    if (doc->namesChanged) {
        // Named destinations are resolved while their name tables still exist; the lines below
        // remove those tables.
        doc->resolveNamedDests();
        PdfObject* cat = doc->objects.get(doc->rootNumber);
        if (!cat || !cat->value) throw Ex(kSource, 535, "no catalog");
        stripEmbeddedNames(doc);
        doc->objects.removeDictKey(cat, cat->value, "/Dests");
        doc->namesChanged = false;
    }
    checkPages(doc);
    // Declared outside the try block so that the moved objects still exist while the handler
    // clears the page list.
    ObjectMap map(&doc->objects, nullptr);
    try {
        return renumberAndWrite(map);
    } catch (...) {
        // Objects already moved go with the map: no page may point at them.
        doc->pages.count = 0;
        throw;
    }
}

// The order of the calls decides the new numbers: page tree, catalog, information, encryption,
// then signature, each followed by what it reaches. The document's own numbers are updated along
// the way, since writeObjects already reads signatureNumber and encryptNumber as new ones.
bool PdfWriter::renumberAndWrite(ObjectMap& map) {
    PdfMem* doc = document;
    std::unique_ptr<PdfObject> oldRoot(buildPagesTree(map, doc));
    int root = int(mapObject(map, doc->rootNumber));
    doc->rootNumber = root;
    if (doc->infoNumber) doc->infoNumber = doc->objects.get(doc->infoNumber) ? int(mapObject(map, doc->infoNumber)) : 0;
    if (doc->encryptNumber)
        doc->encryptNumber = doc->objects.get(doc->encryptNumber) ? int(mapObject(map, doc->encryptNumber)) : 0;
    if (doc->signatureNumber) doc->signatureNumber = int(mapObject(map, doc->signatureNumber));
    doc->pagesNumber = pagesNumber;
    writeObjects(map.destination, root, doc->infoNumber);
    // The old root's reference lists may name tokens of objects about to go.
    if (oldRoot) {
        delete oldRoot->outgoingRefs;
        oldRoot->outgoingRefs = nullptr;
    }
    oldRoot.reset();
    // The document takes on the new table only after the write, so its objects and the numbers
    // stored above agree again for the next save.
    doc->adoptObjects(map.destination);
    return !failed;
}

// --- merging -----------------------------------------------------------------------

void stripCatalogForMerge(PdfMem* doc) {
    // These entries are removed before the catalog is mapped. Objects reached only through them
    // are then never moved into the merged document.
    PdfObject* cat = doc->objects.get(doc->rootNumber);
    if (!cat || !cat->value) throw Ex(kSource, 535, "no catalog");
    static const char* const keys[] = {"/Metadata", "/PieceInfo", "/PageLabels", "/Dests", "/Threads", "/OutputIntents",
                                       "/StructTreeRoot", "/AA", "/URI", "/SpiderInfo", "/PieceInfo"};
    for (const char* k : keys) doc->objects.removeDictKey(cat, cat->value, k);
    stripEmbeddedNames(doc);
}

namespace {

// The /Names /EmbeddedFiles node of a catalog in a table, 0 when none.
int embeddedFilesNode(PdfObjects* table, int catalog) {
    // Follows indirect references only; a /Names or /EmbeddedFiles value placed directly in its
    // parent gives 0.
    Tok* cat = table->getTok(catalog);
    Tok* names = cat ? cat->get("/Names") : nullptr;
    if (!names || names->type != T_REF) return 0;
    Tok* nv = table->getTok(names->intValue);
    Tok* ef = nv ? nv->get("/EmbeddedFiles") : nullptr;
    return ef && ef->type == T_REF ? ef->intValue : 0;
}

}  // namespace

namespace {

// The item an outline entry refers to, 0 when it names none.
int itemRef(const Tok* node, const char* key) {
    Tok* t = node ? node->get(key) : nullptr;
    return t && t->type == T_REF && t->intValue > 0 ? t->intValue : 0;
}

// The items of one level from `first` on through /Next, each once.
std::vector<int> levelItems(PdfObjects* table, int first) {
    std::vector<int> items;
    std::unordered_set<int> seen;
    // Inserting into the set is part of the loop condition, so a chain that returns to an earlier
    // item ends: 4 to 5 and back to 4 yields 4, 5.
    for (int n = first; n > 0 && seen.insert(n).second;) {
        Tok* item = table->getTok(n);
        if (!item || item->type != T_DICT) break;
        items.push_back(n);
        n = itemRef(item, "/Next");
    }
    return items;
}

// The items a viewer shows of the levels from `first` down: every item of
// the level, and the items under each open one (/Count above 0), each once.
int shownItems(PdfObjects* table, int first) {
    int shown = 0;
    std::unordered_set<int> seen;
    // Three items of which one is open over two more give 5; with that item closed the result is
    // 3. A first item of 0 gives an empty level and so 0.
    std::vector<int> levels{first};
    while (!levels.empty()) {
        int head = levels.back();
        levels.pop_back();
        for (int n : levelItems(table, head)) {
            // Levels can share items when a /First points back up, and counting an item once also
            // keeps the walk finite.
            if (!seen.insert(n).second) continue;
            ++shown;
            Tok* item = table->getTok(n);
            if (item->getDictInt("/Count") > 0 && itemRef(item, "/First")) levels.push_back(itemRef(item, "/First"));
        }
    }
    return shown;
}

}  // namespace

// An outline is known by its items, not by its root's /Count, which a
// producer may leave out (Apache FOP does) or give as 0 or negative.
void mergeOutlines(PdfMem* a, PdfMem* b, ObjectMap& map, const char16_t* title, int firstPageB) {
    // Expects the first document to be moved already, so its root is read from the destination,
    // while the map's source is the second document. The second outline's root becomes the last
    // top-level item of the first, with its own items beneath it.
    PdfObjects* dest = map.destination;
    PdfObjects* src = map.source;
    if (!b->outlinesNumber) return;
    PdfObject* bRoot = src->get(b->outlinesNumber);
    if (!bRoot || !bRoot->value || bRoot->value->type != T_DICT) return;
    int newCat = a->rootNumber;
    int aRootNumber = a->outlinesNumber;
    PdfObject* aRoot = aRootNumber ? dest->get(aRootNumber) : nullptr;
    if (!aRoot || !aRoot->value || aRoot->value->type != T_DICT || !itemRef(aRoot->value, "/First")) {
        // A shows no outline: B's is the document's.
        long n = PdfWriter::mapObject(map, b->outlinesNumber);
        dest->setDictRef(newCat, "/Outlines", int(n));
        return;
    }
    if (!itemRef(bRoot->value, "/First")) return;
    // A's last item before B's root joins its level.
    std::vector<int> aTop = levelItems(dest, itemRef(aRoot->value, "/First"));
    int lastItem = aTop.empty() ? 0 : aTop.back();
    // As an item the former root gets a new place and count. The old entries go before mapping, so
    // that mapObject does not follow references they held.
    src->removeDictKey(bRoot, bRoot->value, "/Type");
    src->removeDictKey(bRoot, bRoot->value, "/Count");
    src->removeDictKey(bRoot, bRoot->value, "/Parent");
    src->removeDictKey(bRoot, bRoot->value, "/Prev");
    src->removeDictKey(bRoot, bRoot->value, "/Next");
    int item = int(PdfWriter::mapObject(map, b->outlinesNumber));
    PdfObject* it = dest->get(item);
    char* t = pdfTextString(title ? title : u"");
    Tok* titleTok = new Tok(T_STRING, item);
    titleTok->setText(t, int(std::strlen(t)));
    delete[] t;
    dest->setDictValue(it, it->value, "/Title", titleTok);
    // The three nulls after /XYZ leave the viewer's left, top and zoom unchanged. The page
    // reference is built with its new number and needs no mapping.
    Tok* d = Tok::newArray(item);
    d->push(Tok::newRef(firstPageB, item));
    d->push(Tok::newName("/XYZ", item));
    d->push(new Tok(T_NULL, item));
    d->push(new Tok(T_NULL, item));
    d->push(new Tok(T_NULL, item));
    dest->setDictValue(it, it->value, "/Dest", d);
    // The new item is chained behind the last one in both directions. If the walk found no usable
    // item, it becomes the first as well.
    if (lastItem) {
        dest->setDictRef(lastItem, "/Next", item);
        dest->setDictRef(item, "/Prev", lastItem);
    } else {
        dest->setDictRef(aRootNumber, "/First", item);
    }
    dest->setDictRef(aRootNumber, "/Last", item);
    dest->setDictRef(item, "/Parent", aRootNumber);
    // The new item open over B's items as B showed them, and A's root
    // counting what it shows now.
    dest->setInt(item, "/Count", shownItems(dest, itemRef(it->value, "/First")));
    // This must follow the item's own count, because shownItems goes below an item only when its
    // /Count is above 0. Three items shown in A and four under the new one give 3 + 1 + 4 = 8.
    dest->setInt(aRootNumber, "/Count", shownItems(dest, itemRef(aRoot->value, "/First")));
}

void mergeEmbeddedFiles(ObjectMap& map, int catalogB, int catalogA) {
    // The catalog numbers belong to different tables: catalogB is an old number in the source,
    // catalogA a new one in the destination. When both documents have a flat list the pairs are
    // joined; when only the second has files, its node is moved over whole.
    PdfObjects* src = map.source;
    PdfObjects* dest = map.destination;
    int bNode = embeddedFilesNode(src, catalogB);
    Tok* bv = src->getTok(bNode);
    Tok* bNames = bv ? bv->get("/Names") : nullptr;
    if (!bNames || bNames->type != T_ARRAY) return;
    int aNode = embeddedFilesNode(dest, catalogA);
    Tok* av = dest->getTok(aNode);
    Tok* aNames = av ? av->get("/Names") : nullptr;
    if (aNames && aNames->type == T_ARRAY) {
        PdfObject* ao = dest->get(aNode);
        char key[32];
        for (int i = 0; i + 1 < aNames->count(); i += 2) {
            // Keys in a name tree must be sorted. Numbered keys padded to seven digits sort as
            // text in the same order as their numbers, so pairs can be appended without sorting.
            std::snprintf(key, sizeof key, "(%07d)", i / 2);
            aNames->at(i)->type = T_STRING;
            aNames->at(i)->setText(key, int(std::strlen(key)));
        }
        int pairs = aNames->count() / 2;
        // B's pairs are read before mapping changes anything.
        std::vector<std::pair<int, int>> refs;
        for (int i = 0; i + 1 < bNames->count(); i += 2)
            if (bNames->at(i + 1)->type == T_REF) refs.push_back({i / 2, bNames->at(i + 1)->intValue});
        for (auto& r : refs) {
            long target = PdfWriter::mapObject(map, r.second);
            // Numbering continues after A's pairs: with two of them, B's first key is (0000002). A
            // skipped pair leaves a gap, which does not disturb the order.
            std::snprintf(key, sizeof key, "(%07d)", pairs + r.first);
            Tok* k = new Tok(T_STRING, aNode);
            k->setText(key, int(std::strlen(key)));
            aNames->push(k);
            dest->appendRef(ao, av, "/Names", int(target));
        }
        ao->modified = true;
        return;
    }
    PdfObject* cat = dest->get(catalogA);
    if (!cat || !cat->value) return;
    long efNode = PdfWriter::mapObject(map, bNode);
    Tok* names = cat->value->get("/Names");
    int namesObject;
    if (!names || names->type != T_REF || !dest->get(names->intValue)) {
        // The catalog has no usable separate names object, so one is added at the end of the
        // table. Otherwise the existing object gets the entry and keeps its others.
        namesObject = dest->count;
        PdfObject* no = new PdfObject(namesObject, Tok::newDict(namesObject), nullptr);
        dest->setAt(namesObject, no);
        no->modified = true;
        dest->setDictRef(cat, cat->value, "/Names", namesObject);
    } else {
        namesObject = names->intValue;
    }
    dest->setDictRef(namesObject, "/EmbeddedFiles", int(efNode));
    // With this page mode a viewer opens showing the attachments panel.
    Tok* mode = Tok::newName("/UseAttachments", catalogA);
    dest->setDictValue(cat, cat->value, "/PageMode", mode);
}

// Writes A followed by B as one document and leaves the result in A. B gives up its objects, so
// its page list is emptied on success and failure alike. Both are checked before the first move,
// because a half-moved document cannot be put back.
bool PdfWriter::writeMerged(PdfMem* a, PdfMem* b, WriteBytes* sink, const char16_t* title) {
    checkPages(a);
    checkPages(b);
    ObjectMap map(&a->objects, nullptr);
    try {
        return mergeAndWrite(map, a, b, sink, title);
    } catch (...) {
        // Objects already moved go with the map: no page may point at them.
        a->pages.count = 0;
        b->pages.count = 0;
        throw;
    }
}

bool PdfWriter::mergeAndWrite(ObjectMap& map, PdfMem* a, PdfMem* b, WriteBytes* sink, const char16_t* title) {
    PdfWriter w(a, sink);
    // The old number is noted here and looked up in the map once B's pages have moved.
    int firstPageB = b->pages.count ? b->pages[0]->number : 0;
    // Both must be resolved before stripCatalogForMerge removes A's /Dests and before objects are
    // renumbered.
    a->resolveNamedDests();
    b->resolveNamedDests();
    std::unique_ptr<PdfObject> oldRootA(w.buildPagesTree(map, a));
    stripCatalogForMerge(a);
    int root = int(mapObject(map, a->rootNumber));
    a->rootNumber = root;
    if (a->infoNumber) a->infoNumber = a->objects.get(a->infoNumber) ? int(mapObject(map, a->infoNumber)) : 0;
    // The merged document keeps A's encryption: its dictionary goes along
    // and A's handler stays, so that a save in A's state writes it encrypted.
    if (a->encryptNumber)
        a->encryptNumber = a->objects.get(a->encryptNumber) ? int(mapObject(map, a->encryptNumber)) : 0;
    // The catalog has moved and its reference carries the new number, so the outline's number is
    // read from there.
    if (a->outlinesNumber) {
        Tok* o = map.destination->getTok(root) ? map.destination->getTok(root)->get("/Outlines") : nullptr;
        a->outlinesNumber = o && o->type == T_REF ? o->intValue : 0;
    }
    if (a->signatureNumber) a->signatureNumber = int(mapObject(map, a->signatureNumber));
    // B's numbers get a range of their own in the map.
    map.source = &b->objects;
    // Shifting by the map's present size keeps the two ranges apart. If it holds 300 entries, B's
    // object 5 is recorded at index 305 and cannot collide with A's object 5.
    map.shift = map.count;
    // B's root is not moved; it stays in its table so that addPagesToTree can still find its
    // incoming list. The map entry below sends later lookups of its number to the merged node.
    PdfObject* oldRootB = b->objects.get(b->pagesNumber);
    if (oldRootB) {
        // References to B's old root name the merged node.
        if (TokVector* in = oldRootB->incomingRefs)
            for (int i = 0; i < in->count; ++i) {
                in->elements[i]->oldNumber = in->elements[i]->intValue;
                in->elements[i]->intValue = w.pagesNumber;
            }
        map.setAt(int(b->pagesNumber + map.shift), w.pagesNumber);
    }
    w.addPagesToTree(map, b);
    int mappedFirstB = firstPageB ? int(map.get(int(firstPageB + map.shift))) : 0;
    mergeOutlines(a, b, map, title, mappedFirstB);
    mergeEmbeddedFiles(map, b->rootNumber, root);
    // The document tracks one signature object, so B's is taken over only when A has none.
    if (!a->signatureNumber && b->signatureNumber) a->signatureNumber = int(mapObject(map, b->signatureNumber));
    map.source = &a->objects;
    map.shift = 0;
    a->pagesNumber = w.pagesNumber;
    w.writeObjects(map.destination, root, a->infoNumber);
    if (oldRootA) {
        delete oldRootA->outgoingRefs;
        oldRootA->outgoingRefs = nullptr;
    }
    oldRootA.reset();
    // The pages now belong to the merged table, so B's list must not go on pointing at them.
    b->pages.count = 0;
    a->adoptObjects(map.destination);
    // B's streams that moved may still lie in B's file buffer.
    a->takeFileBytes(b);
    return !w.failed;
}

// --- dates -------------------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a broken-down date (proleptic Gregorian).
long long daysOf(const std::tm& t) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before. For 1970-01-01 this gives year 1969.
    long long y = t.tm_year + 1900LL - (t.tm_mon < 2 ? 1 : 0);
    // Division in C++ rounds toward zero, so negative years are shifted to round down. An era is
    // 400 years, or 146097 days.
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long m = t.tm_mon + 1;
    // Days since 1 March: January is month 10 in this count, so (1530 + 2) / 5 gives 306. For
    // 1970-01-01 the sum becomes 4 * 146097 + 135080 - 719468 = 0.
    long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

// Formats a moment as local time with its distance from UTC. The text takes 23 characters and a
// NUL, within the 30 bytes demanded. False means a missing or short buffer, a failed conversion or
// a year not written with four digits.
bool makePdfDate(long long when, char* out, int size) {
    if (!out || size < 30) return false;
    std::time_t t = std::time_t(when);
    std::tm local{}, utc{};
#if defined(__MINGW32__)
    _tzset();
    if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return false;
#else
    tzset();  // localtime_r need not see a changed TZ by itself
    if (!localtime_r(&t, &local) || !gmtime_r(&t, &utc)) return false;
#endif
    char digits[20];
    if (std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local) != 14) return false;
    // The offset of that moment, daylight saving included: local minus UTC.
    long long offset = (daysOf(local) - daysOf(utc)) * 1440 + (local.tm_hour - utc.tm_hour) * 60 +
                       (local.tm_min - utc.tm_min);
    // Comparing whole days keeps the offset right across midnight: 01:00 local against 23:00 UTC
    // the day before is 1440 - 1320 = 120 minutes. The sign is split off so that hours and minutes
    // stay positive: -210 becomes -03'30', and 0 is written -00'00'.
    long long a = offset < 0 ? -offset : offset;
    std::snprintf(out, size_t(size), "D:%s%c%02lld'%02lld'", digits, offset > 0 ? '+' : '-', a / 60, a % 60);
    return true;
}

}  // namespace qm::pdf

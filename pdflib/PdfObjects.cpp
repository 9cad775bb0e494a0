/*
 * Keeps a table of numbered PDF objects, each owning a tree of tokens, and edits those trees
 * without losing track of who refers to whom. Every object can carry two lists of reference
 * tokens: the ones inside its own tree and the ones elsewhere that point at it. The dictionary
 * setters and removers change tree and lists together, and deleting an object uses both lists to
 * take its traces out of the others. Token trees may be built freely first, but their references
 * count only once they are collected and linked through the table. Edits set a modified flag on
 * the changed object.
 */
#include "PdfObjects.h"

#include "Cp1252.h"
#include "Ex.h"
#include "PdfSecurityHandler.h"
#include "PdfString.h"

#include <cstring>

namespace qm::pdf {

namespace {

// Scalars are changed in place; a value with a tree or a reference is
// replaced so that the reference lists stay true.
bool changeInPlace(const Tok* v) { return v && v->type != T_REF && !v->values && !v->keys; }

// Takes `ref` out of the tree below `node` (by identity).
bool removeFromTree(Tok* node, Tok* ref) {
    // Direct children are searched before deeper levels, and `node` itself is not compared. In a
    // dictionary the key goes with the value, since keys and values are matched by index. The key
    // is deleted here, but `ref` is not: after true it belongs to the caller.
    if (!node || !node->values) return false;
    TokVector* values = node->values;
    for (int i = 0; i < values->count; ++i) {
        if (values->elements[i] != ref) continue;
        values->removeAt(i);
        if (node->keys && i < node->keys->count) {
            delete node->keys->elements[i];
            node->keys->removeAt(i);
        }
        return true;
    }
    for (int i = 0; i < values->count; ++i)
        if (removeFromTree(values->elements[i], ref)) return true;
    return false;
}

// Stops at each reference and does not enter the object it names, so objects that refer to each
// other in a circle cannot cause endless recursion.
template <typename F>
void forEachRef(Tok* tree, F f) {
    if (!tree) return;
    if (tree->type == T_REF) {
        f(tree);
        return;
    }
    for (int i = 0; i < tree->count(); ++i) forEachRef(tree->values->elements[i], f);
}

// Looks only at complete pairs: with 3 keys and 2 values the third key is ignored. With a
// duplicated key the first one wins, and -1 means not found.
int keyIndex(const Tok* dict, const char* key) {
    int n = dict->keyCount() < dict->count() ? dict->keyCount() : dict->count();
    for (int i = 0; i < n; ++i)
        if (dict->keys->elements[i] && dict->keys->elements[i]->equals(T_NAME, key)) return i;
    return -1;
}

}  // namespace

// --- PdfObject --------------------------------------------------------------

PdfObject::PdfObject(int n, Tok* v, TokVector* outgoing) : outgoingRefs(outgoing), number(n), value(v) {}

// The lists merely point at tokens that live in this tree or in another object's. Nothing is
// unlinked here, so while other objects live on, deletion has to go through deleteObject, or their
// lists would keep dangling tokens.
PdfObject::~PdfObject() {
    delete value;
    delete outgoingRefs;
    delete incomingRefs;
}

// A token that was never linked skips the search through the list. This matters when thousands of
// pages refer to one parent, as a search for each would take quadratic time. References to number
// 0 or below are not recorded.
void PdfObject::addIncoming(Tok* ref) {
    if (!ref || ref->intValue <= 0) return;
    if (!incomingRefs) incomingRefs = new TokVector();
    // Only a token linked before can be listed already.
    if (ref->linked && incomingRefs->indexOf(ref) >= 0) return;
    incomingRefs->add(ref);
    ref->linked = true;
}

// The vector is kept for reuse, and the tokens stay alive in their holders' trees. Resetting
// `linked` lets the next addIncoming skip its search.
void PdfObject::clearIncoming() {
    if (!incomingRefs) return;
    for (int i = 0; i < incomingRefs->count; ++i)
        if (Tok* ref = incomingRefs->elements[i]) ref->linked = false;
    incomingRefs->count = 0;
}

// Resets the flag at both ends of the links, but leaves the outgoing list filled; rebuildRefs
// empties that afterwards.
void PdfObject::forgetLinks() {
    clearIncoming();
    if (outgoingRefs)
        for (int i = 0; i < outgoingRefs->count; ++i)
            if (Tok* ref = outgoingRefs->elements[i]) ref->linked = false;
}

// Handles the holder's side only; the target's incoming list is left to the caller. True means the
// token was cut from the tree and must now be deleted by the caller.
bool PdfObject::removeRef(Tok* ref) {
    if (outgoingRefs) outgoingRefs->removeToken(ref);
    modified = true;
    return removeFromTree(value, ref);
}

// --- StreamDict -------------------------------------------------------------

StreamDict::StreamDict(int n, const void* bytes, int length) : PdfObject(n, Tok::newDict(n), nullptr) {
    kind = STREAM;
    // A length of zero or less means zero-terminated text: "q Q" with length 0 is stored as 3
    // bytes. Binary data containing zero bytes therefore needs its real length.
    if (bytes && length <= 0) length = static_cast<int>(std::strlen(static_cast<const char*>(bytes)));
    if (bytes && !data.writeBytes(bytes, length)) throw Ex("StreamDict.cpp", 40, "out of memory");
    value->addInt("/Length", data.size);
}

// Starts without data and without /Length, unlike the constructor above.
StreamDict::StreamDict(int n) : PdfObject(n, Tok::newDict(n), nullptr) { kind = STREAM; }

// Takes over `dictionary` and `outgoing` even when it throws: the base part is complete by then,
// so its destructor frees both. The caller must not delete them again.
StreamDict::StreamDict(int n, Tok* dictionary, const Tok* keyword, TokVector* outgoing, int length,
                       PdfSecurityHandler* security, const char* end, bool referToInput)
    : PdfObject(n, dictionary, outgoing) {
    kind = STREAM;
    streamFlags = 0;
    if (!keyword || !keyword->text || !end) throw Ex("StreamDict.cpp", 51, "stream keyword missing");
    const char* start = keyword->text + keyword->length;
    // The data begins after the keyword's line end, which may be CR LF, LF or a lone CR. With the
    // 6-letter keyword at offset 100 and CR LF behind it, the data starts at 108; with LF alone,
    // at 107.
    if (start < end && *start == '\r') ++start;
    if (start < end && *start == '\n') ++start;
    // Compares with the remaining distance instead of computing start + length, which could run
    // outside the buffer for a large length.
    if (length < 0 || start > end || length > end - start)
        throw Ex("StreamDict.cpp", 56, "stream data runs past the end of the file");
    bool stored;
    // A request to refer to the input is honoured only without a security handler, because
    // encryption has to produce new bytes. An empty stream skips encryption and is written as zero
    // bytes.
    if (referToInput && !security) {
        data.refer(start, length);
        stored = true;
    } else if (security && length > 0) {
        // Must be set before the call, as PDF encryption can make the key depend on the object
        // number.
        security->objectNumber = n;
        stored = security->encryptStream(reinterpret_cast<const unsigned char*>(start), static_cast<size_t>(length),
                                         &data);
    } else {
        stored = data.writeBytes(start, length);
    }
    if (!stored) throw Ex("StreamDict.cpp", 58, "out of memory");
}

// Call this once, after the content is complete: /Length is copied from the data size at this
// moment and does not follow later writes.
void XObjectDict::makeDict(const double bbox[4]) {
    if (dictMade) throw Ex("XObjectDict.cpp", 115, "form dictionary already made");
    dictMade = true;
    value->addInt("/Length", data.size);
    value->addName("/Type", "/XObject");
    value->addName("/Subtype", "/Form");
    Tok* box = Tok::newArray(number);
    for (int i = 0; i < 4; ++i) box->push(Tok::newReal(bbox[i], number));
    value->add("/BBox", box);
}

// --- PageDict ---------------------------------------------------------------

PageDict::PageDict(PdfObjects* t, int n, Tok* v, TokVector* outgoing) : PdfObject(n, v, outgoing), table(t) {
    kind = PAGE;
    // Points into the page's own tree and is not owned separately, so it is good only while that
    // /Contents token exists. It is null for a page without contents.
    contents = v ? v->get("/Contents") : nullptr;
}

// For 612 by 792 the page gets the /MediaBox [0 0 612 792] and an empty /Contents array. The
// /Parent reference is collected but not yet linked, since no table is at hand; the parent learns
// of it only through a later linkRefs.
PageDict::PageDict(int n, int parentNumber, int w, int h) : PdfObject(n, Tok::newDict(n), nullptr), width(w), height(h) {
    kind = PAGE;
    mediaBox[2] = w;
    mediaBox[3] = h;
    value->addName("/Type", "/Page");
    value->add("/Parent", Tok::newRef(parentNumber, n));
    value->add("/MediaBox", Tok::newIntArray4(0, 0, w, h, n));
    value->add("/Contents", Tok::newArray(n));
    value->setObNum(n);
    contents = value->get("/Contents");
    outgoingRefs = new TokVector();
    outgoingRefs->collectRefs(value);
}

// --- PdfObjects -------------------------------------------------------------

Tok* PdfObjects::getTok(long n) const {
    PdfObject* o = objectAt(n);
    return o ? o->value : nullptr;
}

// The result and its value are both non-null, so callers can use them unchecked. The line and
// message come from the caller, so that the exception tells which operation failed.
PdfObject* PdfObjects::need(int n, int line, const char* message) const {
    PdfObject* o = objectAt(n);
    if (!o || !o->value) throw Ex("PdfObjects.cpp", line, message);
    return o;
}

bool PdfObjects::getBool(int n, const char* key) const {
    Tok* v = need(n, 544, "invalid ob num")->value->get(key);
    return v && v->intValue != 0;
}

// The same three cases serve setInt, setText and setString. A scalar keeps its token and its place
// in the dictionary. A tree or reference goes through setDictValue, which unlinks the old value
// and puts the new one at the end. A missing key is simply added, as a new scalar brings no
// references to link.
void PdfObjects::setBool(int n, const char* key, bool b) {
    PdfObject* o = need(n, 555, "invalid ob num");
    Tok* v = o->value->get(key);
    if (changeInPlace(v)) {
        v->setInt(b ? 1 : 0);
        v->type = T_BOOL;
    } else if (v) {
        setDictValue(o, o->value, key, Tok::newBool(b, n));
    } else {
        o->value->add(key, Tok::newBool(b, n));
    }
    o->modified = true;
}

void PdfObjects::setInt(int n, const char* key, int i) {
    PdfObject* o = need(n, 524, "invalid ob num");
    Tok* v = o->value->get(key);
    if (changeInPlace(v))
        v->setInt(i);
    else if (v)
        setDictValue(o, o->value, key, Tok::newInt(i, n));
    else
        o->value->add(key, Tok::newInt(i, n));
    o->modified = true;
}

// A null text leaves the entry as it is; it does not remove the key.
void PdfObjects::setText(int n, const char* key, const char16_t* text) {
    if (!text) return;
    PdfObject* o = need(n, 572, "invalid ob num");
    Tok* v = o->value->get(key);
    if (changeInPlace(v)) {
        int len = 0;
        char* s = pdfTextString(text, &len);
        v->setInt(0);
        v->type = T_STRING;
        v->text = s;
        // The length is stored because a PDF text string may be UTF-16 and contain zero bytes. The
        // token takes over the buffer through `ownsText`.
        v->length = len;
        v->ownsText = true;
    } else if (v) {
        setDictValue(o, o->value, key, Tok::newTextString(text, n));
    } else {
        o->value->add(key, Tok::newTextString(text, n));
    }
    o->modified = true;
}

// Stores a name, not a string, so the value is read back with getName; getText would return empty
// text for it.
void PdfObjects::setString(int n, const char* key, const char16_t* text) {
    if (!text) return;
    PdfObject* o = need(n, 595, "invalid ob num");
    Tok* v = o->value->get(key);
    if (changeInPlace(v)) {
        std::string ansi = wideToAnsi(text);
        v->setInt(0);
        v->type = T_NAME;
        v->setText(ansi.data(), static_cast<int>(ansi.size()));
    } else if (v) {
        setDictValue(o, o->value, key, Tok::newNameW(text, n));
    } else {
        o->value->add(key, Tok::newNameW(text, n));
    }
    o->modified = true;
}

// A missing key, a value of another type and an empty string all give the same empty result. Only
// an invalid object number throws.
std::u16string PdfObjects::getText(int n, const char* key) const {
    Tok* v = need(n, 620, "invalid ob num")->value->get(key);
    if (!v || v->type != T_STRING) return std::u16string();
    return pdfStringToWide(v->text, v->length);
}

std::u16string PdfObjects::getName(int n, const char* key) const {
    Tok* v = need(n, 649, "invalid ob num")->value->get(key);
    if (!v || v->type != T_NAME) return std::u16string();
    return ansiToWide(v->text, v->length);
}

// Follows exactly one reference. A direct value, a missing key and a missing object all give null,
// without an exception.
Tok* PdfObjects::getRefValue(int n, const char* key) const {
    Tok* t = getTok(n);
    Tok* v = t ? t->get(key) : nullptr;
    return v && v->type == T_REF ? getTok(v->intValue) : nullptr;
}

// A missing key is not created, and null is returned. There is no stop at zero: 0 becomes -1.
Tok* PdfObjects::decrementInt(int n, const char* key) {
    PdfObject* o = need(n, 489, "invalid ob num");
    Tok* v = o->value->get(key);
    if (v) {
        v->setInt(v->intValue - 1);
        o->modified = true;
    }
    return v;
}

// A missing key counts as zero and is created with 1; an existing 3 becomes 4. Any type other than
// a number throws before a change is made.
Tok* PdfObjects::incrementInt(int n, const char* key) {
    PdfObject* o = objectAt(n);
    if (!o || !o->value) throw Ex("Pdf.cpp", 1004, "invalid ob num");
    Tok* v = o->value->get(key);
    if (!v) {
        o->value->add(key, Tok::newInt(1, n));
        v = o->value->get(key);
    } else if (v->type == T_NUMBER) {
        v->setInt(v->intValue + 1);
    } else {
        throw Ex("Pdf.cpp", 1010, "expecting number");
    }
    o->modified = true;
    return v;
}

bool PdfObjects::removeKey(int n, const char* key) {
    PdfObject* o = need(n, 286, "invalid obnum");
    return removeDictKey(o, o->value, key);
}

// `dict` may be nested anywhere in the tree of `object`, which is the holder whose lists and
// modified flag are kept. False means the key was absent and nothing changed.
bool PdfObjects::removeDictKey(PdfObject* object, Tok* dict, const char* key) {
    if (!dict || dict->type != T_DICT) throw Ex("PdfObjects.cpp", 271, "Cant remove value from non dictionary");
    int i = keyIndex(dict, key);
    if (i < 0) return false;
    removeEntry(object, dict, i);
    return true;
}

void PdfObjects::removeEntry(PdfObject* object, Tok* dict, int index) {
    if (!dict || dict->type != T_DICT) throw Ex("PdfObjects.cpp", 249, "Cant remove value from non dictionary");
    if (index < 0 || index >= dict->count() || index >= dict->keyCount()) return;
    Tok* key = dict->keys->elements[index];
    Tok* val = dict->values->elements[index];
    // Unlinking may throw; the tree is still whole then.
    unlinkRefs(val);
    // Both kinds of list must let go of the tokens before `val` is deleted below, or they would
    // point at freed memory.
    if (object && object->outgoingRefs) object->outgoingRefs->removeRefs(val);
    dict->keys->removeAt(index);
    dict->values->removeAt(index);
    delete key;
    delete val;
    if (object) object->modified = true;
}

// Takes ownership of `val` and deletes it if anything fails before it is in the tree. A null `val`
// just removes the key. Replacing moves the entry to the end: setting /A in /A /B /C gives /B /C
// /A.
void PdfObjects::setDictValue(PdfObject* object, Tok* dict, const char* key, Tok* val) {
    if (!object) {
        delete val;
        throw Ex("PdfObjects.cpp", 210, "invalid obnum");
    }
    object->modified = true;
    try {
        removeDictKey(object, dict, key);
    } catch (...) {
        delete val;
        throw;
    }
    if (!val) return;
    addDictValue(object, dict, key, val);
}

// Expects that the key is not there yet. Key and value are appended together to keep their indexes
// equal. The object number is stamped before linking, because deleteObject later finds the holder
// through the token's owner.
void PdfObjects::addDictValue(PdfObject* object, Tok* dict, const char* key, Tok* val) {
    if (!dict->keys) dict->keys = new TokVector();
    dict->keys->add(Tok::newName(key, object->number));
    dict->push(val);
    val->setObNum(object->number);
    addRefs(object, val);
}

void PdfObjects::setDictValue(int n, const char* key, Tok* val) {
    PdfObject* o = objectAt(n);
    if (!o || !o->value) {
        delete val;
        throw Ex("PdfObjects.cpp", 210, "invalid obnum");
    }
    setDictValue(o, o->value, key, val);
}

void PdfObjects::setDictRef(PdfObject* object, Tok* dict, const char* key, int target) {
    if (!object) throw Ex("PdfObjects.cpp", 398, "Invalid object number");
    // Only a file may refer to an object that is not there; code may not.
    if (!objectAt(target)) throw Ex("PdfObjects.cpp", 144, "invalid obnum");
    setDictValue(object, dict, key, Tok::newRef(target, object->number));
    object->modified = true;
}

void PdfObjects::setDictRef(int n, const char* key, int target) {
    PdfObject* o = need(n, 398, "Invalid object number");
    setDictRef(o, o->value, key, target);
}

// The new reference can land in three places. If the key is missing, a new array is made; if it
// holds an array, that is extended; if it refers to an array object, that object is extended and
// marked modified instead of this one. With 7 0 R under the key, object 7 not an array and target
// 9, the result is [7 0 R 9 0 R].
void PdfObjects::appendRef(PdfObject* object, Tok* dict, const char* key, int target) {
    if (!object || !dict) throw Ex("PdfObjects.cpp", 417, "invalid obnum");
    if (!objectAt(target)) throw Ex("PdfObjects.cpp", 144, "invalid obnum");
    Tok* ref = Tok::newRef(target, object->number);
    Tok* v = dict->get(key);
    if (!v) {
        Tok* array = Tok::newArray(object->number);
        array->push(ref);
        setDictValue(object, dict, key, array);
        return;
    }
    Tok* array = nullptr;
    PdfObject* extended = object;
    if (v->type == T_REF) {
        PdfObject* held = objectAt(v->intValue);
        if (held && held->value && held->value->type == T_ARRAY) {
            // The token will live in the other object's tree, so that object must be its owner for
            // a later deletion to find it.
            ref->owner = held->number;
            array = held->value;
            extended = held;
        } else {
            // A single reference becomes an array holding it, in place, so
            // the token (listed in the reference lists) stays the same.
            array = Tok::newArray(object->number);
            array->push(v);
            dict->values->elements[dict->values->indexOf(v)] = array;
        }
    } else if (v->type == T_ARRAY) {
        array = v;
    } else {
        delete ref;
        throw Ex("PdfObjects.cpp", 460, "expecting array");
    }
    array->push(ref);
    if (!extended->outgoingRefs) extended->outgoingRefs = new TokVector();
    extended->outgoingRefs->add(ref);
    // Links just the token added last; the earlier ones in the list were handled before.
    linkRefsFrom(extended, extended->outgoingRefs->count - 1);
    extended->modified = true;
}

void PdfObjects::appendRef(int n, const char* key, int target) {
    PdfObject* o = need(n, 417, "invalid obnum");
    appendRef(o, o->value, key, target);
}

void PdfObjects::linkRefs(PdfObject* object) { linkRefsFrom(object, 0); }

void PdfObjects::linkRefsFrom(PdfObject* object, int first) {
    if (!object || !object->outgoingRefs) return;
    TokVector* refs = object->outgoingRefs;
    for (int i = first < 0 ? 0 : first; i < refs->count; ++i) {
        Tok* ref = refs->elements[i];
        if (!ref || ref->intValue <= 0) continue;
        PdfObject* target = objectAt(ref->intValue);
        if (!target) {
            // A reference to an object that does not exist is the null object.
            ref->type = T_NULL;
            // The token stays in the tree as null, so array positions do not shift. It only leaves
            // the list, and i-- makes the loop visit the entry that moved into its slot.
            ref->intValue = 0;
            ref->oldNumber = 0;
            refs->removeAt(i--);
            continue;
        }
        target->addIncoming(ref);
        ref->oldNumber = 0;
    }
}

void PdfObjects::addRefs(PdfObject* object, Tok* tree) {
    if (!object->outgoingRefs) object->outgoingRefs = new TokVector();
    // Remembers the old end of the list, so that only references from the new tree are linked.
    int first = object->outgoingRefs->count;
    object->outgoingRefs->collectRefs(tree);
    linkRefsFrom(object, first);
}

// The new number is the current table size. The object owns `value` from its construction on, so a
// failed insertion frees the value too.
PdfObject* PdfObjects::addObject(Tok* value) {
    int n = count;
    if (value) value->setObNum(n);
    PdfObject* o = new PdfObject(n, value, nullptr);
    if (!setAt(n, o)) {
        delete o;
        throw Ex("PdfMem.cpp", 1090, "out of memory");
    }
    o->modified = true;
    if (value) {
        o->outgoingRefs = new TokVector();
        o->outgoingRefs->collectRefs(value);
        if (n > 0) linkRefs(o);
    }
    return o;
}

// Takes the references in `tree` out of their targets' incoming lists; the holder's outgoing list
// is the caller's task.
void PdfObjects::unlinkRefs(Tok* tree) {
    forEachRef(tree, [this](Tok* ref) {
        if (ref->intValue <= 0) return;
        PdfObject* target = objectAt(ref->intValue);
        if (!target) throw Ex("PdfObjects.cpp", 236, "invalid obNum");
        if (target->incomingRefs) target->incomingRefs->removeToken(ref);
    });
}

// Incoming references go first, together with their dictionary entries or array slots in the
// holders. If the object refers to itself, removeRef also takes that token out of its outgoing
// list, so the second loop does not meet a deleted token.
void PdfObjects::deleteObject(PdfObject* object) {
    if (!object) return;
    if (TokVector* in = object->incomingRefs) {
        for (int i = 0; i < in->count; ++i) {
            Tok* ref = in->elements[i];
            PdfObject* holder = objectAt(ref->owner);
            if (!holder) throw Ex("PdfObjects.cpp", 303, "bad reference in page ob");
            // Out of its holder's tree the token belongs to no one.
            if (holder->removeRef(ref)) delete ref;
            in->elements[i] = nullptr;
        }
        in->count = 0;
    }
    if (TokVector* out = object->outgoingRefs) {
        for (int i = 0; i < out->count; ++i) {
            Tok* ref = out->elements[i];
            if (ref->intValue <= 0) continue;
            PdfObject* target = objectAt(ref->intValue);
            if (!target) throw Ex("PdfObjects.cpp", 313, "bad reference in page ob");
            if (target->incomingRefs) target->incomingRefs->removeToken(ref);
        }
    }
    // The slot is cleared only if it still holds this very object, so another one stored under the
    // same number stays.
    if (object->number > 0 && object->number < count && elements[object->number] == object)
        setAt(object->number, nullptr);
    delete object;
}

// Two passes are needed because linking one object fills the lists of others. If object 2 refers
// to 5, a single pass would record that at 2 and wipe it again on reaching 5.
void PdfObjects::rebuildRefs() {
    for (int i = 0; i < count; ++i) {
        PdfObject* o = elements[i];
        if (!o) continue;
        // Has to come before the outgoing list is emptied, since it walks that list to reset the
        // flags.
        o->forgetLinks();
        if (o->outgoingRefs) o->outgoingRefs->count = 0;
    }
    for (int i = 1; i < count; ++i) {
        PdfObject* o = elements[i];
        if (!o || !o->value || !o->value->values) continue;
        if (!o->outgoingRefs) o->outgoingRefs = new TokVector();
        o->outgoingRefs->collectRefs(o->value);
        // Every list is empty now, whatever a token remembers.
        for (int k = 0; k < o->outgoingRefs->count; ++k) {
            // The owner is taken from the table position, so it is right even if the token carried
            // another number before.
            o->outgoingRefs->elements[k]->owner = i;
            o->outgoingRefs->elements[k]->linked = false;
        }
        linkRefs(o);
    }
}

// No unlinking is done, as all holders and targets go together. The next addObject starts again at
// number 0.
void PdfObjects::deleteAll() {
    for (int i = 0; i < count; ++i) {
        delete elements[i];
        elements[i] = nullptr;
    }
    count = 0;
}

// Overwrites elements in place and does not lengthen the array. Writing 1.5 and 2.5 under a
// missing key gives [1.5 2.5 0 0], because a new array starts with four zeros.
void setRealArray(PdfObjects* objects, int n, const char* key, const double* values, int count) {
    Tok* value = objects ? objects->getTok(n) : nullptr;
    if (!value) throw Ex("ArrayUtil.cpp", 38, "invalid ob num");
    Tok* array = value->get(key);
    if (!array) {
        array = Tok::newIntArray4(0, 0, 0, 0, n);
        value->add(key, array);
    }
    for (int i = 0; i < count; ++i)
        if (Tok* e = array->valueAt(i)) e->setReal(values[i]);
}

}  // namespace qm::pdf

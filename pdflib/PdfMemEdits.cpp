// The operations that change a loaded document: pages out, content and
// XObjects in, links, attachments, the 3D annotation, and the structural
// comparison of two documents. Every change goes through the object table,
// so the reference lists stay true and changed objects are marked modified.
#include "PdfMem.h"

#include "Ex.h"
#include "Format.h"
#include "ImageXObject.h"
#include "Md5.h"
#include "PdfFiles.h"
#include "PdfString.h"
#include "PdfWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace qm::pdf {

namespace {

// Passed to each Ex thrown here as the place of the error, together with a number that differs by
// check.
const char* const kSource = "PdfMem.cpp";

// The literal is stored as written, so it must bring its own delimiters, as "(Default)" does;
// nothing is escaped. Its length comes from strlen, so the text cannot hold a zero byte.
Tok* newString(const char* literal, int owner) {
    Tok* t = new Tok(T_STRING, owner);
    t->setText(literal, int(std::strlen(literal)));
    return t;
}

// The casts cut toward zero and do not round: 10.7, 20.2, 100.9, 50.5 become 10, 20, 100, 50.
Tok* newIntRect(double x1, double y1, double x2, double y2, int owner) {
    return Tok::newIntArray4(int(x1), int(y1), int(x2), int(y2), owner);
}

// The result is perpendicular to both vectors, and zero when they are parallel or one of them is
// zero. add3d relies on that zero to notice a degenerate camera.
Vector3 cross(const Vector3& a, const Vector3& b) {
    return Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// An exact comparison is enough after normalize(), which leaves a zero vector at exactly zero.
bool isZero(const Vector3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

}  // namespace

void Vector3::normalize() {
    double length = std::sqrt(x * x + y * y + z * z);
    // Without this test a zero vector would become NaN (0 / 0), which isZero() does not recognise,
    // and the NaN would reach the camera matrix.
    if (length == 0) {
        x = y = z = 0;
        return;
    }
    x /= length;
    y /= length;
    z /= length;
}

// Takes ownership of the object even when it throws, so a caller must not touch it after a
// failure. Callers construct a stream with objects.count as its number and store it at once;
// making another object in between would shift the number.
PdfObject* PdfMem::storeNew(PdfObject* object) {
    int n = objects.count;
    object->number = n;
    // The value may have been built with owner 0. It gets its number before addRefs, because a
    // recorded reference is traced back to its holder by the token's owner.
    if (object->value) object->value->setObNum(n);
    if (!objects.setAt(n, object)) {
        delete object;
        throw Ex(kSource, 1090, "out of memory");
    }
    object->modified = true;
    if (object->value) objects.addRefs(object, object->value);
    return object;
}

// After this check callers use the page's value without testing it. Each edit passes its own
// number and message, and calls this before making objects, so a bad index leaves the document as
// it was.
PdfObject* PdfMem::pageAt(int index, int line, const char* message) const {
    if (index < 0 || index >= pages.count || !pages[index] || !pages[index]->value)
        throw Ex(kSource, line, message);
    return pages[index];
}

// --- pages ---------------------------------------------------------------------

void PdfMem::deletePage(int index) {
    PageDict* page = static_cast<PageDict*>(pageAt(index, 1120, "invalid pagenum"));
    // Every node above the page counts one page less, so that an update
    // (which keeps the tree as it is) stays right.
    std::set<int> nodes;
    // Climbs from the page to the root. A node met twice ends the walk, so a /Parent cycle such as
    // 3, 2, 3 stops at the second 3 with each node counted down once, and the size limit bounds a
    // very long chain.
    for (Tok* parent = page->value->get("/Parent"); parent && parent->type == T_REF;) {
        int n = parent->intValue;
        PdfObject* node = objects.objectAt(n);
        if (!node || !node->value || !nodes.insert(n).second || nodes.size() > 256) break;
        Tok* count = node->value->get("/Count");
        if (count && count->type == T_NUMBER) objects.decrementInt(n, "/Count");
        parent = node->value->get("/Parent");
    }
    // A page whose chain does not reach the root, for example one without /Parent, still counts in
    // the root. A root already met in the loop is not lowered a second time.
    if (!nodes.count(pagesNumber)) objects.decrementInt(pagesNumber, "/Count");
    // Leaves the references held by /Pages nodes alone, so the /Kids entry is still a real
    // reference when deleteObject takes it out and shortens that array.
    nullReferencesTo(page);
    // The list holds plain pointers, so the page leaves it before the object is deleted.
    pages.removeAt(index);
    objects.deleteObject(page);
    numberingClean = false;
}

// Changes the reference tokens in place instead of removing them: [5 0 R /XYZ 0 100 0] becomes
// [null /XYZ 0 100 0] and keeps its five elements. A null object, or one without recorded
// references, is left as it is.
void PdfMem::nullReferencesTo(PdfObject* object) {
    TokVector* in = object ? object->incomingRefs : nullptr;
    if (!in) return;
    // Backwards, because removeAt(i) moves the later entries down; going forwards would skip the
    // one after each removal.
    for (int i = in->count - 1; i >= 0; --i) {
        Tok* ref = in->elements[i];
        PdfObject* holder = objects.objectAt(ref->owner);
        if (!holder || (holder->value && holder->value->hasType("/Pages"))) continue;
        // The token is listed twice, with its holder and with its target. Both entries must go
        // before it stops being a reference, or the lists would name a token that no longer refers
        // to anything.
        if (holder->outgoingRefs) holder->outgoingRefs->removeToken(ref);
        in->removeAt(i);
        ref->type = T_NULL;
        ref->intValue = 0;
        ref->linked = false;
        holder->modified = true;
    }
}

// Works by object number because indexes shift with each deletion. The search starts anew for each
// number and stops after one hit; a number that no page has is passed over without an error.
void PdfMem::deletePages(const std::vector<int>& numbers) {
    for (int number : numbers)
        for (int i = 0; i < pages.count; ++i)
            if (pages[i]->number == number) {
                deletePage(i);
                break;
            }
}

// --- content and XObjects ----------------------------------------------------

void PdfMem::addXObjectResource(int xobject, PdfObject* page, const char* prefix, std::string* name) {
    if (!page || !page->value || page->value->type != T_DICT) throw Ex(kSource, 840, "invalid page object");
    if (!prefix) prefix = "XS";
    Tok* resources = page->value->get("/Resources");
    if (!resources) {
        objects.setDictValue(page, page->value, "/Resources", Tok::newDict(page->number));
        // Looked up again so that the code below works on the token the dictionary really holds.
        resources = page->value->get("/Resources");
    }
    // The object that owns the dictionary being changed. It moves along with each reference
    // followed, so that the object marked modified is the one whose text changes: with /Resources
    // 4 0 R that is object 4, not the page.
    PdfObject* holder = page;
    if (resources->type == T_REF) {
        holder = objects.objectAt(resources->intValue);
        resources = holder ? holder->value : nullptr;
    }
    if (!resources || resources->type != T_DICT) throw Ex(kSource, 852, "expecting /Resources dictionary");
    Tok* xobjects = resources->get("/XObject");
    if (xobjects && xobjects->type == T_REF) {
        holder = objects.objectAt(xobjects->intValue);
        xobjects = holder ? holder->value : nullptr;
    } else if (!xobjects) {
        objects.setDictValue(holder, resources, "/XObject", Tok::newDict(holder->number));
        xobjects = resources->get("/XObject");
    }
    if (!xobjects || xobjects->type != T_DICT) throw Ex(kSource, 862, "expecting /XObject dictionary");
    std::string key;
    if (name) {
        // Counts from 0 on each call and takes the first free name: with /XS0 and /XS1 present the
        // result is /XS2, and a gap is filled. The prefix must come without "/" here, since the
        // format adds one.
        for (int i = 0;; ++i) {
            key = formatString("/%s%d", prefix, i);
            if (!xobjects->get(key.c_str())) break;
        }
        *name = key;
    } else {
        // A fixed name, with or without its "/". No free name is searched for, so the caller
        // decides which entry is meant.
        key = prefix[0] == '/' ? prefix : std::string("/") + prefix;
    }
    objects.setDictRef(holder, xobjects, key.c_str(), xobject);
}

// Brings /Contents to the form of an array, wherever that array lives, and adds one reference to
// it. The bytes go in as they are, with no q and Q around them, so graphics state they set carries
// over to the streams after them.
void PdfMem::addPageContent(PdfObject* page, bool append, const MemBuffer& bytes) {
    if (!page || !page->value || page->value->type != T_DICT) throw Ex(kSource, 880, "invalid page object");
    Tok* contents = page->value->get("/Contents");
    if (!contents) throw Ex(kSource, 882, "no contents object for page");
    PdfObject* holder = page;
    Tok* array = nullptr;
    if (contents->type == T_REF) {
        PdfObject* target = objects.objectAt(contents->intValue);
        // A target that is itself a stream, or that is not in the table, takes the other branch:
        // it is then one piece of content and not a list of pieces.
        if (target && target->value && target->value->type == T_ARRAY && target->kind != PdfObject::STREAM) {
            // The page's streams are listed in an array object of their own.
            holder = target;
            array = target->value;
        } else {
            // A single reference becomes, in place, an array holding it: the
            // token listed in the reference lists stays the same.
            array = Tok::newArray(page->number);
            array->push(contents);
            Tok* dict = page->value;
            // The token is found by its address, so it is the array that replaces it at its old
            // place in the dictionary. The array now holds the token, which must not also stay in
            // the dictionary.
            dict->values->elements[dict->values->indexOf(contents)] = array;
            // A PageDict keeps its own pointer to the /Contents value, which has to follow the
            // change.
            if (page->kind == PdfObject::PAGE) static_cast<PageDict*>(page)->contents = array;
            page->modified = true;
        }
    } else if (contents->type == T_ARRAY) {
        array = contents;
    } else {
        throw Ex(kSource, 891, "unexpected /Contents object in page");
    }
    // The number given to the constructor is the one storeNew assigns next. Empty content is
    // passed as null with its size, and still makes a stream.
    PdfObject* stream = storeNew(new StreamDict(objects.count, bytes.size > 0 ? bytes.data : nullptr, bytes.size));
    Tok* ref = Tok::newRef(stream->number, holder->number);
    if (append)
        array->push(ref);
    else if (array->values)
        array->values->insertFront(ref);
    else
        array->push(ref);
    // The reference was put into the array directly, so the lists are kept by hand: first in the
    // holder's outgoing list, then linkRefsFrom starts at that last entry and links it to the
    // stream. Without this, deleting the stream would not find the reference.
    if (!holder->outgoingRefs) holder->outgoingRefs = new TokVector();
    holder->outgoingRefs->add(ref);
    objects.linkRefsFrom(holder, holder->outgoingRefs->count - 1);
    holder->modified = true;
}

// The resource comes first because only it knows the free name. With prefix "Im" and no such entry
// the content is "/Im0 Do". No matrix is set, so the XObject is drawn with the coordinates in
// force at that point.
void PdfMem::drawXObjectOnPage(int xobject, PdfObject* page, bool append, const char* prefix) {
    std::string name;
    addXObjectResource(xobject, page, prefix, &name);
    std::string draw = name + " Do\n";
    MemBuffer content(draw.data(), int(draw.size()));
    addPageContent(page, append, content);
}

// --- links -----------------------------------------------------------------------

namespace {

// << /Type /Annot /Subtype /Link /H /N /Border [0 0 0] /Rect [...] >>
Tok* linkAnnotation(double x1, double y1, double x2, double y2) {
    Tok* a = Tok::newDict(0);
    a->addName("/Type", "/Annot");
    a->addName("/Subtype", "/Link");
    a->addName("/H", "/N");
    a->add("/Border", Tok::newIntArray3(0, 0, 0, 0));
    a->add("/Rect", newIntRect(x1, y1, x2, y2, 0));
    return a;
}

}  // namespace

// Makes two objects: the annotation on the page and the action it names under /A. Both need
// numbers before they can be joined. A null address is written as an empty string.
void PdfMem::addUriLink(int page, double x1, double y1, double x2, double y2, const char16_t* uri) {
    PdfObject* p = pageAt(page, 1135, "invalid pagenum");
    Tok* action = Tok::newDict(0);
    action->addName("/S", "/URI");
    action->add("/URI", Tok::newTextString(uri ? uri : u"", 0));
    PdfObject* annot = newObject(linkAnnotation(x1, y1, x2, y2));
    PdfObject* a = newObject(action);
    objects.setDictRef(annot, annot->value, "/A", a->number);
    objects.appendRef(p, p->value, "/Annots", annot->number);
}

void PdfMem::addGoToLink(int page, double x1, double y1, double x2, double y2, int targetPage, double left,
                         double top) {
    PdfObject* p = pageAt(page, 1159, "invalid pagenum");
    // The target is checked before anything is made.
    PdfObject* target = pageAt(targetPage, 1159, "invalid pagenum");
    Tok* d = Tok::newArray(0);
    // Names the target by object number and not by index, so removing other pages does not shift
    // the link. If the target itself is deleted, nullReferencesTo turns this element to null.
    d->push(Tok::newRef(target->number, 0));
    d->push(Tok::newName("/XYZ", 0));
    d->push(Tok::newReal(left, 0));
    d->push(Tok::newReal(top, 0));
    Tok* action = Tok::newDict(0);
    action->addName("/S", "/GoTo");
    action->add("/D", d);
    PdfObject* annot = newObject(linkAnnotation(x1, y1, x2, y2));
    PdfObject* a = newObject(action);
    objects.setDictRef(annot, annot->value, "/A", a->number);
    objects.appendRef(p, p->value, "/Annots", annot->number);
}

// --- attachments -----------------------------------------------------------------

void PdfMem::embedFileFromPath(const char16_t* path, const char16_t* description) {
    std::unique_ptr<char[]> bytes;
    long size = 0;
    std::string error;
    PdfFileAccess& files = pdfFileAccess();
    if (!files.readFile(path, &bytes, &size, &error)) {
        // An empty file is told apart by the exact wording of the error, so this text must stay
        // the same as the one PdfFileAccess reports; any other text becomes an exception.
        if (error == "the file is empty") return;
        throw Ex(kSource, 1290, "embedFileFromPath - cannot read " + utf8Path(path) + ": " + error);
    }
    long long created = 0, modified = 0;
    files.fileTimes(path, &created, &modified);
    std::u16string name(path);
    // Either separator ends the directory part, so "a/b\c.txt" gives "c.txt"; a path without one
    // is used whole.
    size_t slash = name.find_last_of(u"\\/");
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    embedFile(bytes.get(), int(size), name.c_str(), description, created, modified);
}

// Builds a chain from the catalog: /Names, its /EmbeddedFiles node, the node's /Names array of key
// and reference pairs, the file specification, and the stream through /EF. Each link is reused
// when usable and made when not.
void PdfMem::embedFile(const void* bytes, int size, const char16_t* fileName, const char16_t* description,
                       long long created, long long modified) {
    PdfObject* cat = catalog();
    if (!cat || !cat->value) throw Ex(kSource, 1306, "No catalog object");
    objects.setDictValue(cat, cat->value, "/PageMode", Tok::newName("/UseAttachments", cat->number));
    // The catalog's /Names object, made when missing.
    Tok* names = cat->value->get("/Names");
    // Like the holder in addXObjectResource, the object whose text changes: the one referred to,
    // the catalog for a direct dictionary, or a new one.
    PdfObject* namesHolder = nullptr;
    Tok* namesDict = nullptr;
    if (names && names->type == T_REF && objects.objectAt(names->intValue) &&
        objects.getTok(names->intValue)->type == T_DICT) {
        namesHolder = objects.objectAt(names->intValue);
        namesDict = namesHolder->value;
    } else if (names && names->type == T_DICT) {
        namesHolder = cat;
        namesDict = names;
    } else {
        namesHolder = newObject(Tok::newDict(0));
        namesDict = namesHolder->value;
        objects.setDictRef(cat, cat->value, "/Names", namesHolder->number);
    }
    // Its /EmbeddedFiles node: an object; a direct one moves into an object.
    Tok* ef = namesDict->get("/EmbeddedFiles");
    PdfObject* node;
    if (ef && ef->type == T_REF && objects.objectAt(ef->intValue) && objects.getTok(ef->intValue)->type == T_DICT) {
        node = objects.objectAt(ef->intValue);
    } else {
        // A clone, because the direct dictionary still belongs to its parent, whose entry is
        // replaced by a reference on the next line.
        node = newObject(ef && ef->type == T_DICT ? ef->clone() : Tok::newDict(0));
        objects.setDictRef(namesHolder, namesDict, "/EmbeddedFiles", node->number);
    }
    Tok* array = node->value->get("/Names");
    if (!array || array->type != T_ARRAY) {
        objects.setDictValue(node, node->value, "/Names", Tok::newArray(node->number));
        array = node->value->get("/Names");
    }
    // Keys by pair index, so that the new one sorts last.
    char key[32];
    // Keys stand at even positions, references after them. With two files present the old keys
    // become (0000000) and (0000001), and the new one, 4 / 2, is 0000002. Name trees must be
    // sorted by key, and the padding to seven digits makes text order equal number order.
    for (int i = 0; i + 1 < array->count(); i += 2) {
        Tok* k = array->at(i);
        if (k->type != T_STRING) continue;
        std::snprintf(key, sizeof key, "(%07d)", i / 2);
        k->setText(key, int(std::strlen(key)));
    }
    // Without parentheses this time: newTextString adds them, while setText above takes the
    // finished literal.
    std::snprintf(key, sizeof key, "%07d", array->count() / 2);
    std::u16string keyText(key, key + std::strlen(key));
    Tok* newKey = Tok::newTextString(keyText.c_str(), node->number);
    array->push(newKey);
    node->modified = true;
    Tok* spec = Tok::newDict(0);
    spec->addName("/Type", "/Filespec");
    spec->add("/Desc", Tok::newTextString(description ? description : u"", 0));
    spec->add("/F", Tok::newTextString(fileName ? fileName : u"", 0));
    PdfObject* specObject = newObject(spec);
    // Must directly follow the key pushed above. Anything appended between them would break the
    // pairing for this and later entries.
    objects.appendRef(node, node->value, "/Names", specObject->number);
    // The bytes, compressed, with what they were.
    StreamDict* stream = new StreamDict(objects.count);
    storeNew(stream);
    stream->setCompressedData(objects, bytes, size);
    stream->value->addInt("/DL", size);
    Tok* params = Tok::newDict(stream->number);
    char date[40];
    // The parentheses make the date a string literal. A time that makePdfDate refuses leaves its
    // key out.
    if (makePdfDate(created, date, sizeof date)) params->add("/CreationDate", newString(("(" + std::string(date) + ")").c_str(), 0));
    if (makePdfDate(modified, date, sizeof date)) params->add("/ModDate", newString(("(" + std::string(date) + ")").c_str(), 0));
    params->addInt("/Size", size);
    unsigned char digest[16];
    // Taken over the bytes before compression, as /DL and /Size are. Hex text also keeps zero
    // bytes of the digest from ending the string early in newString.
    md5Digest(static_cast<const unsigned char*>(bytes), size_t(size > 0 ? size : 0), digest);
    params->add("/CheckSum", newString(toHexString(digest, 16).c_str(), 0));
    objects.setDictValue(stream, stream->value, "/Params", params);
    Tok* files = Tok::newDict(specObject->number);
    files->add("/F", Tok::newRef(stream->number, specObject->number));
    objects.setDictValue(specObject, specObject->value, "/EF", files);
}

// --- 3D annotation -------------------------------------------------------------------

void PdfMem::add3d(const Annot3dParams& p) {
    PdfObject* page = pageAt(p.page, 1190, "add3d() : Invalid pagenum");
    // The poster first: a picture that cannot be read leaves nothing made.
    ImageXObject* poster = p.posterPath.empty() ? nullptr : ImageXObject::fromFile(this, p.posterPath.c_str());
    Tok* activation = Tok::newDict(0);
    activation->add("/A", Tok::newName(("/" + p.activation).c_str(), 0));
    activation->add("/D", Tok::newName(("/" + p.deactivation).c_str(), 0));
    Tok* annot = Tok::newDict(0);
    annot->addName("/Type", "/Annot");
    annot->addName("/Subtype", "/3D");
    annot->addInt("/F", 68);
    annot->add("/3DA", activation);
    annot->add("/NM", newString("()", 0));
    annot->add("/Contents", newString("(3d Model)", 0));
    // An empty dictionary for now; /N goes into it once the form has been stored and has a number.
    annot->add("/AP", Tok::newDict(0));
    annot->add("/Rect", Tok::newIntArray4(p.x, p.y, p.x + p.width, p.y + p.height, 0));
    PdfObject* a = newObject(annot);
    objects.setDictRef(a, a->value, "/P", page->number);
    objects.appendRef(page, page->value, "/Annots", a->number);

    // The camera: looking from the position at the target, turned by the roll.
    Vector3 position{p.cameraPosition[0], p.cameraPosition[1], p.cameraPosition[2]};
    Vector3 f{p.cameraTarget[0] - position.x, p.cameraTarget[1] - position.y, p.cameraTarget[2] - position.z};
    // Measured before f is normalized, because it goes into the view as /CO; afterwards it would
    // be 1.
    double distance = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    f.normalize();
    // A camera on its target looks down; a direction along the roll vector
    // takes the z axis as up instead, so the matrix is always defined.
    if (isZero(f)) f = Vector3{0, 0, -1};
    Vector3 u{std::cos(p.roll), -std::sin(p.roll), 0};
    // Camera at (0, 50, 0), target at the origin, roll 0: f is (0, -1, 0), u is (1, 0, 0), so r is
    // (0, 0, 1), and v below is (-1, 0, 0).
    Vector3 r = cross(f, u);
    r.normalize();
    if (isZero(r)) {
        // Reached when f lies along u, which has no z part, so the product with the z axis cannot
        // vanish too. For f = (1, 0, 0) it gives r = (0, -1, 0).
        r = cross(f, Vector3{0, 0, 1});
        r.normalize();
    }
    Vector3 v = cross(f, r);
    v.normalize();
    // Four triples: r, v, f and the position. In each the second and third numbers are y and z
    // exchanged, so the position (0, 50, 0) is written 0 0 50.
    const double c2w[12] = {r.x, r.z, r.y, v.x, v.z, v.y, f.x, f.z, f.y, position.x, position.z, position.y};
    Tok* view = Tok::newDict(0);
    view->add("/XN", newString("(Default)", 0));
    view->addName("/Type", "/3DView");
    view->addName("/MS", "/M");
    view->add("/IN", newString("(Unnamed)", 0));
    view->add("/CO", Tok::newReal(distance, 0));
    Tok* matrix = Tok::newArray(0);
    for (double value : c2w) matrix->push(Tok::newReal(value, 0));
    view->add("/C2W", matrix);
    PdfObject* viewObject = newObject(view);
    objects.setDictRef(a, a->value, "/3DV", viewObject->number);

    // The appearance: the poster in the annotation's box, else a frame.
    std::string posterName = poster ? formatString("/Im3d%d", poster->number) : std::string();
    std::string box = poster ? poster->doText(posterName.c_str(), p.width, p.height, 0, p.height)
                             : formatString("q\n1 g\n1 w\n1 1 %d %d re S\nQ\n", p.width - 2, p.height - 2);
    PdfObject* form = storeNew(new XObjectDict(objects.count, nullptr, p.width, p.height, box.data(), int(box.size())));
    if (poster) {
        Tok* images = Tok::newDict(form->number);
        images->add(posterName.c_str(), Tok::newRef(poster->number, form->number));
        objects.setDictValue(form, form->value->get("/Resources"), "/XObject", images);
    }
    Tok* ap = a->value->get("/AP");
    objects.setDictRef(a, ap, "/N", form->number);

    std::unique_ptr<char[]> model;
    long size = 0;
    // A model that cannot be read or is empty is no error: the annotation stays, with its poster
    // or frame, but without /3DD.
    if (pdfFileAccess().readFile(p.modelPath.c_str(), &model, &size, nullptr) && size > 0) {
        StreamDict* stream = new StreamDict(objects.count, model.get(), int(size));
        stream->value->addName("/Type", "/3D");
        stream->value->addName("/Subtype", "/U3D");
        storeNew(stream);
        objects.setDictRef(a, a->value, "/3DD", stream->number);
    }
}

// --- structural comparison -----------------------------------------------------------

namespace {

// Outline items of both documents: equal values, titles, and the same
// /First and /Next structure; walked without recursion.
bool sameOutlines(PdfObjects& a, PdfObjects& b, int first, int otherFirst) {
    std::vector<std::pair<int, int>> todo{{first, otherFirst}};
    std::set<std::pair<int, int>> seen;
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        Tok* va = a.getTok(x);
        Tok* vb = b.getTok(y);
        if (!va && !vb) continue;
        if (!va || !vb) return false;
        if (!seen.insert({x, y}).second) continue;
        if (!va->deepEquals(vb)) return false;
        Tok* ta = va->get("/Title");
        Tok* tb = vb->get("/Title");
        if (ta && tb && (ta->length != tb->length || std::memcmp(ta->text, tb->text, size_t(ta->length)) != 0))
            return false;
        for (const char* key : {"/First", "/Next"}) {
            Tok* ka = va->get(key);
            Tok* kb = vb->get(key);
            todo.push_back({ka && ka->type == T_REF ? ka->intValue : 0, kb && kb->type == T_REF ? kb->intValue : 0});
        }
    }
    return true;
}

// Two objects and everything they refer to, pairwise. Each object compared
// leaves its table, so cycles end and nothing is compared twice.
bool sameObjects(PdfObjects& a, PdfObjects& b, int x, int y) {
    std::vector<std::pair<int, int>> todo{{x, y}};
    bool same = true;
    while (!todo.empty() && same) {
        auto [m, n] = todo.back();
        todo.pop_back();
        PdfObject* oa = a.objectAt(m);
        PdfObject* ob = b.objectAt(n);
        // Both gone means that they were compared earlier or were never there. If only one is
        // gone, it was already matched with a different partner, and the structures differ.
        if (!oa && !ob) continue;
        if (!oa || !ob || oa->kind != ob->kind) {
            same = false;
            break;
        }
        // The slots are emptied before the unique_ptrs take the objects over, so neither table is
        // left with a pointer to something freed at the end of this round.
        a.setAt(m, nullptr);
        b.setAt(n, nullptr);
        std::unique_ptr<PdfObject> keepA(oa), keepB(ob);
        // If either value is null, the two are equal only when both are.
        if (!oa->value || !ob->value ? oa->value != ob->value : !oa->value->deepEquals(ob->value)) {
            same = false;
            break;
        }
        int na = oa->outgoingRefs ? oa->outgoingRefs->count : 0;
        int nb = ob->outgoingRefs ? ob->outgoingRefs->count : 0;
        if (na != nb) {
            same = false;
            break;
        }
        // In order: the first pair is compared first.
        for (int i = na - 1; i >= 0; --i)
            todo.push_back({oa->outgoingRefs->elements[i]->intValue, ob->outgoingRefs->elements[i]->intValue});
    }
    return same;
}

}  // namespace

// The outlines come before the pages because comparing pages empties the tables that the outlines
// would be read from. The information dictionary takes no part.
bool PdfMem::sameContent(PdfMem& other) {
    if (pages.count != other.pages.count) return false;
    if (outlinesNumber || other.outlinesNumber) {
        Tok* a = objects.getTok(outlinesNumber);
        Tok* b = other.objects.getTok(other.outlinesNumber);
        if (!a || !b || !a->deepEquals(b)) return false;
        Tok* fa = a->get("/First");
        Tok* fb = b->get("/First");
        if (!sameOutlines(objects, other.objects, fa && fa->type == T_REF ? fa->intValue : 0,
                          fb && fb->type == T_REF ? fb->intValue : 0))
            return false;
        Tok* ta = a->get("/Title");
        Tok* tb = b->get("/Title");
        if (ta && tb && !ta->deepEquals(tb)) return false;
    }
    // The page list points at objects that the comparison takes away.
    std::vector<std::pair<int, int>> pairs;
    // The numbers are copied out first, and both page lists are then emptied, so that they do not
    // point at freed pages. A page already reached through another one's references is missing on
    // both sides by its turn and counts as equal.
    for (int i = 0; i < pages.count; ++i) pairs.push_back({pages[i]->number, other.pages[i]->number});
    pages.count = 0;
    other.pages.count = 0;
    for (auto& p : pairs)
        if (!sameObjects(objects, other.objects, p.first, p.second)) return false;
    return true;
}

}  // namespace qm::pdf

// Stationery: the first page of another document drawn behind or over pages
// of this one, as one form XObject that every page shares.
#include "PdfMem.h"

#include "Ex.h"

#include <map>
#include <string>
#include <memory>
#include <vector>

namespace qm::pdf {

namespace {

const char* const kSource = "PdfMem.cpp";

// Every reference token of the tree, depth first.
void collectRefs(Tok* tree, std::vector<Tok*>* refs) {
    std::vector<Tok*> todo{tree};
    while (!todo.empty()) {
        Tok* t = todo.back();
        todo.pop_back();
        if (!t) continue;
        if (t->type == T_REF) refs->push_back(t);
        for (int i = t->count() - 1; i >= 0; --i) todo.push_back(t->valueAt(i));
    }
}

bool isPageTreeObject(const PdfObject* o) {
    return o->kind == PdfObject::PAGE || (o->value && (o->value->hasType("/Page") || o->value->hasType("/Pages")));
}

// Copies what a tree of one document refers to into another, under the
// other's next numbers, and renumbers the references.
class ObjectCopier {
public:
    ObjectCopier(PdfMem& from, PdfMem& to) : from_(from), to_(to) {}

    // A copy of the tree whose references name the copied objects. Pages and
    // page-tree nodes are not followed: a reference to one becomes null, so
    // the copy stays the tree's own objects and not the whole document.
    Tok* copy(const Tok* tree) {
        std::vector<int> order;
        std::unique_ptr<Tok> result(tree->clone());
        std::vector<Tok*> refs;
        collectRefs(result.get(), &refs);
        // Numbers first, breadth first, in the order the objects will be stored.
        int next = to_.objects.count;
        auto number = [&](int n) {
            auto found = numbers_.find(n);
            if (found != numbers_.end()) return found->second;
            PdfObject* o = from_.objects.objectAt(n);
            int assigned = o && o->value && !isPageTreeObject(o) ? next++ : 0;
            numbers_[n] = assigned;
            if (assigned) order.push_back(n);
            return assigned;
        };
        for (Tok* r : refs) number(r->intValue);
        for (size_t i = 0; i < order.size(); ++i) {
            std::vector<Tok*> inner;
            collectRefs(from_.objects.objectAt(order[i])->value, &inner);
            for (Tok* r : inner) number(r->intValue);
        }
        // All are in the table before any reference is linked: a reference
        // to an object not there yet would become null.
        std::vector<PdfObject*> made;
        for (int n : order) {
            const PdfObject* source = from_.objects.objectAt(n);
            Tok* value = source->value->clone();
            renumber(value);
            PdfObject* object;
            if (source->kind == PdfObject::STREAM) {
                const StreamDict* s = static_cast<const StreamDict*>(source);
                StreamDict* stream = new StreamDict(to_.objects.count);
                delete stream->value;
                stream->value = value;
                stream->streamFlags = s->streamFlags;
                if (!stream->data.writeBytes(s->data.data, s->data.size)) {
                    delete stream;
                    throw Ex(kSource, 1090, "out of memory");
                }
                object = stream;
            } else {
                object = new PdfObject(to_.objects.count, value, nullptr);
            }
            object->value->setObNum(object->number);
            object->modified = true;
            if (!to_.objects.setAt(object->number, object)) {
                delete object;
                throw Ex(kSource, 1090, "out of memory");
            }
            made.push_back(object);
        }
        for (PdfObject* object : made) to_.objects.addRefs(object, object->value);
        renumber(result.get());
        return result.release();
    }

private:
    void renumber(Tok* tree) {
        std::vector<Tok*> refs;
        collectRefs(tree, &refs);
        for (Tok* r : refs) {
            int n = numbers_[r->intValue];
            if (n) {
                r->intValue = n;
            } else {
                r->type = T_NULL;
                r->intValue = 0;
            }
            r->linked = false;
            r->oldNumber = 0;
        }
    }

    PdfMem& from_;
    PdfMem& to_;
    std::map<int, int> numbers_;
};

}  // namespace

void PdfMem::addStationery(PdfMem& stationery, int first, int end, bool above, const char* name) {
    if (stationery.pages.count == 0 || !stationery.pages[0] || !stationery.pages[0]->value)
        throw Ex(kSource, 1400, "the stationery document has no pages");
    PageDict* page = stationery.pages[0];
    page->table = &stationery.objects;
    page->readMediaBox();
    if (end < 0 || end > pages.count) end = pages.count;
    if (first < 0) first = 0;
    // The form is made (content decoded) before anything of this document
    // changes; then what its resources refer to is copied in.
    std::unique_ptr<XObjectDict> made(new XObjectDict(&stationery, page, 0, -1, Tok::newDict(0)));
    if (Tok* own = page->value->get("/Resources")) {
        ObjectCopier copier(stationery, *this);
        Tok* resources = copier.copy(own);
        // A reference to something that could not be copied is no resources.
        if (resources->type == T_DICT || resources->type == T_REF) {
            Tok* dict = made->value;
            int slot = dict->values->indexOf(dict->get("/Resources"));
            delete dict->values->elements[slot];
            dict->values->elements[slot] = resources;
        } else {
            delete resources;
        }
    }
    int form = storeNew(made.release())->number;
    for (int i = first; i < end; ++i) {
        PageDict* target = pages[i];
        if (!target->value->get("/Contents"))
            objects.setDictValue(target, target->value, "/Contents", Tok::newArray(target->number));
        std::string key;
        addXObjectResource(form, target, name, &key);
        if (above) {
            // What the page leaves changed (a cm without q, a colour) must
            // not move or tint what is drawn over it.
            addPageContent(target, false, MemBuffer("q\n", 2));
            std::string draw = "Q\n" + key + " Do\n";
            addPageContent(target, true, MemBuffer(draw.data(), int(draw.size())));
        } else {
            std::string draw = key + " Do\n";
            addPageContent(target, false, MemBuffer(draw.data(), int(draw.size())));
        }
    }
    objects.rebuildRefs();
}

}  // namespace qm::pdf

/*
 * Carries out the operations on one open PDF document: loading, page edits, merging, signing,
 * document information and saving. An operation runs its body inside guarded, so the helpers below
 * it throw Ex freely and the caller sees false and an error text. checkPermission also throws when
 * no document is loaded, which is why code after it uses document_ without a test. Edits change
 * the object table in memory and mark objects as modified; writeSave later turns that state into
 * either a full file or an update appended to the bytes of the file as opened. The values recorded
 * by open are what such an update is built from.
 */
#include "Pdf.h"

#include "Cp1252.h"
#include "DigSig.h"
#include "Ex.h"
#include "NUpLayout.h"
#include "PaperSizes.h"
#include "PdfFiles.h"
#include "PdfSecurityHandler.h"
#include "PdfString.h"
#include "PdfWriter.h"

#include <cstring>
#include <ctime>
#include <new>

namespace qm::pdf {

std::u16string pdfCreditText = u"Quiremill from Talvora Software";

namespace {

// The line numbers are the messages' fixed codes.
const char* const kSource = "Pdf.cpp";

// A merge's bytes are not kept: the merged table is what counts.
class DiscardingSink : public WriteBytes {
public:
    bool writeBytes(const void* data, int n) override {
        // An empty write counts as done and keeps the last byte; without this the index n - 1
        // would fall before the data.
        if (n <= 0) return true;
        written_ += n;
        last_ = static_cast<const unsigned char*>(data)[n - 1];
        return true;
    }
    int lastByteWritten() const override { return last_; }
    long bytesWritten() const override { return written_; }

private:
    long written_ = 0;
    int last_ = 0;
};

// The file's name without folder and extension.
std::u16string fileTitle(const char16_t* path) {
    std::u16string name(path ? path : u"");
    size_t slash = name.find_last_of(u"\\/");
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    // Only the last extension goes, so "report.v2.pdf" gives "report.v2"; a dot in first place is
    // part of the name and stays.
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

// Tells a missing flag list from one that selects nothing: a vector of zeros passes.
bool hasFlags(const std::vector<unsigned char>& flags) { return !flags.empty(); }

}  // namespace

// Defined here and not in the header, where DigSig is only declared: destroying the unique_ptr to
// it needs the complete type.
Pdf::Pdf() = default;
Pdf::~Pdf() = default;

void Pdf::fail(const Ex& e) {
    std::string text = e.message();
    lastError_ = ansiToWide(text.data(), int(text.size()));
}

// --- permissions -----------------------------------------------------------------

void Pdf::checkPermission(int mask40, int mask128) {
    // Starting from an empty text means that an operation which passes this check does not show an
    // earlier failure's message.
    lastError_.clear();
    PdfMem* doc = document_.get();
    if (!doc) throw Ex(kSource, 120, "no PDF file loaded");
    // A handler can outlast the /Encrypt dictionary; without the dictionary it restricts nothing.
    PdfSecurityHandler* security = doc->encryptNumber ? doc->security : nullptr;
    // Two zero masks ask for no right at all, so they pass without a password.
    if (!security || (mask40 == 0 && mask128 == 0) || ownerGiven_) return;
    int p = security->permissions;
    // One shared bit is enough, not the whole mask. A key length other than 5 or 16 matches
    // neither test and goes on to the owner password.
    if (security->keyLength == 5 && (p & mask40) != 0) return;
    if (security->keyLength == 16 && (p & mask128) != 0) return;
    if (!getter_) throw Ex(kSource, 131, "Cannot enter password");
    if (!getter_->askOwnerPassword(security))
        throw Ex(kSource, 134, "Cannot perform operation, as you do not have sufficient permissions");
    // Once given, the owner password stands for the rest of this document.
    ownerGiven_ = true;
}

// --- open, save, close -------------------------------------------------------------

namespace {

// The whole file; one that cannot be read throws, naming it and why.
std::unique_ptr<char[]> readWhole(const char16_t* path, long* size, int code, const char* unreadable) {
    std::unique_ptr<char[]> bytes;
    std::string reason;
    // A missing name gets its own message here, before the path is used for reading or for the
    // error text.
    if (!path || !*path) throw Ex(kSource, code, std::string(unreadable) + " (no file name given)");
    if (!pdfFileAccess().readFile(path, &bytes, size, &reason))
        throw Ex(kSource, code, std::string(unreadable) + ": " + utf8Path(path) + " (" + reason + ")");
    return bytes;
}

}  // namespace

bool Pdf::loadDocument(const char16_t* path, PasswordGetter* getter, std::unique_ptr<PdfMem>* made, int code,
                       const char* unreadable) {
    long size = 0;
    // The bytes move into the new PdfMem, which owns them from then on. The caller's pointer is
    // set only at the very end, so after a refusal or an exception it still holds what it held
    // before.
    std::unique_ptr<char[]> bytes = readWhole(path, &size, code, unreadable);
    std::unique_ptr<PdfMem> doc(new PdfMem(std::move(bytes), int(size)));
    if (doc->needsPassword) {
        if (!getter || !getter->askOpenPassword(doc->security)) {
            // A refusal is reported by this flag and a plain false, with no error text, so that
            // callers can tell it from a file that cannot be read, which throws.
            passwordRefused_ = true;
            return false;
        }
        doc->needsPassword = false;
        // This second stage of loading has to wait until the getter has reported an accepted
        // password.
        doc->loadAll();
    }
    *made = std::move(doc);
    return true;
}

bool Pdf::open(const char16_t* path, PasswordGetter* getter) {
    // The previous document goes first, so a failed open leaves no document rather than the old
    // one.
    close();
    // The pointer is kept but not owned: checkPermission, insertFile and addStationery use it
    // later, so the getter must live as long as this document is worked on.
    getter_ = getter;
    bool opened = guarded([&] {
        std::unique_ptr<PdfMem> doc;
        if (!loadDocument(path, getter, &doc)) return false;
        document_ = std::move(doc);
        path_ = path;
        openedPath_ = path;
        // This number and the cross-reference offset are taken before any edit; writeSave uses
        // them to find the objects made since and to tie its update to the file as opened.
        openedLastObject_ = document_->objects.count - 1;
        openedXrefOffset_ = document_->startxref;
        return true;
    });
    // Covers an exception after document_ was already set, so that false always means no document.
    if (!opened) document_.reset();
    return opened;
}

void Pdf::close() {
    // The signature was made on the document, so it is released before it.
    signature_.reset();
    document_.reset();
    passwordRefused_ = false;
    ownerGiven_ = false;
    lastError_.clear();
    openedPath_.clear();
    openedLastObject_ = 0;
    openedXrefOffset_ = 0;
    changedSinceOpen_.clear();
}

namespace {

// Travels through the untyped context pointer of the write callback and brings results back: the
// exception that stopped the writing, if there was one, and the place of the signature dictionary.
struct SaveJob {
    PdfMem* document;
    PdfSecurityHandler* security;
    bool incremental;
    const char* prefix;
    long prefixSize;
    std::unique_ptr<Ex> error;
    long signatureOffset = 0;  // where the written signature dictionary starts
};

bool writeDocument(WriteBytes* sink, void* context) {
    SaveJob* job = static_cast<SaveJob*>(context);
    try {
        // An update follows the bytes of the file as opened.
        if (job->prefix && !sink->writeBytes(job->prefix, int(job->prefixSize))) return false;
        // Made only after the prefix is in the sink, so that positions taken from the sink already
        // count the opened file's bytes.
        PdfWriter writer(job->document, sink);
        bool written = writer.write(sink, job->security, job->incremental);
        int sig = job->document->signatureNumber;
        // Without a signature object, or with one the writer has no offset for, the offset stays
        // 0.
        if (sig > 0 && sig < writer.objectOffsets.count) job->signatureOffset = writer.objectOffsets[sig];
        return written;
    } catch (const Ex& e) {
        // The exception is stored as a copy and not passed through the code that called back;
        // writeSave throws it again once the file handling has finished.
        job->error.reset(new Ex(e));
        return false;
    }
}

bool writeBuffer(WriteBytes* sink, void* context) {
    const MemBuffer* bytes = static_cast<const MemBuffer*>(context);
    return sink->writeBytes(bytes->data, bytes->size);
}

}  // namespace

// Chooses between a full file and an update by signed_, and between writing straight to the file
// and signing in memory by signature_. The two choices are independent, so a signed file that gets
// a new signature goes through both.
void Pdf::writeSave(const char16_t* path, PdfSecurityHandler* security) {
    PdfMem* doc = document_.get();
    SaveJob job{doc, security, doc->signed_, nullptr, 0, nullptr};
    std::unique_ptr<char[]> opened;
    if (job.incremental) {
        // A signed file keeps its bytes: the changes go in an update after them.
        doc->numberingClean = true;
        long size = 0;
        // Read from disk again at each save, under the name used at open and not the name saved
        // to, so that file must still be readable. The buffer has to outlive the writing, since
        // the job holds only a plain pointer to it.
        opened = readWhole(openedPath_.c_str(), &size, 300, "unable to load file");
        job.prefix = opened.get();
        job.prefixSize = size;
        // Each update starts again from the file as opened, so it carries
        // every change since then, not only those since the last save.
        for (int n = 1; n < doc->objects.count; ++n)
            if (PdfObject* o = doc->objects.elements[n])
                if (o->modified || n >= openedLastObject_) changedSinceOpen_.insert(n);
        if (doc->signatureNumber) changedSinceOpen_.insert(doc->signatureNumber);
        // The set lasts until close(). Setting the flags again brings back objects that an earlier
        // save has already written.
        for (int n : changedSinceOpen_)
            if (PdfObject* o = doc->objects.objectAt(n)) o->modified = true;
        // The update must refer to the cross-reference table of the file as opened, not to one
        // left by an earlier save.
        doc->startxref = openedXrefOffset_;
    }
    std::string error;
    bool written;
    if (signature_) {
        // The signature covers the file's final bytes: the whole file is
        // made in memory, signed there, and only then written.
        if (!doc->signatureNumber) throw Ex(kSource, 340, "expected digsig obj");
        MemBuffer bytes;
        bool made = writeDocument(&bytes, &job);
        // Tested before the plain failure, so that the writer's own message wins over the general
        // one.
        if (job.error) throw *job.error;
        if (!made) throw Ex(kSource, 1090, "out of memory");
        // Signing works on the finished bytes at the offset noted by writeDocument; nothing may
        // change the buffer between this and the write.
        signature_->sign(bytes, job.signatureOffset);
        written = replaceFileWith(path, writeBuffer, &bytes, &error);
    } else {
        written = replaceFileWith(path, writeDocument, &job, &error);
    }
    // The same order as above: a stored exception says more than the file layer's text.
    if (job.error) throw *job.error;
    if (!written) throw Ex(kSource, 330, "could not write " + utf8Path(path) + ": " + error);
}

bool Pdf::addSignature(SignatureParams& params) {
    return guarded([&] {
        checkPermission(PERMIT_FILL_AND_SIGN, PERMIT_FILL_AND_SIGN);
        // Refused before the field is made, so a second call leaves the first signature and the
        // document alone.
        if (signature_) throw Ex(kSource, 350, "digital signature already present");
        // Only the field is added now. Holding signature_ is what makes writeSave take its signing
        // branch.
        signature_ = DigSig::addSignatureField(document_.get(), params);
        return true;
    });
}

bool Pdf::save(const char16_t* path, PdfSecurityHandler* security, bool setStandardInfo) {
    return guarded([&] {
        if (!document_) throw Ex(kSource, 120, "no PDF file loaded");
        if (!path || !*path) throw Ex(kSource, 310, "no file name to save to");
        // Must come before the writing, or the new dates and title would miss the file.
        if (setStandardInfo) setStandardDocInfo(path);
        writeSave(path, security);
        // Reached only when writeSave did not throw, so a failed save keeps the old path.
        path_ = path;
        return true;
    });
}

// --- pages ---------------------------------------------------------------------------

int Pdf::getPageCount() const { return document_ ? document_->pageCount() : 0; }

bool Pdf::addPage(int width, int height, const char* content, int length) {
    bool made = false;
    // These three pointers and the made flag live outside the guarded body, because the clean-up
    // after it has to know how far the work got.
    PdfMem* doc = document_.get();
    PdfObject* page = nullptr;
    PdfObject* stream = nullptr;
    bool added = guarded([&] {
        if (!doc) {
            document_.reset(new PdfMem());
            doc = document_.get();
            made = true;
        }
        // What can refuse the page is checked before anything is made.
        Tok* root = doc->objects.getTok(doc->pagesNumber);
        if (!root || root->type != T_DICT) throw Ex(kSource, 1004, "invalid ob num");
        Tok* count = root->get("/Count");
        if (count && count->type != T_NUMBER) throw Ex(kSource, 1010, "expecting number");
        Tok* kids = root->get("/Kids");
        if (kids && kids->type != T_ARRAY) throw Ex(kSource, 1012, "expecting array");
        // The table's count is the next free object number; the stream below takes the one after
        // the page in the same way.
        page = new PageDict(doc->objects.count, doc->pagesNumber, width, height);
        // The table takes over the object only when setAt succeeds. Until then it belongs to this
        // method, and it is set to null after the delete so that the clean-up does not touch it
        // again.
        if (!doc->objects.setAt(page->number, page)) {
            delete page;
            page = nullptr;
            throw Ex(kSource, 1090, "out of memory");
        }
        page->modified = true;
        doc->objects.linkRefs(page);
        if (!doc->pages.add(static_cast<PageDict*>(page))) throw Ex(kSource, 1090, "out of memory");
        stream = new StreamDict(doc->objects.count, content, content ? (length > 0 ? length : 0) : 0);
        // Missing content or a length of zero or less gives an empty stream with /Length 0, and so
        // a blank page.
        if (!content || length <= 0) stream->value->get("/Length")->setInt(0);
        if (!doc->objects.setAt(stream->number, stream)) {
            delete stream;
            stream = nullptr;
            throw Ex(kSource, 1090, "out of memory");
        }
        stream->modified = true;
        // The page tree is changed last, when both objects are in the table, so no reference to a
        // missing object can be left behind.
        doc->objects.appendRef(page, page->value, "/Contents", stream->number);
        doc->objects.appendRef(doc->pagesNumber, "/Kids", page->number);
        doc->objects.incrementInt(doc->pagesNumber, "/Count");
        return true;
    });
    if (!added) {
        // A document made for this page goes as a whole; one that was open before loses just the
        // new page and stream.
        if (made) {
            document_.reset();
        } else if (doc) {
            // The open document stays as it was.
            if (page) {
                // The page list holds a plain pointer to the page, so the entry must go before the
                // object is deleted.
                int i = doc->pages.indexOf(static_cast<PageDict*>(page));
                if (i >= 0) doc->pages.removeAt(i);
                doc->objects.deleteObject(page);
            }
            if (stream) doc->objects.deleteObject(stream);
        }
    }
    return added;
}

bool Pdf::deletePage(int index) {
    return guarded([&] {
        // Files with 128-bit keys have a separate right to assemble pages; 40-bit ones have only
        // the general right to modify.
        checkPermission(PERMIT_MODIFY, PERMIT_ASSEMBLE);
        document_->deletePage(index);
        return true;
    });
}

bool Pdf::deletePages(const std::vector<unsigned char>& flags) {
    if (!hasFlags(flags)) return false;
    return guarded([&] {
        checkPermission(PERMIT_MODIFY, PERMIT_ASSEMBLE);
        // Object numbers are collected before anything is deleted, because page indexes shift as
        // pages go. Flags beyond the last page are ignored.
        std::vector<int> numbers;
        for (int i = 0; i < document_->pages.count && i < int(flags.size()); ++i)
            if (flags[size_t(i)]) numbers.push_back(document_->pages[i]->number);
        document_->deletePages(numbers);
        return true;
    });
}

void Pdf::moveFlaggedPages(const std::vector<unsigned char>& flags, int position) {
    PdfMem* doc = document_.get();
    // A flag list shorter than the page list is allowed: the missing entries count as not flagged.
    auto flagged = [&](int i) { return i < int(flags.size()) && flags[size_t(i)] != 0; };
    std::vector<PageDict*> order;
    auto addFlagged = [&]() {
        for (int k = 0; k < doc->pages.count; ++k)
            if (flagged(k)) order.push_back(doc->pages[k]);
    };
    int n = doc->pages.count;
    // A position at or past the end puts the flagged pages last instead of
    // dropping them.
    if (position >= n) position = n - 1;
    if (position < 0) addFlagged();
    // The position counts in the old order. With pages A B C D, A flagged and position 2, the loop
    // skips A, takes B and C, adds A after C and then takes D: B C A D. A flagged page at the
    // position itself is skipped too, and the whole group lands there in its old relative order.
    for (int i = 0; i < n; ++i) {
        if (!flagged(i)) order.push_back(doc->pages[i]);
        if (i == position) addFlagged();
    }
    // The order holds exactly n pages, since the position now lies between -1 and n - 1 and the
    // flagged group was therefore added once.
    for (int i = 0; i < n; ++i) doc->pages[i] = order[size_t(i)];
    // The tree says the new order at once, so that an update (which keeps
    // the tree) is as right as a full save (which rebuilds it).
    PdfObjects& objects = doc->objects;
    PdfObject* root = objects.objectAt(doc->pagesNumber);
    if (!root || !root->value) throw Ex(kSource, 1004, "invalid ob num");
    // The list is rebuilt flat, with each page directly under the root, so intermediate tree nodes
    // drop out of it.
    objects.removeDictKey(root, root->value, "/Kids");
    for (int i = 0; i < n; ++i) {
        PageDict* page = doc->pages[i];
        objects.appendRef(root, root->value, "/Kids", page->number);
        // Only a page that hung under another node gets a new parent; one already under the root
        // is left as it is.
        Tok* parent = page->value->get("/Parent");
        if (!parent || parent->type != T_REF || parent->intValue != root->number)
            objects.setDictRef(page, page->value, "/Parent", root->number);
    }
    objects.setInt(root->number, "/Count", n);
    doc->numberingClean = false;
}

bool Pdf::movePages(const std::vector<unsigned char>& flags, int position) {
    if (!hasFlags(flags)) return false;
    return guarded([&] {
        checkPermission(PERMIT_MODIFY, PERMIT_ASSEMBLE);
        moveFlaggedPages(flags, position);
        return true;
    });
}

void Pdf::rotate(int index, int degrees) {
    PdfMem* doc = document_.get();
    if (index < 0 || index >= doc->pages.count) throw Ex(kSource, 410, "invalid pagenum");
    PageDict* page = doc->pages[index];
    Tok* rotation = page->value->get("/Rotate");
    // Without an entry the page counts as not turned, and the given angle is stored as it is,
    // without the remainder taken below.
    if (!rotation) {
        doc->objects.setInt(page->number, "/Rotate", degrees);
        return;
    }
    // The object to mark as modified is the one that holds the number: the page itself, or the
    // separate object when /Rotate is a reference. An update would otherwise leave the new angle
    // out.
    PdfObject* holder = page;
    if (rotation->type == T_REF) {
        holder = doc->objects.objectAt(rotation->intValue);
        if (!holder || !holder->value || holder->value->type != T_NUMBER) throw Ex(kSource, 1010, "expecting number");
        rotation = holder->value;
    }
    // The remainder keeps the sum's sign: 0 turned by -90 is -90.
    rotation->setInt((rotation->intValue + degrees) % 360);
    holder->modified = true;
}

bool Pdf::rotatePage(int index, int degrees) {
    return guarded([&] {
        checkPermission(PERMIT_MODIFY, PERMIT_ASSEMBLE);
        if (index == -1) {
            for (int i = 0; i < document_->pages.count; ++i) rotate(i, degrees);
        } else {
            rotate(index, degrees);
        }
        return true;
    });
}

bool Pdf::rotatePages(const std::vector<unsigned char>& flags, int degrees) {
    if (!hasFlags(flags)) return false;
    int n = getPageCount();
    // Each page is its own guarded operation; the first failure ends the loop, and the pages
    // before it stay turned.
    for (int i = 0; i < n && i < int(flags.size()); ++i)
        if (flags[size_t(i)] && !rotatePage(i, degrees)) return false;
    return true;
}

// --- merging ---------------------------------------------------------------------------

void Pdf::merge(PdfMem* other, const char16_t* title) {
    // writeMerged is run for what it does to document_, so the sink only has to take the bytes.
    // With signed_ cleared afterwards, the next writeSave makes a full file.
    DiscardingSink scratch;
    if (!PdfWriter::writeMerged(document_.get(), other, &scratch, title ? title : u""))
        throw Ex(kSource, 520, "the merged document could not be written");
    // Renumbered, the document cannot be an update of the file any more.
    document_->signed_ = false;
}

bool Pdf::appendPdf(PdfMem* other, const char16_t* title) {
    return guarded([&] {
        checkPermission(PERMIT_MODIFY, PERMIT_MODIFY);
        // Reported as a plain false, without an error text. The other document stays the caller's
        // to delete.
        if (!other) return false;
        merge(other, title);
        return true;
    });
}

bool Pdf::appendFile(const char16_t* path, PasswordGetter* getter, const char16_t* title) {
    if (!document_) return open(path, getter);
    // A refused password returns false without a text, so an old message must not be left
    // standing.
    lastError_.clear();
    return guarded([&] {
        std::unique_ptr<PdfMem> other;
        if (!loadDocument(path, getter, &other)) return false;
        std::u16string name = title && *title ? std::u16string(title) : fileTitle(path);
        // appendPdf is guarded itself: its failure comes back as false with the text already set,
        // and passes through here unchanged.
        return appendPdf(other.get(), name.c_str());
    });
}

bool Pdf::insertFile(const char16_t* path, int position, const char16_t* title) {
    return guarded([&] {
        // Calls merge directly below, because appendPdf would ask 128-bit files for the wider
        // right to modify.
        checkPermission(PERMIT_MODIFY, PERMIT_ASSEMBLE);
        std::unique_ptr<PdfMem> other;
        if (!loadDocument(path, getter_, &other)) return false;
        std::u16string name = title && *title ? std::u16string(title) : fileTitle(path);
        // Appended, then moved: this document keeps its catalog, information
        // and outlines whatever the position.
        int oldCount = document_->pageCount();
        merge(other.get(), name.c_str());
        // The appended pages are already in the right place.
        if (position >= oldCount) return true;
        std::vector<unsigned char> flags(size_t(document_->pageCount()), 0);
        for (size_t i = size_t(oldCount); i < flags.size(); ++i) flags[i] = 1;
        // moveFlaggedPages places pages after an index, so "before page 2" is passed as 1.
        // Inserting two pages at position 2 of a five-page document flags indexes 5 and 6 and
        // moves them to 2 and 3; position 0 or less becomes -1, in front of all.
        moveFlaggedPages(flags, position <= 0 ? -1 : position - 1);
        return true;
    });
}

bool Pdf::embedFile(const char16_t* path, const char16_t* name) {
    return guarded([&] {
        // Only a loaded document is asked for here; an Ex thrown while the file is embedded ends
        // in guarded.
        if (!document_) throw Ex(kSource, 120, "no PDF file loaded");
        document_->embedFileFromPath(path, name);
        return true;
    });
}

// --- stationery and N-up -------------------------------------------------------------------

bool Pdf::addStationery(const char16_t* path, int first, int end, bool above) {
    return guarded([&] {
        checkPermission(PERMIT_MODIFY, PERMIT_MODIFY);
        std::unique_ptr<PdfMem> stationery;
        // Turned into an exception, unlike in appendFile and insertFile, so that a refused
        // password also leaves an error text. The stationery document itself lives only until this
        // operation returns.
        if (!loadDocument(path, getter_, &stationery, 612, "the stationery file cannot be read"))
            throw Ex(kSource, 610, "the stationery file needs a password that was not given");
        document_->addStationery(*stationery, first, end, above, nullptr);
        return true;
    });
}

bool Pdf::nUp(const char16_t* paper, int pagesPerSheet, int margin, int border) {
    return guarded([&] {
        checkPermission(PERMIT_MODIFY, PERMIT_MODIFY);
        int width = 0, height = 0;
        // The number of pages per sheet doubles as the orientation code, so 2-up on A4 gets a
        // sheet of 842 by 595 points.
        if (!getPaperSize(paper, pagesPerSheet, &width, &height)) throw Ex(kSource, 640, "invalid page size");
        NUpLayout layout;
        layout.apply(document_.get(), width, height, pagesPerSheet, margin, border);
        return true;
    });
}

// --- document information ----------------------------------------------------------------

std::u16string Pdf::getDocInfo(const char* key) {
    // Stays empty when the operation fails, when the key is missing and when its value is not a
    // string; only a failure sets the error text.
    std::u16string text;
    guarded([&] {
        if (!document_) throw Ex(kSource, 120, "no PDF file loaded");
        Tok* v = document_->getInfoDict()->value->get(key);
        if (v && v->type == T_STRING) text = pdfStringToWide(v->text, v->length);
        return true;
    });
    return text;
}

void Pdf::setInfo(const char16_t* key, const char16_t* value, bool force, bool* done) {
    *done = false;
    std::u16string name(key ? key : u"");
    // "/Title" and "Title" name the same key; the slash is put back when the dictionary key is
    // built.
    std::u16string bare = !name.empty() && name[0] == u'/' ? name.substr(1) : name;
    if (!force) {
        static const char16_t* const allowed[] = {u"Author", u"Title", u"Subject", u"Keywords", u"CreationDate",
                                                  u"ModDate"};
        bool ok = false;
        for (const char16_t* a : allowed) ok = ok || bare == a;
        // A key off the list leaves done false without throwing, and before the permission check,
        // so it does not make the user enter a password.
        if (!ok) return;
    }
    checkPermission(PERMIT_MODIFY, PERMIT_MODIFY);
    PdfObject* info = document_->getInfoDict();
    // Dictionary keys are byte strings, so the wide name is converted, while the value goes in as
    // a text string.
    std::string ansiKey = "/" + wideToAnsi(bare.c_str());
    if (value && *value)
        document_->objects.setDictValue(info, info->value, ansiKey.c_str(), Tok::newTextString(value, info->number));
    else
        document_->objects.removeDictKey(info, info->value, ansiKey.c_str());
    info->modified = true;
    *done = true;
}

bool Pdf::setDocInfo(const char16_t* key, const char16_t* value, bool force) {
    return guarded([&] {
        bool done;
        setInfo(key, value, force, &done);
        return done;
    });
}

void Pdf::setStandardInfo(const char16_t* path) {
    if (!document_) throw Ex(kSource, 120, "no PDF file loaded");
    Tok* info = document_->getInfoDict()->value;
    bool done;
    // These two keys are not on the list of setInfo and need force.
    setInfo(u"Creator", pdfCreditText.c_str(), true, &done);
    setInfo(u"Producer", pdfCreditText.c_str(), true, &done);
    Tok* title = info->get("/Title");
    // A title that is not a string, or whose length is 2 or less, counts as missing; any other
    // title is kept.
    if (path && *path && (!title || title->type != T_STRING || title->length <= 2)) {
        std::u16string name(path);
        size_t slash = name.find_last_of(u"\\/");
        // Keeps the extension, unlike fileTitle: "C:\docs\report.pdf" gives "report.pdf".
        if (slash != std::u16string::npos) name = name.substr(slash + 1);
        setInfo(u"Title", name.c_str(), true, &done);
    }
    char date[40];
    // If no date can be made, both date entries stay as they were and the rest still counts as
    // done.
    if (!makePdfDate((long long)std::time(nullptr), date, sizeof date)) return;
    std::u16string now(date, date + std::strlen(date));
    setInfo(u"ModDate", now.c_str(), true, &done);
    Tok* created = info->get("/CreationDate");
    // An existing creation date is kept. A new one is the same text as /ModDate, so the two agree
    // in a file that had none.
    if (!created || created->type != T_STRING || created->length <= 2)
        setInfo(u"CreationDate", now.c_str(), true, &done);
}

bool Pdf::setStandardDocInfo(const char16_t* path) {
    return guarded([&] {
        setStandardInfo(path);
        return true;
    });
}

bool comparePdfFiles(const char16_t* path, const char16_t* otherPath) {
    Pdf a, b;
    // With no getter a file that needs a password fails to open, and the result is then false just
    // as for different content.
    if (!a.open(path, nullptr) || !b.open(otherPath, nullptr)) return false;
    return a.document()->sameContent(*b.document());
}

}  // namespace qm::pdf

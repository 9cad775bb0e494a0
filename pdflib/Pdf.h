// The document facade: the PDF library as the viewer, the post-print actions
// and the automation object see it. It owns one parsed document and offers
// document-level operations; each that changes the document checks the
// document's permissions first. No exception leaves an operation: a failure
// is a false (or empty) result and the facade's last error text. Only
// checkPermission, which the viewer's own edits call, throws.
#pragma once

#include "EditRights.h"
#include "Ex.h"
#include "PdfMem.h"

#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace qm::pdf {

class DigSig;
class PdfSecurityHandler;
struct SignatureParams;

// Asks the user for passwords; each returns true once the handler accepted one.
class PasswordGetter {
public:
    virtual ~PasswordGetter() = default;
    // The open password: the user's or the owner's.
    virtual bool askOpenPassword(PdfSecurityHandler* security) = 0;
    virtual bool askOwnerPassword(PdfSecurityHandler* security) = 0;
};

// The /Creator and /Producer that saves with standard information write.
extern std::u16string pdfCreditText;

class Pdf : public EditRights {
public:
    Pdf();
    Pdf(const Pdf&) = delete;
    Pdf& operator=(const Pdf&) = delete;
    ~Pdf() override;

    // Throws Ex unless the document allows one bit of the mask that fits its
    // key length (5 bytes: mask40, 16 bytes: mask128), or the getter gives
    // the owner password. The viewer's own edits call it with their masks.
    void checkPermission(int mask40, int mask128) override;

    // False when the file cannot be read, with an error text naming it and
    // why; a password the getter did not supply leaves no document and
    // passwordRefused() true.
    bool open(const char16_t* path, PasswordGetter* getter);
    // Full save, or for a signed document an update after the bytes of the
    // file as opened. Writes a temporary file beside `path` and puts it in
    // the place of `path` only when it is complete. Encrypted with `security`
    // when given; `setStandardInfo` first sets the standard information.
    bool save(const char16_t* path, PdfSecurityHandler* security, bool setStandardInfo);
    void close();

    int getPageCount() const;
    // A new page of the given size drawing the content, after the last one;
    // without a document a new one is made.
    bool addPage(int width, int height, const char* content, int length);
    bool deletePage(int index);
    // One flag byte per page (missing ones count as 0); no flags: false.
    bool deletePages(const std::vector<unsigned char>& flags);
    // The flagged pages after the page at `position` (before every page when
    // negative, after the last when at or past the page count).
    bool movePages(const std::vector<unsigned char>& flags, int position);
    // Index -1 rotates every page.
    bool rotatePage(int index, int degrees);
    bool rotatePages(const std::vector<unsigned char>& flags, int degrees);

    // The other document's pages after this one's; the other document gives
    // its objects up to this one and stays without pages.
    bool appendPdf(PdfMem* other, const char16_t* title);
    // Opens the file with `getter` (none: no password asked) and appends
    // it; without a document this is open(). An empty title means the file's
    // name without folder and extension.
    bool appendFile(const char16_t* path, PasswordGetter* getter, const char16_t* title);
    // The file's pages before the page at `position` (after the last page
    // when at or past the page count); its password comes from this
    // facade's getter. Needs this document's assembly permission only.
    bool insertFile(const char16_t* path, int position, const char16_t* title);
    // Attaches the file under the description `name`.
    bool embedFile(const char16_t* path, const char16_t* name);

    // Draws the first page of the file (opened with this facade's password
    // getter) on the pages from `first` up to before `end` (-1: every page
    // from `first` on), over their content or under it.
    bool addStationery(const char16_t* path, int first, int end, bool above);
    // Lays the pages out `pagesPerSheet` to a sheet of the named paper (2-up
    // and 8-up sheets landscape), with the margin and, border >= 0, frames.
    bool nUp(const char16_t* paper, int pagesPerSheet, int margin, int border);

    // The signature field for the parameters' signer; the next saves sign
    // the written bytes. One per open document ("digital signature already
    // present"). Placement writes the box into `params`.
    bool addSignature(SignatureParams& params);
    DigSig* signature() const { return signature_.get(); }

    // The value of the information key ("/Title") when it is a string, else
    // empty. Makes the information dictionary when there is none.
    std::u16string getDocInfo(const char* key);
    // Without `force` only Author, Title, Subject, Keywords, CreationDate
    // and ModDate may be set. An empty value removes the key.
    bool setDocInfo(const char16_t* key, const char16_t* value, bool force);
    // /Creator and /Producer, /Title from the path when there is none,
    // /ModDate now and /CreationDate when there is none.
    bool setStandardDocInfo(const char16_t* path);

    // The last failure's text ("[source:line] message"), empty for none.
    const std::u16string& lastError() const { return lastError_; }
    bool passwordRefused() const { return passwordRefused_; }
    // The open document, for the viewer's page drawing; null when none.
    PdfMem* document() const override { return document_.get(); }

    // What the viewer's file handling asks of the open document. Encrypted:
    // it has an /Encrypt dictionary. Signed: saves are updates after the
    // bytes of the file as opened.
    bool isEncrypted() const { return document_ && document_->encryptNumber != 0; }
    bool isSigned() const { return document_ && document_->signed_; }
    // The handler the document was read with; it stays after
    // removeEncryption (its passwords and file identifier). Null when none.
    PdfSecurityHandler* securityHandler() const { return document_ ? document_->security : nullptr; }
    // Drops the /Encrypt dictionary in memory: a save without a handler
    // then writes the document in the clear.
    void removeEncryption() {
        if (document_) document_->removeEncryption();
    }
    const std::u16string& path() const { return path_; }

protected:
    void fail(const Ex& e);
    // The operation's result; an Ex (or exhausted memory) becomes false and
    // the last error text. For the operations of derived documents too.
    template <typename Operation>
    bool guarded(Operation operation) {
        try {
            return operation();
        } catch (const Ex& e) {
            fail(e);
        } catch (const std::bad_alloc&) {
            fail(Ex("Pdf.cpp", 1090, "out of memory"));
        }
        return false;
    }
    // False when the password was refused; a file that cannot be read
    // throws Ex `code`: "`unreadable`: path (the system's reason)".
    bool loadDocument(const char16_t* path, PasswordGetter* getter, std::unique_ptr<PdfMem>* made, int code = 300,
                      const char* unreadable = "unable to load file");
    void moveFlaggedPages(const std::vector<unsigned char>& flags, int position);
    void merge(PdfMem* other, const char16_t* title);
    void rotate(int index, int degrees);
    void setInfo(const char16_t* key, const char16_t* value, bool force, bool* done);
    void setStandardInfo(const char16_t* path);
    void writeSave(const char16_t* path, PdfSecurityHandler* security);

    std::unique_ptr<DigSig> signature_;
    std::unique_ptr<PdfMem> document_;
    PasswordGetter* getter_ = nullptr;
    bool passwordRefused_ = false;
    std::u16string path_;
    std::u16string openedPath_;
    int openedLastObject_ = 0;
    long openedXrefOffset_ = 0;
    // Objects changed since the open, for updates that start again from the
    // file as opened.
    std::set<int> changedSinceOpen_;
    bool ownerGiven_ = false;  // the getter gave the owner password
    std::u16string lastError_;
};

// Opens both files without a password getter and compares their structure;
// false when they differ or either cannot be opened.
bool comparePdfFiles(const char16_t* path, const char16_t* otherPath);

}  // namespace qm::pdf

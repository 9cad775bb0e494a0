// What the model's own edits (notes) need of the one who opened the
// document: the document, and the check of the right to change it. The
// document facade is one; the model asks through this and never sees the
// facade.
#pragma once

namespace qm::pdf {

class PdfMem;

// Permission bits of a document's /P value.
enum PdfPermission {
    PERMIT_PRINT = 4,
    PERMIT_MODIFY = 8,
    PERMIT_COPY = 16,
    PERMIT_ANNOTATE = 32,
    PERMIT_FILL_AND_SIGN = 256,
    PERMIT_ASSEMBLE = 1024,
};

class EditRights {
public:
    virtual ~EditRights() = default;
    // The open document; null when none.
    virtual PdfMem* document() const = 0;
    // Throws Ex unless the document allows one bit of the mask that fits its
    // key length (5 bytes: mask40, 16 bytes: mask128), or the owner password
    // is given.
    virtual void checkPermission(int mask40, int mask128) = 0;
};

}  // namespace qm::pdf

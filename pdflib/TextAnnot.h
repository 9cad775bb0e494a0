// Text notes: a /Text annotation with its /Popup, its colour and its normal
// and down appearances drawn from the built-in icons.
#pragma once

#include "Annot.h"

#include <string>
#include <vector>

namespace qm::pdf {

struct NoteIcon;
class EditRights;
class PdfMem;

class TextAnnot : public Annot {
public:
    struct Existing {};

    // A new note and its popup on the page (index from 0): a /Note icon in
    // yellow with the login name as author and now as its dates, placed at
    // the page's top left, above the point it is for. Needs the right to
    // annotate (the owner may ask for the owner password).
    TextAnnot(EditRights& owner, int page);
    // The note that is object `number` of the owner's document.
    TextAnnot(EditRights& owner, int number, Existing);

    // /AP /N and /AP /D drawn from the icon in the note's /C; the objects of
    // the appearances it replaces are used again or released.
    void setAppearances(const NoteIcon& icon);
    // /C becomes the colour and the appearances are drawn again in it. A note
    // whose /Name has no icon keeps its appearance.
    void setColor(double red, double green, double blue);
    // Deletes the popup (when there is one) and the note. Needs the right to
    // modify or to annotate.
    void remove();
    // Takes the referenced entries out of /AP; their objects wait in
    // `released` for the next appearances.
    void clearAppearance();

    PdfMem* doc;
    std::vector<int> released;  // appearance objects nothing refers to any more

private:
    int storeAppearance(const NoteIcon& icon, const char* first, const char* second);
};

// Where the author of a new note comes from: the login name. The default
// reads the environment; the Win32 viewer installs the system's own
// (GetUserNameW).
void setNoteAuthorSource(std::u16string (*source)());
std::u16string noteAuthor();

}  // namespace qm::pdf

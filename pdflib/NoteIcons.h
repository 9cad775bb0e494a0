// The icons of text notes: the table of the fourteen /Name values with
// their sizes, and the content-stream drawing of each icon's appearance.
#pragma once

namespace qm::pdf {

struct NoteIcon {
    int displayNameId;  // the viewer's string resource naming the icon
    const char* name;   // "/Note", "/Check", ...
    int resourceId;     // the appearance drawing
    int width, height;
    // 1: in the normal appearance the note's colour fills the first colour
    // placeholder and grey the second, in the down appearance the other way
    // round; 0: the reverse.
    int colourOrder;
};

const NoteIcon* getNoteIconTable(int* count);
// The row of the name (with its "/"), compared without regard to case.
const NoteIcon* findNoteIcon(const char* name);
// The drawing for the resource id: a printf format taking two colour
// operand triples ("%s"), first the one before "rg" or "RG" that comes
// first. Null for an unknown id.
const char* noteAppearance(int resourceId);

}  // namespace qm::pdf

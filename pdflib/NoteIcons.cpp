/*
 * Holds two constant tables for the icons of text notes and looks things up in them. One has a row
 * per icon name with its size and colour order, the other a content-stream drawing per resource
 * id. The resourceId of a row links the two: a caller finds the row by name, passes its resourceId
 * to noteAppearance and fills the two "%s" in the order that colourOrder gives. What is returned
 * points into static data, so the caller must not free it.
 */
#include "NoteIcons.h"

#include <cstring>

namespace qm::pdf {

namespace {

// A resourceId here needs an entry in drawings, or noteAppearance returns null for it. The colour
// order must also agree with the drawing: the rows with 0 are those whose text starts with "%s
// RG". The lookup does not depend on the order of the rows.
const NoteIcon rows[] = {
    {145, "/Note", 2006, 80, 70, 1},
    {151, "/Check", 2003, 70, 70, 0},
    {138, "/Circle", 2007, 70, 70, 0},
    {139, "/Comment", 2002, 70, 70, 1},
    {140, "/Cross", 2005, 70, 70, 1},
    {141, "/Help", 2013, 70, 70, 1},
    {142, "/Insert", 2014, 70, 70, 1},
    {143, "/Key", 2011, 70, 70, 1},
    {144, "/NewParagraph", 2012, 70, 70, 1},
    {146, "/Paragraph", 2015, 70, 70, 1},
    {147, "/RightArrow", 2008, 70, 70, 1},
    {148, "/Star", 2004, 70, 70, 0},
    {149, "/UpArrow", 2009, 70, 70, 1},
    {150, "/UpLeftArrow", 2010, 70, 70, 1},
};
const int kRows = int(sizeof rows / sizeof rows[0]);

// The drawings. Where the row's colour order is 1 the first "%s" is the fill
// colour ("rg") and the second the stroke colour ("RG"); where it is 0 the
// other way round. Either way the normal appearance is filled with the
// note's colour and outlined in grey, the down appearance the reverse.
struct Drawing {
    int resourceId;
    const char* content;
};

// The coordinates fit the width and height of the matching row: the outline of /Note runs from 5
// to 75 across and 5 to 65 up in its 80 by 70 box, which leaves room for the 3 unit wide line. As
// the text is a printf format, a literal percent sign would have to be doubled.
const Drawing drawings[] = {
    // Note
    {2006,
     "%s rg %s RG 3 w 1 J 1 j 5 5 m 5 65 l 75 65 l 75 25 l 55 5 l h B 55 5 m 55 25 l 75 25 l S 15 52 m "
     "65 52 l 15 40 m 65 40 l 15 28 m 45 28 l S"},
    // Check
    {2003,
     "%s RG %s rg 3 w 1 J 1 j 6 36 m 16 46 l 28 32 l 56 64 l 66 56 l 28 8 l h B"},
    // Circle
    {2007,
     "%s RG %s rg 3 w 1 J 1 j 65 35 m 65 51.569 51.569 65 35 65 c 18.431 65 5 51.569 5 35 c 5 18.431 "
     "18.431 5 35 5 c 51.569 5 65 18.431 65 35 c h B"},
    // Comment
    {2002,
     "%s rg %s RG 3 w 1 J 1 j 5 24 m 5 65 l 65 65 l 65 24 l 32 24 l 16 6 l 18 24 l h B 15 52 m 55 52 l "
     "15 38 m 45 38 l S"},
    // Cross
    {2005,
     "%s rg %s RG 3 w 1 J 1 j 8 18 m 25 35 l 8 52 l 18 62 l 35 45 l 52 62 l 62 52 l 45 35 l 62 18 l 52 "
     "8 l 35 25 l 18 8 l h B"},
    // Help
    {2013,
     "%s rg %s RG 3 w 1 J 1 j 65 35 m 65 51.569 51.569 65 35 65 c 18.431 65 5 51.569 5 35 c 5 18.431 "
     "18.431 5 35 5 c 51.569 5 65 18.431 65 35 c h B 24 44 m 24 52 29 57 35 57 c 41 57 46 52 46 45 c "
     "46 38 35 36 35 28 c 35 24 l S 37.5 15 m 37.5 16.3807 36.3807 17.5 35 17.5 c 33.6193 17.5 32.5 "
     "16.3807 32.5 15 c 32.5 13.6193 33.6193 12.5 35 12.5 c 36.3807 12.5 37.5 13.6193 37.5 15 c h S"},
    // Insert
    {2014,
     "%s rg %s RG 3 w 1 J 1 j 5 8 m 35 64 l 65 8 l 50 8 l 35 38 l 20 8 l h B"},
    // Key
    {2011,
     "%s rg %s RG 3 w 1 J 1 j 34 50 m 34 57.7322 27.7322 64 20 64 c 12.2678 64 6 57.7322 6 50 c 6 "
     "42.2678 12.2678 36 20 36 c 27.7322 36 34 42.2678 34 50 c h B 30 40 m 64 6 l 64 16 l 58 22 l 52 "
     "16 l 46 22 l 52 28 l 40 40 l h B 21 53 m 21 55.2092 19.2092 57 17 57 c 14.7908 57 13 55.2092 13 "
     "53 c 13 50.7908 14.7908 49 17 49 c 19.2092 49 21 50.7908 21 53 c h S"},
    // NewParagraph
    {2012,
     "%s rg %s RG 3 w 1 J 1 j 10 38 m 35 64 l 60 38 l h B 10 28 m 60 28 l 10 18 m 60 18 l 10 8 m 40 8 "
     "l S"},
    // Paragraph
    {2015,
     "%s rg %s RG 3 w 1 J 1 j 44 6 m 44 64 l 28 64 l 17 64 8 56 8 47 c 8 38 17 30 28 30 c 36 30 l 36 6 "
     "l h B 56 6 m 56 64 l 44 64 l S"},
    // RightArrow
    {2008,
     "%s rg %s RG 3 w 1 J 1 j 6 26 m 40 26 l 40 10 l 64 35 l 40 60 l 40 44 l 6 44 l h B"},
    // Star
    {2004,
     "%s RG %s rg 3 w 1 J 1 j 35 63 m 27.95 42.71 l 6.47 42.27 l 23.59 29.29 l 17.37 8.73 l 35 21 l "
     "52.63 8.73 l 46.41 29.29 l 63.53 42.27 l 42.05 42.71 l h B"},
    // UpArrow
    {2009,
     "%s rg %s RG 3 w 1 J 1 j 44 6 m 44 40 l 60 40 l 35 64 l 10 40 l 26 40 l 26 6 l h B"},
    // UpLeftArrow
    {2010,
     "%s rg %s RG 3 w 1 J 1 j 61.87 20.86 m 37.83 44.9 l 49.14 56.21 l 14.49 55.51 l 13.79 20.86 l "
     "25.1 32.17 l 49.14 8.13 l h B"},
};

// Folds A to Z only and ignores the locale; other bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

const NoteIcon* getNoteIconTable(int* count) {
    if (count) *count = kRows;
    return rows;
}

const NoteIcon* findNoteIcon(const char* name) {
    if (!name) return nullptr;
    for (const NoteIcon& row : rows) {
        // With the lengths equal, the loop can index both strings up to n, and a mere prefix such
        // as "/Not" cannot match "/Note".
        size_t n = std::strlen(row.name);
        if (std::strlen(name) != n) continue;
        size_t i = 0;
        while (i < n && lower(name[i]) == lower(row.name[i])) ++i;
        // i reaches n only if no character differed, as for "/note" against "/Note", where both
        // are 5.
        if (i == n) return &row;
    }
    return nullptr;
}

const char* noteAppearance(int resourceId) {
    for (const Drawing& d : drawings)
        if (d.resourceId == resourceId) return d.content;
    return nullptr;
}

}  // namespace qm::pdf

// A view of one annotation object and its /Popup.
#pragma once

#include <string>

namespace qm::pdf {

class EditRights;
class PdfObjects;
class Tok;

class Annot {
public:
    // Throws Ex when the object or its value is missing.
    Annot(PdfObjects* document, int number);

    Tok* getPopupValue() const;
    // /Rect, ordered; unchanged unless it holds four numbers.
    void getRect(double rect[4]) const;
    // /C as three reals, all 0 unless /C is an array of three.
    void getColor(double color[3]) const;
    std::u16string getContents() const;
    std::u16string getName() const;
    // With an owner that holds a document: its right to annotate (the
    // owner may ask for the owner password); throws Ex when refused.
    void checkEditPermission();

    PdfObjects* document;
    int number;
    Tok* value;
    int popupNumber = 0;
    Tok* popupValue = nullptr;
    EditRights* rights = nullptr;  // the viewer's open document, whose permissions count
};

}  // namespace qm::pdf

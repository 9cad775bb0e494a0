// A cursor on one object of the table: follow references key by key.
#pragma once

namespace qm::pdf {

class PdfObjects;
class Tok;

class TokLink {
public:
    // Throws Ex when the object is missing or has no value.
    TokLink(int number, PdfObjects* table);

    // The object that `key` references.
    TokLink follow(const char* key) const;
    // Makes `key` a reference to the other link's object; marks this one modified.
    void setRef(const char* key, const TokLink& other);

    int number;
    PdfObjects* table;
    Tok* value;
};

}  // namespace qm::pdf

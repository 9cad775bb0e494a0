// One PDF value: a tagged record whose text points into the parsed bytes or
// into a buffer of its own. Arrays and dictionaries own their members.
#pragma once

#include "Vector.h"

#include <string>

namespace qm::pdf {

class MemBuffer;

// Token types. Keywords only live on the lexer's stack.
enum TokType {
    T_NONE = 0,
    T_NULL = 1,
    T_BOOL = 2,
    T_NUMBER = 3,
    T_STRING = 4,
    T_REF = 5,
    T_ARRAY = 6,
    T_DICT = 7,
    T_KEYWORD = 8,
    T_NAME = 9,
};

class Tok;

// Value pointers that the vector does not own.
class TokVector : public Vector<Tok*> {
public:
    TokVector() : Vector<Tok*>(5) {}
    explicit TokVector(int firstAllocation) : Vector<Tok*>(firstAllocation) {}

    Tok* last() const { return count > 0 ? elements[count - 1] : nullptr; }
    void pushNonNull(Tok* t) {
        if (t) add(t);
    }
    void insertFront(Tok* t);
    // A new vector with a deep copy of each element.
    TokVector* copy() const;

    // Every reference token of the tree (values only, depth first); clears
    // each one's oldNumber.
    void collectRefs(Tok* tree);
    // For every reference token of the tree, its first occurrence leaves the list.
    void removeRefs(Tok* tree);
    // Removes the first occurrence of `t` by identity.
    bool removeToken(Tok* t);
};

// The lexer's stack. Unlike its base it owns its tokens.
class TokStack : public TokVector {
public:
    explicit TokStack(int firstAllocation = 5) : TokVector(firstAllocation) {}
    ~TokStack() override { clear(); }

    Tok* top() const { return last(); }
    Tok* pop();
    bool popDelete();
    void clear();
    bool expect1(int type);
    bool expect2(int topType, int belowType);
};

class Tok {
public:
    Tok() = default;
    Tok(int type, int owner) { init(type, owner); }
    Tok(const Tok&) = delete;
    Tok& operator=(const Tok&) = delete;
    ~Tok();

    void init(int type, int owner);

    static Tok* newInt(int value, int owner);
    static Tok* newReal(double value, int owner);
    static Tok* newBool(bool value, int owner);
    static Tok* newRef(int number, int owner);
    // A name with its "/" (also carries raw PDF text such as "[0 0 0]").
    static Tok* newName(const char* text, int owner);
    static Tok* newNameW(const char16_t* text, int owner);
    static Tok* newTextString(const char16_t* text, int owner);
    static Tok* newIntArray3(int a, int b, int c, int owner);
    static Tok* newIntArray4(int a, int b, int c, int d, int owner);
    static Tok* newMatrix(int a, int b, int c, int d, int e, int f, int owner);
    // A new empty dictionary or array.
    static Tok* newDict(int owner);
    static Tok* newArray(int owner);

    // Dictionary lookup by key with its "/"; the first match wins.
    Tok* get(const char* key) const;
    int getDictInt(const char* key) const;
    // A dictionary whose /Type is the given name (with its "/").
    bool hasType(const char* name) const;
    // Null outside the vector.
    Tok* valueAt(int i) const;
    Tok* keyAt(int i) const;
    Tok* at(int i) const { return valueAt(i); }
    int count() const { return values ? values->count : 0; }
    int keyCount() const { return keys ? keys->count : 0; }

    void push(Tok* value);
    void add(const char* key, Tok* value);
    void addName(const char* key, const char* name);
    void addInt(const char* key, int value);

    // The type and the exact bytes; false for an empty token text.
    bool equals(int type, const char* text) const;
    bool isKeyword(const char* text) const { return equals(T_KEYWORD, text); }

    double getReal() const;
    // x1 y1 x2 y2 ordered so that x1 <= x2 and y1 <= y2; unchanged unless the
    // key holds an array of four.
    void getRect(const char* key, double rect[4]) const;
    void setRealArray(const char* key, const double* values, int n);
    void setInt(int value);
    void setReal(double value);
    // Replaces the text by an owned copy of `length` bytes.
    void setText(const char* text, int length);

    char* dupString() const;
    std::string toString() const;
    void setObNum(int number);
    void getRefs(Vector<long>& numbers) const;
    // A deep copy that outlives the tree it was copied from.
    Tok* clone() const;
    bool deepEquals(const Tok* other) const;

    // Copies the source text into a buffer of its own and moves the tree
    // onto it, so that the parsed bytes may go.
    void makeOwned();
    void relocate(const char* oldBase, const char* newBase);

    int type = T_NONE;
    int intValue = 0;
    int isReal = 0;
    const char* text = nullptr;
    int length = 0;
    int oldNumber = 0;
    bool ownsText = false;
    // A reference once listed in its target's incoming list; false: not
    // listed in any (linking then needs no search).
    bool linked = false;
    int owner = 0;
    TokVector* values = nullptr;
    TokVector* keys = nullptr;

private:
    void freeText();
    // Moves texts inside [oldBase, oldBase + span); copies any other.
    void relocateWithin(const char* oldBase, int span, const char* newBase);
};

// new[] copy of `length` bytes with a NUL after them; throws Ex when memory runs out.
char* copyBytes(const char* text, int length);

}  // namespace qm::pdf

// Tiling patterns: makepattern makes a pattern of a copy of the prototype
// dictionary and lets the pattern's painting procedure draw
// into the content text like any other drawing, cuts that text out again
// when the procedure has finished and keeps it, with a /Pattern dictionary,
// as a record of its own; setpattern selects the pattern by its resource
// name. The pattern carries no resources, so images it draws are inline.
#pragma once

#include "Postscript2Pdf.h"

#include <cstddef>
#include <string>

class MakepatternOperator;

// What a pattern in progress leaves on the execution stack below its
// painting procedure: when it runs, the pattern is complete; when it is
// dropped unrun (a runaway procedure, a stop), the pattern is given up.
class PatternEnd : public NameObject {
public:
    explicit PatternEnd(MakepatternOperator* owner) : NameObject("--pattern end--"), owner_(owner) {
        executable = true;
    }
    ~PatternEnd() override;
    void execute(Interpreter& interpreter) override;

private:
    friend class MakepatternOperator;
    MakepatternOperator* owner_;
};

class MakepatternOperator : public NameObject, public Postscript2PdfObject {
public:
    explicit MakepatternOperator(Postscript2Pdf* c);
    ~MakepatternOperator() override;
    void execute(Interpreter& interpreter) override;

    bool inProgress() const { return dictionary_ != nullptr; }
    // The end of the painting procedure: the pattern's text becomes its
    // record's data and leaves the content text.
    void finish();
    // At the end of a converter call: the pattern's text so far moves out of
    // the content text, so that the call's text reads as if nothing had been
    // drawn and the next call's text starts the pattern's next part.
    void endOfCall(Interpreter& interpreter);
    // The pattern's end was dropped unrun: what the pattern drew goes.
    void endDropped();
    // Gives up the pattern in progress; nothing of it is kept.
    void abandon();
    void visitRoots(ReferenceVisitor& visit) const;

    // Appends "/" key " " number "\n" when the dictionary has the key.
    static void writeKey(std::string& text, const char* key, const DictionaryData* dict);
    // "[" the numbers "]\n", the first five followed by a blank.
    static void writeBBox(std::string& text, const PostscriptObject* array);

private:
    bool endIsPending(const Interpreter& in) const;
    void restoreConverterState();

    // The end on the execution stack (counted there), null when none.
    PatternEnd* end_ = nullptr;
    // The pattern in progress: where its text starts in the content text,
    // its text from earlier calls, its dictionary (counted) and record text.
    size_t mark_ = 0;
    std::string earlierText_;
    PostscriptObject* dictionary_ = nullptr;
    std::string dictText_;
    // What the page had when the pattern began, given back at its end.
    uint64_t page_ = 0;
    bool pendingMoveto_ = false;
    uint64_t pdfPathId_ = 0;
    size_t pdfPathLength_ = 0;
};

PS_DECLARE_GRAPHICS_OPERATOR(SetpatternOperator, "setpattern");

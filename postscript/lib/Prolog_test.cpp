// A whole prolog in the style printer drivers emit, run through the
// interpreter, in one buffer and cut into many.
#include "Interpreter.h"

#include "OperatorTestSupport.h"

#include "Format.h"

#include <string>

namespace {

// Returns the test prolog as one string, or an empty string when the file cannot be loaded. Both
// tests assert that it is not empty before running anything, so a missing file is not taken for a
// program that did nothing.
std::string loadProlog() {
    std::string path = std::string(QM_POSTSCRIPT_TESTDATA) + "/driver-prolog.ps";
    long size = 0;
    char* bytes = loadFile(path.c_str(), &size);
    if (!bytes) return std::string();
    // The explicit length keeps any zero byte in the data, and the copy lets the loaded buffer be
    // freed at once.
    std::string text(bytes, static_cast<size_t>(size));
    delete[] bytes;
    return text;
}

PostscriptObject* entry(DictionaryData* dict, const char* key) { return dict->find(key); }

// A null object becomes "(missing)", so an absent key shows in the compared text instead of being
// dereferenced; the expected FID depends on this.
std::string text(PostscriptObject* object) { return object ? object->syntaxText() : "(missing)"; }

// What the prolog leaves: stacks, output, its procset and the new font.
std::string summary(const Interpreter& in) {
    std::string s = "stack: " + pstest::stackText(in) + "\n";
    // A procedure left open or a run left unfinished would show here as a deferred or execution
    // depth other than 0.
    s += formatString("dictionaries: %d execution: %d deferred: %d\n", in.dictionaries->dictionaryStack.length(),
                      in.executionStack.length(), in.deferredStack.length());
    PostscriptObject* procs = entry(in.dictionaries->userBody, "QMProcs");
    // Each early return keeps the text gathered so far, so a mismatch shows how far the prolog
    // got. The type is checked before the cast because the program under test decides what is
    // stored under the key.
    if (!procs || procs->type != ps_dictionary) return s + "no procset\n";
    DictionaryData* d = static_cast<DictionaryObject*>(procs)->data();
    for (const char* key : {"Total", "Scaled", "HexRows", "BinRows", "Line", "Name", "NumText", "Found", "L2?", "sz"})
        s += std::string(key) + "=" + text(entry(d, key)) + "\n";
    PostscriptObject* font = entry(in.dictionaries->fontDirectory->data(), "BaseFont-Enc");
    if (!font || font->type != ps_dictionary) return s + "no font\n";
    DictionaryData* f = static_cast<DictionaryObject*>(font)->data();
    s += "FontName=" + text(entry(f, "FontName")) + " FontType=" + text(entry(f, "FontType")) +
         " FID=" + text(entry(f, "FID")) + "\n";
    PostscriptObject* encoding = entry(f, "Encoding");
    if (!encoding || encoding->type != ps_array) return s + "no encoding\n";
    ObjectStack& codes = static_cast<ArrayObject*>(encoding)->elements();
    s += formatString("Encoding length=%d", codes.length());
    // The codes mix kept, replaced and empty slots: 65 stays A, 200 is dieresis in the standard
    // table but Egrave here, and 129 and 201 stay .notdef.
    for (int code : {32, 65, 127, 128, 129, 130, 131, 200, 201})
        s += formatString(" %d=", code) + text(codes.at(code));
    return s + "\n";
}

// Both tests compare against this one text, so a change to the format in summary must be repeated
// here.
const char kExpected[] =
    "stack: 4 100000\n"
    "dictionaries: 3 execution: 0 deferred: 0\n"
    "Total=55\n"
    "Scaled=[6.120000 7.920000 ]\n"
    "HexRows=[(ABC) (DEF) ]\n"
    "BinRows=[(a\n\tbc) ]\n"
    "Line=(the rest of this line)\n"
    "Name=abc\n"
    "NumText=(42)\n"
    "Found=true\n"
    "L2?=true\n"
    "sz=true\n"
    "FontName=BaseFont-Enc FontType=3 FID=(missing)\n"
    "Encoding length=256 32=space 65=A 127=.notdef 128=Euro 129=.notdef 130=quotesinglbase 131=florin "
    "200=Egrave 201=.notdef\n";

}  // namespace

TEST(Prolog, DriverStyleProcsetRunsWhole) {
    const std::string prolog = loadProlog();
    ASSERT_FALSE(prolog.empty());
    Interpreter in;
    in.runProcsets();
    EXPECT_EQ("", pstest::runProgram(in, prolog));
    EXPECT_EQ(kExpected, summary(in));
    EXPECT_EQ("quiremill ps interpreter\n55\n", in.outputText());
    // The original encoding is untouched by the re-encoding.
    PostscriptObject* standard = in.dictionaries->userBody->find("StandardEncoding");
    ASSERT_NE(nullptr, standard);
    EXPECT_EQ("space", text(static_cast<ArrayObject*>(standard)->elements().at(32)));
    // Code 128 is Euro in the new font, so .notdef here shows that the prolog changed a copy of
    // the array and not the shared one.
    EXPECT_EQ(".notdef", text(static_cast<ArrayObject*>(standard)->elements().at(128)));
}

TEST(Prolog, SameResultInBuffersOfAnySize) {
    const std::string prolog = loadProlog();
    ASSERT_FALSE(prolog.empty());
    // A size of 1 cuts between every two bytes, and so inside each longer token; the other sizes
    // move the cuts to different places.
    for (size_t chunk : {1u, 2u, 3u, 5u, 7u, 13u, 64u, 100u, 257u, 1000u}) {
        SCOPED_TRACE(chunk);
        Interpreter in;
        in.runProcsets();
        std::string error;
        try {
            for (size_t at = 0; at < prolog.size(); at += chunk) feed(in, prolog.data() + at, std::min(chunk, prolog.size() - at));
        } catch (const Ex& e) {
            error = e.message();
        }
        EXPECT_EQ("", error);
        EXPECT_EQ(kExpected, summary(in));

        // Reclaiming memory after every buffer changes nothing a program
        // can see: stacks, dictionaries, output.
        Interpreter reclaiming;
        reclaiming.runProcsets();
        reclaiming.reclaimMemory();
        std::string output, plainOutput;
        Interpreter plain;
        plain.runProcsets();
        for (size_t at = 0; at < prolog.size(); at += chunk) {
            const size_t length = std::min(chunk, prolog.size() - at);
            reclaiming.run(prolog.data() + at, length);
            // Output is gathered after each run, so the expected total, with each line once, holds
            // only if outputText covers just the latest run.
            output += reclaiming.outputText();
            reclaiming.reclaimMemory();
            plain.run(prolog.data() + at, length);
            plainOutput += plain.outputText();
        }
        EXPECT_EQ(stateText(plain), stateText(reclaiming));
        EXPECT_EQ(plainOutput, output);
        EXPECT_EQ("quiremill ps interpreter\n55\n", output);
    }
}

/*
 * Tests the indirect object table, its stream, page and plain objects, the byte buffer behind
 * stream data, and the TokLink and Annot views over the table. Most tests build a Table from
 * object texts: each text is parsed into a token tree with its outgoing references, stored at its
 * number, and linked once the objects are in place. A test then makes a change and checks that the
 * tree, the reference lists on both sides and the modified marks still agree. Many error cases
 * compare the text and the line carried by the thrown Ex, so a changed line number there fails the
 * test.
 */
#include "PdfObjects.h"

#include "Annot.h"
#include "Ex.h"
#include "InStream.h"
#include "OpCodes.h"
#include "PdfSecurityHandler.h"
#include "PdfString.h"
#include "TokLink.h"
#include "TokParser.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace qm::pdf;

namespace {

// An object table made from (number, object text) pairs, linked.
struct Table {
    // Parser and pages are handed the address of this member, so a Table has to stay where it was
    // built.
    PdfObjects objects;

    explicit Table(const std::vector<std::pair<int, std::string>>& texts) {
        for (const auto& t : texts) {
            InStream in(t.second.data(), static_cast<int>(t.second.size()));
            OpCodes ops;
            TokParser parser(&ops, &in, &objects);
            Tok* value = nullptr;
            TokVector* refs = parser.readObject(t.first, &value);
            // The texts belong to the caller's vector, often a temporary that is gone after the
            // constructor, so the tree has to hold its own characters.
            value->makeOwned();
            // Only objects of /Type /Page become a PageDict; the static_cast in the page test
            // below relies on it.
            PdfObject* o = value->hasType("/Page") ? new PageDict(&objects, t.first, value, refs)
                                                   : new PdfObject(t.first, value, refs);
            // Numbers may leave holes, which stay null in the table, so loops over it test each
            // slot before use.
            objects.setAt(t.first, o);
        }
        // Linking waits for the whole table. Object 3 refers forward to 4, 5 and 9; linked any
        // earlier, those references would find no object and turn into null tokens.
        for (int i = 1; i < objects.count; ++i)
            if (objects[i]) objects.linkRefs(objects[i]);
    }
    PdfObject* operator[](int n) { return objects.objectAt(n); }
};

// A list that was never created counts as empty, so callers need no null check on it.
int incoming(PdfObject* o) { return o->incomingRefs ? o->incomingRefs->count : 0; }
int outgoing(PdfObject* o) { return o->outgoingRefs ? o->outgoingRefs->count : 0; }

// Object 3 is a page with two annotations, 5 a lone annotation with a popup.
std::vector<std::pair<int, std::string>> pageWithAnnots() {
    // Counts the tests build on: object 3 has four outgoing references (1, 4, 5, 9) and two
    // incoming (/Kids of 1, /P of 5); object 5 has two incoming (/Annots of 3, /Parent of 6).
    // Numbers 2, 7 and 8 are holes. The /Rect of 4 has its corners in reverse order on purpose,
    // for the Annot test.
    return {
        {1, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 1 0 R /Annots [4 0 R 5 0 R] /Contents 9 0 R /Flag true >>"},
        {4, "<< /Type /Annot /Subtype /Link /Rect [100 200 50 20] >>"},
        {5, "<< /Type /Annot /Subtype /Text /Popup 6 0 R /C [1 0 .5] /Contents (Note) /Name /Comment /P 3 0 R >>"},
        {6, "<< /Type /Annot /Subtype /Popup /Parent 5 0 R /Count 3 >>"},
        {9, "<< /Length 0 >>"},
    };
}

}  // namespace

TEST(MemBuffer, GrowthAndSink) {
    MemBuffer b;
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.lastByteWritten(), 0);
    EXPECT_TRUE(b.writeBytes("0123456789", 10));
    // The same growth rule as below, starting from no capacity: 0 + 10 * 3 / 2 = 15.
    EXPECT_EQ(b.capacity, 15);
    EXPECT_EQ(b.size, 10);
    EXPECT_EQ(b.lastByteWritten(), '9');
    EXPECT_TRUE(b.writeBytes("abcdef", 6));  // 15 + 16 * 3 / 2
    EXPECT_EQ(b.capacity, 39);
    // A length of zero or less succeeds and adds nothing, even with a null pointer; the size stays
    // at 16.
    EXPECT_TRUE(b.writeBytes("x", 0));
    EXPECT_TRUE(b.writeBytes(nullptr, -3));
    EXPECT_EQ(b.bytesWritten(), 16);
    // Through the base interface a null string is reported as a failure, unlike the empty writes
    // above.
    WriteBytes& sink = b;
    EXPECT_FALSE(sink.writeString(nullptr));
    EXPECT_TRUE(sink.writeString("!"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), static_cast<size_t>(b.size)), "0123456789abcdef!");
    EXPECT_TRUE(b.ownsData);
    // release() leaves the buffer empty and hands the block to the caller, who must end it with
    // free, not delete[].
    unsigned char* taken = b.release();
    EXPECT_EQ(b.size, 0);
    std::free(taken);
}

TEST(StreamDict, NewStreams) {
    StreamDict s(7, "hello", 0);
    EXPECT_EQ(s.kind, PdfObject::STREAM);
    EXPECT_EQ(s.data.size, 5);
    EXPECT_EQ(s.value->getDictInt("/Length"), 5);
    EXPECT_EQ(s.value->owner, 7);
    EXPECT_FALSE(s.modified);
    // A positive length is taken as given, so the NUL inside the bytes is kept; a length of 0
    // would have ended the data at it.
    StreamDict bytes(8, "a\0b", 3);
    EXPECT_EQ(bytes.data.size, 3);
    StreamDict empty(9);
    EXPECT_EQ(empty.value->get("/Length"), nullptr);
    EXPECT_EQ(empty.data.size, 0);

    XObjectDict form(10);
    // The data has to be in place before makeDict, which takes /Length from its size: these are
    // five bytes.
    form.data.writeString("0 0 m");
    const double box[4] = {0, 0, 20.5, 10};
    form.makeDict(box);
    EXPECT_TRUE(form.value->hasType("/XObject"));
    EXPECT_TRUE(form.value->get("/Subtype")->equals(T_NAME, "/Form"));
    EXPECT_EQ(form.value->getDictInt("/Length"), 5);
    // Box numbers are written with three decimals, so 20.5 becomes 20.500.
    EXPECT_EQ(form.value->get("/BBox")->valueAt(2)->toString(), "20.500");
    // The form's dictionary is already made, so a second makeDict has to throw.
    try {
        form.makeDict(box);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.line(), 115);
    }
}

TEST(StreamDict, ReadingTakesOneCrOneLfAndExactlyLengthBytes) {
    struct Case {
        std::string text;
        int length;
        std::string data;
    } cases[] = {
        {"stream\r\nABCDE\nendstream", 5, "ABCDE"},
        {"stream\nABCDE\nendstream", 5, "ABCDE"},
        {"stream\rABCDE", 5, "ABCDE"},
        {"stream\n\nABCDE", 6, "\nABCDE"},      // only one line feed is skipped
        {"streamABCDE", 3, "ABC"},
        {"stream\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        // The keyword is a view into the case's text, six characters long. The constructor finds
        // the data from there: in "stream\r\nABCDE" it passes the keyword, then CR and LF, and
        // starts at offset 8.
        Tok keyword(T_KEYWORD, 0);
        keyword.text = c.text.data();
        keyword.length = 6;
        // The stream takes over the new dictionary. Without a security handler the bytes arrive
        // unchanged, and the last pointer marks where the input ends.
        StreamDict s(4, Tok::newDict(4), &keyword, nullptr, c.length, nullptr, c.text.data() + c.text.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data.data), static_cast<size_t>(s.data.size)), c.data)
            << c.text;
        EXPECT_EQ(s.streamFlags, 0);
    }
    // Three bytes follow the line feed, so 4 is one too many; a negative and a huge length must be
    // refused with the same message.
    for (int length : {4, -1, 1 << 30}) {
        std::string text = "stream\nabc";
        Tok keyword(T_KEYWORD, 0);
        keyword.text = text.data();
        keyword.length = 6;
        try {
            StreamDict s(4, Tok::newDict(4), &keyword, nullptr, length, nullptr, text.data() + text.size());
            ADD_FAILURE() << length;
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), "stream data runs past the end of the file");
        }
    }
}

TEST(StreamDict, EncryptedQpdfFileReadsThroughTheLexer) {
    // qpdf wrote this file (see testdata/make-encrypted.sh); with the empty
    // user password its strings and streams decipher while they are read.
    std::string file = readTestFile("enc-r2.pdf");
    // Reads the hex string that follows a key as bytes. For "/O " the first digit lies at the
    // match plus 3 for the key plus 1 for the bracket; each step takes two digits up to the
    // closing bracket. With "/ID [" this yields the first of the file's two identifiers.
    auto hexEntry = [&](const char* key) {
        size_t at = file.find(std::string(key) + "<");
        size_t end = file.find('>', at);
        std::vector<unsigned char> out;
        for (size_t i = at + std::strlen(key) + 1; i + 1 < end; i += 2)
            out.push_back(static_cast<unsigned char>(std::stoi(file.substr(i, 2), nullptr, 16)));
        return out;
    };
    std::vector<unsigned char> o = hexEntry("/O "), u = hexEntry("/U "), id = hexEntry("/ID [");
    int p = std::atoi(file.c_str() + file.find("/P ") + 3);
    PdfSecurityHandler h(u.data(), o.data(), id.data(), p, 5, 2);
    ASSERT_TRUE(h.checkUserPassword(u""));

    OpCodes ops;
    PdfObjects objects;
    auto read = [&](int number, TokParser& parser, InStream& in) {
        // The leading newline keeps "5 0 obj" from matching inside "15 0 obj"; adding 1 steps over
        // it again.
        in.position = static_cast<int>(file.find("\n" + std::to_string(number) + " 0 obj\n")) + 1;
        in.search("obj");
        // Standard PDF encryption mixes the object number into the key, so it must be set before
        // the parse, which deciphers strings as it goes.
        h.objectNumber = number;
        Tok* value = nullptr;
        // Only the tree is wanted: the list of references belongs to the caller and is dropped at
        // once, while the tree goes to whoever called read.
        delete parser.readObject(number, &value);
        return value;
    };
    InStream in(file.data(), static_cast<int>(file.size()));
    TokParser parser(&ops, &in, &objects);
    parser.security = &h;
    std::unique_ptr<Tok> info(read(2, parser, in));
    ASSERT_TRUE(info);
    EXPECT_EQ(pdfStringToWide(info->get("/Title")->text, info->get("/Title")->length), u"Secret title text");

    // This first read only serves to learn /Length, which is a reference to another object and
    // needs a parse of its own.
    Tok* dict = read(5, parser, in);
    ASSERT_TRUE(dict && parser.streamKeyword);
    Tok* lengthRef = dict->get("/Length");
    ASSERT_EQ(lengthRef->type, T_REF);
    std::unique_ptr<Tok> length(read(lengthRef->intValue, parser, in));
    // The stream keyword went with the last parse: find it again.
    in.position = static_cast<int>(file.find("\n5 0 obj\n")) + 1;
    in.search("obj");
    Tok* again = nullptr;
    // Reading the length object left its number in the handler. Both the strings of object 5 and
    // the stream bytes deciphered by the constructor below need 5 again.
    h.objectNumber = 5;
    delete parser.readObject(5, &again);
    // The first tree has served its purpose; the stream gets the second one, which belongs to the
    // current stream keyword.
    delete dict;
    StreamDict s(5, again, parser.streamKeyword, nullptr, length->intValue, &h, file.data() + file.size());
    // The text is readable in the stored data without a decode, so deciphering alone has restored
    // it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data.data), static_cast<size_t>(s.data.size)),
              "BT /F1 12 Tf 10 50 Td (Hello, Quire) Tj ET\n");
}

TEST(PageDict, NewAndRead) {
    PageDict page(12, 2, 612, 792);
    EXPECT_EQ(page.kind, PdfObject::PAGE);
    EXPECT_TRUE(page.value->hasType("/Page"));
    EXPECT_EQ(page.value->get("/Parent")->intValue, 2);
    EXPECT_EQ(page.value->get("/MediaBox")->valueAt(3)->intValue, 792);
    // contents points at the value inside the page's own tree, here the empty array made with the
    // page.
    ASSERT_TRUE(page.contents);
    EXPECT_EQ(page.contents->type, T_ARRAY);
    EXPECT_EQ(page.contents->count(), 0);
    EXPECT_EQ(page.width, 612);
    EXPECT_EQ(page.height, 792);
    // The single reference is /Parent, recorded with the page as owner although the page is in no
    // table yet.
    ASSERT_EQ(outgoing(&page), 1);
    EXPECT_EQ((*page.outgoingRefs)[0]->owner, 12);

    Table t(pageWithAnnots());
    PageDict* read = static_cast<PageDict*>(t[3]);
    EXPECT_EQ(read->kind, PdfObject::PAGE);
    // For a page that was read, contents is the reference token itself, not the stream it leads
    // to.
    EXPECT_EQ(read->contents->intValue, 9);
    EXPECT_EQ(read->table, &t.objects);
}

TEST(PdfObjects, TypedAccessors) {
    Table t(pageWithAnnots());
    PdfObjects& ob = t.objects;
    EXPECT_TRUE(ob.getBool(3, "/Flag"));
    EXPECT_FALSE(ob.getBool(3, "/Missing"));
    EXPECT_EQ(ob.getText(5, "/Contents"), u"Note");
    EXPECT_EQ(ob.getText(5, "/Name"), u"");  // a name is no text
    EXPECT_EQ(ob.getText(5, "/Missing"), u"");
    EXPECT_EQ(ob.getName(5, "/Name"), u"/Comment");
    EXPECT_EQ(ob.getName(5, "/Contents"), u"");
    EXPECT_EQ(ob.getRefValue(5, "/Popup"), ob.getTok(6));
    EXPECT_EQ(ob.getRefValue(5, "/Name"), nullptr);
    // getRefValue and getTok answer null for a missing object, whereas the accessors in the list
    // further down throw.
    EXPECT_EQ(ob.getRefValue(99, "/Popup"), nullptr);
    // Three ways to have no object: a number below the range, a hole, and a number past the table.
    EXPECT_EQ(ob.getTok(-1), nullptr);
    EXPECT_EQ(ob.getTok(2), nullptr);
    EXPECT_EQ(ob.getTok(1000), nullptr);

    struct Change {
        // The rows share one table and run in order: decrementInt expects 7 because the setInt row
        // left 8 in /Count.
        const char* what;
        std::function<void()> run;
        std::function<bool()> check;
    } changes[] = {
        {"setBool absent", [&] { ob.setBool(4, "/Open", true); }, [&] { return ob.getBool(4, "/Open"); }},
        {"setBool present", [&] { ob.setBool(3, "/Flag", false); }, [&] { return !ob.getBool(3, "/Flag"); }},
        {"setInt", [&] { ob.setInt(6, "/Count", 8); }, [&] { return ob.getTok(6)->getDictInt("/Count") == 8; }},
        {"setText absent", [&] { ob.setText(4, "/T", u"Gr\u00fc\u00df \u4e2d"); },
         [&] { return ob.getText(4, "/T") == u"Gr\u00fc\u00df \u4e2d"; }},
        {"setText present", [&] { ob.setText(5, "/Contents", u"(new)"); },
         [&] { return ob.getText(5, "/Contents") == u"(new)"; }},
        {"setString absent", [&] { ob.setString(6, "/IT", u"/Caf\u00e9"); },
         [&] { return ob.getName(6, "/IT") == u"/Caf\u00e9"; }},
        {"setString present", [&] { ob.setString(5, "/Name", u"/Key"); },
         [&] { return ob.getName(5, "/Name") == u"/Key"; }},
        {"decrementInt", [&] { EXPECT_EQ(ob.decrementInt(6, "/Count")->intValue, 7); },
         [&] { return ob.getTok(6)->getDictInt("/Count") == 7; }},
    };
    for (const Change& c : changes) {
        // Marks are cleared before each row, so the single mark counted afterwards is that row's
        // own: a change marks the object it touches and no other.
        for (int i = 1; i < ob.count; ++i)
            if (ob[i]) ob[i]->modified = false;
        c.run();
        EXPECT_TRUE(c.check()) << c.what;
        int marked = 0;
        for (int i = 1; i < ob.count; ++i)
            if (ob[i] && ob[i]->modified) ++marked;
        EXPECT_EQ(marked, 1) << c.what;
    }
    // A reference replaced by a scalar leaves the lists true.
    ob.setInt(5, "/Popup", 0);
    EXPECT_EQ(incoming(t[6]), 0);
    // A missing key is not created by decrementInt; it returns null.
    EXPECT_EQ(ob.decrementInt(6, "/Nothing"), nullptr);
    // A null text changes nothing, so the value set by the earlier row is still there.
    ob.setText(4, "/T", nullptr);
    EXPECT_EQ(ob.getText(4, "/T"), u"Gr\u00fc\u00df \u4e2d");

    // A missing object is reported by each accessor with its own line.
    struct Missing {
        std::function<void()> run;
        const char* text;
        int line;
    } missing[] = {
        {[&] { ob.getBool(2, "/A"); }, "invalid ob num", 544},
        {[&] { ob.setBool(2, "/A", true); }, "invalid ob num", 555},
        {[&] { ob.setInt(2, "/A", 1); }, "invalid ob num", 524},
        {[&] { ob.setText(2, "/A", u"x"); }, "invalid ob num", 572},
        {[&] { ob.setString(2, "/A", u"/x"); }, "invalid ob num", 595},
        {[&] { ob.getText(2, "/A"); }, "invalid ob num", 620},
        {[&] { ob.getName(2, "/A"); }, "invalid ob num", 649},
        {[&] { ob.decrementInt(2, "/A"); }, "invalid ob num", 489},
        {[&] { ob.removeKey(2, "/A"); }, "invalid obnum", 286},
        {[&] { ob.setDictValue(2, "/A", Tok::newInt(1, 0)); }, "invalid obnum", 210},
        {[&] { ob.setDictRef(2, "/A", 3); }, "Invalid object number", 398},
        {[&] { ob.appendRef(2, "/A", 3); }, "invalid obnum", 417},
        {[&] { ob.appendRef(3, "/Flag", 4); }, "expecting array", 460},
        {[&] { ob.removeDictKey(t[3], ob.getTok(3)->get("/Annots"), "/A"); }, "Cant remove value from non dictionary", 271},
        {[&] { ob.removeEntry(t[3], ob.getTok(3)->get("/Annots"), 0); }, "Cant remove value from non dictionary", 249},
        {[&] { ob.setDictRef(3, "/Missing", 77); }, "invalid obnum", 144},
        {[&] { ob.appendRef(3, "/Annots", 77); }, "invalid obnum", 144},
        {[&] { setRealArray(&ob, 2, "/A", nullptr, 0); }, "invalid ob num", 38},
    };
    // In the setDictRef and appendRef rows with target 77, object 3 exists and the target does
    // not; both report the same text and line, unlike a missing holder. ADD_FAILURE lets the loop
    // go on to the remaining rows.
    for (const Missing& m : missing) {
        try {
            m.run();
            ADD_FAILURE() << m.text << " " << m.line;
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), m.text);
            EXPECT_EQ(e.line(), m.line);
        }
    }
}

TEST(PdfObjects, RemoveKeyAndEntries) {
    Table t(pageWithAnnots());
    PdfObjects& ob = t.objects;
    // Starts from a clear mark, so that the check after removing an absent key shows that nothing
    // was touched.
    t[3]->modified = false;
    EXPECT_FALSE(ob.removeKey(3, "/Absent"));
    EXPECT_FALSE(t[3]->modified);
    EXPECT_EQ(incoming(t[4]), 1);
    // Removing the key unlinks the references inside its array too: object 4 drops from one
    // incoming to none, 5 from two to one, and the page from four outgoing to two.
    EXPECT_TRUE(ob.removeKey(3, "/Annots"));
    EXPECT_TRUE(t[3]->modified);
    EXPECT_EQ(ob.getTok(3)->get("/Annots"), nullptr);
    EXPECT_EQ(incoming(t[4]), 0);
    EXPECT_EQ(incoming(t[5]), 1);  // the popup's /Parent
    EXPECT_EQ(outgoing(t[3]), 2);  // /Parent and /Contents remain

    // The token comes with owner 0; storing it gives it owner 3 and links it to object 4.
    ob.setDictValue(3, "/Annots", Tok::newRef(4, 0));
    EXPECT_EQ(incoming(t[4]), 1);
    EXPECT_EQ(ob.getTok(3)->get("/Annots")->owner, 3);
    // The old value is unlinked as the new one comes in: object 4 goes back to none, and 5 rises
    // from one to two.
    ob.setDictRef(3, "/Annots", 5);  // replaces the key
    EXPECT_EQ(incoming(t[4]), 0);
    EXPECT_EQ(incoming(t[5]), 2);
    EXPECT_EQ(ob.getTok(3)->get("/Annots")->intValue, 5);

    const double v[2] = {1.25, 2.5};
    // The key is absent, so four integer zeros are made first and the two values replace the first
    // two; elements 2 and 3 stay integer 0.
    setRealArray(&ob, 4, "/Border", v, 2);
    EXPECT_EQ(ob.getTok(4)->get("/Border")->count(), 4);
    EXPECT_EQ(ob.getTok(4)->get("/Border")->valueAt(1)->toString(), "2.5");
    EXPECT_EQ(ob.getTok(4)->get("/Border")->valueAt(2)->intValue, 0);
}

TEST(PdfObjects, AppendRef) {
    // Absent: a new array.
    {
        Table t({{3, "<< /Type /Page >>"}, {4, "<< /Type /Annot >>"}});
        t.objects.appendRef(3, "/Annots", 4);
        Tok* annots = t.objects.getTok(3)->get("/Annots");
        ASSERT_EQ(annots->type, T_ARRAY);
        EXPECT_EQ(annots->valueAt(0)->intValue, 4);
        EXPECT_EQ(incoming(t[4]), 1);
        EXPECT_TRUE(t[3]->modified);
    }
    // A reference to an array object: that object is extended and marked.
    {
        Table t({{3, "<< /Type /Page /Annots 7 0 R >>"}, {4, "<< >>"}, {5, "<< >>"}, {7, "[4 0 R]"}});
        t.objects.appendRef(3, "/Annots", 5);
        // The page's own tree did not change, so only object 7 carries the mark. The new token
        // likewise belongs to 7, whose outgoing list grows to two.
        EXPECT_FALSE(t[3]->modified);
        EXPECT_TRUE(t[7]->modified);
        EXPECT_EQ(t.objects.getTok(7)->count(), 2);
        EXPECT_EQ(t.objects.getTok(7)->valueAt(1)->owner, 7);
        EXPECT_EQ(outgoing(t[7]), 2);
        EXPECT_EQ(incoming(t[5]), 1);
    }
    // A single reference to an annotation becomes a two-element array.
    {
        Table t({{3, "<< /Type /Page /Annots 4 0 R >>"}, {4, "<< /Type /Annot >>"}, {5, "<< /Type /Annot >>"}});
        // Kept to show below that the very same token moves into the new array, so the lists that
        // point at it stay valid.
        Tok* old = t.objects.getTok(3)->get("/Annots");
        // Object 4 is a dictionary, not an array, so the reference cannot be followed and extended
        // as in the case above; it is wrapped instead.
        t.objects.appendRef(3, "/Annots", 5);
        Tok* annots = t.objects.getTok(3)->get("/Annots");
        ASSERT_EQ(annots->type, T_ARRAY);
        ASSERT_EQ(annots->count(), 2);
        EXPECT_EQ(annots->valueAt(0), old);
        EXPECT_EQ(annots->valueAt(1)->intValue, 5);
        EXPECT_TRUE(t[3]->modified);
        // The old reference is still counted once and the new one is added.
        EXPECT_EQ(outgoing(t[3]), 2);
    }
}

TEST(PdfObjects, DeleteObjectRemovesEveryReference) {
    Table t(pageWithAnnots());
    PdfObjects& ob = t.objects;
    PdfObject* note = t[5];
    EXPECT_EQ(incoming(note), 2);  // the page's /Annots and the popup's /Parent
    // From here on the object is looked up by number only; the note pointer must not be used
    // again.
    ob.deleteObject(note);
    EXPECT_EQ(ob.objectAt(5), nullptr);
    Tok* annots = ob.getTok(3)->get("/Annots");
    ASSERT_EQ(annots->count(), 1);
    EXPECT_EQ(annots->valueAt(0)->intValue, 4);
    EXPECT_TRUE(t[3]->modified);
    // Of the page's four references only the one to 5 has gone, and the array closed up around it.
    EXPECT_EQ(outgoing(t[3]), 3);  // /Parent, /Annots 4 and /Contents
    for (int i = 0; i < t[3]->outgoingRefs->count; ++i) EXPECT_NE((*t[3]->outgoingRefs)[i]->intValue, 5);
    // In a dictionary the key goes together with its reference.
    EXPECT_EQ(ob.getTok(6)->get("/Parent"), nullptr);
    // The deleted object's own references are unlinked as well: its /P counted for the page, and
    // its /Popup was the only one to object 6.
    EXPECT_EQ(incoming(t[3]), 1);  // only the pages node now
    EXPECT_EQ(incoming(t[6]), 0);
    // Null is accepted and does nothing.
    ob.deleteObject(nullptr);

    // The holder of an incoming reference must exist.
    Table broken({{1, "<< /A 2 0 R >>"}, {2, "<< >>"}});
    (*broken[2]->incomingRefs)[0]->owner = 9;
    // The holder is found through the token's owner. Number 9 names no object in this table, so
    // the reference cannot be removed and the call throws.
    try {
        broken.objects.deleteObject(broken[2]);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "bad reference in page ob");
        EXPECT_EQ(e.line(), 303);
    }
}

TEST(PdfObjects, RebuildRefsAndLinkErrors) {
    Table t(pageWithAnnots());
    PdfObjects& ob = t.objects;
    std::vector<int> before;
    // Packs both counts into one number, which works while outgoing stays below 100: object 3
    // gives 2 * 100 + 4 = 204, and a hole gives -1.
    for (int i = 1; i < ob.count; ++i) before.push_back(ob[i] ? incoming(ob[i]) * 100 + outgoing(ob[i]) : -1);
    // Rebuilding on top of links that already exist must give the same counts, not doubled ones.
    ob.rebuildRefs();
    std::vector<int> after;
    for (int i = 1; i < ob.count; ++i) after.push_back(ob[i] ? incoming(ob[i]) * 100 + outgoing(ob[i]) : -1);
    EXPECT_EQ(after, before);
    EXPECT_EQ(incoming(t[3]), 2);
    EXPECT_EQ((*t[3]->outgoingRefs)[0]->owner, 3);

    Table dangling({{1, "<< /A 2 0 R /Zero 0 0 R >>"}, {2, "<< /B 3 0 R >>"}, {3, "<< >>"}});
    // The Table's destructor runs deleteAll once more on the emptied table, so the call has to
    // bear repeating.
    ob.deleteAll();
    EXPECT_EQ(ob.count, 0);
    // A reference to an object that does not exist (past the table or a
    // hole in it) is the null object, linked to nothing.
    Table missing({{1, "<< /A 8 0 R /B [2 0 R 3 0 R] >>"}, {3, "<< /C 1 0 R >>"}});
    // The token itself becomes null in place, so the array keeps its length and the position of
    // its other elements. Of three references only the one to object 3 remains in the outgoing
    // list.
    EXPECT_EQ(missing[1]->value->get("/A")->type, T_NULL);
    EXPECT_EQ(missing[1]->value->get("/B")->valueAt(0)->type, T_NULL);
    EXPECT_EQ(missing[1]->value->get("/B")->valueAt(1)->type, T_REF);
    EXPECT_EQ(outgoing(missing[1]), 1);
    EXPECT_EQ(incoming(missing[3]), 1);
    EXPECT_EQ(incoming(missing[1]), 1);
    // No object owns this token, hence the unique_ptr. Number 40 lies past the table, so there is
    // no incoming list to take it from.
    std::unique_ptr<Tok> loose(Tok::newRef(40, 0));
    try {
        dangling.objects.unlinkRefs(loose.get());
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "invalid obNum");
        EXPECT_EQ(e.line(), 236);
    }
}

TEST(TokLink, FollowAndSetRef) {
    Table t(pageWithAnnots());
    TokLink note(5, &t.objects);
    // Each step looks up a reference in the current object and gives a link to its target, so 5
    // leads to 6 and /Parent leads back to 5.
    TokLink popup = note.follow("/Popup");
    EXPECT_EQ(popup.number, 6);
    EXPECT_EQ(popup.follow("/Parent").number, 5);
    struct Case {
        std::function<void()> run;
        const char* text;
        int line;
    } cases[] = {
        {[&] { TokLink(2, &t.objects); }, "invalid obNum", 16},
        {[&] { note.follow("/Missing"); }, "invalid ref", 23},
        {[&] { note.follow("/Name"); }, "invalid ref type", 25},
        {[&] { TokLink(4, &t.objects).follow("/Rect"); }, "invalid ref type", 25},
    };
    // An absent key and a value that is no reference are told apart, by text and by line; a name
    // and an array count alike as the wrong type.
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.text;
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), c.text);
            EXPECT_EQ(e.line(), c.line);
        }
    }
    t[4]->modified = false;
    TokLink link(4, &t.objects);
    // The new reference is linked as well as stored: object 6, so far referred to by 5 alone, now
    // has two incoming.
    link.setRef("/Popup", popup);
    EXPECT_TRUE(t[4]->modified);
    EXPECT_EQ(link.follow("/Popup").number, 6);
    EXPECT_EQ(incoming(t[6]), 2);
}

TEST(Annot, View) {
    Table t(pageWithAnnots());
    Annot note(&t.objects, 5);
    EXPECT_EQ(note.popupNumber, 6);
    EXPECT_EQ(note.popupValue, t.objects.getTok(6));
    EXPECT_EQ(note.getPopupValue(), t.objects.getTok(6));
    EXPECT_EQ(note.getContents(), u"Note");
    EXPECT_EQ(note.getName(), u"/Comment");
    double c[3];
    note.getColor(c);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[2], 0.5);

    Annot link(&t.objects, 4);
    EXPECT_EQ(link.popupNumber, 0);
    // getRect orders the corners: [100 200 50 20] has x from 50 to 100 and y from 20 to 200, so
    // the smaller x comes first and the larger y last.
    double r[4] = {0, 0, 0, 0};
    link.getRect(r);
    EXPECT_EQ(r[0], 50);
    EXPECT_EQ(r[3], 200);
    // The array still holds the note's color with 1 in front, so the 0 found there shows that a
    // missing /C is written as zeros and not skipped.
    link.getColor(c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);
    // Without a /Popup the number is 0, which names no object, so asking for the popup's value
    // throws.
    try {
        link.getPopupValue();
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "invalid obId");
        EXPECT_EQ(e.line(), 90);
    }
    // A view cannot be made on a hole in the table; the constructor itself throws.
    EXPECT_THROW(Annot(&t.objects, 2), Ex);
}

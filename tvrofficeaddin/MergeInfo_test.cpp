/*
 * Pins the escaping of values, the escaping of field names and the exact bytes of the finished
 * file. The cases work on plain strings and need neither Word nor a printer.
 */
#include "MergeInfo.h"

#include <gtest/gtest.h>

using namespace addin;

// A literal percent sign must itself be escaped, otherwise "100%" followed by digits could be read
// back as an escape.
TEST(MergeInfo, ValueEscaping) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"Anna Smith", "Anna Smith"},
        {u"a&b", "a%26b"},
        {u"x*-./:@_y", "x*-./:@_y"},
        {u"line\r\nnext", "line%0D%0Anext"},
        {u"100%", "100%25"},
        {u"<b>\"'", "%3Cb%3E%22%27"},
        // Every character from 128 on keeps its full UTF-16 value.
        {u"M\u00fcller", "M%u00FCller"},
        {u"\u0141\u00f3d\u017a", "%u0141%u00F3d%u017A"},
        {u"\u20ac 5", "%u20AC 5"},
        {u"\U0001F600", "%uD83D%uDE00"},
        {u"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeMergeValue(c.in), c.out);
}

// XML names may not start with a digit, so only the "2" of "2nd" is escaped. The underscore in
// "a_x" is escaped because "_x" would look like the start of an escape, while the one in "e_mail"
// stays.
TEST(MergeInfo, FieldNamesThatAreNoXmlNamesAreEscapedNotDropped) {
    EXPECT_EQ(mergeElementName(u"City"), "City");
    EXPECT_EQ(mergeElementName(u"e_mail-2.x"), "e_mail-2.x");
    EXPECT_EQ(mergeElementName(u"First Name"), "First_x0020_Name");
    EXPECT_EQ(mergeElementName(u"2nd"), "_x0032_nd");
    EXPECT_EQ(mergeElementName(u"Stra\u00dfe"), "Stra_x00DF_e");
    EXPECT_EQ(mergeElementName(u"a_x"), "a_x005F_x");
    EXPECT_EQ(mergeElementName(u""), "_");
}

TEST(MergeInfo, FileTextByteExact) {
    MergeInfoWriter w;
    w.beginRecord();
    w.addField(u"First Name", u"Anna");
    w.addField(u"City", u"K\u00f6ln & Bonn");
    w.beginRecord();
    w.addField(u"First Name", u"Bo");
    // An empty value still gives its element, written as an opening and a closing tag.
    w.addField(u"City", u"");
    EXPECT_EQ(w.records(), 2u);
    EXPECT_EQ(w.text(),
              "<xml>\n<data>\n<First_x0020_Name>Anna</First_x0020_Name><City>K%u00F6ln %26 Bonn</City></data>"
              "<data>\n<First_x0020_Name>Bo</First_x0020_Name><City></City></data></xml>");
    EXPECT_EQ(MergeInfoWriter().text(), "<xml></xml>");
}

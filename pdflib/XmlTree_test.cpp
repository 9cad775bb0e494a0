/*
 * Tests the XML reader and its text helpers: a document using most kinds of markup, malformed
 * texts with their expected line and source, the nesting limit, and the number and UTF-16
 * conversions.
 */
#include "XmlTree.h"

#include <gtest/gtest.h>

using namespace qm::pdf;

TEST(XmlTree, ReadsElementsAttributesTextsAndReferences) {
    XmlTree xml;
    // A byte order mark, a processing instruction, a document type line and a comment all stand
    // before the root and must leave no element behind.
    ASSERT_TRUE(xml.parse("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<!-- note -->\n"
                          "<xml a='1'><link><url internal=\"yes\">a&amp;b&#x20AC;&#65;</url>"
                          "<name><![CDATA[<raw>]]></name></link><e/></xml>"));
    const XmlElement& root = xml.root();
    EXPECT_EQ(root.name, "xml");
    EXPECT_EQ(root.attributes.at("a"), "1");
    ASSERT_EQ(root.children.size(), 2u);
    const XmlElement& link = xml.elements()[size_t(root.children[0])];
    ASSERT_NE(xml.child(link, "url"), nullptr);
    // The literal is split because a hex escape takes every hex digit after it, and "\xACA" would
    // be read as one.
    EXPECT_EQ(xml.child(link, "url")->text, "a&b\xE2\x82\xAC" "A");
    EXPECT_EQ(xml.child(link, "url")->attributes.count("internal"), 1u);
    EXPECT_EQ(xml.child(link, "name")->text, "<raw>");
    EXPECT_EQ(xml.child(link, "Name"), nullptr) << "names compare with case";
    EXPECT_EQ(xml.elementsNamed("e").size(), 1u);
}

TEST(XmlTree, TextThatIsNotWellFormedGivesReasonLineAndSource) {
    struct Case {
        const char* xml;
        int line;
        const char* source;
    } cases[] = {
        {"<xml>\n<a>\n</b>\n</xml>", 3, "</b>"},
        {"<xml>\n<a>&nosuch;</a></xml>", 2, "<a>&nosuch;</a></xml>"},
        {"<xml><a>\n<b>", 2, "<b>"},
        {"", 1, ""},
        {"<a/><b/>", 1, "<a/><b/>"},
        {"text<a/>", 1, "text<a/>"},
        {"<a x=1/>", 1, "<a x=1/>"},
        {"<a x='1' x='2'/>", 1, "<a x='1' x='2'/>"},
        {"<a>&#0;</a>", 1, "<a>&#0;</a>"},
        {"<a>&#xD800;</a>", 1, "<a>&#xD800;</a>"},
        {"<a><!-- open</a>", 1, "<a><!-- open</a>"},
        {"<a>\r\n<![CDATA[x</a>", 2, "<![CDATA[x</a>"},
    };
    for (const Case& c : cases) {
        XmlTree xml;
        EXPECT_FALSE(xml.parse(c.xml)) << c.xml;
        // Failure must leave no partial tree, even where elements had already been read.
        EXPECT_FALSE(xml.loaded());
        EXPECT_FALSE(xml.error().reason.empty()) << c.xml;
        EXPECT_EQ(xml.error().line, c.line) << c.xml;
        EXPECT_EQ(xml.error().source, c.source) << c.xml;
    }
    XmlTree xml;
    ASSERT_FALSE(xml.parse("<xml>\n<a></b></xml>"));
    EXPECT_EQ(xmlParseErrorMessage(xml.error(), "BookmarksXml"),
              "XML Parsing error on BookmarksXml\r\nReason: " + xml.error().reason +
                  "\r\nSource: <a></b></xml>\r\nLine: 2\r\n");
}

TEST(XmlTree, DepthIsBounded) {
    std::string deep;
    for (int i = 0; i < XmlTree::kMaxDepth; ++i) deep += "<a>";
    for (int i = 0; i < XmlTree::kMaxDepth; ++i) deep += "</a>";
    XmlTree xml;
    EXPECT_TRUE(xml.parse(deep));
    // One level more than the limit. The same object had just parsed well, so this also covers a
    // failure after a success.
    EXPECT_FALSE(xml.parse("<a>" + deep + "</a>"));
}

TEST(XmlTree, NumbersAndTextConversions) {
    struct Case {
        const char* text;
        int value;
    } ints[] = {{"12", 12}, {" 7px", 7}, {"-3", -3}, {"+4", 4}, {"", 0}, {"x1", 0}, {"99999999999", 2147483647},
                {"-99999999999", -2147483647 - 1}};
    for (const Case& c : ints) EXPECT_EQ(xmlLeadingInt(c.text), c.value) << c.text;
    // One, two, three and four byte forms; the last needs a surrogate pair.
    EXPECT_EQ(utf8ToUtf16("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), u"A\u00E9\u4E2D\U0001F600");
    // The final C3 announces a second byte that is not there.
    EXPECT_EQ(utf8ToUtf16("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD") << "invalid bytes";
    EXPECT_EQ(utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD") << "overlong form";
    EXPECT_EQ(xmlTrimmed(" \r\n a b\t"), "a b");
}

/*
 * Exercises parseRegistrarScript on script text held in memory, without touching the registry.
 * Valid scripts have their tree compared field by field; faulty ones must throw Ex with a given
 * piece of text in the message. The replacement table kVars is shared by the tests.
 */
#include "RegistrarScript.h"

#include "Ex.h"

#include <gtest/gtest.h>

namespace {

const RegistrarReplacements kVars = {{"MODULE", "C:\\Program Files\\it's\\tvrview.exe"}, {"APPID", "{A-B}"}};

TEST(RegistrarScript, ParsesKeysFlagsAndValues) {
    const char* script = R"(
        // the application identifier
        HKCR
        {
            NoRemove AppID
            {
                '%APPID%' = s 'ObjModel'
                'ObjModel.EXE' { val AppID = s '%APPID%' }
            }
            ForceRemove Obj.One = s 'One''s class' { CLSID = s '{1}' }
            Delete Old.Key
        }
        HKEY_CURRENT_USER { Software { val Count = d '0x10' val Plain = d 7 } }
    )";
    auto roots = parseRegistrarScript(script, kVars);
    // ASSERT rather than EXPECT, since the lines below index into the vector and must not run on a
    // short one.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].root, "HKCR");
    EXPECT_EQ(roots[1].root, "HKCU");
    ASSERT_EQ(roots[0].keys.size(), 3u);

    const RegistrarKey& appId = roots[0].keys[0];
    EXPECT_EQ(appId.name, "AppID");
    EXPECT_EQ(appId.flag, RegistrarKey::Flag::noRemove);
    EXPECT_FALSE(appId.hasDefault);
    ASSERT_EQ(appId.children.size(), 2u);
    EXPECT_EQ(appId.children[0].name, "{A-B}");
    EXPECT_EQ(appId.children[0].defaultValue.text, "ObjModel");
    ASSERT_EQ(appId.children[1].values.size(), 1u);
    EXPECT_EQ(appId.children[1].values[0].name, "AppID");
    EXPECT_EQ(appId.children[1].values[0].text, "{A-B}");

    const RegistrarKey& one = roots[0].keys[1];
    EXPECT_EQ(one.flag, RegistrarKey::Flag::forceRemove);
    // A dot does not end a bare word, so the name needs no quotes.
    EXPECT_EQ(one.name, "Obj.One");
    EXPECT_EQ(one.defaultValue.text, "One's class");
    EXPECT_EQ(roots[0].keys[2].flag, RegistrarKey::Flag::remove);

    const auto& values = roots[1].keys[0].values;
    ASSERT_EQ(values.size(), 2u);
    EXPECT_TRUE(values[0].isNumber);
    // Numbers may be quoted or bare: '0x10' is read as hex and gives 16, the bare 7 as decimal.
    EXPECT_EQ(values[0].number, 16u);
    EXPECT_EQ(values[1].number, 7u);
}

TEST(RegistrarScript, ReplacementsKeepQuotesAndPercentSigns) {
    // A path with a quote is replaced after the quoted text was read, so it
    // cannot end the text early.
    auto roots = parseRegistrarScript("HKCR { X = s '%MODULE%' { Y = s '100%%' } }", kVars);
    EXPECT_EQ(roots[0].keys[0].defaultValue.text, "C:\\Program Files\\it's\\tvrview.exe");
    EXPECT_EQ(roots[0].keys[0].children[0].defaultValue.text, "100%");
}

TEST(RegistrarScript, BadScriptsNameTheLine) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"HKXX { }", "line 1: unknown root key 'HKXX'"},
        {"HKCR {\n A = s 'x'\n", "line 3: unexpected end of a block"},
        {"HKCR { A = q 'x' }", "line 1: unknown value type 'q'"},
        {"HKCR { A = s }", "line 1: a value was expected"},
        {"HKCR {\n\n A = s '%NOPE%' }", "line 3: unknown variable %NOPE%"},
        {"HKCR { A = s 'open }", "unterminated quoted text"},
        {"HKCR { A { val = s 'x' } }", "a value name was expected after 'val'"},
        {"HKCR { A { val B s 'x' } }", "expected '=' after the value name"},
        {"HKCR { 'A\\B' }", "may not hold '\\'"},
        {"HKCR { A = d 'x12' }", "'x12' is not a 32-bit number"},
        {"HKCR { A = d '4294967296' }", "is not a 32-bit number"},
        {"HKCR A", "expected '{' after the root key"},
        {"HKCR { '' }", "may not be empty"},
    };
    for (const auto& c : cases) {
        try {
            parseRegistrarScript(c.script, kVars);
            // Reached only when nothing was thrown, so a bad script that parses is reported
            // instead of passing unnoticed.
            ADD_FAILURE() << "accepted: " << c.script;
        } catch (const Ex& ex) {
            EXPECT_NE(ex.text().find(c.message), std::string::npos) << c.script << " -> " << ex.text();
        }
    }
}

// Comments and blanks alone give an end token at once, so script() returns without entering its
// loop.
TEST(RegistrarScript, EmptyScriptHasNoRoots) {
    EXPECT_TRUE(parseRegistrarScript("  // nothing\n", kVars).empty());
}

}  // namespace

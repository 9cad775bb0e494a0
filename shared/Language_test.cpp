/*
 * Checks that language codes reach the thread locale and the C run-time's time locale, and that
 * the program's own string table answers in four languages. Both locales outlast a call, so the
 * tests save the old values and put them back at the end.
 */
#include "Language.h"
#include "res/resource.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

TEST(Language, SetsTimeAndThreadLocale) {
    struct Case {
        const TCHAR* code;
        LCID threadLocale;
    } cases[] = {
        {TEXT("de"), 1031}, {TEXT("EN"), 1033}, {TEXT("Fr"), 1036}, {TEXT("es"), 2058},
    };
    LCID original = GetThreadLocale();
    for (const auto& c : cases) {
        setLanguage(c.code, nullptr, nullptr);
        EXPECT_EQ(GetThreadLocale(), c.threadLocale);
    }
    // An unknown code changes nothing but still hands out the old values.
    std::string oldTime;
    LCID oldLocale = 0;
    // The last case above was "es", so 2058 is both the value handed out and the one still set.
    setLanguage(TEXT("IT"), &oldTime, &oldLocale);
    EXPECT_EQ(oldLocale, 2058u);
    EXPECT_EQ(GetThreadLocale(), 2058u);
    EXPECT_EQ(oldTime, setlocale(LC_TIME, nullptr));

    // An empty code does nothing at all.
    oldLocale = 7;
    // The 7 is no locale set here, so finding it afterwards proves that the output was not
    // written.
    setLanguage(TEXT(""), &oldTime, &oldLocale);
    setLanguage(nullptr, &oldTime, &oldLocale);
    EXPECT_EQ(oldLocale, 7u);
    SetThreadLocale(original);
}

#ifndef __WINE__
// The C run-time's time locale names are those of the Windows C library, which
// the winelib build does not use.
TEST(Language, TimeLocaleNames) {
    std::string before;
    setLanguage(TEXT("DE"), &before, nullptr);
    std::string now = setlocale(LC_TIME, nullptr);
    EXPECT_NE(now.find("German"), std::string::npos) << now;
    setLanguage(TEXT("EN"), nullptr, nullptr);
    now = setlocale(LC_TIME, nullptr);
    EXPECT_NE(now.find("English"), std::string::npos) << now;
    setlocale(LC_TIME, before.c_str());
}
#endif

TEST(Language, StringTableInFourLanguages) {
    struct Case {
        LANGID lang;
        // UTF-8 bytes. The French literal is split because the hexadecimal escape would otherwise
        // take in the "a" that follows.
        const char* name;
    } cases[] = {
        {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), "English"},
        {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "Deutsch"},
        {MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), "Fran\xC3\xA7" "ais"},
        {MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MEXICAN), "Espa\xC3\xB1ol"},
    };
    for (const auto& c : cases) {
        TCHAR buf[64];
        int n = loadStringForLanguage(GetModuleHandle(nullptr), IDS_LANGUAGE_NAME, c.lang, buf, 64);
        EXPECT_GT(n, 0) << c.name;
        WString w;
#ifdef UNICODE
        w = buf;
#else
        w = toWideString(buf, CP_ACP);
#endif
        EXPECT_EQ(toNarrowString(w.c_str(), CP_UTF8), c.name);
    }
    TCHAR buf[8];
    // No Italian text is expected, and the lookup must report 0 rather than fall back to another
    // language.
    EXPECT_EQ(loadStringForLanguage(GetModuleHandle(nullptr), IDS_LANGUAGE_NAME,
                                    MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN), buf, 8), 0);
}

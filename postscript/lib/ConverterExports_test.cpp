// The six exports' behaviour, in process.
#include "ConverterExports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const float kIdentity[6] = {1, 0, 0, 1, 0, 0};

class ConverterExports : public ::testing::Test {};

}  // namespace

TEST_F(ConverterExports, ConvertLengthsInAndOut) {
    void* h = psOpen(kIdentity);
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("", psGetErrorStr(h));

    int32_t length = 0;
    const char* text = psConvertToPdf(h, "ignored", &length);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, length);

    // A negative length reads up to the first NUL.
    const char program[] = "1 0 0 setrgbcolor\n\0 0.5 setgray\n";
    length = -1;
    text = psConvertToPdf(h, program, &length);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("1 0 0 RG 1 0 0 rg ", text);
    EXPECT_EQ(static_cast<int32_t>(strlen(text)), length);

    // The length counts: the second token is not run.
    length = 12;
    text = psConvertToPdf(h, "0.5 setgray\n1 setgray\n", &length);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("0.5 G 0.5 g ", text);
    EXPECT_EQ(12, length);

    // A failure: null, the error text, and the next call goes on.
    length = 15;
    EXPECT_EQ(nullptr, psConvertToPdf(h, "1.5 setlinecap\n", &length));
    std::string failure = psGetErrorStr(h);
    EXPECT_NE(std::string::npos, failure.find("Illegal param type for setlinecap")) << failure;
    length = -1;
    EXPECT_NE(nullptr, psConvertToPdf(h, "1 setlinecap\n", &length));
    EXPECT_EQ(failure, psGetErrorStr(h));

    // Missing arguments are an error, not a crash.
    EXPECT_EQ(nullptr, psConvertToPdf(h, "x", nullptr));
    length = 5;
    EXPECT_EQ(nullptr, psConvertToPdf(h, nullptr, &length));
    EXPECT_NE(failure, psGetErrorStr(h));
    psClose(h);
}

TEST_F(ConverterExports, ForeignAndStaleHandlesAreRefused) {
    int notAConverter = 42;
    void* handles[] = {&notAConverter, reinterpret_cast<void*>(16)};
    void* closed = psOpen(kIdentity);
    ASSERT_NE(nullptr, closed);
    psClose(closed);
    for (void* h : {handles[0], handles[1], closed}) {
        int32_t length = 3;
        EXPECT_EQ(nullptr, psConvertToPdf(h, "1 1", &length));
        EXPECT_STREQ(kInvalidConverterHandle, psGetErrorStr(h));
        std::size_t count = 99;
        EXPECT_EQ(nullptr, psGetPdfObjects(h, &count));
        EXPECT_EQ(0u, count);
        psStartPage(h, kIdentity);
        psClose(h);
    }
    EXPECT_EQ(42, notAConverter);
    psClose(nullptr);
    EXPECT_EQ(nullptr, psOpen(nullptr));
}

TEST_F(ConverterExports, ObjectsArraysAndPages) {
    void* a = psOpen(kIdentity);
    void* b = psOpen(kIdentity);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    std::size_t count = 99;
    PdfObjectRecord** first = psGetPdfObjects(a, &count);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0u, count);
    // A second call frees the first array (ASan sees a leak otherwise).
    EXPECT_NE(nullptr, psGetPdfObjects(a, &count));
    EXPECT_NE(nullptr, psGetPdfObjects(b, nullptr));

    // Two converters keep states of their own.
    int32_t length = -1;
    ASSERT_NE(nullptr, psConvertToPdf(a, "10 10 translate gsave\n", &length));
    length = -1;
    const char* text = psConvertToPdf(b, "matrix currentmatrix setmatrix\n", &length);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("1 0 0 1 0 0 cm\n", text);

    // A new page takes the matrix given.
    const float page[6] = {0, 1, -1, 0, 612, 0};
    psStartPage(a, page);
    length = -1;
    text = psConvertToPdf(a, "grestore matrix defaultmatrix setmatrix\n", &length);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("1 0 0 1 0 0 cm\n", text);
    psStartPage(a, nullptr);
    psClose(a);
    psClose(b);
}

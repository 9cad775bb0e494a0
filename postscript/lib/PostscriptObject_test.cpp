#include "PostscriptObject.h"

#include "Interpreter.h"

#include <gtest/gtest.h>

TEST(PostscriptObject, TypeNames) {
    EXPECT_STREQ("ps_boolean", typeName(ps_boolean));
    EXPECT_STREQ("ps_string", typeName(ps_string));
    EXPECT_STREQ("unknown", typeName(15));
    EXPECT_STREQ("dicttype", typeResultName(ps_dictionary));
}

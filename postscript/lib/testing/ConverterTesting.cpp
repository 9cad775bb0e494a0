#include "ConverterTesting.h"

#include "DebugOutput.h"
#include "PsTesting.h"

#include <gtest/gtest.h>

namespace {

// The converter writes every error text to the debugger output; its tests
// fail on purpose by the dozen and keep that output quiet. A test that reads
// the lines installs a sink of its own.
class QuietDebugOutput : public ::testing::Environment {
public:
    void SetUp() override { setDebugSink([](const char*) {}); }
};
::testing::Environment* const g_quiet = ::testing::AddGlobalTestEnvironment(new QuietDebugOutput);

}  // namespace

std::string messageOf(const std::string& errorText) {
    size_t close = errorText.find("] ");
    std::string message = close == std::string::npos ? errorText : errorText.substr(close + 2);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

std::string unitOf(const std::string& errorText) {
    size_t open = errorText.find('['), colon = errorText.find(':', open);
    return open == std::string::npos || colon == std::string::npos ? std::string()
                                                                   : errorText.substr(open + 1, colon - open - 1);
}

bool convertText(Postscript2Pdf& converter, const std::string& program) {
    std::string text = program + "\n";
    return converter.convert(text.data(), text.size());
}

void runConverterCases(const ConverterCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ConverterCase& c = cases[i];
        Postscript2Pdf converter(kIdentityMatrix);
        bool ok = convertText(converter, c.program);
        EXPECT_EQ(c.error, ok ? std::string() : messageOf(converter.errorText())) << c.program;
        if (c.content) EXPECT_EQ(c.content, converter.contentText()) << c.program;
        if (c.stack) EXPECT_EQ(c.stack, stackText(converter.interpreter())) << c.program;
    }
}

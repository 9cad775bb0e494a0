#include "ConverterTesting.h"

#include "PsTesting.h"

#include <gtest/gtest.h>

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

#include "AnsiCodePage.h"

#include "Cp1252.h"

namespace qm::render {

using namespace qm::pdf;

namespace {

class Windows1252 : public AnsiCodePage {
public:
    std::string fromWide(const char16_t* text, int length) override {
        std::string out;
        for (int i = 0; i < length && text[i]; ++i) out += static_cast<char>(wideToCp1252(text[i]));
        return out;
    }
    std::u16string toWide(const char* text, int length) override { return ansiToWide(text, length); }
};

Windows1252 builtIn;
AnsiCodePage* current = &builtIn;

}  // namespace

AnsiCodePage* setAnsiCodePage(AnsiCodePage* codePage) {
    AnsiCodePage* previous = current;
    current = codePage ? codePage : &builtIn;
    return previous;
}

AnsiCodePage& ansiCodePage() { return *current; }

}  // namespace qm::render

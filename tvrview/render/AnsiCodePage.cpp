/*
 * Converts text between UTF-16 and the ANSI code page through one process-wide hook, which starts
 * out at a built-in Windows-1252 converter.
 */
#include "AnsiCodePage.h"

#include "Cp1252.h"
#include "ProcessHook.h"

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

// Static, so the hook can hold its plain address and nobody has to free it.
Windows1252 builtIn;
ProcessHook<AnsiCodePage*> current(&builtIn);

}  // namespace

AnsiCodePage* setAnsiCodePage(AnsiCodePage* codePage) {
    return current.set(codePage);
}

AnsiCodePage& ansiCodePage() { return *current.get(); }

}  // namespace qm::render

// Dictionaries and objects for tests, parsed by the library's own lexer.
#pragma once

#include "InStream.h"
#include "OpCodes.h"
#include "Tok.h"
#include "TokParser.h"

#include <string>

using namespace qm::pdf;

// The dictionary written in `text`; the caller owns it.
inline Tok* parseDict(const std::string& text) {
    OpCodes ops;
    InStream in(text.data(), int(text.size()));
    TokParser parser(&ops, &in, nullptr);
    Tok* dict = parser.readDict();
    if (dict) dict->makeOwned();
    return dict;
}

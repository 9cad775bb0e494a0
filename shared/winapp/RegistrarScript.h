// Registrar scripts: the text form in which a COM server describes the
// registry keys and values it owns. The parser is portable; running a script
// against the registry is Registrar.h.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove '{...}' = s 'Some Class'
//           {
//               LocalServer32 = s '%MODULE%'
//               val AppID = s '%APPID%'
//           }
//       }
//   }
//
// Names are bare words or quoted with ' ('' is a quote inside); a key may be
// marked NoRemove (kept when unregistering), ForceRemove (replaced whole when
// registering, removed whole when unregistering) or Delete (removed when
// registering). Values are "s" (text) or "d" (32-bit number, decimal or 0x
// hex). %NAME% is replaced from the given table and %% is a percent sign.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RegistrarValue {
    std::string name;  // empty: the key's default value
    bool isNumber = false;
    std::string text;
    uint32_t number = 0;
};

struct RegistrarKey {
    enum class Flag { none, noRemove, forceRemove, remove };
    std::string name;
    Flag flag = Flag::none;
    bool hasDefault = false;
    RegistrarValue defaultValue;
    std::vector<RegistrarValue> values;
    std::vector<RegistrarKey> children;
};

struct RegistrarRoot {
    std::string root;  // HKCR, HKCU, HKLM or HKU (long names are given short)
    std::vector<RegistrarKey> keys;
};

using RegistrarReplacements = std::map<std::string, std::string>;

// The script's roots in order. Throws Ex naming the line of the first error:
// an unknown root or variable, a missing brace, a value without type.
std::vector<RegistrarRoot> parseRegistrarScript(const std::string& text, const RegistrarReplacements& replacements);

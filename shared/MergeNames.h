// The element name a mail-merge field is stored under in MergeInfo.xml: the
// add-in writes its records under it and the viewer looks fields up by it.
#pragma once

#include <string>

// The name itself when it is an XML name of ASCII letters, digits, "_", "-"
// and "." (not starting with a digit, "-" or "."), else every other UTF-16
// unit as "_xHHHH_", as databases map names to XML.
std::string mergeElementName(const std::u16string& fieldName);

// The viewer's property document over the system's XML parser
// (MSXML2.DOMDocument.3.0, XPath selection): loaded from a file, values
// read by XPath below the document element.
#pragma once

#include "DispatchCall.h"
#include "TString.h"

class XmlProperties {
public:
    // False when the parser's class cannot be made.
    bool create();
    // The file's bytes as ANSI text. Raises Ex: no path, an unreadable file
    // (when `failWhenMissing`), or text that does not parse (the parser's
    // reason, line and position).
    void loadFromFile(const TString& path, bool failWhenMissing);
    // The text of the first node `xpath` selects below the root, trimmed
    // (blanks, tabs, CR, LF) and with "%XX" and "%uXXXX" decoded; `def`
    // when no node is selected. Raises ComError for a broken XPath.
    TString getString(const TString& xpath, const TString& def = TString()) const;

private:
    Disp doc_;
    Disp root_;
};

// Trims blanks, tabs, CR and LF at both ends, then decodes "%XX" and "%uXXXX".
TString decodeMergeValue(const TString& raw);

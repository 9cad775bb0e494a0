// The output path of a printed job from the printer's options (see
// NameBuilder.h for the rules), with the system's files, folders and clock.
#pragma once

#include "NameBuilder.h"
#include "PrinterOptions.h"
#include "TString.h"

class SetFilename : public naming::NamingSource<TCHAR> {
public:
    explicit SetFilename(PrinterOptions& options);
    ~SetFilename() override = default;

    // The free path into `out` (`length` characters with the terminator);
    // false when a taken name has no extension to replace.
    bool setOutputFilename(const TCHAR* docName, TCHAR* out, std::size_t length);
    bool makeFilename(const TCHAR* docName, TCHAR* out, std::size_t length, int action);

    bool option(const char* name, TString& value) const override;
    bool fileExists(const TString& path) const override;
    bool readFirstLine(const TString& path, TString& line) const override;
    TString appDataFolder() const override;
    void seedRandom() override;
    unsigned nextRandom() override;

private:
    PrinterOptions& options_;
    naming::NameBuilder<TCHAR> builder_;
};

// The document name as recorded for the viewer: "+" and "%XX" decoded.
TString unescapeName(const TCHAR* text);
bool isFilenameChar(TCHAR c);

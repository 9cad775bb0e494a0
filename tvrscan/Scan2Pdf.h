// One scan run's PDF document: every transferred image becomes a page of its
// own through the GDI-to-PDF engine, and the finished file is handed to the
// dispatcher like a printed job.
#pragma once

#include "PrinterOptions.h"
#include "Twain.h"
#include "vectrel.h"

// Told when the scan run has been finished (the source closed).
class Scan2PDFTransferDone {
public:
    virtual ~Scan2PDFTransferDone() = default;
    virtual bool transferDone() = 0;
};

struct ScanOptions {
    bool center = true;
    bool fit = true;
    char pageSize[100] = "";
};

// The printer key's values of the scanner options.
namespace scanvalues {
constexpr const TCHAR* kPageSize = TEXT("ScanPageSize");
constexpr const TCHAR* kCenter = TEXT("ScanCenter");
constexpr const TCHAR* kFit = TEXT("ScanFitToPage");
constexpr const char* kDefaultPageSize = "A4";
}  // namespace scanvalues

class Scan2PDF : public CTwain {
public:
    Scan2PDF();
    ~Scan2PDF() override;

    void takeImage(HANDLE image, const TW_IMAGEINFO& info) override { addPage(image, info); }
    void addPage(HANDLE image, const TW_IMAGEINFO& info);
    bool closeSource() override;

    // The options as stored in the printer key (defaults where missing) and back.
    void readOptions();
    bool writeOptions();

    ScanOptions& options() { return options_; }
    PrinterOptions& printer() { return printer_; }
    const TCHAR* outputPath() const { return path_; }
    bool documentOpen() const { return doc_ != 0; }
    void setTransferDone(Scan2PDFTransferDone* done) { done_ = done; }

private:
    void makeOutputPath();
    // Writes the file and hands it to the dispatcher.
    void finishDocument();

    HVECTREL doc_ = 0;
    TCHAR path_[MAX_PATH] = TEXT("");
    ScanOptions options_;
    PrinterOptions printer_;
    Scan2PDFTransferDone* done_ = nullptr;
};

// The stand-in printer graphics driver's work, portable: it splits a
// PostScript job at its "%%Page:" comments, hands each page to the converter
// through the six entry points in buffers of a few KB, and assembles a PDF
// file from the content texts and the object records. The Windows stand-in
// driver calls it with the DLL's exports, host tools with the converter's
// functions.
#pragma once

#include "PdfObjectList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ConverterEntryPoints {
    void* (*open)(const float* matrix);
    void (*startPage)(void* handle, const float* matrix);
    const char* (*convert)(void* handle, const char* data, int32_t* length);
    PdfObjectRecord** (*objects)(void* handle, std::size_t* count);
    const char* (*errorText)(void* handle);
    void (*close)(void* handle);
};

// The prolog (everything before the first "%%Page:") and one text per page,
// each page from its "%%Page:" line up to the next one; "%%Page:" lines
// between "%%BeginDocument" and "%%EndDocument" belong to the page around.
struct PsSections {
    std::string prolog;
    std::vector<std::string> pages;
};
PsSections splitPages(const std::string& postscript);

// Media size in points from "%%PageBoundingBox:", else the document's
// "%%BoundingBox:", else US Letter.
void pageSize(const std::string& section, const std::string& prolog, double* width, double* height);

struct PsPageResult {
    bool ok = true;            // no conversion error on this page
    std::string error;         // the first error text of the page
    int leftOpen = 0;          // q operators the page left open (closed by the driver)
    int unmatched = 0;         // Q operators without a q (dropped by the driver)
    std::size_t contentBytes = 0;
};

struct PsJobResult {
    std::string pdf;
    std::vector<PsPageResult> pages;
    std::string prologError;
    std::size_t records = 0;
    bool opened = false;
};

struct PsJobOptions {
    std::size_t chunk = 4096;  // bytes per PSConvertToPdf call
};

PsJobResult convertJob(const std::string& postscript, const ConverterEntryPoints& converter,
                       const PsJobOptions& options = PsJobOptions());

// How a page's content text nests its q and Q: the number left open at the
// end and the number of Q without a q. Inline image data are skipped.
void countNesting(const std::string& content, int* leftOpen, int* unmatched);

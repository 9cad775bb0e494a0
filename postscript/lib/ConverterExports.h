// What the converter's six exports do, portable so the host tests reach it;
// the DLL's extern "C" functions only forward here. Handles are checked
// against the live converters (a foreign or stale one is answered with null
// and an error text), and no exception leaves these functions.
#pragma once

#include "PdfObjectList.h"

#include <cstddef>
#include <cstdint>

// Null when the converter cannot be made (or the matrix is missing).
void* psOpen(const float* matrix);
// A missing matrix keeps the page matrix.
void psStartPage(void* handle, const float* matrix);
// *length: in the byte count (negative: NUL-terminated), out the result's
// length. Null on failure; the reason is then psGetErrorStr's text.
const char* psConvertToPdf(void* handle, const char* data, int32_t* length);
PdfObjectRecord** psGetPdfObjects(void* handle, std::size_t* count);
const char* psGetErrorStr(void* handle);
void psClose(void* handle);

// The error text a handle that is no converter gets.
extern const char kInvalidConverterHandle[];

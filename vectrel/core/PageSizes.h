
namespace qm::vectrel {

// The page sizes the engine knows by name, and what a page of a given size
// answers to GetDeviceCaps.
#pragma once

struct PageSize {
    const char* name;
    long width;  // micrometres
    long height;
};

// The first row whose name matches without regard to case; null for none.
const PageSize* findPageSize(const char* name);
// All rows, in table order.
const PageSize* pageSizes(int* count);

double micrometresToPoints(long micrometres);

// Halves go away from zero.
long nearestInt(double value);

// The answer to GetDeviceCaps `index` for a page of `width` by `height` points
// on a screen of `dpiX` by `dpiY`; false for an index the engine does not answer.
bool deviceCapsForPage(int index, double width, double height, int dpiX, int dpiY, int* answer);

}  // namespace qm::vectrel

// The named paper sizes of N-up sheets.
#pragma once

namespace qm::pdf {

// The row's name, or null past the last row.
const char16_t* paperSizeName(int index);
// The size in whole points of the named paper (any case); orientation code 2
// or 8 (the pages per sheet of the landscape layouts) swaps width and height.
// False for an empty or unknown name.
bool getPaperSize(const char16_t* name, int orientation, int* width, int* height);

}  // namespace qm::pdf

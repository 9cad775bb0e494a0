// Small-object allocation for interpreter values: every executed loop makes
// and drops integers, booleans and names by the million. Freed blocks go to
// a per-thread free list of their size class; the blocks themselves are
// never returned. Under the sanitizers the plain allocator is used, so that
// they still see every use after free.
#pragma once

#include <cstddef>

void* allocateObject(std::size_t size);
void freeObject(void* block, std::size_t size) noexcept;

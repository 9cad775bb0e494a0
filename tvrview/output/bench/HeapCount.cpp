#include "HeapCount.h"

#include <windows.h>

#include <malloc.h>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

// 32-bit counters: a benchmark's heap stays far below 2 GB.
volatile LONG g_inUse = 0;
volatile LONG g_peak = 0;

void count(LONG change) {
    LONG now = InterlockedExchangeAdd(&g_inUse, change) + change;
    for (LONG peak = g_peak; now > peak; peak = g_peak)
        if (InterlockedCompareExchange(&g_peak, now, peak) == peak) break;
}

// The size the C runtime gave the block (at least what was asked).
LONG blockSize(void* block) { return block ? static_cast<LONG>(_msize(block)) : 0; }

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
    void* block = __real_malloc(size);
    count(blockSize(block));
    return block;
}

void* __wrap_calloc(size_t count_, size_t size) {
    void* block = __real_calloc(count_, size);
    count(blockSize(block));
    return block;
}

void* __wrap_realloc(void* block, size_t size) {
    LONG before = blockSize(block);
    void* moved = __real_realloc(block, size);
    // A failed realloc keeps the old block.
    if (moved || size == 0) count(blockSize(moved) - before);
    return moved;
}

void __wrap_free(void* block) {
    count(-blockSize(block));
    __real_free(block);
}

}  // extern "C"

long long heapInUse() { return g_inUse; }
long long heapPeak() { return g_peak; }
void resetHeapPeak() { InterlockedExchange(&g_peak, g_inUse); }

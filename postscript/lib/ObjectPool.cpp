/*
 * Hands out small blocks in size classes of 16 bytes, first from the free list of the calling
 * thread and otherwise by cutting from its current chunk. Larger requests go to the global
 * allocator. The caller must free with the size it allocated, because the size alone decides where
 * a block goes back.
 */
#include "ObjectPool.h"

#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QM_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_PLAIN_ALLOCATION 1
#endif
#endif

#ifdef QM_PLAIN_ALLOCATION

void* allocateObject(std::size_t size) { return ::operator new(size); }
void freeObject(void* block, std::size_t) noexcept { ::operator delete(block); }

#else

namespace {

const std::size_t kGrain = 16;
const std::size_t kClasses = 8;  // up to 128 bytes
const std::size_t kChunk = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

// Chunks stay reachable for the life of the process.
std::mutex chunkMutex;
// The list is created once and never deleted, so it outlasts static destructors.
std::vector<void*>* chunks() {
    static std::vector<void*>* list = new std::vector<void*>();
    return list;
}

struct ThreadPool {
    FreeBlock* free[kClasses] = {};
    char* next = nullptr;
    char* end = nullptr;
};

thread_local ThreadPool pool;

void* carve(std::size_t bytes) {
    // Both pointers start null, so the first call gets a chunk. Whatever remains of an old chunk
    // is given up.
    if (static_cast<std::size_t>(pool.end - pool.next) < bytes) {
        char* chunk = static_cast<char*>(::operator new(kChunk));
        {
            std::lock_guard<std::mutex> lock(chunkMutex);
            chunks()->push_back(chunk);
        }
        pool.next = chunk;
        pool.end = chunk + kChunk;
    }
    void* block = pool.next;
    pool.next += bytes;
    return block;
}

}  // namespace

void* allocateObject(std::size_t size) {
    // Sizes 1 to 16 give index 0, 17 gives 1 and 128 gives 7. A size of 0 wraps to a huge index
    // and takes the plain path.
    std::size_t index = (size + kGrain - 1) / kGrain - 1;
    if (index >= kClasses) return ::operator new(size);
    if (FreeBlock* block = pool.free[index]) {
        pool.free[index] = block->next;
        return block;
    }
    return carve((index + 1) * kGrain);
}

void freeObject(void* block, std::size_t size) noexcept {
    if (!block) return;
    std::size_t index = (size + kGrain - 1) / kGrain - 1;
    if (index >= kClasses) {
        ::operator delete(block);
        return;
    }
    // The link is stored in the freed block itself, which joins the list of the freeing thread,
    // whichever thread allocated it.
    FreeBlock* free = static_cast<FreeBlock*>(block);
    free->next = pool.free[index];
    pool.free[index] = free;
}

#endif

/*
 * Collects bytes in a malloc'd block that grows as needed, or views bytes owned elsewhere until
 * the first write copies them. The ownership flag decides what is freed, so it must change
 * together with the pointer.
 */
#include "MemBuffer.h"

#include "PdfFiles.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qm::pdf {

MemBuffer::MemBuffer(int initial) {
    if (initial > 0) {
        data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(initial)));
        if (data) capacity = initial;
    }
}

MemBuffer::MemBuffer(const void* bytes, int length) { writeBytes(bytes, length); }

MemBuffer::~MemBuffer() {
    if (ownsData) std::free(data);
}

bool MemBuffer::writeBytes(const void* bytes, int n) {
    if (n <= 0) return true;
    if (!bytes) return false;
    long long needed = static_cast<long long>(size) + n;
    if (needed > INT_MAX) return false;
    if (capacity < needed) {
        // Adds one and a half times the need to the old capacity, so that small writes rarely
        // reallocate: 10 bytes onto a full 100 give 100 + 165 = 265.
        long long grown = capacity + needed * 3 / 2;
        if (grown > INT_MAX) grown = INT_MAX;
        unsigned char* bigger;
        if (ownsData) {
            bigger = static_cast<unsigned char*>(std::realloc(data, static_cast<size_t>(grown)));
        } else {
            bigger = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(grown)));
            if (bigger && size > 0) std::memcpy(bigger, data, static_cast<size_t>(size));
        }
        // The old block is still in place here, so a failed growth loses nothing.
        if (!bigger) return false;
        ownsData = true;
        data = bigger;
        capacity = static_cast<int>(grown);
    }
    std::memcpy(data + size, bytes, static_cast<size_t>(n));
    size += n;
    lastByte = data[size - 1];
    return true;
}

void MemBuffer::clear() {
    if (ownsData) std::free(data);
    data = nullptr;
    size = capacity = 0;
    lastByte = 0;
    ownsData = true;
}

void MemBuffer::refer(const void* bytes, int length) {
    clear();
    if (!bytes || length <= 0) return;
    data = static_cast<unsigned char*>(const_cast<void*>(bytes));
    // With no spare capacity, any later write has to grow and so copies the bytes instead of
    // changing the owner's.
    size = capacity = length;
    ownsData = false;
    lastByte = data[size - 1];
}

void MemBuffer::takeFrom(MemBuffer& other) {
    // Without this check, clear() would free the very bytes to be taken.
    if (&other == this) return;
    clear();
    data = other.data;
    size = other.size;
    capacity = other.capacity;
    ownsData = other.ownsData;
    lastByte = other.lastByte;
    other.data = nullptr;
    other.size = other.capacity = 0;
    other.ownsData = true;
    other.lastByte = 0;
}

unsigned char* MemBuffer::release() {
    unsigned char* out = data;
    data = nullptr;
    size = capacity = 0;
    lastByte = 0;
    ownsData = true;
    return out;
}

bool MemBuffer::writeToFile(const char16_t* path) const {
    if (!path || size <= 0 || !data) return false;
    std::FILE* f = std::fopen(utf8Path(path).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size_t(size), f) == size_t(size);
    // Closing flushes what is still buffered, so a full disk may only show here.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace qm::pdf

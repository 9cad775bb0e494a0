// The library's growable array of pointer-sized elements. It never owns what
// the elements point to; the owner decides the first allocation.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace qm::pdf {

template <typename T>
class Vector {
    static_assert(std::is_trivially_copyable<T>::value, "Vector holds plain values");

public:
    explicit Vector(int firstAllocation = 5) : firstAllocation(firstAllocation < 2 ? 2 : firstAllocation) {}
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    virtual ~Vector() { std::free(elements); }

    // Appends and returns the element; T() when memory runs out (nothing is
    // lost then).
    T add(T element) {
        if (count == capacity && !grow(count + 1)) return T();
        elements[count++] = element;
        return element;
    }

    // Grows with zero entries until `index` lies inside, then stores there.
    bool setAt(int index, T element) {
        if (index < 0) return false;
        if (index >= capacity && !grow(index + 1)) return false;
        if (index >= count) {
            std::memset(static_cast<void*>(elements + count), 0, sizeof(T) * (index + 1 - count));
            count = index + 1;
        }
        elements[index] = element;
        return true;
    }

    bool removeAt(int index) {
        if (index < 0 || index >= count) return false;
        std::memmove(static_cast<void*>(elements + index), elements + index + 1,
                     sizeof(T) * (count - index - 1));
        --count;
        return true;
    }

    // Index of the first element equal to `element`, or -1.
    int indexOf(T element) const {
        for (int i = 0; i < count; ++i)
            if (elements[i] == element) return i;
        return -1;
    }

    T& operator[](int index) { return elements[index]; }
    const T& operator[](int index) const { return elements[index]; }
    // The element at `index`, or T() outside the vector.
    T get(int index) const { return index >= 0 && index < count ? elements[index] : T(); }
    int size() const { return count; }

    T* elements = nullptr;
    int capacity = 0;
    int count = 0;
    int firstAllocation;

private:
    // Capacity for at least `needed` slots: the first allocation, then by
    // half of itself each time; new slots read as zero.
    bool grow(int needed) {
        long long cap = capacity;
        if (cap == 0) cap = firstAllocation;
        while (cap < needed) cap += cap / 2;
        if (cap > INT_MAX / static_cast<long long>(sizeof(T))) return false;
        T* bigger = static_cast<T*>(std::realloc(static_cast<void*>(elements), sizeof(T) * static_cast<size_t>(cap)));
        if (!bigger) return false;
        std::memset(static_cast<void*>(bigger + capacity), 0, sizeof(T) * static_cast<size_t>(cap - capacity));
        elements = bigger;
        capacity = static_cast<int>(cap);
        return true;
    }
};

}  // namespace qm::pdf

#pragma once

#include "toolkit/work_tally.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <type_traits>
#include <utility>

class VtStr;

// Writes the fixed allocation report (a line end, "Unable to allocate memory!", the element
// count and byte size, a line end) to stderr and aborts. Never returns.
[[noreturn]] void VtReportAllocationFailure(int count, std::uint64_t size);

// Growable array owning one malloc'ed block of capacity() >= count() elements. A block taken
// fresh (sized and copy constructors, assignment from a longer array, operations on an empty
// array) holds exactly the elements asked for, and shrinking gives the surplus back; growing
// a block that is too small makes it at least half as large again, so appending element by
// element costs time in proportion to the count. Trivially copyable elements are moved and
// copied bytewise and grown with realloc; new ones are raw unless a fill value is given.
// Other (class) elements are constructed, copied and destroyed in place, and moved into a
// new block by their move constructor. Allocation failure prints the report above and
// aborts. No bounds tests. Every block change is counted in the thread's work tally.
template <typename T>
class VtArray {
public:
    // Empty array: no block, count 0.
    VtArray() = default;
    // n elements, constructed (class types) or raw (plain types); n <= 0 gives an empty array.
    explicit VtArray(int n);
    // n elements, each a copy of fill; n <= 0 gives an empty array.
    VtArray(int n, const T& fill);
    // Copies every element of other; empty (no block) when other has none.
    VtArray(const VtArray& other);
    // Takes other's block; other is left empty.
    VtArray(VtArray&& other) noexcept;
    // Destroys the class elements in index order and frees the block.
    virtual ~VtArray();

    // Same count: element-wise assignment; shorter source: shrink, then assign; longer
    // source: empty first, then copy-construct from other (old elements are never copied).
    VtArray& operator=(const VtArray& other);
    // Releases the own elements and takes other's block; other is left empty.
    VtArray& operator=(VtArray&& other) noexcept;

    int count() const { return m_count; }
    // Elements the block holds room for; 0 when there is no block.
    int capacity() const { return m_capacity; }
    bool isEmpty() const { return m_count == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](int i) { return m_data[i]; }
    const T& operator[](int i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    // Raw block operations: class elements are neither constructed nor destroyed, and the
    // kept elements of a class array must be live objects (they are moved to the new block).
    // A size that overflows, or a negative n given to allocate or reallocate, aborts with
    // the allocation report.
    //
    // Gives an empty array a fresh block of n raw elements, count n (0: stays empty).
    void allocate(int n);
    // Count n keeping the first elements, new ones raw (the block grows or shrinks as
    // above); n = 0 frees.
    void reallocate(int n);
    void grow(int n) { reallocate(n); }
    // n > 0: reallocate(n); n <= 0: frees the block, count 0. Returns the block.
    T* setCount(int n);
    void setSize(int n) { setCount(n); }
    // The count change as used on new arrays (a fresh block there); same as setCount.
    void setLength(int n) { setCount(n); }

    // Count change that constructs new class elements (plain ones stay raw) and destroys
    // surplus ones; nothing when n equals the count; n <= 0 destroys all and frees.
    void resize(int n);
    // As resize(n), but every new element (old count to n - 1) becomes a copy of fill.
    void resize(int n, const T& fill);
    // Appends a copy of element (which may be an element of this array).
    void append(const T& element);
    // Appends copies of all of other's elements behind the existing ones.
    void appendAll(const VtArray& other);
    // Afterwards the array holds n elements, each equal to value (n <= 0: empty, freed).
    void assign(int n, const T& value);
    void assignResize(int n, const T& value) { assign(n, value); }
    // Makes this array a copy of other (old elements released first).
    void copyFrom(const VtArray& other);
    // Destroys every element, frees the block, count 0.
    void destroyAll() { resize(0); }

    // Destroys elements start to end - 1 of a block of E (class types only); nothing when
    // start >= end. The block itself is not freed.
    template <typename E>
    static void destroyRange(E* block, int start, int end);

protected:
    T* m_data = nullptr;
    int m_count = 0;
    int m_capacity = 0;

private:
    static constexpr bool kBytewise = std::is_trivially_copyable_v<T>;
    static constexpr bool kConstructs = !std::is_trivially_default_constructible_v<T>;
    static constexpr bool kDestroys = !std::is_trivially_destructible_v<T>;

    static std::size_t blockBytes(int n);
    bool moveToBlock(int n, int capacity);
    void changeBlock(int n);
    void growTo(int n);
    bool resizeWithoutGrowing(int n);
    void freeBlock();
    void constructRange(int start, int end);
    void fillRange(int start, int end, const T& value);
    void assignRange(int start, int end, const T& value);
    void copyConstruct(int start, const T* source, int n);
    int indexOf(const T* p) const;
};

// The array type the system declares for members and locals; same behaviour as VtArray.
template <typename T>
class VtDArray : public VtArray<T> {
public:
    using VtArray<T>::VtArray;
    using VtArray<T>::operator=;

    VtDArray() = default;
    VtDArray(const VtDArray&) = default;
    VtDArray(VtDArray&&) noexcept = default;
    // Copy of (or takes the block of) a plain VtArray.
    VtDArray(const VtArray<T>& other) : VtArray<T>(other) {}
    VtDArray(VtArray<T>&& other) noexcept : VtArray<T>(std::move(other)) {}
    VtDArray& operator=(const VtDArray&) = default;
    VtDArray& operator=(VtDArray&&) noexcept = default;

    // An array of n elements holding 1, 2, ..., n (empty for n <= 0).
    static VtDArray iota(int n);

    // Index of the first element equal to value; when there is none, appends a copy of value
    // and returns its index.
    int addUnique(const T& value);

    // Quicksort of positions first..last (inclusive), ascending by operator< for mode 0,
    // descending by operator> for mode 1 (any other mode only moves the pivots); every swap
    // is repeated on the parallel array indices, which must be at least as long.
    void sortWithIndex(VtArray<int>& indices, int first, int last, int mode = 0);
};

// Writes "[  ", each element followed by two blanks, then "]".
std::ostream& operator<<(std::ostream& out, const VtArray<int>& array);

// Free-all operation on a raw malloc'ed block of count elements: destroys every element in
// index order, frees the block, sets the pointer to null and the count to 0. A null block
// does nothing.
template <typename E>
void VtFreeElementBlock(E*& block, int& count);

// The free-all instances for string blocks (each string released) and nested int arrays.
void VtStrArrayFree(VtStr*& block, int& count);
void freeStrRefArray(VtStr*& block, int& count);
void freeStrArray(VtStr*& block, int& count);
void freeStringArray(VtStr*& block, int& count);
void freeIntArrayBlock(VtDArray<int>*& block, int& count);

// ---------------------------------------------------------------------------------------
// Implementation

template <typename T>
std::size_t VtArray<T>::blockBytes(int n) {
    std::size_t bytes = 0;
    if (n < 0 || __builtin_mul_overflow(static_cast<std::size_t>(n), sizeof(T), &bytes)) {
        // Report the request as the unsigned 64-bit product, as a raw malloc would see it.
        VtReportAllocationFailure(
            n, static_cast<std::uint64_t>(static_cast<std::int64_t>(n)) * sizeof(T));
    }
    return bytes;
}

// Moves the first min(count, n) elements into a block of capacity >= n > 0 elements; count
// becomes n. False, with the array unchanged, when the block cannot be had.
template <typename T>
bool VtArray<T>::moveToBlock(int n, int capacity) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(capacity), sizeof(T), &bytes)) return false;
    const int keep = m_count < n ? m_count : n;
    if constexpr (kBytewise) {
        void* block = std::realloc(static_cast<void*>(m_data), bytes);
        if (block == nullptr) return false;
        m_data = static_cast<T*>(block);
    } else {
        // Class elements may refer to their own address: relocate by moving, not by realloc.
        T* block = static_cast<T*>(std::malloc(bytes));
        if (block == nullptr) return false;
        for (int i = 0; i < keep; ++i) {
            ::new (static_cast<void*>(block + i)) T(std::move(m_data[i]));
            if constexpr (kDestroys) m_data[i].~T();
        }
        std::free(static_cast<void*>(m_data));
        m_data = block;
    }
    vt_detail::workTally.arrayBlocks += 1;
    vt_detail::workTally.elementsCarried += static_cast<std::uint64_t>(keep);
    m_count = n;
    m_capacity = capacity;
    return true;
}

// Gives the array a block of exactly n > 0 elements, keeping the first min(count, n); count
// becomes n.
template <typename T>
void VtArray<T>::changeBlock(int n) {
    const std::size_t bytes = blockBytes(n);
    if (!moveToBlock(n, n)) VtReportAllocationFailure(n, bytes);
}

// Count n > count. A block without room grows to n or half as large again, whichever is
// more; when that much cannot be had, to exactly n.
template <typename T>
void VtArray<T>::growTo(int n) {
    if (n <= m_capacity) {
        m_count = n;
        return;
    }
    const std::int64_t half = static_cast<std::int64_t>(m_capacity) / 2;
    const std::int64_t grown = std::min<std::int64_t>(INT_MAX, m_capacity + half);
    if (grown > n && moveToBlock(n, static_cast<int>(grown))) return;
    changeBlock(n);
}

template <typename T>
void VtArray<T>::freeBlock() {
    std::free(static_cast<void*>(m_data));
    m_data = nullptr;
    m_count = 0;
    m_capacity = 0;
}

template <typename T>
void VtArray<T>::constructRange(int start, int end) {
    if constexpr (kConstructs) {
        for (int i = start; i < end; ++i) ::new (static_cast<void*>(m_data + i)) T();
    } else {
        (void)start;
        (void)end;
    }
}

template <typename T>
void VtArray<T>::fillRange(int start, int end, const T& value) {
    for (int i = start; i < end; ++i) {
        if constexpr (kBytewise) {
            std::memcpy(static_cast<void*>(m_data + i), static_cast<const void*>(&value),
                        sizeof(T));
        } else {
            ::new (static_cast<void*>(m_data + i)) T(value);
        }
    }
}

template <typename T>
void VtArray<T>::assignRange(int start, int end, const T& value) {
    if constexpr (kBytewise) {
        fillRange(start, end, value);
    } else {
        for (int i = start; i < end; ++i) m_data[i] = value;
    }
}

template <typename T>
void VtArray<T>::copyConstruct(int start, const T* source, int n) {
    if (n <= 0) return;
    if constexpr (kBytewise) {
        std::memcpy(static_cast<void*>(m_data + start), static_cast<const void*>(source),
                    static_cast<std::size_t>(n) * sizeof(T));
    } else {
        for (int i = 0; i < n; ++i) ::new (static_cast<void*>(m_data + start + i)) T(source[i]);
    }
}

template <typename T>
int VtArray<T>::indexOf(const T* p) const {
    std::less<const T*> before;
    if (m_data == nullptr || before(p, m_data) || !before(p, m_data + m_count)) return -1;
    return static_cast<int>(p - m_data);
}

template <typename T>
template <typename E>
void VtArray<T>::destroyRange(E* block, int start, int end) {
    if constexpr (!std::is_trivially_destructible_v<E>) {
        for (int i = start; i < end; ++i) block[i].~E();
    } else {
        (void)block;
        (void)start;
        (void)end;
    }
}

template <typename T>
VtArray<T>::VtArray(int n) {
    if (n <= 0) return;
    changeBlock(n);
    constructRange(0, n);
}

template <typename T>
VtArray<T>::VtArray(int n, const T& fill) {
    if (n <= 0) return;
    changeBlock(n);
    fillRange(0, n, fill);
}

template <typename T>
VtArray<T>::VtArray(const VtArray& other) {
    if (other.m_count <= 0) return;
    changeBlock(other.m_count);
    copyConstruct(0, other.m_data, other.m_count);
}

template <typename T>
VtArray<T>::VtArray(VtArray&& other) noexcept
    : m_data(other.m_data), m_count(other.m_count), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_count = 0;
    other.m_capacity = 0;
}

template <typename T>
VtArray<T>::~VtArray() {
    destroyRange(m_data, 0, m_count);
    std::free(static_cast<void*>(m_data));
}

template <typename T>
VtArray<T>& VtArray<T>::operator=(const VtArray& other) {
    const int n = other.m_count;
    if (n > m_count) {
        resize(0);
        changeBlock(n);
        copyConstruct(0, other.m_data, n);
        return *this;
    }
    if (n < m_count) resize(n);
    if constexpr (kBytewise) {
        // memmove: self-assignment reaches here with identical blocks.
        if (n > 0) {
            std::memmove(static_cast<void*>(m_data), static_cast<const void*>(other.m_data),
                         static_cast<std::size_t>(n) * sizeof(T));
        }
    } else {
        for (int i = 0; i < n; ++i) m_data[i] = other.m_data[i];
    }
    return *this;
}

template <typename T>
VtArray<T>& VtArray<T>::operator=(VtArray&& other) noexcept {
    if (this == &other) return *this;
    destroyRange(m_data, 0, m_count);
    std::free(static_cast<void*>(m_data));
    m_data = other.m_data;
    m_count = other.m_count;
    m_capacity = other.m_capacity;
    other.m_data = nullptr;
    other.m_count = 0;
    other.m_capacity = 0;
    return *this;
}

template <typename T>
void VtArray<T>::allocate(int n) {
    reallocate(n);
}

template <typename T>
void VtArray<T>::reallocate(int n) {
    if (n == 0) {
        freeBlock();
    } else if (n < 0) {
        changeBlock(n);  // reports the count and aborts
    } else if (n > m_count) {
        growTo(n);
    } else if (n < m_count) {
        changeBlock(n);
    }
}

template <typename T>
T* VtArray<T>::setCount(int n) {
    if (n <= 0)
        freeBlock();
    else
        reallocate(n);
    return m_data;
}

// The part of both resize operations that needs no new element: nothing for an unchanged
// count, destroy-all and free for n <= 0, destroy the surplus and shrink for n below the
// count. True when that was all; false when the array still has to grow to n.
template <typename T>
bool VtArray<T>::resizeWithoutGrowing(int n) {
    if (n == m_count) return true;
    if (n <= 0) {
        destroyRange(m_data, 0, m_count);
        freeBlock();
        return true;
    }
    if (n < m_count) {
        destroyRange(m_data, n, m_count);
        changeBlock(n);
        return true;
    }
    return false;
}

template <typename T>
void VtArray<T>::resize(int n) {
    if (resizeWithoutGrowing(n)) return;
    const int old = m_count;
    growTo(n);
    constructRange(old, n);
}

template <typename T>
void VtArray<T>::resize(int n, const T& fill) {
    if (resizeWithoutGrowing(n)) return;
    const int old = m_count;
    const int source = indexOf(&fill);
    growTo(n);
    fillRange(old, n, source >= 0 ? m_data[source] : fill);
}

template <typename T>
void VtArray<T>::append(const T& element) {
    const int source = indexOf(&element);
    const int old = m_count;
    growTo(old + 1);
    fillRange(old, old + 1, source >= 0 ? m_data[source] : element);
}

template <typename T>
void VtArray<T>::appendAll(const VtArray& other) {
    const int n = other.m_count;
    if (n <= 0) return;
    const int old = m_count;
    growTo(old + n);
    // Read other.m_data only now: when other is this array, its block has just moved.
    copyConstruct(old, other.m_data, n);
}

template <typename T>
void VtArray<T>::assign(int n, const T& value) {
    if (n <= 0) {
        resize(0);
        return;
    }
    const int old = m_count;
    if (n <= old) {
        // Assign before shrinking: value may be one of the elements about to go.
        assignRange(0, n, value);
        resize(n);
        return;
    }
    const int source = indexOf(&value);
    growTo(n);
    const T& v = source >= 0 ? m_data[source] : value;
    assignRange(0, old, v);
    fillRange(old, n, v);
}

template <typename T>
void VtArray<T>::copyFrom(const VtArray& other) {
    if (&other == this) return;
    resize(0);
    if (other.m_count <= 0) return;
    changeBlock(other.m_count);
    copyConstruct(0, other.m_data, other.m_count);
}

template <typename E>
void VtFreeElementBlock(E*& block, int& count) {
    if (block == nullptr) return;
    VtArray<E>::destroyRange(block, 0, count);
    std::free(static_cast<void*>(block));
    block = nullptr;
    count = 0;
}

template <typename T>
VtDArray<T> VtDArray<T>::iota(int n) {
    VtDArray<T> result;
    if (n <= 0) return result;
    result.setLength(n);
    for (int i = 0; i < n; ++i) result[i] = static_cast<T>(i + 1);
    return result;
}

template <typename T>
int VtDArray<T>::addUnique(const T& value) {
    for (int i = 0; i < this->m_count; ++i)
        if (this->m_data[i] == value) return i;
    this->append(value);
    return this->m_count - 1;
}

template <typename T>
void VtDArray<T>::sortWithIndex(VtArray<int>& indices, int first, int last, int mode) {
    T* items = this->m_data;
    const auto swapBoth = [&](int a, int b) {
        std::swap(items[a], items[b]);
        std::swap(indices[a], indices[b]);
    };
    const auto before = [&](const T& a, const T& pivot) {
        return mode == 0 ? a < pivot : (mode == 1 ? a > pivot : false);
    };
    while (first < last) {
        swapBoth(first, first + (last - first) / 2);
        int split = first;
        for (int i = first + 1; i <= last; ++i)
            if (before(items[i], items[first])) swapBoth(++split, i);
        swapBoth(first, split);
        sortWithIndex(indices, first, split - 1, mode);
        first = split + 1;
    }
}

// The int and float instances are compiled once, in array.cpp.
extern template class VtArray<int>;
extern template class VtArray<float>;
extern template class VtDArray<int>;
extern template class VtDArray<float>;

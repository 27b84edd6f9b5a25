#pragma once

#include "toolkit/array.h"

// The first count elements of storage owned elsewhere, seen as a VtDArray of exactly that
// count, for the steps that take whole arrays. Stage objects keep their buffers at the
// largest size a frame has needed and the used count apart (a VtDArray has no spare
// capacity, so resizing it to every frame's count reallocates); the prefix hands such a
// buffer on without resizing it. It never frees or resizes the storage: it may only be
// read, written in place, or resized to its own count (which changes nothing).
template <typename T>
class ArrayPrefix : public VtDArray<T>
{
public:
    ArrayPrefix(T* data, int count)
    {
        this->m_data = count > 0 ? data : nullptr;
        this->m_count = count > 0 ? count : 0;
    }
    ArrayPrefix(VtDArray<T>& storage, int count) : ArrayPrefix(storage.data(), count) {}
    ArrayPrefix(const ArrayPrefix&) = delete;
    ArrayPrefix& operator=(const ArrayPrefix&) = delete;
    ~ArrayPrefix() override
    {
        // The owner keeps the block: nothing for the base to destroy or free.
        this->m_data = nullptr;
        this->m_count = 0;
    }
};

#pragma once

#include "toolkit/array.h"

// Arrays of owned element pointers, as the definition records hold them.

// Deletes every element; the array becomes empty.
template <typename T>
void deleteOwned(VtDArray<T*>& items)
{
    for (T* item : items) delete item;
    items.resize(0);
}

// Deep copies of from's elements (null entries stay null) in place of items'.
template <typename T>
void copyOwned(VtDArray<T*>& items, const VtDArray<T*>& from)
{
    deleteOwned(items);
    for (const T* item : from) items.append(item != nullptr ? new T(*item) : nullptr);
}

// Same length and pairwise equal elements (a null entry equals only a null entry).
template <typename T>
bool ownedPairwiseEqual(const VtDArray<T*>& a, const VtDArray<T*>& b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i) {
        if (a[i] == nullptr || b[i] == nullptr) {
            if (a[i] != b[i]) return false;
        } else if (!(*a[i] == *b[i])) {
            return false;
        }
    }
    return true;
}

#pragma once

#include <cstddef>
#include <vector>

// An array whose storage only grows: resizing below the largest size held keeps the block, so a
// record that is refilled every frame allocates nothing once it has seen its largest frame.
template <typename T>
class VhReusedArray
{
public:
    int count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    T* data() { return m_storage.data(); }
    const T* data() const { return m_storage.data(); }
    T& operator[](int i) { return m_storage[i]; }
    const T& operator[](int i) const { return m_storage[i]; }
    T* begin() { return m_storage.data(); }
    T* end() { return m_storage.data() + m_count; }
    const T* begin() const { return m_storage.data(); }
    const T* end() const { return m_storage.data() + m_count; }

    // n elements (n <= 0: none); elements that come into use are value-initialised (zeros).
    void resize(int n)
    {
        if (n < 0)
            n = 0;
        if (static_cast<std::size_t>(n) > m_storage.size())
            m_storage.resize(n);
        for (int i = m_count; i < n; ++i)
            m_storage[i] = T();
        m_count = n;
    }
    void clear() { m_count = 0; }
    void append(const T& value)
    {
        resize(m_count + 1);
        m_storage[m_count - 1] = value;
    }

    // Copies hold only the elements in use.
    VhReusedArray() = default;
    VhReusedArray(const VhReusedArray& other)
        : m_storage(other.begin(), other.end()), m_count(other.m_count)
    {
    }
    VhReusedArray& operator=(const VhReusedArray& other)
    {
        if (this != &other) {
            resize(other.m_count);
            for (int i = 0; i < m_count; ++i)
                m_storage[i] = other.m_storage[i];
        }
        return *this;
    }

private:
    std::vector<T> m_storage;
    int m_count = 0;
};

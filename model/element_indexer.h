#pragma once

#include <map>
#include <vector>

// Tells at which position of a model's element vector an element stands, so that removing one
// element needs no search of its own. Every removal from the vector must go through it.
template <typename T>
class VaElementIndexer
{
public:
    virtual ~VaElementIndexer() = default;
    // The element's 0-based position; -1 when the indexer has no position for it.
    virtual int indexOf(T* element) = 0;
    // The element is leaving the vector.
    virtual void elementRemoved(T* element) = 0;
    // The element now stands at position.
    virtual void elementMoved(T* element, int position) = 0;
};

// Finds an element by scanning the vector (not owned) from position 0; needs no upkeep.
template <typename T>
class VaElementSearchIndexer : public VaElementIndexer<T>
{
public:
    explicit VaElementSearchIndexer(std::vector<T*>& items) : m_items(items) {}
    int indexOf(T* element) override
    {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i] == element) return static_cast<int>(i);
        return -1;
    }
    void elementRemoved(T*) override {}
    void elementMoved(T*, int) override {}

private:
    std::vector<T*>& m_items;
};

// Keeps every element's position in a map by address; its creator fills it in vector order.
template <typename T>
class VaElementMapIndexer : public VaElementIndexer<T>
{
public:
    VaElementMapIndexer() = default;
    // Filled with every element of items and its position.
    explicit VaElementMapIndexer(const std::vector<T*>& items)
    {
        for (size_t i = 0; i < items.size(); ++i) m_positions[items[i]] = static_cast<int>(i);
    }
    int indexOf(T* element) override
    {
        const auto found = m_positions.find(element);
        return found == m_positions.end() ? -1 : found->second;
    }
    void elementRemoved(T* element) override { m_positions.erase(element); }
    void elementMoved(T* element, int position) override { m_positions[element] = position; }

private:
    std::map<T*, int> m_positions;
};

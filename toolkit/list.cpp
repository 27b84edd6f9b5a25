#include "toolkit/list.h"

#include <cstdlib>
#include <iostream>
#include <ostream>

namespace {

// Reading or editing the data of a deleted node is a caller error that ends the process.
void checkLive(const VtDLListNode* node)
{
    if (!node->deleted) return;
    std::cout << "Vt_DLListCursor::data(): retrieving data from deleted node." << std::endl;
    std::abort();
}

VtDLListNode* firstLiveFrom(VtDLListNode* node)
{
    while (node != nullptr && node->deleted) node = node->next;
    return node;
}

VtDLListNode* lastLiveFrom(VtDLListNode* node)
{
    while (node != nullptr && node->deleted) node = node->prev;
    return node;
}

} // namespace

// --- VtDoubleLinkedList --------------------------------------------------------------

VtDoubleLinkedList::~VtDoubleLinkedList()
{
    VtDLListNode* node = m_head;
    while (node != nullptr) {
        VtDLListNode* next = node->next;
        delete node;
        node = next;
    }
}

VtDLListNode* VtDoubleLinkedList::newNode(void* data)
{
    VtDLListNode* node = new VtDLListNode;
    node->data = data;
    if (m_count == 0) {
        // A list without live nodes starts a new chain. Deleted nodes still
        // linked leave it: unheld ones are freed now, held ones lose their
        // links and are freed when their last cursor releases them.
        VtDLListNode* old = m_head;
        while (old != nullptr) {
            VtDLListNode* next = old->next;
            old->next = nullptr;
            old->prev = nullptr;
            if (old->refs == 0) delete old;
            old = next;
        }
        m_head = node;
        m_tail = node;
    }
    ++m_count;
    return node;
}

VtDLListNode* VtDoubleLinkedList::append(void* data)
{
    const bool startsChain = m_count == 0;
    VtDLListNode* node = newNode(data);
    if (!startsChain) {
        node->prev = m_tail;
        m_tail->next = node;
        m_tail = node;
    }
    return node;
}

VtDLListNode* VtDoubleLinkedList::prepend(void* data)
{
    const bool startsChain = m_count == 0;
    VtDLListNode* node = newNode(data);
    if (!startsChain) {
        node->next = m_head;
        m_head->prev = node;
        m_head = node;
    }
    return node;
}

void* VtDoubleLinkedList::remove(VtDLListNode* node)
{
    void* data = node->data;
    --m_count;
    if (node->refs > 0) {
        node->deleted = true;
    } else {
        unlinkAndFree(node);
    }
    return data;
}

void VtDoubleLinkedList::unlinkAndFree(VtDLListNode* node)
{
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    // Compared with head and tail, not by missing links: a node that left the
    // chain has no links either.
    if (m_head == node) m_head = node->next;
    if (m_tail == node) m_tail = node->prev;
    delete node;
}

VtDLListNode* VtDoubleLinkedList::lastNode() const
{
    return lastLiveFrom(m_tail);
}

VtDLListNode* VtDoubleLinkedList::nodeAt(int n, int* index) const
{
    if (n < 0) return nullptr;
    int live = 0;
    for (VtDLListNode* node = firstLiveFrom(m_head); node != nullptr; node = firstLiveFrom(node->next)) {
        if (live == n) {
            if (index != nullptr) *index = live;
            return node;
        }
        ++live;
    }
    return nullptr;
}

void* VtDoubleLinkedList::operator[](int i) const
{
    const VtDLListNode* node = nodeAt(i);
    if (node == nullptr) {
        std::cout << "VtDoubleLinkedList::operator [] (int) : element " << i << " not found!" << std::endl;
        return nullptr;
    }
    return node->data;
}

void* VtDoubleLinkedList::removeAt(int n)
{
    if (n < 0 || n >= m_count) return nullptr;
    VtDLListCursor cursor(*this);
    cursor.seek(n);
    return cursor.remove();
}

VtDoubleLinkedList& VtDoubleLinkedList::operator+=(const VtDoubleLinkedList& other)
{
    appendList(other);
    return *this;
}

void VtDoubleLinkedList::appendList(const VtDoubleLinkedList& other)
{
    // Bounded by the count taken first, so that appending a list to itself ends.
    int remaining = other.count();
    for (VtDLListReadCursor cursor(other); remaining > 0 && !cursor.pastEnd(); cursor.next()) {
        append(cursor.data());
        --remaining;
    }
}

void VtDLListSwapData(VtDoubleLinkedList& list, Vt_DLListCursor& a, Vt_DLListCursor& b)
{
    (void)list;
    if (a.index() == b.index()) return;
    VtDLListNode* na = a.node();
    VtDLListNode* nb = b.node();
    if (na == nullptr || nb == nullptr) return;
    checkLive(na);
    checkLive(nb);
    void* data = na->data;
    na->data = nb->data;
    nb->data = data;
}

std::ostream& operator<<(std::ostream& out, const VtDoubleLinkedList& list)
{
    out << "[" << std::endl;
    if (list.count() == 0) {
        out << "Empty" << std::endl;
    } else {
        for (const VtDLListNode* node = list.head(); node != nullptr; node = node->next) {
            if (!node->deleted) out << "   " << static_cast<const void*>(node->data) << std::endl;
        }
    }
    out << "]";
    return out;
}

// --- Vt_DLListCursor -----------------------------------------------------------------

void Vt_DLListCursor::holdNode(VtDLListNode* node)
{
    if (node != nullptr) ++node->refs;
}

void Vt_DLListCursor::releaseNode(VtDLListNode* node)
{
    if (node == nullptr) return;
    if (--node->refs == 0 && node->deleted) freeDeletedNode(node);
}

void Vt_DLListCursor::first()
{
    releaseNode(m_node);
    m_node = firstLiveFrom(list().head());
    holdNode(m_node);
    m_pastEnd = m_node == nullptr;
}

void Vt_DLListCursor::last()
{
    releaseNode(m_node);
    m_node = list().lastNode();
    holdNode(m_node);
    m_pastEnd = m_node == nullptr;
}

void Vt_DLListCursor::next()
{
    VtDLListNode* successor = list().head();
    if (m_node != nullptr) {
        successor = m_node->next;
        releaseNode(m_node);
    }
    for (;;) {
        m_node = successor;
        if (successor == nullptr) {
            m_pastEnd = true;
            return;
        }
        holdNode(successor);
        if (!successor->deleted) {
            m_pastEnd = false;
            return;
        }
        successor = m_node->next;
        releaseNode(m_node);
    }
}

VtDLListNode* Vt_DLListCursor::previousNode() const
{
    if (m_pastEnd || m_node == nullptr) return list().lastNode();
    return lastLiveFrom(m_node->prev);
}

void Vt_DLListCursor::previous()
{
    VtDLListNode* target = previousNode();
    holdNode(target);
    releaseNode(m_node);
    m_node = target;
    m_pastEnd = target == nullptr;
}

void Vt_DLListCursor::seek(int n)
{
    releaseNode(m_node);
    m_node = list().nodeAt(n);
    holdNode(m_node);
    m_pastEnd = m_node == nullptr;
}

int Vt_DLListCursor::index() const
{
    int live = 0;
    for (const VtDLListNode* node = list().head(); node != nullptr; node = node->next) {
        if (node == m_node) return live;
        if (!node->deleted) ++live;
    }
    return live;
}

void* Vt_DLListCursor::data() const
{
    if (m_node == nullptr) return nullptr;
    checkLive(m_node);
    return m_node->data;
}

bool Vt_DLListCursor::operator==(const Vt_DLListCursor& other) const
{
    if (m_pastEnd || other.m_pastEnd) return m_pastEnd && other.m_pastEnd;
    return m_node == other.m_node;
}

// --- VtDLListCursor -------------------------------------------------------------------

VtDLListCursor::VtDLListCursor(VtDoubleLinkedList& list) : m_list(&list)
{
    first();
}

VtDLListCursor::VtDLListCursor(const VtDLListCursor& other) : Vt_DLListCursor(other), m_list(other.m_list)
{
    holdNode(m_node);
}

VtDLListCursor& VtDLListCursor::operator=(const VtDLListCursor& other)
{
    if (this == &other) return *this;
    holdNode(other.m_node);
    releaseNode(m_node);  // still on the old list
    m_list = other.m_list;
    m_node = other.m_node;
    m_pastEnd = other.m_pastEnd;
    return *this;
}

VtDLListCursor::~VtDLListCursor()
{
    releaseNode(m_node);
    m_node = nullptr;
}

void* VtDLListCursor::remove()
{
    if (m_node == nullptr) return nullptr;
    checkLive(m_node);
    return m_list->remove(m_node);
}

void VtDLListCursor::insertBefore(void* data)
{
    VtDoubleLinkedList& list = *m_list;
    if (m_node == nullptr || list.m_count == 0) {
        list.append(data);
    } else if (m_node->prev == nullptr) {
        list.prepend(data);
    } else {
        VtDLListNode* node = list.newNode(data);
        node->prev = m_node->prev;
        node->next = m_node;
        m_node->prev->next = node;
        m_node->prev = node;
    }
}

void VtDLListCursor::insertAfter(void* data)
{
    VtDoubleLinkedList& list = *m_list;
    if (m_node == nullptr || list.m_count == 0) {
        list.prepend(data);
    } else if (m_node->next == nullptr) {
        list.append(data);
    } else {
        VtDLListNode* node = list.newNode(data);
        node->prev = m_node;
        node->next = m_node->next;
        m_node->next->prev = node;
        m_node->next = node;
    }
}

void VtDLListCursor::setData(void* data)
{
    if (m_node != nullptr) m_node->data = data;
}

void VtDLListCursor::freeDeletedNode(VtDLListNode* node)
{
    m_list->unlinkAndFree(node);
}

// --- VtDLListReadCursor ----------------------------------------------------------------

VtDLListReadCursor::VtDLListReadCursor(const VtDoubleLinkedList& list) : m_list(&list)
{
    first();
}

VtDLListReadCursor::VtDLListReadCursor(const VtDLListReadCursor& other)
    : Vt_DLListCursor(other), m_list(other.m_list)
{
    holdNode(m_node);
}

VtDLListReadCursor& VtDLListReadCursor::operator=(const VtDLListReadCursor& other)
{
    if (this == &other) return *this;
    holdNode(other.m_node);
    releaseNode(m_node);
    m_list = other.m_list;
    m_node = other.m_node;
    m_pastEnd = other.m_pastEnd;
    return *this;
}

VtDLListReadCursor::~VtDLListReadCursor()
{
    releaseNode(m_node);
    m_node = nullptr;
}

void VtDLListReadCursor::freeDeletedNode(VtDLListNode* node)
{
    if (node == m_list->head() || node == m_list->tail()) return;
    // Freeing a node the list has given up changes no element of it.
    const_cast<VtDoubleLinkedList*>(m_list)->unlinkAndFree(node);
}

/*
 * Element and cursor operations on a doubly linked chain in which live and deleted nodes can sit
 * side by side. A cursor adds to refs on the node it stands on, and the list's remove reads that
 * number to choose between marking the node and freeing it at once. A marked node drops out of
 * count but keeps its links, so its cursors can still walk on from it. The release that brings
 * refs to 0 passes a marked node to freeDeletedNode, which differs between the editing and the
 * reading cursor. Searches for elements therefore have to step over deleted nodes.
 */
#include "toolkit/list.h"

#include <cstdlib>
#include <iostream>
#include <ostream>

namespace {

// Reading or editing the data of a deleted node is a caller error that ends the process.
void checkLive(const VtDLListNode* nd)
{
    if (!nd->deleted) return;
    std::cout << "Vt_DLListCursor::data(): retrieving data from deleted node." << std::endl;
    std::abort();
}

VtDLListNode* firstLiveFrom(VtDLListNode* nd)
{
    while (nd != nullptr && nd->deleted) nd = nd->next;
    return nd;
}

VtDLListNode* lastLiveFrom(VtDLListNode* nd)
{
    while (nd != nullptr && nd->deleted) nd = nd->prev;
    return nd;
}

} // namespace

// --- VtDoubleLinkedList --------------------------------------------------------------

VtDoubleLinkedList::~VtDoubleLinkedList()
{
    VtDLListNode* nd = head;
    while (nd != nullptr) {
        VtDLListNode* next = nd->next;
        delete nd;
        nd = next;
    }
}

// Links the new node only when it starts a chain; otherwise the caller must set prev and next and,
// at an end, move head or tail. count goes up here, so a caller that needs to know whether the
// list had live nodes must look before the call.
VtDLListNode* VtDoubleLinkedList::newNode(void* data)
{
    VtDLListNode* nd = new VtDLListNode;
    nd->data = data;
    if (count == 0) {
        // A list without live nodes starts a new chain. Deleted nodes still
        // linked leave it: unheld ones are freed now, held ones lose their
        // links and are freed when their last cursor releases them.
        VtDLListNode* old = head;
        while (old != nullptr) {
            VtDLListNode* next = old->next;
            old->next = nullptr;
            old->prev = nullptr;
            if (old->refs == 0) delete old;
            old = next;
        }
        head = nd;
        tail = nd;
    }
    ++count;
    return nd;
}

VtDLListNode* VtDoubleLinkedList::append(void* data)
{
    // Taken before newNode raises count. Without it the first node of a chain would be linked to
    // tail, which newNode has already set to that same node.
    const bool startsChain = count == 0;
    VtDLListNode* nd = newNode(data);
    if (!startsChain) {
        nd->prev = tail;
        tail->next = nd;
        tail = nd;
    }
    return nd;
}

VtDLListNode* VtDoubleLinkedList::prepend(void* data)
{
    const bool startsChain = count == 0;
    VtDLListNode* nd = newNode(data);
    if (!startsChain) {
        nd->next = head;
        head->prev = nd;
        head = nd;
    }
    return nd;
}

// The node must still be live: count drops unconditionally, so passing a marked node would count
// it out twice.
void* VtDoubleLinkedList::remove(VtDLListNode* nd)
{
    void* data = nd->data;
    --count;
    if (nd->refs > 0) {
        nd->deleted = true;
    } else {
        unlinkAndFree(nd);
    }
    return data;
}

void VtDoubleLinkedList::unlinkAndFree(VtDLListNode* nd)
{
    if (nd->prev != nullptr) nd->prev->next = nd->next;
    if (nd->next != nullptr) nd->next->prev = nd->prev;
    // Compared with head and tail, not by missing links: a node that left the
    // chain has no links either.
    if (head == nd) head = nd->next;
    if (tail == nd) tail = nd->prev;
    delete nd;
}

VtDLListNode* VtDoubleLinkedList::lastNode() const
{
    return lastLiveFrom(tail);
}

VtDLListNode* VtDoubleLinkedList::nodeAt(int n, int* index) const
{
    if (n < 0) return nullptr;
    int live = 0;
    // Deleted nodes use up no index: in a chain A, deleted B, C, index 1 gives C and index 2 gives
    // null.
    for (VtDLListNode* nd = firstLiveFrom(head); nd != nullptr; nd = firstLiveFrom(nd->next)) {
        if (live == n) {
            if (index != nullptr) *index = live;
            return nd;
        }
        ++live;
    }
    return nullptr;
}

void* VtDoubleLinkedList::operator[](int i) const
{
    const VtDLListNode* nd = nodeAt(i);
    if (nd == nullptr) {
        std::cout << "VtDoubleLinkedList::operator [] (int) : element " << i << " not found!" << std::endl;
        return nullptr;
    }
    return nd->data;
}

void* VtDoubleLinkedList::removeAt(int n)
{
    if (n < 0 || n >= count) return nullptr;
    // The cursor's reference makes remove mark the node instead of freeing it. The node is freed
    // when the cursor is destroyed on return, unless another cursor still stands on it.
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
    int remaining = other.count;
    for (VtDLListReadCursor cursor(other); remaining > 0 && !cursor.pastEnd; cursor.next()) {
        append(cursor.data());
        --remaining;
    }
}

void VtDLListSwapData(VtDoubleLinkedList& list, Vt_DLListCursor& a, Vt_DLListCursor& b)
{
    (void)list;
    if (a.index() == b.index()) return;
    VtDLListNode* na = a.node;
    VtDLListNode* nb = b.node;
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
    if (list.count == 0) {
        out << "Empty" << std::endl;
    } else {
        for (const VtDLListNode* nd = list.head; nd != nullptr; nd = nd->next) {
            if (!nd->deleted) out << "   " << static_cast<const void*>(nd->data) << std::endl;
        }
    }
    out << "]";
    return out;
}

// --- Vt_DLListCursor -----------------------------------------------------------------

void Vt_DLListCursor::holdNode(VtDLListNode* nd)
{
    if (nd != nullptr) ++nd->refs;
}

void Vt_DLListCursor::releaseNode(VtDLListNode* nd)
{
    if (nd == nullptr) return;
    // A live node whose refs reach 0 simply stays in the chain. A deleted one may be gone after
    // this call, so callers read its links beforehand.
    if (--nd->refs == 0 && nd->deleted) freeDeletedNode(nd);
}

void Vt_DLListCursor::first()
{
    // Released before head is read, because the release may free a deleted head node and move head
    // on.
    releaseNode(node);
    node = firstLiveFrom(list().head);
    holdNode(node);
    pastEnd = node == nullptr;
}

void Vt_DLListCursor::last()
{
    releaseNode(node);
    node = list().lastNode();
    holdNode(node);
    pastEnd = node == nullptr;
}

// From the off position the walk starts at head, so next wraps round to the first live node. Each
// deleted node on the way is held and released in turn, which hands it to freeDeletedNode if no
// other cursor holds it. The onward link is read before each release for that reason.
void Vt_DLListCursor::next()
{
    VtDLListNode* successor = list().head;
    if (node != nullptr) {
        successor = node->next;
        releaseNode(node);
    }
    for (;;) {
        node = successor;
        if (successor == nullptr) {
            pastEnd = true;
            return;
        }
        holdNode(successor);
        if (!successor->deleted) {
            pastEnd = false;
            return;
        }
        successor = node->next;
        releaseNode(node);
    }
}

VtDLListNode* Vt_DLListCursor::previousNode() const
{
    if (pastEnd || node == nullptr) return list().lastNode();
    return lastLiveFrom(node->prev);
}

void Vt_DLListCursor::previous()
{
    VtDLListNode* target = previousNode();
    // previousNode has already read the old node's links, so the release that follows is free to
    // destroy that node.
    holdNode(target);
    releaseNode(node);
    node = target;
    pastEnd = target == nullptr;
}

void Vt_DLListCursor::seek(int n)
{
    releaseNode(node);
    node = list().nodeAt(n);
    holdNode(node);
    pastEnd = node == nullptr;
}

// On a deleted node this is the index the next live node has: in A, deleted B, C, cursors on B and
// on C both give 1. Off, or on a node that has left the chain, the loop runs to the end and yields
// the full count.
int Vt_DLListCursor::index() const
{
    int live = 0;
    for (const VtDLListNode* nd = list().head; nd != nullptr; nd = nd->next) {
        if (nd == node) return live;
        if (!nd->deleted) ++live;
    }
    return live;
}

void* Vt_DLListCursor::data() const
{
    if (node == nullptr) return nullptr;
    checkLive(node);
    return node->data;
}

bool Vt_DLListCursor::operator==(const Vt_DLListCursor& other) const
{
    if (pastEnd || other.pastEnd) return pastEnd && other.pastEnd;
    return node == other.node;
}

// --- VtDLListCursor -------------------------------------------------------------------

VtDLListCursor::VtDLListCursor(VtDoubleLinkedList& list) : m_list(&list)
{
    // first reaches the list through list(), so m_list has to be set before this call.
    first();
}

VtDLListCursor::VtDLListCursor(const VtDLListCursor& other) : Vt_DLListCursor(other), m_list(other.m_list)
{
    // The base copy takes over the node pointer without counting it, so the new cursor adds the
    // reference that its destructor will release.
    holdNode(node);
}

VtDLListCursor& VtDLListCursor::operator=(const VtDLListCursor& other)
{
    if (this == &other) return *this;
    holdNode(other.node);
    // freeDeletedNode works through m_list, so releasing after the switch would unlink a deleted
    // node from the wrong list.
    releaseNode(node);  // still on the old list
    m_list = other.m_list;
    node = other.node;
    pastEnd = other.pastEnd;
    return *this;
}

VtDLListCursor::~VtDLListCursor()
{
    // Done here and not in the base destructor, where the virtual call to freeDeletedNode would no
    // longer reach this class.
    releaseNode(node);
    node = nullptr;
}

void* VtDLListCursor::remove()
{
    if (node == nullptr) return nullptr;
    checkLive(node);
    // This cursor's own reference keeps refs above 0, so the node is only marked and the cursor
    // can still move on from it.
    return m_list->remove(node);
}

void VtDLListCursor::insertBefore(void* data)
{
    VtDoubleLinkedList& list = *m_list;
    // With count 0 the node under the cursor is a deleted one. append then starts a new chain, and
    // newNode cuts the old node off from it.
    if (node == nullptr || list.count == 0) {
        list.append(data);
    } else if (node->prev == nullptr) {
        list.prepend(data);
    } else {
        // count is above 0 here, so newNode leaves the chain alone and the four links are set by
        // hand. node->prev changes last because the lines before it still read the old neighbour.
        VtDLListNode* nd = list.newNode(data);
        nd->prev = node->prev;
        nd->next = node;
        node->prev->next = nd;
        node->prev = nd;
    }
}

void VtDLListCursor::insertAfter(void* data)
{
    VtDoubleLinkedList& list = *m_list;
    if (node == nullptr || list.count == 0) {
        list.prepend(data);
    } else if (node->next == nullptr) {
        list.append(data);
    } else {
        // The same linking in the other direction: node->next is overwritten last, after the old
        // successor has been pointed at the new node.
        VtDLListNode* nd = list.newNode(data);
        nd->prev = node;
        nd->next = node->next;
        node->next->prev = nd;
        node->next = nd;
    }
}

void VtDLListCursor::setData(void* data)
{
    if (node != nullptr) node->data = data;
}

void VtDLListCursor::freeDeletedNode(VtDLListNode* nd)
{
    m_list->unlinkAndFree(nd);
}

// --- VtDLListReadCursor ----------------------------------------------------------------

VtDLListReadCursor::VtDLListReadCursor(const VtDoubleLinkedList& list) : m_list(&list)
{
    first();
}

VtDLListReadCursor::VtDLListReadCursor(const VtDLListReadCursor& other)
    : Vt_DLListCursor(other), m_list(other.m_list)
{
    holdNode(node);
}

VtDLListReadCursor& VtDLListReadCursor::operator=(const VtDLListReadCursor& other)
{
    if (this == &other) return *this;
    holdNode(other.node);
    releaseNode(node);
    m_list = other.m_list;
    node = other.node;
    pastEnd = other.pastEnd;
    return *this;
}

VtDLListReadCursor::~VtDLListReadCursor()
{
    releaseNode(node);
    node = nullptr;
}

void VtDLListReadCursor::freeDeletedNode(VtDLListNode* nd)
{
    // Keeps head and tail unchanged by a reading cursor. The node left behind has refs 0 and is
    // freed when an editing cursor steps over it with next, when newNode starts a new chain, or
    // with the list.
    if (nd == m_list->head || nd == m_list->tail) return;
    // Freeing a node the list has given up changes no element of it.
    const_cast<VtDoubleLinkedList*>(m_list)->unlinkAndFree(nd);
}

#pragma once

#include <cstdint>
#include <iosfwd>
#include <type_traits>

// Doubly linked list of untyped data pointers, walked and edited through
// cursors that hold a reference on the node they stand on. Removing an element
// under a cursor only marks its node deleted: every walk, search and count
// skips it, and it is freed when the last cursor leaves it. A list and its
// cursors belong to one thread at a time; every cursor on a list is destroyed
// before the list.

struct VtDLListNode
{
    void* data = nullptr;    // the element; never freed by the untyped list
    bool deleted = false;    // removed while a cursor held the node
    int32_t refs = 0;        // number of cursors standing on the node
    VtDLListNode* next = nullptr;
    VtDLListNode* prev = nullptr;
};

class Vt_DLListCursor;
class VtDLListCursor;
class VtDLListReadCursor;

class VtDoubleLinkedList
{
public:
    // Empty list.
    VtDoubleLinkedList() = default;
    // Frees every node of the chain, live or deleted; never the data.
    ~VtDoubleLinkedList();
    VtDoubleLinkedList(const VtDoubleLinkedList&) = delete;
    VtDoubleLinkedList& operator=(const VtDoubleLinkedList&) = delete;

    // New node at the tail / head; returns it.
    VtDLListNode* append(void* data);
    VtDLListNode* prepend(void* data);
    // Removes a live node and returns its data. A node held by a cursor is
    // only marked deleted; otherwise it is unlinked and freed.
    void* remove(VtDLListNode* node);
    // The last live node, or null.
    VtDLListNode* lastNode() const;
    // The live node with index n (from 0), or null; index (optional) receives
    // its live index.
    VtDLListNode* nodeAt(int n, int* index = nullptr) const;
    // Data of the live node with index i. When there is none, prints
    // "VtDoubleLinkedList::operator [] (int) : element <i> not found!" to the
    // standard output and yields null.
    void* operator[](int i) const;
    // Removes the live node with index n and returns its data (null when n is
    // not a live index). The node stays while another cursor holds it.
    void* removeAt(int n);
    // Appends the data pointers of the other list's live nodes (shared, not
    // copied). Appending a list to itself appends each element once.
    VtDoubleLinkedList& operator+=(const VtDoubleLinkedList& other);
    void appendList(const VtDoubleLinkedList& other);

    // First / last node of the chain (live or deleted), or null.
    VtDLListNode* head = nullptr;
    VtDLListNode* tail = nullptr;
    // Number of live nodes.
    int32_t count = 0;

private:
    friend class VtDLListCursor;
    friend class VtDLListReadCursor;

    VtDLListNode* newNode(void* data);
    // Joins the node's neighbours, moves head / tail off it and frees it.
    void unlinkAndFree(VtDLListNode* node);

};

// Exchanges the data pointers under two cursors of the list; nothing when both
// stand at the same index. A deleted node under either cursor prints
// "Vt_DLListCursor::data(): retrieving data from deleted node." and aborts.
void VtDLListSwapData(VtDoubleLinkedList& list, Vt_DLListCursor& a, Vt_DLListCursor& b);

// "[" and a line end, then per live node three blanks, its data pointer and a
// line end, then "]"; an empty list prints "[", "Empty" and "]" on three
// lines. Every line end flushes.
std::ostream& operator<<(std::ostream& out, const VtDoubleLinkedList& list);

// Cursor base. A cursor stands on a node (holding it) or at the off position,
// a sentinel between the last and the first node: forward from it reaches the
// first live node, back from it the last live node.
class Vt_DLListCursor
{
public:
    virtual ~Vt_DLListCursor() = default;
    // The list walked.
    virtual const VtDoubleLinkedList& list() const = 0;

    // Stands on the first / last live node, or goes off when there is none.
    void first();
    void last();
    // Moves to the next live node, or off after the last one.
    void next();
    // The nearest live node before the cursor (the last live node when off),
    // without moving; null when there is none.
    VtDLListNode* previousNode() const;
    // Moves to previousNode(); off when there is none.
    void previous();
    // Stands on the live node with index n; n = count (or any index outside
    // the list) puts the cursor off.
    void seek(int n);
    // Number of live nodes before the cursor's node (count when off).
    int index() const;
    // Data of the node. A deleted node prints "Vt_DLListCursor::data():
    // retrieving data from deleted node." and aborts; off gives null.
    void* data() const;

    // The node the cursor stands on, or null at the off position.
    VtDLListNode* node = nullptr;
    // Set at the off position after running off the end, or on a list without live nodes.
    bool pastEnd = false;

    // Equal when both are past the end, or neither is and both stand on the
    // same node.
    bool operator==(const Vt_DLListCursor& other) const;
    bool operator!=(const Vt_DLListCursor& other) const { return !(*this == other); }

    // Reference counting on a node (null does nothing). Releasing the last
    // reference on a deleted node hands it to freeDeletedNode.
    void holdNode(VtDLListNode* node);
    void releaseNode(VtDLListNode* node);

protected:
    Vt_DLListCursor() = default;
    Vt_DLListCursor(const Vt_DLListCursor&) = default;
    Vt_DLListCursor& operator=(const Vt_DLListCursor&) = default;

    // Unlinks and frees (or keeps) a deleted node whose last reference was
    // just released.
    virtual void freeDeletedNode(VtDLListNode* node) = 0;
};

// Cursor that edits the list.
class VtDLListCursor : public Vt_DLListCursor
{
public:
    // Stands on the first live node (off when there is none).
    explicit VtDLListCursor(VtDoubleLinkedList& list);
    VtDLListCursor(const VtDLListCursor& other);
    VtDLListCursor& operator=(const VtDLListCursor& other);
    ~VtDLListCursor() override;

    VtDoubleLinkedList& list() const override { return *m_list; }

    // Removes the live node under the cursor and returns its data; the cursor
    // stays on it until it moves (a deleted node aborts as data() does; off
    // gives null).
    void* remove();
    // Inserts a new node before / after the cursor's node without moving the
    // cursor; off, before appends and after prepends.
    void insertBefore(void* data);
    void insertAfter(void* data);
    // Replaces the data pointer of the node (nothing when off).
    void setData(void* data);

protected:
    // Unlinks and frees the node.
    void freeDeletedNode(VtDLListNode* node) override;

private:
    VtDoubleLinkedList* m_list;
};

// Cursor that only reads the list.
class VtDLListReadCursor : public Vt_DLListCursor
{
public:
    explicit VtDLListReadCursor(const VtDoubleLinkedList& list);
    VtDLListReadCursor(const VtDLListReadCursor& other);
    VtDLListReadCursor& operator=(const VtDLListReadCursor& other);
    ~VtDLListReadCursor() override;

    const VtDoubleLinkedList& list() const override { return *m_list; }

protected:
    // A deleted head or tail stays linked (skipped by walks, freed with the
    // list); any other node is unlinked and freed.
    void freeDeletedNode(VtDLListNode* node) override;

private:
    const VtDoubleLinkedList* m_list;
};

// Typed list: each element is a heap copy of a T owned by the list (for a
// pointer type, a heap box holding the pointer; the pointee is owned only by
// lists emptied with deleteAll).
template <typename T>
class VtList : public VtDoubleLinkedList
{
public:
    VtList() = default;
    // clear(), then the list's own destructor.
    ~VtList() { clear(); }

    // Appends a heap copy of value; returns the list so appends chain.
    VtList& append(const T& value)
    {
        VtDoubleLinkedList::append(new T(value));
        return *this;
    }

    // Removes the elements from the back and deletes their copies (for a
    // pointer type, the boxes only).
    void clear()
    {
        while (count > 0) delete static_cast<T*>(remove(lastNode()));
    }

    // For lists of owned pointers: removes the elements from the back, frees
    // each box and destroys the pointee when it is not null. A list of values
    // owns nothing beyond its copies, so for it this is clear().
    void deleteAll()
    {
        if constexpr (std::is_pointer_v<T>) {
            while (count > 0) {
                T* box = static_cast<T*>(remove(lastNode()));
                T pointee = *box;
                delete box;
                delete pointee;
            }
        } else {
            clear();
        }
    }
};

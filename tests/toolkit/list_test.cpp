#include "toolkit/list.h"

#include "toolkit/str.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

// Nodes in the chain, live or deleted.
int chainLength(const VtDoubleLinkedList& list)
{
    int n = 0;
    for (const VtDLListNode* node = list.head; node != nullptr; node = node->next) ++n;
    return n;
}

// The ints of the live nodes, walked with a read cursor.
std::vector<int> liveValues(const VtDoubleLinkedList& list)
{
    std::vector<int> values;
    for (VtDLListReadCursor c(list); !c.pastEnd; c.next()) values.push_back(*static_cast<int*>(c.data()));
    return values;
}

std::string printed(const VtDoubleLinkedList& list)
{
    std::ostringstream out;
    out << list;
    return out.str();
}

// Untyped list over a fixed array of ints.
struct IntFixture
{
    int values[5] = {10, 20, 30, 40, 50};
    VtDoubleLinkedList list;

    explicit IntFixture(int n)
    {
        for (int i = 0; i < n; ++i) list.append(&values[i]);
    }
};

TEST(ListTest, NewListPrintsEmptyAndCursorStartsOff)
{
    VtDoubleLinkedList list;
    EXPECT_EQ(printed(list), "[\nEmpty\n]");

    VtDLListCursor cursor(list);
    EXPECT_TRUE(cursor.pastEnd);
    EXPECT_EQ(cursor.node, nullptr);
    EXPECT_EQ(cursor.index(), 0);

    int a = 1;
    int b = 2;
    list.append(&a);
    list.append(&b);
    cursor.next();
    EXPECT_FALSE(cursor.pastEnd);
    EXPECT_EQ(cursor.data(), &a);

    const std::string expected = [&] {
        std::ostringstream out;
        out << "[\n   " << static_cast<const void*>(&a) << "\n   " << static_cast<const void*>(&b) << "\n]";
        return out.str();
    }();
    EXPECT_EQ(printed(list), expected);
}

TEST(ListTest, RemovalUnderCursorIsFreedWhenTheCursorMovesOn)
{
    IntFixture f(3);
    VtDLListCursor cursor(f.list);
    cursor.next();
    EXPECT_EQ(cursor.remove(), &f.values[1]);
    EXPECT_EQ(f.list.count, 2);       // dropped at the removal
    EXPECT_EQ(chainLength(f.list), 3);  // node kept while the cursor holds it
    EXPECT_TRUE(cursor.node->deleted);

    cursor.next();
    EXPECT_EQ(cursor.data(), &f.values[2]);
    EXPECT_EQ(chainLength(f.list), 2);
    EXPECT_EQ(liveValues(f.list), (std::vector<int>{10, 30}));

    // Removing the tail under the cursor and walking on goes off the end.
    cursor.remove();
    cursor.next();
    EXPECT_TRUE(cursor.pastEnd);
    EXPECT_EQ(f.list.tail, f.list.head);
    EXPECT_EQ(liveValues(f.list), (std::vector<int>{10}));
}

TEST(ListTest, SharedDeletedNodeStaysUntilEveryCursorLeaves)
{
    IntFixture f(3);
    VtDLListCursor a(f.list);
    a.seek(1);
    VtDLListCursor b(a);
    EXPECT_EQ(b.node->refs, 2);
    EXPECT_TRUE(a == b);

    a.remove();
    VtDLListReadCursor walker(f.list);
    walker.next();
    EXPECT_EQ(walker.data(), &f.values[2]);  // walks skip the deleted node
    EXPECT_EQ(f.list[1], &f.values[2]);

    a.next();
    EXPECT_EQ(chainLength(f.list), 3);
    EXPECT_EQ(b.index(), 1);
    b.previous();
    EXPECT_EQ(b.data(), &f.values[0]);
    EXPECT_EQ(chainLength(f.list), 2);
}

TEST(ListTest, ReadCursorLeavesDeletedEndNodesLinked)
{
    IntFixture f(4);
    {
        VtDLListReadCursor first(f.list);
        VtDLListReadCursor last(f.list);
        last.last();
        VtDLListReadCursor middle(f.list);
        middle.seek(1);
        f.list.remove(f.list.head);
        f.list.remove(f.list.tail);
        f.list.remove(middle.node);
    }
    // The middle node went; the former head and tail stay, skipped by everything.
    EXPECT_EQ(chainLength(f.list), 3);
    EXPECT_EQ(f.list.count, 1);
    EXPECT_EQ(f.list.lastNode()->data, &f.values[2]);
    EXPECT_EQ(f.list[0], &f.values[2]);
    EXPECT_EQ(liveValues(f.list), (std::vector<int>{30}));
    VtDLListReadCursor reader(f.list);
    EXPECT_EQ(reader.index(), 0);
    reader.previous();
    EXPECT_TRUE(reader.pastEnd);

    // An editing cursor that walks over the old head frees it.
    VtDLListCursor cursor(f.list);
    cursor.seek(f.list.count);
    cursor.next();
    EXPECT_EQ(cursor.data(), &f.values[2]);
    EXPECT_EQ(chainLength(f.list), 2);
}

// The message goes to the standard output; the death tests watch stderr.
#define TO_STDERR(statement) \
    do { \
        dup2(2, 1); \
        statement; \
    } while (0)

TEST(ListDeathTest, DeletedNodeDataAborts)
{
    IntFixture f(3);
    VtDLListCursor cursor(f.list);
    cursor.remove();
    EXPECT_DEATH(TO_STDERR(cursor.data()), "Vt_DLListCursor::data\\(\\): retrieving data from deleted node\\.");
    EXPECT_DEATH(TO_STDERR(cursor.remove()), "retrieving data from deleted node");

    VtDLListCursor other(f.list);
    other.last();
    EXPECT_DEATH(TO_STDERR(VtDLListSwapData(f.list, cursor, other)), "retrieving data from deleted node");
}

TEST(ListTest, CursorNewChainAfterRemovingEverything)
{
    IntFixture f(2);
    VtDLListCursor held(f.list);
    held.remove();
    VtDLListCursor second(f.list);
    second.remove();  // count 0; both nodes held and deleted
    EXPECT_EQ(f.list.count, 0);

    f.list.append(&f.values[2]);
    EXPECT_EQ(chainLength(f.list), 1);
    EXPECT_EQ(liveValues(f.list), (std::vector<int>{30}));

    // A cursor on a node that left the chain inserts at the ends of the new one.
    held.insertBefore(&f.values[3]);
    second.insertAfter(&f.values[4]);
    EXPECT_EQ(liveValues(f.list), (std::vector<int>{40, 30, 50}));
    held.next();
    EXPECT_TRUE(held.pastEnd);
}

TEST(ListTest, IndexedAccessAndSeek)
{
    IntFixture f(3);
    EXPECT_EQ(f.list[2], &f.values[2]);

    testing::internal::CaptureStdout();
    EXPECT_EQ(f.list[3], nullptr);
    EXPECT_EQ(f.list[-1], nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VtDoubleLinkedList::operator [] (int) : element 3 not found!\n"
              "VtDoubleLinkedList::operator [] (int) : element -1 not found!\n");

    int index = -1;
    EXPECT_EQ(f.list.nodeAt(1, &index)->data, &f.values[1]);
    EXPECT_EQ(index, 1);

    VtDLListReadCursor cursor(f.list);
    cursor.seek(3);
    EXPECT_TRUE(cursor.pastEnd);
    EXPECT_EQ(cursor.previousNode(), f.list.tail);
    cursor.next();  // from the off position to the first node
    EXPECT_EQ(cursor.data(), &f.values[0]);
    cursor.previous();
    EXPECT_EQ(cursor.data(), nullptr);
    EXPECT_TRUE(cursor.pastEnd);
    cursor.last();
    EXPECT_EQ(cursor.index(), 2);

    VtDLListReadCursor end(f.list);
    end.seek(f.list.count);
    cursor.next();
    EXPECT_TRUE(cursor == end);
}

TEST(ListTest, CursorInsertionsAtEveryPosition)
{
    int v[7] = {0, 1, 2, 3, 4, 5, 6};
    VtDoubleLinkedList list;
    VtDLListCursor cursor(list);
    cursor.insertBefore(&v[3]);  // off: append
    cursor.insertAfter(&v[1]);   // off: prepend
    cursor.last();
    cursor.insertBefore(&v[2]);  // between two nodes
    cursor.insertAfter(&v[5]);   // on the tail: append
    cursor.first();
    cursor.insertBefore(&v[0]);  // on the head: prepend
    cursor.seek(3);
    cursor.insertAfter(&v[4]);   // between two nodes
    EXPECT_EQ(liveValues(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(cursor.data(), &v[3]);  // the cursor did not move
    EXPECT_EQ(list.head->data, &v[0]);
    EXPECT_EQ(list.tail->data, &v[5]);

    cursor.setData(&v[6]);
    EXPECT_EQ(list[3], &v[6]);
    EXPECT_EQ(list.count, 6);
}

TEST(ListTest, RemoveAtAppendListAndSwap)
{
    IntFixture f(4);
    EXPECT_EQ(f.list.removeAt(1), &f.values[1]);
    EXPECT_EQ(f.list.removeAt(7), nullptr);
    EXPECT_EQ(liveValues(f.list), (std::vector<int>{10, 30, 40}));

    VtDoubleLinkedList other;
    other.append(&f.values[4]);
    f.list += other;
    f.list.appendList(f.list);  // each element once more, then stops
    EXPECT_EQ(liveValues(f.list), (std::vector<int>{10, 30, 40, 50, 10, 30, 40, 50}));

    VtDLListCursor a(f.list);
    VtDLListCursor b(f.list);
    b.seek(2);
    VtDLListSwapData(f.list, a, a);
    VtDLListSwapData(f.list, a, b);
    EXPECT_EQ(a.data(), &f.values[3]);
    EXPECT_EQ(b.data(), &f.values[0]);
}

struct Record
{
    VtStr name;
    int value;
    static int destroyed;
    ~Record() { ++destroyed; }
};
int Record::destroyed = 0;

TEST(ListTest, TypedListOwnsCopiesAndDeleteAllOwnsPointees)
{
    VtList<int> ints;
    ints.append(1).append(2).append(3);
    {
        VtDLListCursor cursor(ints);
        ints.clear();
        EXPECT_EQ(ints.count, 0);
        EXPECT_EQ(chainLength(ints), 1);  // the first node, held by the cursor
    }
    EXPECT_EQ(chainLength(ints), 0);

    VtList<VtStr> names;
    names.append("a").append("b");
    EXPECT_STREQ(static_cast<VtStr*>(names[1])->c_str(), "b");
    // A list of values owns only its copies: deleteAll empties it as clear does.
    names.deleteAll();
    EXPECT_EQ(names.count, 0);
    EXPECT_EQ(chainLength(names), 0);

    Record::destroyed = 0;
    VtList<Record*> records;
    records.append(new Record{"x", 1}).append(nullptr).append(new Record{"y", 2});
    records.deleteAll();
    EXPECT_EQ(Record::destroyed, 2);
    EXPECT_EQ(records.count, 0);
}

} // namespace

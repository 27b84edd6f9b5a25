/*
 * Checks the growable array VtDArray and its base view VtArray through their observable state:
 * contents, count, capacity, block pointer, and what happens to the elements. Most tests build an
 * array, change it and compare it through the values helpers with a plain vector. Object lifetimes
 * are followed with Tracked::live and string reference counts, and growth cost with
 * Moved::operations and the work tally. Those counters are shared running totals, so the cost
 * tests reset them or take a difference around the run they measure. The last test runs failing
 * allocations in child processes, because they abort.
 */
#include "toolkit/array.h"

#include "toolkit/str.h"
#include "toolkit/live_count.h"
#include "toolkit/work_tally.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TrackedTest = LiveCount;

// Copies the elements into a vector, so that one comparison covers both the count and the
// contents.
std::vector<int> values(const VtArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

// Compares by id, since copies of a Tracked are different objects but carry the same id.
std::vector<int> values(const VtArray<Tracked>& a) {
    std::vector<int> out;
    for (const Tracked& t : a) out.push_back(t.id);
    return out;
}

// Fills by repeated append, so a result may have spare capacity; tests that need an exact block
// size have to build their array in another way.
VtDArray<int> ints(std::initializer_list<int> list) {
    VtDArray<int> a;
    for (int v : list) a.append(v);
    return a;
}

}  // namespace

TEST(ArrayTest, ResizeWithFillKeepsOldElementsAndFillsNewOnes) {
    VtDArray<int> a = ints({3, 4});
    a.resize(5, 7);
    EXPECT_EQ(values(a), (std::vector<int>{3, 4, 7, 7, 7}));

    a.resize(5, 9);  // same count: nothing changes
    EXPECT_EQ(values(a), (std::vector<int>{3, 4, 7, 7, 7}));

    a.resize(2, 1);  // shrinking keeps the front, fills nothing
    EXPECT_EQ(values(a), (std::vector<int>{3, 4}));

    // At this point a is {3, 4}, so the fill value is a reference to the 4 inside the block.
    // Growing to four elements may replace that block, so resize has to secure the value before
    // the old memory goes.
    a.resize(4, a[1]);  // the fill value may be one of the array's own elements
    EXPECT_EQ(values(a), (std::vector<int>{3, 4, 4, 4}));

    // A negative count acts like zero: the elements go and the block pointer becomes null, rather
    // than an empty block being kept.
    for (int n : {0, -3}) {
        VtDArray<int> b = ints({1, 2});
        b.resize(n, 5);
        EXPECT_EQ(b.count(), 0);
        EXPECT_EQ(b.data(), nullptr) << "n=" << n;
    }
}

TEST(ArrayTest, SizedAndCopyConstructors) {
    const VtDArray<float> filled(3, 1.5f);
    EXPECT_EQ(filled.count(), 3);
    for (float v : filled) EXPECT_EQ(v, 1.5f);

    const VtDArray<float> copy(filled);
    ASSERT_EQ(copy.count(), 3);
    // The copy must own a block of its own; with a shared one, both destructors would release the
    // same memory.
    EXPECT_NE(copy.data(), filled.data());
    EXPECT_EQ(copy[2], 1.5f);

    const VtDArray<float> empty;
    const VtDArray<float> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.count(), 0);
    EXPECT_EQ(emptyCopy.data(), nullptr);

    // A negative size builds an empty array without a block, unlike allocate(-1), which aborts.
    const VtDArray<int> none(-4);
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(none.data(), nullptr);
}

TEST(ArrayTest, RawBlockOperationsKeepTheFrontAndFreeAtZero) {
    VtDArray<int> a;
    // These calls change the block without a fill value, so the test writes the three elements
    // before reading them, and after reallocate(5) it does not read a[3] or a[4], which nothing
    // has set.
    a.allocate(3);
    ASSERT_EQ(a.count(), 3);
    a[0] = 10;
    a[1] = 11;
    a[2] = 12;

    a.reallocate(5);
    EXPECT_EQ(a.count(), 5);
    EXPECT_EQ(a[2], 12);
    // The argument of grow is the new count, not an increment: from five elements, grow(2) leaves
    // two.
    a.grow(2);
    EXPECT_EQ(values(a), (std::vector<int>{10, 11}));

    a.setCount(0);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);
    a.setCount(0);  // no block: nothing happens
    EXPECT_EQ(a.data(), nullptr);

    // Starts from a null block, so setLength must allocate as well as resize; the -1 that follows
    // frees again.
    a.setLength(4);
    EXPECT_EQ(a.count(), 4);
    a.setLength(-1);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);

    // The count change frees for any count below 1, as the sized constructors rely on.
    a.setSize(2);
    EXPECT_EQ(a.count(), 2);
    a.setCount(-3);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);

    // Fixed-size array elements (calibration coefficients) are plain records.
    VtDArray<float[3]> rows;
    // One row is three floats. C++ arrays cannot be assigned as a whole, so carrying a row into
    // the larger block needs more than a plain element assignment; checking both the first and the
    // last float shows that the whole row came along.
    rows.reallocate(1);
    rows[0][0] = 1.0f;
    rows[0][2] = 3.0f;
    rows.reallocate(4);
    EXPECT_EQ(rows[0][0], 1.0f);
    EXPECT_EQ(rows[0][2], 3.0f);
}

TEST(ArrayTest, AssignmentReplacesContentsInEveryDirection) {
    struct Case {
        std::vector<int> target, source;
    };
    // The rows cover the relations between the two counts, because assignment may reuse the
    // target's block, replace it or free it depending on them.
    const Case cases[] = {
        {{1, 2}, {5, 6, 7, 8, 9}},  // longer source
        {{1, 2, 3, 4, 5}, {8, 9}},  // shorter source
        {{1, 2, 3}, {7, 8, 9}},     // same count
        {{1, 2}, {}},               // empty source frees
        {{}, {4}},
    };
    for (const Case& c : cases) {
        VtDArray<int> target, source;
        for (int v : c.target) target.append(v);
        for (int v : c.source) source.append(v);
        target = source;
        EXPECT_EQ(values(target), c.source);
        // An empty vector comparison cannot tell a freed block from one kept with count zero, so
        // the pointer is checked as well.
        if (c.source.empty()) {
            EXPECT_EQ(target.data(), nullptr);
        }
        EXPECT_EQ(values(source), c.source) << "source must be left alone";
    }

    VtDArray<int> self = ints({1, 2, 3});
    const VtDArray<int>& alias = self;
    // Source and target are the same object here. Freeing or resetting the target before reading
    // the source would lose the elements.
    self = alias;
    EXPECT_EQ(values(self), (std::vector<int>{1, 2, 3}));
}

TEST(ArrayTest, AppendAndAppendAllAcceptOwnElements) {
    VtDArray<int> a = ints({1, 2});
    // The argument refers to an element of the array itself, so append must still have its value
    // after the block has been replaced. Two elements plus 50 appends give 52, and the last one,
    // a[51], must be the 1 from a[0].
    for (int i = 0; i < 50; ++i) a.append(a[0]);  // the block moves while appending
    EXPECT_EQ(a.count(), 52);
    EXPECT_EQ(a[51], 1);

    VtDArray<int> b = ints({4, 5});
    // The source grows along with the target, so the number of elements to copy has to be fixed
    // before the count changes; here it is 2, which gives 4 in the end.
    b.appendAll(b);
    EXPECT_EQ(values(b), (std::vector<int>{4, 5, 4, 5}));
    b.appendAll(VtDArray<int>());
    EXPECT_EQ(b.count(), 4);
}

TEST(ArrayTest, AssignSetsEveryElement) {
    VtDArray<float> a(2, 1.0f);
    a.assign(4, 2.5f);
    ASSERT_EQ(a.count(), 4);
    for (float v : a) EXPECT_EQ(v, 2.5f);

    a[3] = 9.0f;
    // Index 3 lies beyond the new count of 2, so the 9 must be read before the array shrinks or
    // its elements are overwritten.
    a.assign(2, a[3]);  // value taken from an element that goes away
    ASSERT_EQ(a.count(), 2);
    EXPECT_EQ(a[0], 9.0f);
    EXPECT_EQ(a[1], 9.0f);

    a.assign(0, 1.0f);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);
}

// Follows the number of living elements through the operations. Temporaries such as Tracked(7) are
// gone by the end of their statement, so the counts compared are just the sums of the array
// counts: a missed destructor makes live too high, a double one too low.
TEST_F(TrackedTest, ClassElementsAreConstructedAndDestroyedExactlyOnce) {
    {
        VtDArray<Tracked> a(3);
        EXPECT_EQ(Tracked::live, 3);
        for (int i = 0; i < 3; ++i) a[i].id = i + 1;

        a.resize(5);  // two new default elements; the first three are kept
        EXPECT_EQ(Tracked::live, 5);
        EXPECT_EQ(values(a), (std::vector<int>{1, 2, 3, 0, 0}));

        a.resize(2);
        EXPECT_EQ(Tracked::live, 2);
        EXPECT_EQ(values(a), (std::vector<int>{1, 2}));

        a.append(a[1]);
        a.append(Tracked(7));
        EXPECT_EQ(values(a), (std::vector<int>{1, 2, 2, 7}));
        EXPECT_EQ(Tracked::live, 4);

        // Four elements in a and four copies in b make 8. Shrinking b to one and assigning it to a
        // leaves one in each array, hence the 2 below.
        VtDArray<Tracked> b(a);
        EXPECT_EQ(Tracked::live, 8);
        b.resize(1);
        a = b;  // shorter source: surplus destroyed
        EXPECT_EQ(values(a), (std::vector<int>{1}));
        EXPECT_EQ(Tracked::live, 2);

        VtDArray<Tracked> c(3, Tracked(4));
        // Now a has 3 elements, b has 1 and c has 3, which makes 7.
        a = c;  // longer source
        EXPECT_EQ(values(a), (std::vector<int>{4, 4, 4}));
        EXPECT_EQ(Tracked::live, 7);

        a.appendAll(a);
        EXPECT_EQ(a.count(), 6);
        a.assign(2, Tracked(5));
        EXPECT_EQ(values(a), (std::vector<int>{5, 5}));

        // Only a is emptied, so the single element of b and the three of c remain.
        a.resize(0);
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(Tracked::live, 4);  // b and c
    }
    // The destructors released everything: checked in TearDown.
}

TEST(ArrayTest, StringElementsStartNullAndReleaseTheirText) {
    VtDArray<VtStr> names;
    names.resize(3);
    ASSERT_EQ(names.count(), 3);
    for (const VtStr& s : names) EXPECT_TRUE(s.isNull());

    const VtStr shared("camera");
    names[1] = shared;
    names[2] = shared;
    // The references are shared itself, names[1] and names[2]. Assigning a string adds a reference
    // to the same text instead of copying it.
    EXPECT_EQ(shared.rep()->refCount(), 3);

    // Keeps only the null string at index 0. The two dropped elements must run their destructors,
    // or the count would stay at 3 and the text would never be released.
    names.resize(1);
    EXPECT_EQ(shared.rep()->refCount(), 1);
    EXPECT_STREQ(shared.c_str(), "camera");

    names.append(shared);
    VtDArray<VtStr> copy;
    // Copying the array must copy its strings as objects: the references are now shared, names[1]
    // and copy[1]. A bytewise copy would leave the count at 2 and release the text too early.
    copy = names;
    EXPECT_EQ(shared.rep()->refCount(), 3);
    EXPECT_STREQ(copy[1].c_str(), "camera");
}

// Each row owns a block, so when the outer array moves to a larger one the rows must keep their
// blocks, neither freeing them nor sharing them. Row i holds i + 1 elements of value i, so
// rows[i][i] is the last element of its row, and a mixed-up or damaged row shows.
TEST(ArrayTest, NestedArraysSurviveGrowthOfTheirContainer) {
    VtDArray<VtDArray<float>> rows;
    for (int i = 0; i < 20; ++i) {
        VtDArray<float> row(i + 1, static_cast<float>(i));
        rows.append(row);
    }
    ASSERT_EQ(rows.count(), 20);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(rows[i].count(), i + 1);
        EXPECT_EQ(rows[i][i], static_cast<float>(i));
    }
    rows.resize(22);
    EXPECT_EQ(rows[21].count(), 0);
    EXPECT_EQ(rows[21].data(), nullptr);
}

TEST(ArrayTest, FreeAllOperationsReleaseElementsAndResetTheBlock) {
    const VtStr shared("marker");
    using StrFree = void (*)(VtStr*&, int&);
    // The four functions have to behave alike; converting them to one pointer type lets the same
    // steps run on each. Pointer and count are passed by reference, so that the function can reset
    // the caller's variables.
    for (StrFree freeAll : {StrFree(VtStrArrayFree), StrFree(freeStrRefArray),
                            StrFree(freeStrArray), StrFree(freeStringArray)}) {
        int count = 2;
        // Raw memory holds no objects yet, so the strings are built in place. From there on the
        // function under test has to destroy both strings and free the block; the test does
        // neither itself.
        auto* block = static_cast<VtStr*>(std::malloc(2 * sizeof(VtStr)));
        new (block) VtStr(shared);
        new (block + 1) VtStr(shared);
        EXPECT_EQ(shared.rep()->refCount(), 3);
        freeAll(block, count);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(shared.rep()->refCount(), 1);

        // A count other than zero tells a call that returns at once from one that resets the
        // count.
        count = 5;
        freeAll(block, count);  // null block: nothing
        EXPECT_EQ(count, 5);
    }

    int count = 2;
    auto* block = static_cast<VtDArray<int>*>(std::malloc(2 * sizeof(VtDArray<int>)));
    // One inner array has a block and the other has none, so destroying the elements has to cope
    // with both.
    new (block) VtDArray<int>(3, 1);
    new (block + 1) VtDArray<int>();
    freeIntArrayBlock(block, count);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(TrackedTest, DestroyRangeDestroysOnlyTheGivenElements) {
    auto* block = static_cast<Tracked*>(std::malloc(4 * sizeof(Tracked)));
    for (int i = 0; i < 4; ++i) new (block + i) Tracked(i);
    // The range includes its start and excludes its end: 1 to 3 destroys elements 1 and 2 and
    // leaves 0 and 3 alive. Ranges with end equal to or below start, as in the next two calls,
    // destroy nothing.
    VtArray<Tracked>::destroyRange(block, 1, 3);
    EXPECT_EQ(Tracked::live, 2);
    VtArray<Tracked>::destroyRange(block, 3, 3);
    VtArray<Tracked>::destroyRange(block, 3, 1);
    EXPECT_EQ(Tracked::live, 2);
    // Destroys the two survivors one at a time, so that nothing is alive when the block is freed.
    // destroyRange leaves the memory itself to the caller.
    VtArray<Tracked>::destroyRange(block, 0, 1);
    VtArray<Tracked>::destroyRange(block, 3, 4);
    std::free(block);
}

TEST(ArrayTest, IotaAndPrinting) {
    // The sequence starts at 1, not 0, and the argument is the number of elements.
    EXPECT_EQ(values(VtDArray<int>::iota(4)), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(VtDArray<int>::iota(0).data(), nullptr);

    struct Case {
        std::vector<int> elements;
        const char* text;
    };
    // Two blanks come before each element and before the closing bracket, so an empty array still
    // prints two blanks between the brackets.
    const Case cases[] = {{{1, 22}, "[  1  22  ]"}, {{}, "[  ]"}, {{-5}, "[  -5  ]"}};
    for (const Case& c : cases) {
        VtDArray<int> a;
        for (int v : c.elements) a.append(v);
        std::ostringstream out;
        out << a;
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(ArrayTest, AddUniqueGivesTheFirstIndexOrAppends) {
    // The array already holds a duplicate 7, which addUnique leaves alone: it reports index 0, not
    // 2. The 5 is new and lands at index 3, and the second call finds it there instead of
    // appending again.
    VtDArray<int> a = ints({7, 3, 7});
    EXPECT_EQ(a.addUnique(7), 0);
    EXPECT_EQ(a.addUnique(3), 1);
    EXPECT_EQ(a.addUnique(5), 3);
    EXPECT_EQ(a.addUnique(5), 3);
    EXPECT_EQ(values(a), (std::vector<int>{7, 3, 7, 5}));
    VtDArray<int> empty;
    EXPECT_EQ(empty.addUnique(-1), 0);
    EXPECT_EQ(values(empty), (std::vector<int>{-1}));
}

namespace {

// A class element that counts how often elements are moved or copied.
struct Moved {
    // Shared by all instances, so a measurement must set it to zero first, as growOneByOne does.
    // Construction from an int is not counted.
    static inline long operations = 0;
    int id = 0;
    Moved() = default;
    explicit Moved(int i) : id(i) {}
    Moved(const Moved& other) : id(other.id) { ++operations; }
    Moved(Moved&& other) noexcept : id(other.id) { ++operations; }
    Moved& operator=(const Moved& other) {
        id = other.id;
        ++operations;
        return *this;
    }
    // The written body, though empty, makes the type not trivially destructible, in contrast to
    // the int elements measured beside it.
    ~Moved() {}
};

// Element operations (class elements) and elements carried into new blocks (both kinds) of
// growing an array to n elements one at a time.
struct GrowthCost {
    // Stays 0 for int elements, since only Moved counts its operations.
    long operations;
    std::uint64_t carried;
};

// Runs step n times on a fresh array and returns the cost of that run alone. The work tally keeps
// running across tests, so the difference from a reading taken beforehand is used. Each step must
// add exactly one element, which the count check confirms.
template <typename T, typename Step>
GrowthCost growOneByOne(int n, Step step) {
    Moved::operations = 0;
    const VtWorkTally before = VtWorkTallyNow();
    VtDArray<T> a;
    for (int i = 0; i < n; ++i) step(a, i);
    EXPECT_EQ(a.count(), n);
    return {Moved::operations, (VtWorkTallyNow() - before).elementsCarried};
}

// Compares growth to 2000 elements with growth to 32000. Linear cost rises by a factor near 16,
// and the limit of 20 leaves room for where the last block change happens to fall; quadratic cost
// would rise by about 256.
template <typename T>
void expectLinearGrowth(const char* name) {
    using Step = void (*)(VtDArray<T>&, int);
    struct Case {
        const char* how;
        Step step;
    };
    const Case cases[] = {
        {"append", [](VtDArray<T>& a, int i) { a.append(T(i)); }},
        {"resize by one", [](VtDArray<T>& a, int i) {
             // Before the call the count is i, so afterwards index i is the new last element.
             a.resize(a.count() + 1);
             a[i] = T(i);
         }},
        {"resize by one with fill", [](VtDArray<T>& a, int i) { a.resize(a.count() + 1, T(i)); }},
        {"appendAll of one", [](VtDArray<T>& a, int i) { a.appendAll(VtDArray<T>(1, T(i))); }},
    };
    for (const Case& c : cases) {
        const GrowthCost small = growOneByOne<T>(2000, c.step);
        const GrowthCost large = growOneByOne<T>(16 * 2000, c.step);
        EXPECT_LE(large.carried, 20 * small.carried) << name << ", " << c.how;
        // An absolute limit beside the ratio: at most 128000 carried elements, or four per element
        // added. Moving everything on each of the 32000 steps would carry about 512 million.
        EXPECT_LE(large.carried, 4u * 16 * 2000) << name << ", " << c.how;
        EXPECT_LE(large.operations, 20 * small.operations) << name << ", " << c.how;
    }
}

}  // namespace

// Sorts strings together with an index array, where mode 0 is ascending and mode 1 descending.
// "apple" occurs at 1 and 3, and the order of equal strings is left open, so the test looks up
// words[indices[i]] instead of expecting fixed index values.
TEST(ArrayTest, SortWithIndexCarriesTheParallelArrayAlong) {
    const std::vector<std::string> words = {"pear", "apple", "fig", "apple", "kiwi", "date"};
    struct Case { int mode; std::vector<std::string> sorted; };
    const Case cases[] = {
        {0, {"apple", "apple", "date", "fig", "kiwi", "pear"}},
        {1, {"pear", "kiwi", "fig", "date", "apple", "apple"}},
    };
    for (const Case& c : cases) {
        VtDArray<VtStr> strings;
        VtDArray<int> indices;
        for (size_t i = 0; i < words.size(); ++i) {
            strings.append(VtStr(words[i].c_str()));
            indices.append(static_cast<int>(i));
        }
        // The upper bound is the last index to sort, not one past it: 5 for these six words.
        strings.sortWithIndex(indices, 0, strings.count() - 1, c.mode);
        for (int i = 0; i < strings.count(); ++i) {
            EXPECT_EQ(strings[i].c_str(), c.sorted[static_cast<size_t>(i)]) << c.mode;
            EXPECT_EQ(words[static_cast<size_t>(indices[i])], c.sorted[static_cast<size_t>(i)])
                << "index " << i << " mode " << c.mode;
        }
    }

    // Only the given range moves.
    VtDArray<VtStr> partial;
    VtDArray<int> order;
    for (const char* w : {"c", "b", "a", "0"}) {
        partial.append(VtStr(w));
        order.append(order.count());
    }
    // The range ends at index 2. The "0" at index 3 would sort to the front if it were included,
    // so its index staying last proves that the range is respected.
    partial.sortWithIndex(order, 0, 2);
    EXPECT_EQ(values(order), (std::vector<int>{2, 1, 0, 3}));
}

TEST(ArrayTest, GrowingOneElementAtATimeCostsInProportionToTheCount) {
    expectLinearGrowth<Moved>("class elements");
    expectLinearGrowth<int>("plain elements");

    // The raw count changes grow the same way.
    for (auto grow : {+[](VtDArray<int>& a) { a.reallocate(a.count() + 1); },
                      +[](VtDArray<int>& a) { a.setCount(a.count() + 1); }}) {
        const VtWorkTally before = VtWorkTallyNow();
        VtDArray<int> a;
        for (int i = 0; i < 32000; ++i) grow(a);
        EXPECT_LE((VtWorkTallyNow() - before).elementsCarried, 4u * 32000);
        // 32000 single steps may allocate at most 40 blocks, which requires capacity to grow by a
        // factor. Doubling from 1 reaches 32768 with 16 blocks, while a fixed increment of 100
        // would need 320.
        EXPECT_LE((VtWorkTallyNow() - before).arrayBlocks, 40u);
    }
}

TEST(ArrayTest, FreshBlocksAndShrinkingHoldExactlyTheCount) {
    VtDArray<int> grown;
    for (int i = 0; i < 100; ++i) grown.append(i);
    // Appending leaves spare room. The checks after it depend on this, since they show that copies
    // and shrunken arrays do not take the spare room over.
    EXPECT_GT(grown.capacity(), grown.count());

    const VtDArray<int> copy(grown);
    EXPECT_EQ(copy.capacity(), 100);
    EXPECT_EQ(values(copy), values(grown));
    EXPECT_EQ(VtDArray<int>(7, 1).capacity(), 7);

    VtDArray<int> assigned = ints({1});
    assigned = grown;  // longer source: a fresh block
    EXPECT_EQ(assigned.capacity(), 100);

    VtDArray<int> fresh;
    fresh.setLength(9);
    EXPECT_EQ(fresh.capacity(), 9);
    fresh.resize(30, 4);  // growing a block of its exact size by a lot takes exactly that
    EXPECT_EQ(fresh.capacity(), 30);

    // Shrinking gives the spare room back too, so the capacity drops to 10 along with the count.
    grown.resize(10);
    EXPECT_EQ(grown.capacity(), 10);
    EXPECT_EQ(values(grown), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    grown.setCount(4);
    EXPECT_EQ(grown.capacity(), 4);
    grown.resize(0);
    EXPECT_EQ(grown.capacity(), 0);
    EXPECT_EQ(grown.data(), nullptr);

    // Moving hands over the block with its capacity and leaves the source empty; the source is
    // read again below to check just that.
    VtDArray<int> moved(std::move(assigned));
    EXPECT_EQ(moved.capacity(), 100);
    EXPECT_EQ(assigned.capacity(), 0);
}

TEST_F(TrackedTest, GrowingWithinTheBlockConstructsOnlyTheNewElements) {
    VtDArray<Tracked> a;
    for (int i = 0; i < 10; ++i) a.append(Tracked(i));
    // The rest of the test needs spare room: without it, the resize below would add nothing and
    // the last element would be 9 instead of a new default one.
    ASSERT_GT(a.capacity(), a.count());
    EXPECT_EQ(Tracked::live, 10);
    const Tracked* block = a.data();
    a.resize(a.capacity());  // room enough: the block stays, the new elements are made
    EXPECT_EQ(a.data(), block);
    EXPECT_EQ(Tracked::live, a.count());
    EXPECT_EQ(a[9].id, 9);
    EXPECT_EQ(a[a.count() - 1].id, 0);
    a.resize(3);
    EXPECT_EQ(Tracked::live, 3);
    EXPECT_EQ(values(a), (std::vector<int>{0, 1, 2}));
}

namespace {

// 2^20 bytes, so 2^30 elements ask for 2^50 bytes, the 1125899906842624 in the expected message.
// The product still fits in 64 bits, which makes malloc the one to refuse.
struct Megabyte {
    char bytes[1 << 20];
};
// 2^34 bytes, so INT_MAX elements come to nearly 2^65 bytes, more than 64 bits can hold. The
// expected text for this case therefore stops before the total size.
struct SixteenGigabytes {
    char bytes[1ull << 34];
};

}  // namespace

TEST(ArrayDeathTest, FailedOrImpossibleAllocationsReportAndAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The total is -1 times 4 bytes in unsigned 64-bit arithmetic, 2^64 - 4. The text is a regular
    // expression matched against the child's error output, hence the escaped dot.
    const char* negative =
        "^\nUnable to allocate memory!\n"
        "Attempted to allocate -1 elements, total size: 18446744073709551612\\.\n\n$";
    EXPECT_EXIT(VtDArray<int>().allocate(-1), ::testing::KilledBySignal(SIGABRT), negative);
    EXPECT_EXIT(ints({1}).reallocate(-1), ::testing::KilledBySignal(SIGABRT), negative);

    // A block larger than the address space: malloc itself fails. (No leading anchor: an
    // instrumented allocator may print a warning of its own first.)
    EXPECT_EXIT(VtDArray<Megabyte>().allocate(1 << 30), ::testing::KilledBySignal(SIGABRT),
                "\nUnable to allocate memory!\nAttempted to allocate 1073741824 elements, "
                "total size: 1125899906842624\\.\n\n$");

    // count x size does not fit in 64 bits: reported, never allocated.
    EXPECT_EXIT(VtDArray<SixteenGigabytes>().allocate(INT_MAX),
                ::testing::KilledBySignal(SIGABRT),
                "^\nUnable to allocate memory!\nAttempted to allocate 2147483647 elements");
}

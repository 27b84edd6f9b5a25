/*
 * Checks ownership in the function wrappers, the nullable value, the sequence classes and the
 * pointer wrapper. Most tests compare Tracked::live with an exact number after a copy, move,
 * assignment or scope end, so a leaked or doubly destroyed object shifts the count. CountingAdder
 * adds a second probe, because its result reveals how many calls that one object has counted. The
 * exact numbers rely on Tracked::live being zero when a LiveCount test begins.
 */
#include "toolkit/function.h"

#include "toolkit/array.h"
#include "toolkit/live_count.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A function object that keeps a call count of its own and a Tracked member.
struct CountingAdder {
    Tracked tracked;
    int calls = 0;
    int operator()(int a, int b) {
        // The count rises before it is used, so a first call with (1, 2) returns 1 + 2 + 100 = 103
        // and the second returns 203.
        ++calls;
        return a + b + 100 * calls;
    }
};

// Four plain floats, like a camera's rectangular mask.
struct Mask {
    float x1, y1, x2, y2;
};

void appendText(std::string* out, const char* text) { *out += text; }

std::string* g_lines = nullptr;
// A plain function cannot capture, so the target comes from g_lines, which must point at a live
// string before any call; null is not checked.
void collectLine(const char* line) {
    *g_lines += line;
    *g_lines += '\n';
}

using FunctionTest = LiveCount;

TEST_F(FunctionTest, CopyHoldsItsOwnCloneAndOutlivesNothing) {
    VtFunctionBase<int(int, int)> first(CountingAdder{});
    EXPECT_EQ(first(1, 2), 103);
    {
        VtFunctionBase<int(int, int)> copy(first);
        // The clone copied the function object, call count included, and counts on its own.
        EXPECT_EQ(copy(1, 2), 203);
        EXPECT_EQ(copy(1, 2), 303);
        EXPECT_EQ(Tracked::live, 2);
    }
    EXPECT_EQ(Tracked::live, 1);
    // first has counted one call so far, hence 3 + 200; had the copy shared its object, this
    // fourth call would return 403.
    EXPECT_EQ(first(1, 2), 203);
}

TEST_F(FunctionTest, AssignmentAndMoveKeepExactlyOneCallableEach) {
    VtFunctionBase<int(int, int)> a(CountingAdder{});
    VtFunctionBase<int(int, int)> b(CountingAdder{});
    a(0, 0);
    b = a;  // b's old callable is deleted, a's is cloned
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(b(0, 0), 200);
    // Self-assignment must keep the callable and its count of two, so the next call returns 300.
    // Deleting the old callable before cloning it would read a destroyed object.
    b = b;
    EXPECT_EQ(b(0, 0), 300);

    // The callable moves over with its one counted call, so c returns 200 and the live total stays
    // at one each for b and c.
    VtFunctionBase<int(int, int)> c(std::move(a));
    EXPECT_FALSE(a);
    ASSERT_TRUE(c);
    EXPECT_EQ(c(0, 0), 200);
    EXPECT_EQ(Tracked::live, 2);

    VtFunctionBase<int(int, int)> empty;
    EXPECT_FALSE(empty);
    VtFunctionBase<int(int, int)> emptyCopy(empty);
    EXPECT_FALSE(emptyCopy);
    c = empty;
    EXPECT_FALSE(c);
    EXPECT_EQ(Tracked::live, 1);
}

TEST_F(FunctionTest, CallableSlotsInvokeCloneAndDelete) {
    using Base = VtFunctionBase<int(int, int)>;
    // Working on raw pointers makes the test the owner of both original and clone, so it deletes
    // each. The clone is made after one call and therefore answers 5 + 200.
    VtCallable<int(int, int)>* callable = new Base::FunctionObjectCallable<CountingAdder>(CountingAdder{});
    EXPECT_EQ(callable->invoke(2, 3), 105);
    VtCallable<int(int, int)>* clone = callable->clone();
    EXPECT_NE(clone, callable);
    EXPECT_EQ(clone->invoke(2, 3), 205);
    EXPECT_EQ(Tracked::live, 2);
    delete callable;  // the deleting destructor destroys the held object
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(clone->invoke(2, 3), 305);
    delete clone;
}

TEST_F(FunctionTest, FunctionWrappingARefCallsTheReferencedObject) {
    using LineRef = VtFunctionRef<void(const char*)>;
    using LineFunction = VtFunctionBase<void(const char*)>;
    std::string lines;
    Tracked tracked;
    // tracked is captured by value just to be counted: copying the lambda would raise
    // Tracked::live. The baseline below is read once the lambda exists, so it includes this
    // capture.
    auto collect = [&lines, tracked](const char* line) { lines += line; };
    const int liveBefore = Tracked::live;
    // With parentheses this would declare a function with a LineRef parameter named collect. The
    // lambda must outlive callback and copy, which merely refer to it.
    LineFunction callback{LineRef(collect)};
    LineFunction copy(callback);
    // Only the reference is copied: the function object itself is neither copied nor owned.
    EXPECT_EQ(Tracked::live, liveBefore);
    callback("one;");
    copy("two;");
    EXPECT_EQ(lines, "one;two;");

    // The callable kind of the line callbacks, used through its slots.
    VtCallable<void(const char*)>* held = new LineFunction::FunctionObjectCallable<LineRef>(LineRef(collect));
    VtCallable<void(const char*)>* clone = held->clone();
    delete held;
    clone->invoke("three;");
    delete clone;
    EXPECT_EQ(lines, "one;two;three;");
}

TEST(FunctionRefTest, RefersToTheObjectWithoutCopyingIt) {
    CountingAdder adder;
    VtFunctionRef<int(int, int)> ref(adder);
    // Both references lead to the same adder, so calls add up across them: 2 + 100, then 2 + 200.
    VtFunctionRef<int(int, int)> copy = ref;
    EXPECT_EQ(ref(1, 1), 102);
    EXPECT_EQ(copy(1, 1), 202);
    EXPECT_EQ(adder.calls, 2);
    EXPECT_TRUE(ref);
    EXPECT_FALSE(VtFunctionRef<int(int, int)>());
}

TEST(FunctionRefTest, CallsPlainFunctionsAndConstObjects) {
    std::string lines;
    g_lines = &lines;
    VtFunctionRef<void(const char*)> byName(collectLine);
    VtFunctionRef<void(const char*)> byPointer(&collectLine);  // the pointer itself is a temporary
    byName("a");
    // The temporary pointer is gone by now, so this works only if the reference kept the
    // function's address and not the pointer's.
    byPointer("b");
    EXPECT_EQ(lines, "a\nb\n");
    // lines is local, so the global would dangle after the test if it were not reset.
    g_lines = nullptr;

    const auto append = [&lines](const char* text) { appendText(&lines, text); };
    VtFunctionRef<void(const char*)> toConst(append);
    toConst("c");
    EXPECT_EQ(lines, "a\nb\nc");
}

TEST(FunctionRefTest, PassesArgumentsAndResultsThrough) {
    auto concat = [](const std::string& a, int n) { return a + std::to_string(n); };
    VtFunctionRef<std::string(const std::string&, int)> ref(concat);
    EXPECT_EQ(ref(std::string("cam"), 7), "cam7");
    // A reference to a mutable argument reaches the callee as the same object.
    auto grow = [](std::string& text) { text += "!"; };
    VtFunctionRef<void(std::string&)> growRef(grow);
    std::string text = "a";
    growRef(text);
    EXPECT_EQ(text, "a!");
}

using NullableTest = LiveCount;

TEST_F(NullableTest, DefaultIsNullWithNoValueConstructed) {
    VtNullable<Tracked> n;
    EXPECT_TRUE(n.isNull);
    EXPECT_EQ(Tracked::live, 0);
    n = Tracked(4);
    EXPECT_FALSE(n.isNull);
    EXPECT_EQ(n.get().id, 4);
    EXPECT_EQ(Tracked::live, 1);
    n.set(Tracked(5));
    EXPECT_EQ(n.value.id, 5);
    EXPECT_EQ(Tracked::live, 1);
    n.setNull();
    EXPECT_TRUE(n.isNull);
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(NullableTest, AssignmentFollowsTheSource) {
    struct Case {
        bool targetHasValue;
        bool sourceHasValue;
    };
    const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.targetHasValue << " source " << c.sourceHasValue);
        VtNullable<Tracked> target;
        VtNullable<Tracked> source;
        if (c.targetHasValue) target = Tracked(1);
        if (c.sourceHasValue) source = Tracked(2);
        target = source;
        EXPECT_EQ(target.isNull, !c.sourceHasValue);
        if (c.sourceHasValue) {
            EXPECT_EQ(target.value.id, 2);
        }
        // Counts target and source together. With a full target and an empty source, the expected
        // 0 shows that the old Tracked(1) was destroyed. copy is declared later, so it stays out
        // of this count.
        EXPECT_EQ(Tracked::live, c.sourceHasValue ? 2 : 0);

        VtNullable<Tracked> copy(source);
        EXPECT_EQ(copy.isNull, source.isNull);
        target = target;  // self-assignment keeps the value
        EXPECT_EQ(target.isNull, !c.sourceHasValue);
        if (c.sourceHasValue) {
            EXPECT_EQ(target.value.id, 2);
        }
    }
}

TEST(NullableArrayTest, AssignedFromNullStaysNullAndFromMasksHoldsACopy) {
    VtNullable<VtDArray<Mask>> target;
    const VtNullable<VtDArray<Mask>> none;
    target = none;
    EXPECT_TRUE(target.isNull);

    // This holds an empty array, which is not the same as null. The braces keep the line from
    // being parsed as a function declaration.
    VtNullable<VtDArray<Mask>> masks{VtDArray<Mask>()};
    for (int i = 0; i < 3; ++i) masks.value.append(Mask{float(i), 0.0f, float(i) + 1.0f, 2.0f});
    target = masks;
    ASSERT_FALSE(target.isNull);
    ASSERT_EQ(target.value.count(), 3);
    EXPECT_NE(&target.value[0], &masks.value[0]);
    masks.value[1].x1 = 99.0f;
    EXPECT_EQ(target.value[1].x1, 1.0f);
    EXPECT_EQ(target.value[2].x2, 3.0f);

    target = none;
    EXPECT_TRUE(target.isNull);
}

using NullableClassArrayTest = LiveCount;

TEST_F(NullableClassArrayTest, HoldsItsOwnCopiesOfClassElements) {
    VtDArray<Tracked> items;
    items.append(Tracked(1));
    items.append(Tracked(2));
    {
        VtNullable<VtDArray<Tracked>> wanted(items);
        // Two in items plus two in wanted; other later adds two, and setNull destroys just those.
        EXPECT_EQ(Tracked::live, 4);
        items[0].id = 7;
        EXPECT_EQ(wanted.get()[0].id, 1);
        VtNullable<VtDArray<Tracked>> other;
        other = wanted;
        EXPECT_EQ(Tracked::live, 6);
        other.setNull();
        EXPECT_EQ(Tracked::live, 4);
    }
    EXPECT_EQ(Tracked::live, 2);
}

using VecTest = LiveCount;

TEST_F(VecTest, ConstructsCopiesAndDestroysEachElement) {
    VtVec<Tracked> vec;
    vec.append(Tracked(1));
    // The argument refers into the vector's own storage, so if append grows, it must copy the
    // element before releasing the old storage.
    vec.append(vec[0]);  // an element of the sequence itself
    vec.resize(4);
    EXPECT_EQ(vec.count(), 4);
    EXPECT_EQ(Tracked::live, 4);
    EXPECT_EQ(vec[1].id, 1);
    EXPECT_EQ(vec.last().id, 0);
    {
        VtVec<Tracked> copy(vec);
        copy[0].id = 9;
        EXPECT_EQ(Tracked::live, 8);
        EXPECT_EQ(vec[0].id, 1);
    }
    vec.resize(1);
    EXPECT_EQ(Tracked::live, 1);
    vec.clear();
    EXPECT_EQ(vec.count(), 0);
}

TEST_F(VecTest, DestroyingAnArrayOfWrapperPtrsLeavesTheObjectsAlive) {
    Tracked a(1), b(2);
    {
        // a and b live on the stack, so a wrapper that deleted its pointee would be fatal;
        // destroying the array must end just the wrappers.
        VtDArray<VtWrapperPtr<Tracked>> wrappers;
        wrappers.append(VtWrapperPtr<Tracked>(&a));
        wrappers.append(VtWrapperPtr<Tracked>(&b));
        EXPECT_EQ(wrappers[1]->id, 2);
        (*wrappers[0]).id = 3;
    }
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(a.id, 3);
    EXPECT_EQ(b.id, 2);
}

}  // namespace

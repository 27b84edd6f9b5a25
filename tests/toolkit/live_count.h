#pragma once

#include <gtest/gtest.h>

// A class element that counts its live instances, so that a missing or doubled
// construction or destruction shows up in the count.
struct Tracked {
    static inline int live = 0;
    int id = 0;
    Tracked() { ++live; }
    explicit Tracked(int i) : id(i) { ++live; }
    Tracked(const Tracked& other) : id(other.id) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --live; }
};

// Starts each test with no live instance and checks that none is left at its end.
class LiveCount : public ::testing::Test {
protected:
    void SetUp() override { Tracked::live = 0; }
    void TearDown() override {
        EXPECT_EQ(Tracked::live, 0) << "an instance leaked or was destroyed twice";
    }
};

// Poses computed and set in worker threads, each on its own value vector, match the serial
// results bit for bit.

#include "poses/body_coord_systems.h"
#include "poses/pose_setting.h"
#include "tests/poses/pose_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

// Fixes every body, top-down, to the world pose it has for the target values, as the problem
// analysis fixes bodies held by IMUs: the transform list must yield the desired world system
// times the inverse of (local system times the parent's posed global system).
struct FixResult
{
    VtDArray<VaVar> values;
    std::vector<VtCoordSystem> globals;
};

FixResult fixAllBodies(const PoseChain& chain, int targetSeed, int startSeed)
{
    const VtDArray<VaVar> target = chain.values(targetSeed);
    FixResult result;
    result.values = chain.values(startSeed);
    const VtDArray<VaVar> reference = result.values;
    for (int id = 1; id <= kPoseChainBodies; ++id) {
        const PoseTestBody& body = chain.body(id);
        VtCoordSystem desired, parentGlobal, local, base, targetSystem;
        getBodyGlobalCoordSystemForFrame(desired, body, chain.mapping, target);
        getBodyGlobalCoordSystemForFrame(parentGlobal, *body.parent(), chain.mapping, result.values);
        body.coordinateSystem(local);
        base = local;
        base.multiply(parentGlobal);
        base.setRigidInverse();
        targetSystem = desired;
        targetSystem.multiply(base);
        setBodyCoordSystem(targetSystem, result.values, {chain.mapping.bodyMap(id), nullptr}, &reference,
                           VaPoseSetOptions());
    }
    for (int id = 0; id <= kPoseChainBodies; ++id) {
        VtCoordSystem cs;
        getBodyGlobalCoordSystemForFrame(cs, chain.body(id), chain.mapping, result.values);
        result.globals.push_back(cs);
    }
    return result;
}

TEST(BodyPoseThreads, FixingBodiesToWorldPosesReachesThemAndMatchesTheSerialRunInEightThreads)
{
    const PoseChain chain;
    std::vector<FixResult> serial;
    for (int t = 0; t < kThreads; ++t) serial.push_back(fixAllBodies(chain, t + 1, 20 - t));

    // Every body reaches the world pose of the target values.
    for (int t = 0; t < kThreads; ++t) {
        const VtDArray<VaVar> target = chain.values(t + 1);
        for (int id = 1; id <= kPoseChainBodies; ++id) {
            VtCoordSystem expected;
            getBodyGlobalCoordSystemForFrame(expected, chain.body(id), chain.mapping, target);
            for (int i = 0; i < 16; ++i)
                ASSERT_NEAR(serial[t].globals[id][i], expected[i], 1e-3f) << "body " << id << " seed " << t;
        }
    }

    std::vector<FixResult> threaded(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int repeat = 0; repeat < 50; ++repeat) threaded[t] = fixAllBodies(chain, t + 1, 20 - t);
        });
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(threaded[t].values.count(), serial[t].values.count());
        EXPECT_EQ(std::memcmp(threaded[t].values.data(), serial[t].values.data(),
                              sizeof(VaVar) * static_cast<size_t>(serial[t].values.count())),
                  0)
            << "thread " << t;
        EXPECT_EQ(std::memcmp(threaded[t].globals.data(), serial[t].globals.data(),
                              sizeof(VtCoordSystem) * serial[t].globals.size()),
                  0)
            << "thread " << t;
    }
}

} // namespace

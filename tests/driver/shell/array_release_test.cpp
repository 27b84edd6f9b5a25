/*
 * Checks that the release functions destroy the elements of a malloc'ed block and reset the
 * caller's pointer and count. Destruction is observed through a counter raised by a test analysis
 * that each Problem owns.
 */
#include "driver/shell/array_release.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Shared by all instances, so a test sets it to 0 before counting.
int destroyedAnalyses = 0;

struct CountedAnalysis : AnalysisDataInterface
{
    ~CountedAnalysis() override { ++destroyedAnalyses; }
};

// Raw memory with each element constructed in place, so that the release has live objects to
// destroy.
template <typename E>
E* mallocBlock(int count)
{
    E* block = static_cast<E*>(std::malloc(sizeof(E) * count));
    for (int i = 0; i < count; ++i) new (&block[i]) E();
    return block;
}

TEST(ArrayReleaseTest, DestroysEveryElementFreesTheBlockAndResetsPointerAndCount)
{
    destroyedAnalyses = 0;
    int problemCount = 3;
    Problem* problems = mallocBlock<Problem>(problemCount);
    for (int i = 0; i < problemCount; ++i)
        problems[i].analysis.analysisData = std::make_unique<CountedAnalysis>();
    freeProblemArray(problems, problemCount);
    EXPECT_EQ(destroyedAnalyses, 3);
    EXPECT_EQ(problems, nullptr);
    EXPECT_EQ(problemCount, 0);

    int descriptorCount = 2;
    auto* descriptors = mallocBlock<VhStreamTimingDataNamespace::StreamDescriptor>(descriptorCount);
    descriptors[1].name = VtStr("left");
    freeStreamDescriptorArray(descriptors, descriptorCount);
    EXPECT_EQ(descriptors, nullptr);
    EXPECT_EQ(descriptorCount, 0);

    int sourceCount = 2;
    IMUSource* sources = mallocBlock<IMUSource>(sourceCount);
    freeIMUSources(sources, sourceCount);
    EXPECT_EQ(sources, nullptr);
    EXPECT_EQ(sourceCount, 0);
}

TEST(ArrayReleaseTest, ANullBlockIsLeftAlone)
{
    Problem* problems = nullptr;
    int count = 4;
    // The count stays 4: with a null block nothing is reset.
    freeProblemArray(problems, count);
    EXPECT_EQ(count, 4);
}

} // namespace

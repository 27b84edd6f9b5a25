/*
 * Checks the walker that splits a triangle strip into single triangles, and the helpers that look
 * up, extract and shift vertex indices.
 */
#include "modeldata/model_data_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::vector<int>> triangles(const VaTriangleMesh& mesh)
{
    std::vector<std::vector<int>> out;
    VaMDTriangleStripWalker walker(mesh);
    int triangle[3];
    while (walker.next(triangle)) out.push_back({triangle[0], triangle[1], triangle[2]});
    return out;
}

TEST(ModelDataHelpersTest, StripWalkerAlternatesUnlessASwapFlagSaysOtherwise)
{
    VaTriangleMesh mesh;
    mesh.vertices.resize(5);
    mesh.swapFlags.assign(5, 0);
    EXPECT_EQ(triangles(mesh), (std::vector<std::vector<int>>{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}));

    // The flag at vertex 3 affects the triangle after {2, 1, 3}: it keeps vertex 1 instead of 2,
    // giving {3, 1, 4} in place of {2, 3, 4}.
    mesh.swapFlags[3] = 1;
    EXPECT_EQ(triangles(mesh), (std::vector<std::vector<int>>{{0, 1, 2}, {2, 1, 3}, {3, 1, 4}}));

    VaTriangleMesh tooShort;
    tooShort.vertices.resize(2);
    EXPECT_TRUE(triangles(tooShort).empty());
}

TEST(ModelDataHelpersTest, VerticesAtEqualPositionsShareOneIndex)
{
    VaMDVertexIndexMap indices;
    indices[VtPoint{1, 2, 3}] = 4;
    indices[VtPoint{1, 2, 4}] = 5;
    EXPECT_EQ(VaMDFindVertexIndex(indices, VtPoint{1, 2, 3}), 4);
    EXPECT_EQ(VaMDFindVertexIndex(indices, VtPoint{1, 2, 4}), 5);
    // A position that was not entered gives -1, which cannot be mistaken for an index.
    EXPECT_EQ(VaMDFindVertexIndex(indices, VtPoint{1, 3, 3}), -1);

    VtDArray<VaMDTVertexIndex> references;
    references.append(VaMDTVertexIndex{7, 0});
    references.append(VaMDTVertexIndex{9, 1});
    // The texture halves are dropped and the order is kept: 7 and 9 become 17 and 19.
    const VtDArray<int> shifted = VaMDOffsetIndices(VaMDVertexNumbers(references), 10);
    EXPECT_EQ(std::vector<int>(shifted.begin(), shifted.end()), (std::vector<int>{17, 19}));
}

}  // namespace

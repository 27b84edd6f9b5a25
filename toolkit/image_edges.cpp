/*
 * Maps coordinates between an image plane and a pixel grid, using the image coordinates of the
 * grid's four outer edges. Each axis is converted independently by a pair of helpers that undo
 * each other up to float rounding, with whole pixel numbers at pixel centres. The edges are plain
 * floats that can be cleared, compared, ordered or built for a grid size.
 */
#include "toolkit/image_edges.h"

namespace {

// (c - low) / (high - low) * resolution - 0.5, all in float; 0 on a degenerate axis.
float imageToPixel(float c, float low, float high, int32_t resolution) {
    const float span = high - low;
    // Guards the division; an axis whose high edge lies below its low one still works, because the
    // span's sign flips the direction.
    if (span == 0.0f || resolution == 0) return 0.0f;
    // With edges 0 and 512 and resolution 256, c = 1 gives 1 / 512 * 256 - 0.5 = 0, the centre of
    // the first pixel.
    return (c - low) / span * static_cast<float>(resolution) - 0.5f;
}

// The fraction of the grid is formed in double and rounded to float before scaling.
float pixelToImage(float p, float low, float high, int32_t resolution) {
    // Only the resolution is a divisor here, so a zero span needs no guard: it yields low.
    if (resolution == 0) return low;
    const float fraction =
        static_cast<float>((static_cast<double>(p) + 0.5) / static_cast<double>(resolution));
    return (high - low) * fraction + low;
}

}  // namespace

void VtImageEdges::clear() {
    leftEdgeX = rightEdgeX = topEdgeY = bottomEdgeY = 0.0f;
}

bool VtImageEdges::isZero() const {
    // Such edges have zero span on both axes, so toPixel then gives (0, 0) for finite input.
    return leftEdgeX == 0.0f && rightEdgeX == 0.0f && topEdgeY == 0.0f && bottomEdgeY == 0.0f;
}

bool VtImageEdges::operator==(const VtImageEdges& other) const {
    return leftEdgeX == other.leftEdgeX && rightEdgeX == other.rightEdgeX &&
           topEdgeY == other.topEdgeY && bottomEdgeY == other.bottomEdgeY;
}

bool VtImageEdges::operator!=(const VtImageEdges& other) const {
    return !(*this == other);
}

bool VtImageEdges::operator<(const VtImageEdges& other) const {
    // The first differing edge decides, in the order left, right, top, bottom, consistent with
    // operator== for non-NaN edges.
    if (leftEdgeX != other.leftEdgeX) return leftEdgeX < other.leftEdgeX;
    if (rightEdgeX != other.rightEdgeX) return rightEdgeX < other.rightEdgeX;
    if (topEdgeY != other.topEdgeY) return topEdgeY < other.topEdgeY;
    if (bottomEdgeY != other.bottomEdgeY) return bottomEdgeY < other.bottomEdgeY;
    return false;
}

void VtImageEdges::toPixel(float x, float y, int32_t width, int32_t height, float& px,
                           float& py) const {
    px = imageToPixel(x, leftEdgeX, rightEdgeX, width);
    // The top edge is the low end, so rows count from top to bottom.
    py = imageToPixel(y, topEdgeY, bottomEdgeY, height);
}

void VtImageEdges::fromPixel(float px, float py, int32_t width, int32_t height, float& x,
                             float& y) const {
    x = pixelToImage(px, leftEdgeX, rightEdgeX, width);
    y = pixelToImage(py, topEdgeY, bottomEdgeY, height);
}

VtImageEdges VtImageEdges::forResolution(int32_t width, int32_t height) {
    const double w = width;
    const double h = height;
    // w - 0.5 and h - 0.5 are rounded to float before they enter the double products.
    const double wHalf = static_cast<float>(w - 0.5);
    const double hHalf = static_cast<float>(h - 0.5);
    // Width 256 gives edges -1 and 255.5 * 512 / 256 = 511, so fromPixel takes pixel p to 2p and
    // pixel 0 lands on 0. Both sizes are divisors and must be nonzero.
    return VtImageEdges{static_cast<float>(-256.0 / w), static_cast<float>(wHalf * 512.0 / w),
                        static_cast<float>(-220.0 / h), static_cast<float>(hHalf * 440.0 / h)};
}

VtImageEdges VtImageEdges::fullExtent() {
    return VtImageEdges{0.0f, 512.0f, 0.0f, 512.0f};
}

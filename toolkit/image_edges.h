#pragma once

#include <cstdint>

// The part of the image coordinate space that a camera's pixel grid covers: the image
// coordinates of the grid's left, right, top and bottom edges. All four 0 means "not set".
// Pixel positions count pixel centres: column 0 lies half a pixel right of the left edge.
// A plain aggregate: a new value has all four edges 0.
struct VtImageEdges {
    float leftEdgeX = 0.0f;
    float rightEdgeX = 0.0f;
    float topEdgeY = 0.0f;
    float bottomEdgeY = 0.0f;

    // Sets all four edges to 0.
    void clear();
    // True when every edge compares equal to 0 (-0 counts as 0, NaN does not).
    bool isZero() const;

    // Pairwise equality of the four edges (a NaN edge is never equal).
    bool operator==(const VtImageEdges& other) const;
    bool operator!=(const VtImageEdges& other) const;
    // Lexicographic over left, right, top, bottom; the first pair that is not equal decides
    // by less-than (false when either is NaN).
    bool operator<(const VtImageEdges& other) const;

    // Image point (x, y) to pixel position for a width x height grid, in single precision.
    // An axis with zero span (right == left, bottom == top) or zero resolution gives 0.
    void toPixel(float x, float y, int32_t width, int32_t height, float& px, float& py) const;
    // Pixel position (px, py) to image point; an axis with zero resolution gives its
    // left (top) edge.
    void fromPixel(float px, float py, int32_t width, int32_t height, float& x, float& y) const;

    // The same conversions on any point record with float members x and y.
    template <class Point2>
    Point2 toPixel(const Point2& image, int32_t width, int32_t height) const {
        Point2 pixel = image;
        toPixel(image.x, image.y, width, height, pixel.x, pixel.y);
        return pixel;
    }
    template <class Point2>
    Point2 fromPixel(const Point2& pixel, int32_t width, int32_t height) const {
        Point2 image = pixel;
        fromPixel(pixel.x, pixel.y, width, height, image.x, image.y);
        return image;
    }

    // Edges that map a width x height pixel grid onto the 512 x 440 image extent:
    // pixel column px goes to 512 px / width, row py to 440 py / height.
    static VtImageEdges forResolution(int32_t width, int32_t height);
    // Left 0, right 512, top 0, bottom 512.
    static VtImageEdges fullExtent();
};

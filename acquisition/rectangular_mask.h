#pragma once

// A rectangular glob mask of one camera's image, in image pixels: (x1, y1) is one corner and
// (x2, y2) the opposite one. A camera's masks are a VtDArray<VhRectangularMask>; the masks of
// all cameras are one VtNullable of such a list per camera position, null when nothing is
// known for that camera.
struct VhRectangularMask
{
    float x1;
    float y1;
    float x2;
    float y2;
};

#pragma once

#include "toolkit/array.h"
#include "toolkit/str.h"

// One slider group of a model: a name and its slider names. The model keeps copies of the
// groups its blend effects refer to; the section reader and writer belong to the model data.
class VaMDSliderGroup
{
public:
    VaMDSliderGroup() = default;
    VaMDSliderGroup(const VaMDSliderGroup&) = default;
    VaMDSliderGroup& operator=(const VaMDSliderGroup&) = default;

    // The 0-based position of the slider in the search order (ascending byte order), or
    // -1 when the group has no slider of exactly that name.
    int findSlider(const VtStr& slider) const;
    // names must be sorted ascending without duplicates: sliders := names,
    // sliderIndices := 0 .. n-1.
    void setSliders(const VtDArray<VtStr>& names);
    // sliders := names in the given order; sliderIndices := their positions in ascending
    // name order.
    void setSlidersKeepingOrder(const VtDArray<VtStr>& names);

    VtStr name;
    VtDArray<VtStr> sliders;
    // Entry k: the position in sliders of the k-th name in ascending byte order.
    VtDArray<int> sliderIndices;
};

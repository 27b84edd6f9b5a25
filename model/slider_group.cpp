#include "model/slider_group.h"

#include <algorithm>
#include <cstring>
#include <vector>

int VaMDSliderGroup::findSlider(const VtStr& slider) const
{
    int low = 0;
    int high = sliderIndices.count();
    // First position whose name is not less than the wanted one.
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (std::strcmp(sliders[sliderIndices[mid]].c_str(), slider.c_str()) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < sliderIndices.count() &&
        std::strcmp(sliders[sliderIndices[low]].c_str(), slider.c_str()) == 0)
        return low;
    return -1;
}

void VaMDSliderGroup::setSliders(const VtDArray<VtStr>& names)
{
    sliders = names;
    sliderIndices.resize(names.count());
    for (int i = 0; i < names.count(); ++i) sliderIndices[i] = i;
}

void VaMDSliderGroup::setSlidersKeepingOrder(const VtDArray<VtStr>& names)
{
    setSliders(names);
    std::vector<int> order(static_cast<size_t>(names.count()));
    for (int i = 0; i < names.count(); ++i) order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::strcmp(names[a].c_str(), names[b].c_str()) < 0;
    });
    for (int i = 0; i < names.count(); ++i) sliderIndices[i] = order[static_cast<size_t>(i)];
}

#pragma once

#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/text_cursor.h"

#include <iosfwd>

// One slider group of a model: a name and its slider names. The model keeps copies of the
// groups its blend effects refer to; the model data reads and writes them as SLIDER_GROUP
// sections.
class VaMDSliderGroup
{
public:
    VaMDSliderGroup() = default;
    VaMDSliderGroup(const VaMDSliderGroup&) = default;
    VaMDSliderGroup& operator=(const VaMDSliderGroup&) = default;

    // Reads the text of one SLIDER_GROUP block (NAME and SLIDERS entries, others passed
    // over) into this group; the sliders come sorted without duplicates. Returns where
    // reading stopped (a "}" or the end of the text); errors on status.
    const char* read(const char* text, VtStatus& status);
    // read over the whole stream's text, on the default status.
    void readStream(std::istream& in);
    // The SLIDER_GROUP section: NAME, then a SLIDERS block with the names in stored order.
    std::ostream& write(std::ostream& out) const;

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

    // --- Steps ---

    // When a "SLIDERS {" opener stands at the cursor: reads the list, one name a line up to
    // its "}", stores it sorted without duplicates and returns true (errors on status);
    // otherwise false with nothing consumed.
    bool readSliders(VtTextCursor& cursor, VtStatus& status);
};

/*
 * Parses, writes and searches named groups of sliders. read walks the entries of a block with a
 * text cursor and hands the list to readSliders, which sorts it, drops duplicates and stores it
 * through setSliders. Names stay in sliders, while sliderIndices gives their ascending order;
 * findSlider relies on that order, so both arrays must be changed together.
 */
#include "model/slider_group.h"

#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

// Sorts names ascending by byte value and collapses equal neighbours.
void sortUnique(VtDArray<VtStr>& names)
{
    // sortWithIndex wants an index array to reorder along with the names; here its result is not
    // needed.
    VtDArray<int> ignored(names.count(), 0);
    names.sortWithIndex(ignored, 0, names.count() - 1);
    int kept = 0;
    // Names a, a, b: the first a is kept, the second equals names[0] and is skipped, b moves to
    // slot 1, and kept ends at 2.
    for (int i = 0; i < names.count(); ++i)
        if (kept == 0 || names[i] != names[kept - 1]) names[kept++] = names[i];
    names.resize(kept);
}

}  // namespace

const char* VaMDSliderGroup::read(const char* text, VtStatus& status)
{
    VtTextCursor cursor(text);
    for (;;) {
        cursor.skipSpaces();
        const VtCursorEntry nameEntry = cursor.readNameEntry("NAME", name, status);
        if (nameEntry == VtCursorEntry::Failed) break;
        if (nameEntry == VtCursorEntry::Read) continue;
        if (readSliders(cursor, status)) {
            // readSliders returns true for a block that failed as well, so only the status tells
            // whether to go on.
            if (status.first() && status.first()->isError()) break;
            continue;
        }
        if (cursor.atSectionEnd()) break;
        if (!cursor.skipUnknownEntry(status)) break;
    }
    return cursor.position();
}

bool VaMDSliderGroup::readSliders(VtTextCursor& cursor, VtStatus& status)
{
    if (!cursor.openBlock("SLIDERS")) return false;
    VtDArray<VtStr> names;
    bool failed = false;
    for (;;) {
        while (cursor.peek() == ' ' || cursor.peek() == '\t')
            cursor.setPosition(cursor.position() + 1);
        if (cursor.atSectionEnd()) break;
        VtStr slider;
        if (!cursor.readName(slider, status)) {
            status.error("Invalid slider name.");
            failed = true;
            break;
        }
        // Steps over the character at which readName stopped; at the end of the text there is
        // none.
        if (!cursor.atEnd()) cursor.setPosition(cursor.position() + 1);
        names.append(slider);
    }
    // setSliders numbers the names 0 to n-1 as they come, so they must be sorted first. Names read
    // before a failure are stored too.
    sortUnique(names);
    setSliders(names);
    if (failed) {
        status.error("Unable to read SLIDERS section.");
        return true;
    }
    cursor.closeSection("SLIDERS", status);
    return true;
}

void VaMDSliderGroup::readStream(std::istream& in)
{
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The returned position points into the local text and is therefore dropped.
    read(text.c_str(), VtDefaultStatus);
}

std::ostream& VaMDSliderGroup::write(std::ostream& out) const
{
    out << "SLIDER_GROUP {\n";
    out << "  NAME: " << name << '\n';
    out << "  SLIDERS {\n";
    for (const VtStr& slider : sliders) out << "    " << slider << '\n';
    out << "  }\n";
    out << "}\n";
    return out;
}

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
    // The result indexes sliderIndices, not sliders. With sliders smile, blink and sliderIndices
    // 1, 0, a search for smile returns 1, although smile is at position 0 of sliders.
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
    sliders = names;
    VtDArray<VtStr> sorted = names;
    sliderIndices.resize(names.count());
    for (int i = 0; i < names.count(); ++i) sliderIndices[i] = i;
    // Sorting the copy carries the positions along: smile, blink gives sliderIndices 1, 0 and
    // leaves sliders untouched.
    sorted.sortWithIndex(sliderIndices, 0, sorted.count() - 1);
}

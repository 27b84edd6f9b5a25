/*
 * Compares each frame's timecode, field included, with the one before to count frames and changes.
 */
#include "driver/input/timecode_statistics.h"

void TimecodeStatistics::update(const FrameTimecode& t)
{
    if (debug != nullptr) {
        *debug << "newFrame " << t.hours << "," << t.minutes << "," << t.seconds << ","
               << t.frames << '\n';
    }
    ++counts.frames;
    const int current[5] = {t.hours, t.minutes, t.seconds, t.frames, t.field};
    bool same = true;
    bool none = true;
    const int noneValue[5] = {255, 255, 255, 255, 0};
    for (int i = 0; i < 5; ++i) {
        if (current[i] != previous[i]) same = false;
        if (previous[i] != noneValue[i]) none = false;
    }
    if (same) {
        counts.timecodeChanged = false;
        return;
    }
    // The first timecode after none is stored without being counted, and timecodeChanged keeps its
    // value; later, going from field 0 to 1 alone counts as a change.
    if (!none) {
        ++counts.timecodeChanges;
        counts.timecodeChanged = true;
    }
    for (int i = 0; i < 5; ++i) previous[i] = current[i];
}

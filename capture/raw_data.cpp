/*
 * Keeps raw data sets in memory, where a set owns its frames and a frame owns its cameras, both
 * through plain pointers in arrays. The frame with number N sits at index N - 1 and a missing
 * number is a null entry, so the lookups and the append work by position. Copying, clearing and
 * destroying a set go through deleteRawDataFrames, and a frame releases its cameras through
 * setCameraCount. Code that puts frames into the array must keep frameCount equal to the entries
 * that are not null.
 */
#include "capture/raw_data.h"

#include "toolkit/status.h"

#include <algorithm>

namespace {

bool sameCamera(const VhRDCamera* a, const VhRDCamera* b)
{
    // A null slot equals only another null slot, so it differs from a camera that exists but has
    // no globs.
    if (a == nullptr || b == nullptr)
        return a == b;
    // The counts must match first, because std::equal takes its length from the first range alone.
    if (a->globs.count() != b->globs.count())
        return false;
    return std::equal(a->globs.begin(), a->globs.end(), b->globs.begin());
}

bool sameFrame(const VhRDFrame& a, const VhRDFrame& b)
{
    if (a.cameras.count() != b.cameras.count() || a.noTimecode != b.noTimecode)
        return false;
    // Without a timecode the stored value has no meaning, and copying a frame leaves it out, so it
    // must not affect equality.
    if (!a.noTimecode && a.timecode != b.timecode)
        return false;
    for (int c = 0; c < a.cameras.count(); ++c) {
        if (!sameCamera(a.cameras[c], b.cameras[c]))
            return false;
    }
    return true;
}

void copyFrames(VhRawData& to, const VhRawData& from)
{
    // The target must already be empty: overwriting its entries here would lose frames it still
    // owns.
    to.frames.resize(from.frames.count(), nullptr);
    for (int i = 0; i < from.frames.count(); ++i)
        to.frames[i] = from.frames[i] ? new VhRDFrame(*from.frames[i]) : nullptr;
}

} // namespace

VhRDFrame::VhRDFrame(const VhRDFrame& other)
{
    *this = other;
}

VhRDFrame& VhRDFrame::operator=(const VhRDFrame& other)
{
    // Without this test a self-assignment would delete the cameras it is about to copy.
    if (this == &other)
        return *this;
    frameNumber = other.frameNumber;
    noTimecode = other.noTimecode;
    if (!other.noTimecode)
        timecode = other.timecode;
    // Going through zero deletes the old cameras, so the second call yields only null slots that
    // can be overwritten.
    setCameraCount(0);
    setCameraCount(other.cameras.count());
    for (int c = 0; c < other.cameras.count(); ++c)
        cameras[c] = other.cameras[c] ? new VhRDCamera(*other.cameras[c]) : nullptr;
    return *this;
}

VhRDFrame::~VhRDFrame()
{
    setCameraCount(0);
}

void VhRDFrame::setCameraCount(int n)
{
    if (n < 0)
        n = 0;
    // Going from 4 cameras to 2 deletes indices 2 and 3 before the resize drops their pointers;
    // when growing, the loop does not run.
    for (int c = n; c < cameras.count(); ++c)
        delete cameras[c];
    if (n != cameras.count())
        cameras.resize(n, nullptr);
}

VhRDCamera& VhRDFrame::cameraAt(int c)
{
    // The index must already be in range, since this fills a null slot but does not lengthen the
    // array.
    if (cameras[c] == nullptr) {
        cameras[c] = new VhRDCamera;
        cameras[c]->id = c + 1;
    }
    return *cameras[c];
}

int VhRDFrame::globCount() const
{
    int total = 0;
    for (const VhRDCamera* camera : cameras) {
        if (camera)
            total += camera->globs.count();
    }
    return total;
}

VhRawData::VhRawData(const VhRawData& other)
{
    *this = other;
}

VhRawData& VhRawData::operator=(const VhRawData& other)
{
    if (this == &other)
        return *this;
    // This also zeroes the counts, so they have to be copied afterwards.
    deleteRawDataFrames(*this);
    copyFrames(*this, other);
    frameCount = other.frameCount;
    cameraCount = other.cameraCount;
    fileType = other.fileType;
    return *this;
}

VhRawData::~VhRawData()
{
    deleteRawDataFrames(*this);
}

bool VhRawData::operator==(const VhRawData& other) const
{
    if (frames.count() != other.frames.count())
        return false;
    for (int i = 0; i < frames.count(); ++i) {
        const VhRDFrame* a = frames[i];
        const VhRDFrame* b = other.frames[i];
        // Past this test both entries are null or both are present, so checking one is enough.
        if ((a == nullptr) != (b == nullptr))
            return false;
        if (a && !sameFrame(*a, *b))
            return false;
    }
    return true;
}

void setRawDataFrame(VhRawData& set, const VhRDFrame& frame)
{
    const int number = frame.frameNumber;
    if (number < 1)
        return;
    if (set.frameCount == 0)
        set.cameraCount = frame.cameras.count();
    // Frame 7 put into a 3-entry array grows it to 7: indices 3 to 5 become null and the frame
    // goes to index 6.
    if (number > set.frames.count())
        set.frames.resize(number, nullptr);
    VhRDFrame*& slot = set.frames[number - 1];
    if (slot) {
        *slot = frame;
        return;
    }
    slot = new VhRDFrame(frame);
    ++set.frameCount;
}

void appendRawData(VhRawData& set, const VhRawData& other)
{
    if (other.frameCount == 0)
        return;
    if (set.frames.count() > 0 && set.cameraCount != other.cameraCount) {
        VtError("Cannot append raw data with differing number of cameras.");
        return;
    }
    // The assignment takes over the file type of the other set as well.
    if (set.frameCount == 0) {
        set = other;
        return;
    }
    int last = 0;
    // The search runs back to the last entry present, so null entries at the end do not push the
    // appended numbers up.
    for (int i = set.frames.count() - 1; i >= 0 && last == 0; --i) {
        if (set.frames[i])
            last = set.frames[i]->frameNumber;
    }
    const int oldLength = set.frames.count();
    // With last number 3, an old length of 5 and 2 frames to append, the length becomes 7 and the
    // frames land at numbers 4 and 5.
    set.frames.resize(std::max(oldLength, last) + other.frames.count(), nullptr);
    for (int i = 0; i < other.frames.count(); ++i) {
        const VhRDFrame* frame = other.frames[i];
        if (frame == nullptr)
            continue;
        const int number = last + i + 1;
        VhRDFrame*& slot = set.frames[number - 1];
        delete slot;
        slot = new VhRDFrame(*frame);
        // The copy still carries its number from the other set and must match its new position.
        slot->frameNumber = number;
    }
    set.frameCount += other.frameCount;
}

void deleteRawDataFrames(VhRawData& set)
{
    // The file type is left alone, which lets a reader choose it before the old frames are
    // cleared.
    for (VhRDFrame* frame : set.frames)
        delete frame;
    set.frames.resize(0);
    set.frameCount = 0;
    set.cameraCount = 0;
}

int firstRawDataFrameNumber(const VhRawData& set)
{
    for (int i = 0; i < set.frames.count(); ++i) {
        if (set.frames[i])
            return i + 1;
    }
    return 0;
}

int previousRawDataFrameNumber(const VhRawData& set, int n)
{
    // An n beyond the end is clamped: with 10 entries, n = 100 starts the search at number 10.
    for (int i = std::min(n - 1, set.frames.count()); i >= 1; --i) {
        if (set.frames[i - 1])
            return i;
    }
    return 0;
}

int nextRawDataFrameNumber(const VhRawData& set, int n)
{
    for (int i = std::max(n + 1, 1); i <= set.frames.count(); ++i) {
        if (set.frames[i - 1])
            return i;
    }
    return 0;
}

void addRawDataCameras(VhRawData& set, int n)
{
    if (n <= 0)
        return;
    for (VhRDFrame* frame : set.frames) {
        if (frame == nullptr)
            continue;
        // The start is each frame's own camera count: a frame with 2 cameras and n = 3 gets ids 3,
        // 4 and 5.
        const int old = frame->cameras.count();
        frame->setCameraCount(old + n);
        for (int c = old; c < old + n; ++c)
            frame->cameraAt(c);
    }
    set.cameraCount += n;
}


/*
 * Lists and searches the timecodes carried by a motion's frames, and recalculates them. The
 * queries walk the frames in slot order and ask each one. restripeTimecode works through a single
 * reference: it collects the existing master timecodes, derives one conversion from them, checks
 * closeness, writes, and then hands over to assignTimecodeFractions. That method takes the
 * fractions from how many successive frames share a timecode value, so it needs the values in
 * place first.
 */
#include "motion/motion_timecodes.h"

#include <cmath>
#include <cstdlib>

namespace {

const char* const kMasterName = "master";

} // namespace

void VaMotion::timecodeNames(std::set<VtStr>& names) const
{
    if (m_frames.count() > 0) names.insert(VtStr(kMasterName));
    for (const VaFrame* frame : m_frames) frame->namedTimecodeNames(names);
}

bool VaMotion::hasTimecode(const VtStr& name) const
{
    for (const VaFrame* frame : m_frames) {
        if (frame->hasTimecode(name)) return true;
    }
    return false;
}

// One pass finds both ends: the first frame at or after start and the last one at or before end.
// With timecodes A A B B C on frames 1 to 5, the range B to B gives 3 and 4. Without a frame for
// either end the result is empty.
std::optional<std::pair<int, int>> VaMotion::frameRangeForTimecodes(VtPackedTimecode start,
                                                                    VtPackedTimecode end) const
{
    int first = -1;
    int last = -1;
    bool hasFirst = false, hasLast = false;
    for (const VaFrame* frame : m_frames) {
        if (!frame->hasMasterTimecode()) continue;
        const VtPackedTimecode timecode = frame->masterTimecode();
        if (!hasFirst && VtComparePackedTimecodes(timecode, start) >= 0) {
            first = frame->frameId();
            hasFirst = true;
        }
        if (VtComparePackedTimecodes(timecode, end) <= 0) {
            last = frame->frameId();
            hasLast = true;
        }
    }
    if (!hasFirst || !hasLast) return std::nullopt;
    return std::make_pair(first, last);
}

// The first pass measures how many frames share a value on average, and the second spreads
// fractions with a step of one over that length. The timecode values themselves are written back
// unchanged.
void VaMotion::assignTimecodeFractions(const VtStr& name)
{
    const bool master = name == kMasterName;
    auto timecodeOf = [&](const VaFrame* frame, VtPackedTimecode& timecode) {
        if (master) {
            timecode = frame->masterTimecode();
            return frame->hasMasterTimecode();
        }
        float fraction = 0.0f;
        return frame->timecode(name, timecode, fraction);
    };

    // Average length of the runs of equal values; the first run ended by another value and
    // the run still open at the end are not counted (they may be cut).
    int runStart = -1;
    VtPackedTimecode runValue = 0;
    bool firstRunOpen = true;
    int runs = 0;
    int64_t total = 0;
    for (int i = 0; i < m_frames.count(); ++i) {
        VtPackedTimecode timecode = 0;
        // A gap ends the run before it, and that run is counted whatever firstRunOpen says.
        if (!timecodeOf(m_frames[i], timecode)) {
            if (runStart >= 0) {
                total += i - runStart;
                ++runs;
                runStart = -1;
            }
            continue;
        }
        if (runStart < 0) {
            runStart = i;
            runValue = timecode;
        } else if (timecode != runValue) {
            if (firstRunOpen) {
                firstRunOpen = false;
            } else {
                total += i - runStart;
                ++runs;
            }
            runStart = i;
            runValue = timecode;
        }
    }
    // Without a counted run there is no average and the division below would be by zero. The
    // values 5 5 6 6 end here, since one run is dropped and the other is still open.
    if (runs == 0) return;

    // Starting at half a step centres the fractions: runs of 4 give step 0.25 and 0.125, 0.375,
    // 0.625, 0.875, and the next value brings 1.125 back to 0.125.
    float step = 1.0f / (static_cast<float>(total) / static_cast<float>(runs));
    float f = step / 2.0f;
    bool first = true;
    VtPackedTimecode previous = 0;
    for (VaFrame* frame : m_frames) {
        VtPackedTimecode timecode = 0;
        if (!timecodeOf(frame, timecode)) continue;
        if (!first && timecode != previous) f -= 1.0f;
        first = false;
        previous = timecode;
        // Uneven runs push f out of range, so half the overshoot corrects the step and f is pinned
        // just inside: 1.1 lowers the step by 0.05 and becomes 0.99.
        if (f <= 0.0f) {
            step -= f / 2.0f;
            f = 0.01f;
        } else if (f >= 1.0f) {
            step -= (f - 1.0f) / 2.0f;
            f = 0.99f;
        }
        frame->setTimecode(name, timecode, f);
        f += step;
    }
}

void VaMotion::assignAllTimecodeFractions()
{
    std::set<VtStr> names;
    timecodeNames(names);
    for (const VtStr& name : names) assignTimecodeFractions(name);
}

void restripeTimecode(VaMotion& motion, int closeness, VtStatus& status, float timecodeRate, float frameRate)
{
    if (frameRate == 0.0f && !motion.frameRate(frameRate)) {
        status.error("Unable to determine the frame rate of the motion.");
        return;
    }
    VtDArray<VtTimecodeFrame> pairs;
    for (int i = 0; i < motion.frameCount(); ++i) {
        const VaFrame* frame = motion.frameAt(i);
        if (frame->hasMasterTimecode()) pairs.append(VtTimecodeFrame{frame->masterTimecode(), frame->frameId()});
    }
    if (pairs.count() == 0) {
        status.error("At least one frame of the motion must have timecode.");
        return;
    }
    const int roundedRate = static_cast<int>(std::floor(timecodeRate + 0.5f));
    VtFractionalTimecode reference = VtBestFractionalTimecode(pairs, timecodeRate, frameRate);
    reference.timecode = VtPackedTimecodeSetRate(reference.timecode, roundedRate);
    const VtTimecodeRateConversion conversion(reference, 1, timecodeRate, frameRate);

    // This whole check comes before the first write, so a refusal leaves the frames as they were.
    if (closeness >= 0) {
        for (int i = 0; i < motion.frameCount(); ++i) {
            const VaFrame* frame = motion.frameAt(i);
            if (!frame->hasMasterTimecode()) {
                status.errorf("Frame %d must already have timecode.", frame->frameId());
                status.errorf("Restripe timecode failed closeness requirement of %d timecode frame(s).", closeness);
                return;
            }
            const VtTimecode have = VtUnpackTimecode(VtPackedTimecodeSetRate(frame->masterTimecode(), roundedRate));
            const VtTimecode want = VtUnpackTimecode(conversion.convert(frame->frameId()).timecode);
            const int64_t difference = int64_t(have.toFrameCount(have.rate, false)) - want.toFrameCount(want.rate, false);
            if (std::llabs(difference) > closeness) {
                status.errorf("Restripe timecode failed closeness requirement of %d timecode frame(s).", closeness);
                return;
            }
        }
    }
    const VtStr master(kMasterName);
    for (int i = 0; i < motion.frameCount(); ++i) {
        VaFrame* frame = motion.frameAt(i);
        const VtFractionalTimecode converted = conversion.convert(frame->frameId());
        frame->setTimecode(master, converted.timecode, converted.fraction);
    }
    // Replaces the converted fractions just stored, except when the motion has no countable run;
    // then those stay.
    motion.assignTimecodeFractions(master);
}

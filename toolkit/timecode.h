#pragma once

#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstdint>

// Timecodes: a time of day in hours, minutes, seconds and frames at an integer
// frame rate, as a record (VtTimecode) or packed into one integer
// (VtPackedTimecode). Drop-frame numbering follows the nominal-30 rule: two
// frame numbers are skipped at the start of every minute except every tenth.
//
// Operations that divide by the rate refuse a rate of 0 (or below) instead:
// they leave their result unchanged and return false (or the value stated).

// ((((hours * 60 + minutes) * 60 + seconds) * 157 + frames) * 158 + rate).
using VtPackedTimecode = int32_t;

struct VtTimecode
{
    int32_t hours = 0;    // 0-23
    int32_t minutes = 0;  // 0-59
    int32_t seconds = 0;  // 0-59
    int32_t frames = 0;   // 0 to rate - 1 (0-156 when the rate is 0)
    int32_t rate = 0;     // frames per second, 0-157; 0 means not given

    // Field by index 0-3 (hours, minutes, seconds, frames; see
    // VtTimecodePartIndex); index 4 is the rate.
    int32_t& operator[](int index);
    int32_t operator[](int index) const { return const_cast<VtTimecode&>(*this)[index]; }

    // The packed form of all five fields.
    VtPackedTimecode pack() const;
    // hours * 3600 + minutes * 60 + seconds + frames / rate, with the given
    // rate (not the rate field). NaN for a rate of 0 or below.
    double toSeconds(int rate) const;
    // fromFrameCount of floor(seconds * rate), without drop-frame.
    bool fromSeconds(double seconds, int rate);
    // Frames since 00:00:00:00 at the rate, with drop-frame numbering when set.
    int toFrameCount(int rate, bool dropFrame) const;
    // Sets all five fields from a frame count at the rate (a count outside one
    // day is brought into it by adding or subtracting one day once). False,
    // timecode unchanged, for a rate of 0 or below.
    bool fromFrameCount(int64_t count, int rate, bool dropFrame);
    // One frame forward / back, carrying through seconds, minutes and hours
    // (hours wrap between 23 and 0). False, unchanged, for a rate of 0 or below.
    bool increment(int rate);
    bool decrement(int rate);
};

static_assert(sizeof(VtTimecode) == 5 * sizeof(int32_t), "VtTimecode is five packed ints");

// A packed timecode and a fraction of a frame (0 <= fraction < 1).
struct VtFractionalTimecode
{
    VtPackedTimecode timecode = 0;
    float fraction = 0.0f;
};

// A timecode stamped on a frame number.
struct VtTimecodeFrame
{
    VtPackedTimecode timecode = 0;
    int32_t frameNumber = 0;
};

// --- Packing ------------------------------------------------------------------

VtPackedTimecode VtPackTimecode(int hours, int minutes, int seconds, int frames, int rate);
VtTimecode VtUnpackTimecode(VtPackedTimecode packed);
void VtUnpackTimecode(VtPackedTimecode packed, VtTimecode& result);
// packed mod 158.
int VtPackedTimecodeRate(VtPackedTimecode packed);
// The same timecode with another rate field.
VtPackedTimecode VtPackedTimecodeSetRate(VtPackedTimecode packed, int rate);
// Adds n frames at the timecode's own rate (no drop-frame), wrapping within
// one day. A timecode whose rate is 0 is returned unchanged.
VtPackedTimecode VtPackedTimecodeAddFrames(VtPackedTimecode packed, int64_t n);
// Seconds of a minus seconds of b at the rate, brought into -43200..43200 by
// adding or subtracting one day once. NaN for a rate of 0 or below.
double VtPackedTimecodeDifference(VtPackedTimecode a, VtPackedTimecode b, int rate);
// As VtPackedTimecodeDifference with each timecode's own rate.
double VtPackedTimecodeDifferenceOwnRates(VtPackedTimecode a, VtPackedTimecode b);
// -1, 0 or 1 by hours, minutes, seconds, then frames; the rate is ignored.
int VtComparePackedTimecodes(VtPackedTimecode a, VtPackedTimecode b);

// --- Parts (1 hour, 2 minute, 3 second, 4 frame) --------------------------------

// Field index 0-3 of a part number 1-4; any other number aborts.
int VtTimecodePartIndex(int part);
// Part number 1-4 of a field index 0-3; any other index aborts.
int VtTimecodePartFromIndex(int index);
// "hour", "minute", "second" or "frame", held in one process-wide string that
// each call overwrites (valid until the next call). Part number 0 prints "Invalid
// timecode part." and aborts; other numbers give the previous call's text.
const char* VtTimecodePartName(int part);
// 23, 59, 59 or rate - 1 (156 for rate 0); part number 0 prints "Invalid timecode
// part." and aborts; other numbers give 0.
int VtTimecodePartMax(int part, int rate);
// The part lies in 0..VtTimecodePartMax(part, timecode.rate).
bool VtTimecodePartValid(const VtTimecode& timecode, int part);
bool VtTimecodeValid(const VtTimecode& timecode);
// Carries overflowing parts upwards, frames first (hours wrap), with one
// subtraction per part. False, unchanged, for a rate of 0 or below.
bool VtTimecodeNormalize(VtTimecode& timecode, int rate);

// --- Text -----------------------------------------------------------------------

// "HH:MM:SS:FF" (';' before the frames with dropFrame), then ".dddd" of a
// fraction other than -1, then "/rate" when withRate is set and the rate is
// above 0.
VtStr VtTimecodeFormat(const VtTimecode& timecode, bool dropFrame, bool withRate, float fraction);
VtStr VtPackedTimecodeToString(VtPackedTimecode packed, bool dropFrame, bool withRate, float fraction);
// ':' separator, no fraction.
VtStr VtTimecodeToString(const VtTimecode& timecode, bool withRate);
VtStr VtPackedTimecodeToStringSimple(VtPackedTimecode packed, bool withRate);

// Parses "HH:MM:SS:FF[.fraction][/rate]" (';' before the frames marks
// drop-frame). The fraction result starts at -1 and the drop-frame result at
// false; the parts read stay in the result after a failure; the rate field is
// set only on success (0 when the text gives none). With report set, the
// reason for a failure is pushed as an error on VtDefaultStatus.
bool VtParseTimecodeText(const VtStr& text, VtTimecode& result, float& fraction, bool& dropFrame,
                         bool report);
// As above; either optional result may be null.
bool VtParseTimecodeText(const VtStr& text, VtTimecode& result, float* fraction, bool* dropFrame,
                         bool report);
// VtParseTimecodeText without the fraction and drop-frame results.
bool VtParseTimecode(const VtStr& text, VtTimecode& result, bool report);
// The packed forms; every result is written only on success.
bool VtParsePackedTimecodeFraction(const VtStr& text, VtPackedTimecode& result, float& fraction,
                                   bool& dropFrame, bool report);
bool VtParsePackedTimecodeFraction(const VtStr& text, VtPackedTimecode& result, float* fraction,
                                   bool* dropFrame, bool report);
bool VtParsePackedTimecode(const VtStr& text, VtPackedTimecode& result, bool report);

// --- Named frame rates (codes 0-9; 10 aborts; 11 and above: none) ---------------

constexpr int kVtTimecodeRateNone = 11;

// "23.976", "24", "25", "29.97", "29.97df", "30", "47.952", "48", "59.94",
// "60"; the null string above 10.
VtStr VtTimecodeRateName(int code);
// Frames per second; 0 above 10.
float VtTimecodeRateValue(int code);
// Frames per second, and whether the code is the drop-frame one (4).
void VtTimecodeRateInfo(int code, float& framesPerSecond, bool& dropFrame);
// First code whose name equals the text exactly; 11 when none.
int VtTimecodeRateFromName(const VtStr& text);
// Among the codes of the given drop-frame kind, the first within 1e-4 of the
// value; else 11 when strict, else the last one below the value (11 if none).
int VtTimecodeRateFromValue(bool dropFrame, bool strict, float framesPerSecond);
// The value when it names a rate; else 29.970028 for drop-frame, 60 above 60,
// the next non-drop-frame rate above the value, or 23.976023 below them all.
float VtTimecodeRateSnap(bool dropFrame, float framesPerSecond);

// --- Fractional timecodes and rate conversion -------------------------------------

// Maps frame indices at one rate to timecodes at another, counting from a
// reference timecode that belongs to the base frame.
struct VtTimecodeRateConversion
{
    float timecodeRate = 0.0f;
    float frameRate = 0.0f;
    VtFractionalTimecode reference;
    int32_t baseFrame = 0;

    VtTimecodeRateConversion() = default;
    VtTimecodeRateConversion(const VtFractionalTimecode& reference, int baseFrame, float timecodeRate,
                             float frameRate);

    // The timecode of a frame index. A frame rate that rounds to 0 (after
    // scaling by 1001) gives the reference unchanged.
    VtFractionalTimecode convert(int frame) const;
};

// Blends position A (frameA, fractionA) and position B (frameB, fractionB,
// the same frame or the one after) with weight w.
void VtAdvanceFractionalFrame(int& frame, float& fraction, int frameA, int frameB, float fractionA,
                              float fractionB, float w);
// The timecode text (parsed without messages; parts not read stay 0)
// advanced by (timecodeRate / frameRate) * (frameB - frameA) timecode frames
// at the rounded timecode rate; fraction (optional) receives the fractional
// part of that advance. A rounded rate or frame rate of 0 gives the parsed
// timecode with no advance and fraction 0.
VtPackedTimecode VtTimecodeAfterFrames(const VtStr& text, bool dropFrame, int frameA, int frameB,
                                       float* fraction, float timecodeRate, float frameRate);
// Number of pairs whose timecode differs from the conversion of their frame
// number, both compared with the rate field 0.
int VtCountTimecodeMismatches(const VtArray<VtTimecodeFrame>& pairs,
                              const VtTimecodeRateConversion& conversion);
// The distinct timecodes of frame 1 that the pairs imply (fractions rounded
// up to multiples of 0.01), sorted by packed value, then fraction.
VtDArray<VtFractionalTimecode> VtCandidateFractionalTimecodes(const VtArray<VtTimecodeFrame>& pairs,
                                                              float timecodeRate, float frameRate);
// The candidate of frame 1 with the fewest mismatches (ties: the smaller
// one); a zero timecode when there are no pairs.
VtFractionalTimecode VtBestFractionalTimecode(const VtArray<VtTimecodeFrame>& pairs,
                                              float timecodeRate, float frameRate);

/*
 * Converts timecodes between text, separate fields, frame counts and one packed integer, and maps
 * frame numbers to timecodes when the two run at different rates. Arithmetic goes through frame
 * counts: a packed value is unpacked, counted, shifted, split into fields again and repacked. Rate
 * conversion works on integers scaled by 1001, so long frame ranges gather no rounding drift. On
 * top of it, the last functions derive a reference at frame 1 from each observed pair and pick the
 * one that contradicts the fewest pairs. A rate of 0 or less means that frames cannot be counted,
 * and the functions that need a rate test for it.
 */
#include "toolkit/timecode.h"

#include "toolkit/check.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kSecondsPerDay = 86400;
// Frames in ten minutes of 29.97 drop-frame, and in one minute after the first.
constexpr int64_t kDropFramesPerTenMinutes = 17982;
// Two frame numbers are skipped in each such minute, 1800 - 2; ten minutes are then 1800 + 9 *
// 1798 = 17982.
constexpr int64_t kDropFramesPerMinute = 1798;

const char* const kPartNames[4] = {"hour", "minute", "second", "frame"};

// One row of the rate table; the row's position is the rate's code.
struct NamedRate
{
    const char* name;
    float framesPerSecond;
};

constexpr int kNamedRateCount = 10;
// Codes 3 and 4 have the same rate, so this code alone marks drop-frame.
constexpr int kDropFrameCode = 4;
constexpr int kInvalidRateCode = 10;

// Rates must stay in ascending order: VtTimecodeRateFromValue keeps the last row below a value and
// VtTimecodeRateSnap takes the first one above it.
const NamedRate kNamedRates[kNamedRateCount] = {
    {"23.976", 23.976023f}, {"24", 24.0f},         {"25", 25.0f},     {"29.97", 29.970028f},
    {"29.97df", 29.970028f}, {"30", 30.0f},        {"47.952", 47.952045f}, {"48", 48.0f},
    {"59.94", 59.940056f},  {"60", 60.0f},
};

[[noreturn]] void invalidPart()
{
    std::fputs("Invalid timecode part.\n", stderr);
    std::abort();
}

// Aborts for code 10, which is no rate; true for the named codes 0-9.
bool isNamedRateCode(int code)
{
    MOKAR_CHECK(code != kInvalidRateCode);
    return code >= 0 && code < kNamedRateCount;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void parseError(bool report, const char* format, ...) __attribute__((format(printf, 2, 3)));
void parseError(bool report, const char* format, ...)
{
    if (!report) return;
    va_list args;
    va_start(args, format);
    VtDefaultStatus.pushErrorV(format, args);
    va_end(args);
}

// Lets a long be printed with "%d" in a range message; a value outside the int range shows as the
// nearest limit.
int clampToInt(long value)
{
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Takes the shorter way around midnight: 00:00:01 minus 23:59:59 is -86398 seconds and becomes 2.
// One correction is enough for two times within the same day; exactly half a day stays as it is,
// and so does NaN, which fails both comparisons.
double wrapHalfDay(double seconds)
{
    if (seconds > kSecondsPerDay / 2) return seconds - kSecondsPerDay;
    if (seconds < -kSecondsPerDay / 2) return seconds + kSecondsPerDay;
    return seconds;
}

// Division rounding down, where C++ rounds toward zero: -1 / 24 gives 0 there and -1 here. With a
// positive b the remainder a - q * b is therefore never negative, which convertExact relies on for
// its fraction.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Rates scaled by 1001 and rounded make the 1000/1001 family exact.
int64_t scaledRate(float rate)
{
    // 23.976023 becomes 24000 and 24 becomes 24024, whose ratio is exactly 1000/1001.
    const double scaled = std::floor(static_cast<double>(rate) * 1001.0 + 0.5);
    // Written as a negated comparison so that NaN fails it as well; the limit keeps the cast
    // within int64_t.
    if (!(std::fabs(scaled) < 1e15)) return 0;
    return static_cast<int64_t>(scaled);
}

// Whole timecode frames q after the reference and the remainder r of B for a
// frame index; false when the frame rate scales to 0 or less.
bool convertExact(const VtTimecodeRateConversion& c, int frame, int64_t& q, int64_t& r, int64_t& B)
{
    const int64_t A = scaledRate(c.timecodeRate);
    B = scaledRate(c.frameRate);
    if (B <= 0) return false;
    // f counts in units of 1/B timecode frame. With timecodes at 24 and frames at 48, A is 24024
    // and B is 48048; three frames after the base f is 72072, so q is 1 and r is 24024, half a
    // timecode frame.
    const int64_t f = (static_cast<int64_t>(frame) - c.baseFrame) * A +
                      static_cast<int64_t>(static_cast<double>(c.reference.fraction) * static_cast<double>(B));
    q = floorDiv(f, B);
    r = f - q * B;
    return true;
}

int roundedRate(float rate)
{
    // The limit keeps the rounded value within int; the 0 returned here is what callers treat as
    // no usable rate.
    if (!std::isfinite(rate) || std::fabs(rate) > 1e9f) return 0;
    return static_cast<int>(std::lround(rate));
}

// Orders by packed timecode, then by fraction. Candidates that are equal in both end up side by
// side, as std::unique needs.
bool fractionalLess(const VtFractionalTimecode& a, const VtFractionalTimecode& b)
{
    if (a.timecode != b.timecode) return a.timecode < b.timecode;
    return a.fraction < b.fraction;
}

} // namespace

// --- VtTimecode ---------------------------------------------------------------------

int32_t& VtTimecode::operator[](int index)
{
    // Indexes 0 to 3 run from hours to frames, the order of kPartNames; whatever else is passed
    // selects the rate.
    switch (index) {
    case 0: return hours;
    case 1: return minutes;
    case 2: return seconds;
    case 3: return frames;
    default: return rate;
    }
}

VtPackedTimecode VtTimecode::pack() const
{
    return VtPackTimecode(hours, minutes, seconds, frames, rate);
}

// The rate comes from the argument, not from the rate field. NaN for a rate of 0 or less carries
// through later sums and differences, so callers can detect it at the end.
double VtTimecode::toSeconds(int r) const
{
    if (r <= 0) return std::numeric_limits<double>::quiet_NaN();
    return hours * 3600.0 + minutes * 60.0 + seconds + static_cast<double>(frames) / r;
}

bool VtTimecode::fromSeconds(double s, int r)
{
    if (r <= 0) return false;
    // Rounds down to the frame that is showing at s: 0.99 seconds at 24 is 23.76 and gives frame
    // 23.
    const double count = std::floor(s * r);
    // Rejects NaN and whatever would not fit int64_t, where the cast below would be undefined.
    if (!(std::fabs(count) < 9e18)) return false;
    return fromFrameCount(static_cast<int64_t>(count), r, false);
}

// Counts frames from midnight at rate r. The rate field is not consulted.
int VtTimecode::toFrameCount(int r, bool dropFrame) const
{
    int64_t c = static_cast<int64_t>(r) * (hours * 3600LL + minutes * 60LL + seconds) + frames;
    // Takes off two numbers per minute but not for each tenth one, with 1800 numbers to the
    // minute, so r must be 30 here. 00:01:00:02 is number 1802 and becomes 1800; 00:10:00:00 is
    // 18000 and becomes 18000 - 2 * (10 - 1) = 17982.
    if (dropFrame) c -= 2 * (c / 1800 - c / 18000);
    return static_cast<int>(c);
}

// The inverse of toFrameCount; it also stores r as the rate. When it returns false no field has
// changed.
bool VtTimecode::fromFrameCount(int64_t count, int r, bool dropFrame)
{
    if (r <= 0) return false;
    const int64_t day = static_cast<int64_t>(r) * kSecondsPerDay;
    int64_t c = count;
    // Wraps by one day at most, so the count may lie up to a day outside the range. At rate 24
    // without drop-frame, -1 becomes 2073599, which is 23:59:59:23.
    if (c < 0) c += day;
    if (c >= day) c -= day;
    if (dropFrame) {
        const int64_t tens = c / kDropFramesPerTenMinutes;
        const int64_t rest = c % kDropFramesPerTenMinutes;
        // Truncating division: a rest of 0 or 1 adds nothing.
        c += 18 * tens + 2 * ((rest - 2) / kDropFramesPerMinute);
    }
    const int64_t s = c / r;
    rate = r;
    frames = static_cast<int32_t>(c % r);
    hours = static_cast<int32_t>(s / 3600);
    minutes = static_cast<int32_t>((s % 3600) / 60);
    seconds = static_cast<int32_t>(s % 60);
    return true;
}

// Steps one frame without drop-frame, carrying upward: 23:59:59:23 at rate 24 becomes 00:00:00:00.
// The rate field is neither used nor changed.
bool VtTimecode::increment(int r)
{
    if (r <= 0) return false;
    if (++frames >= r) {
        frames = 0;
        if (++seconds >= 60) {
            seconds = 0;
            if (++minutes >= 60) {
                minutes = 0;
                if (++hours > 23) hours = 0;
            }
        }
    }
    return true;
}

// The mirror of increment, borrowing downward: 00:00:00:00 at rate 24 becomes 23:59:59:23.
bool VtTimecode::decrement(int r)
{
    if (r <= 0) return false;
    if (--frames < 0) {
        frames = r - 1;
        if (--seconds < 0) {
            seconds = 59;
            if (--minutes < 0) {
                minutes = 59;
                if (--hours < 0) hours = 23;
            }
        }
    }
    return true;
}

// --- Packing --------------------------------------------------------------------------

VtPackedTimecode VtPackTimecode(int hours, int minutes, int seconds, int frames, int rate)
{
    // A mixed-radix number with 157 places for frames (0-156) and 158 for the rate (0-157). The
    // largest valid timecode gives 86400 * 157 * 158 - 1 = 2143238399, which still fits a signed
    // 32-bit integer. Fields are not checked: a frame of 157 reads back as frame 0 of the next
    // second.
    const int64_t value =
        ((((static_cast<int64_t>(hours) * 60 + minutes) * 60 + seconds) * 157 + frames) * 158) + rate;
    return static_cast<VtPackedTimecode>(static_cast<uint32_t>(value));
}

void VtUnpackTimecode(VtPackedTimecode packed, VtTimecode& result)
{
    // Peels the digits off from the lowest, the reverse of VtPackTimecode: 565200 is 3600 * 157,
    // the frame places in an hour, and 9420 is 60 * 157, those in a minute.
    result.rate = packed % 158;
    const int32_t q = packed / 158;
    result.hours = q / 565200;
    const int32_t r = q % 565200;
    result.minutes = r / 9420;
    result.seconds = (r % 9420) / 157;
    result.frames = r % 157;
}

VtTimecode VtUnpackTimecode(VtPackedTimecode packed)
{
    VtTimecode result;
    VtUnpackTimecode(packed, result);
    return result;
}

int VtPackedTimecodeRate(VtPackedTimecode packed)
{
    // The rate is the lowest digit, so the other fields need no unpacking.
    return packed % 158;
}

// Changes the label only; the frame number is not rescaled to the new rate. The rate must be 0 to
// 157, or it would spill into the frames when packed. Setting 0 on both sides lets two values be
// compared without their rates.
VtPackedTimecode VtPackedTimecodeSetRate(VtPackedTimecode packed, int rate)
{
    VtTimecode tc = VtUnpackTimecode(packed);
    tc.rate = rate;
    return tc.pack();
}

VtPackedTimecode VtPackedTimecodeAddFrames(VtPackedTimecode packed, int64_t n)
{
    VtTimecode tc = VtUnpackTimecode(packed);
    // Without a rate there is no telling where a second ends, so the value is returned unchanged.
    if (tc.rate <= 0) return packed;
    // Counts without drop-frame in both directions: 00:00:59:23 at rate 24 plus 1 is 00:01:00:00.
    // Negative n moves back.
    tc.fromFrameCount(static_cast<int64_t>(tc.toFrameCount(tc.rate, false)) + n, tc.rate, false);
    return tc.pack();
}

// Seconds from b to a, with both frame numbers read at the given rate and the result wrapped to
// within half a day. A rate of 0 or less gives NaN.
double VtPackedTimecodeDifference(VtPackedTimecode a, VtPackedTimecode b, int rate)
{
    return wrapHalfDay(VtUnpackTimecode(a).toSeconds(rate) - VtUnpackTimecode(b).toSeconds(rate));
}

// Reads each frame number at the rate packed with it; if either has none, the result is NaN.
double VtPackedTimecodeDifferenceOwnRates(VtPackedTimecode a, VtPackedTimecode b)
{
    const VtTimecode ta = VtUnpackTimecode(a);
    const VtTimecode tb = VtUnpackTimecode(b);
    return wrapHalfDay(ta.toSeconds(ta.rate) - tb.toSeconds(tb.rate));
}

int VtComparePackedTimecodes(VtPackedTimecode a, VtPackedTimecode b)
{
    // Without the rate, the packed value orders by hours, minutes, seconds, frames.
    const int32_t qa = a / 158;
    // Dividing drops the lowest digit, so values that differ in rate alone compare equal.
    const int32_t qb = b / 158;
    return qa < qb ? -1 : (qa > qb ? 1 : 0);
}

// --- Parts --------------------------------------------------------------------------

int VtTimecodePartIndex(int part)
{
    // Parts count from 1 (hour) to 4 (frame), while the fields of VtTimecode are indexed from 0.
    MOKAR_CHECK(part >= 1 && part <= 4);
    return part - 1;
}

int VtTimecodePartFromIndex(int index)
{
    MOKAR_CHECK(index >= 0 && index <= 3);
    return index + 1;
}

const char* VtTimecodePartName(int part)
{
    // One text per process by contract: a part above 4 gives the previous call's text.
    static VtStr name;
    // The returned pointer leads into the shared name, which later calls reassign, so a caller
    // that keeps the text must copy it.
    if (part == 0) invalidPart();
    if (part >= 1 && part <= 4) name = kPartNames[part - 1];
    return name.c_str();
}

int VtTimecodePartMax(int part, int rate)
{
    switch (part) {
    // Needs no break, because invalidPart does not return.
    case 0: invalidPart();
    case 1: return 23;
    case 2:
    case 3: return 59;
    // With no rate known, the limit is the highest frame number the packing can hold, 156.
    case 4: return rate == 0 ? 156 : rate - 1;
    default: return 0;
    }
}

bool VtTimecodePartValid(const VtTimecode& timecode, int part)
{
    const int max = VtTimecodePartMax(part, timecode.rate);
    const int value = timecode[VtTimecodePartIndex(part)];
    return value >= 0 && value <= max;
}

bool VtTimecodeValid(const VtTimecode& timecode)
{
    for (int part = 1; part <= 4; ++part) {
        if (!VtTimecodePartValid(timecode, part)) return false;
    }
    return true;
}

// Brings each field back into range from the frames upward: 23:59:59:24 at rate 24 becomes
// 00:00:00:00, the last carry being dropped. A field is reduced once, so it must be less than
// twice its range; negative fields stay as they are. The rate field is not updated.
bool VtTimecodeNormalize(VtTimecode& timecode, int rate)
{
    if (rate <= 0) return false;
    int carry = 0;
    for (int part = 4; part >= 1; --part) {
        const int max = VtTimecodePartMax(part, rate);
        int32_t& field = timecode[VtTimecodePartIndex(part)];
        int value = field + carry;
        carry = 0;
        if (value > max) {
            value -= max + 1;
            carry = 1;
        }
        field = value;
    }
    return true;
}

// --- Text -------------------------------------------------------------------------

VtStr VtTimecodeFormat(const VtTimecode& timecode, bool dropFrame, bool withRate, float fraction)
{
    VtStr text;
    text.format("%02d:%02d:%02d%c%02d", timecode.hours, timecode.minutes, timecode.seconds,
                dropFrame ? ';' : ':', timecode.frames);
    // Exactly -1 stands for no fraction, the value the parser sets when the text has none.
    if (fraction != -1.0f) {
        // Large enough for any finite float: a sign, 39 digits, the point and four decimals.
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.4f", static_cast<double>(fraction));
        // Appends from the point on, so 0.5 after 01:02:03:04 gives "01:02:03:04.5000".
        if (const char* point = std::strchr(digits, '.')) text.append(point);
    }
    if (withRate && timecode.rate > 0) text.appendFormat("/%d", timecode.rate);
    return text;
}

VtStr VtPackedTimecodeToString(VtPackedTimecode packed, bool dropFrame, bool withRate, float fraction)
{
    return VtTimecodeFormat(VtUnpackTimecode(packed), dropFrame, withRate, fraction);
}

VtStr VtTimecodeToString(const VtTimecode& timecode, bool withRate)
{
    return VtTimecodeFormat(timecode, false, withRate, -1.0f);
}

VtStr VtPackedTimecodeToStringSimple(VtPackedTimecode packed, bool withRate)
{
    return VtTimecodeFormat(VtUnpackTimecode(packed), false, withRate, -1.0f);
}

bool VtParseTimecodeText(const VtStr& text, VtTimecode& result, float* fraction, bool* dropFrame,
                         bool report)
{
    // Both outputs are reset before the first possible failure, so they are defined whatever the
    // outcome.
    if (fraction != nullptr) *fraction = -1.0f;
    if (dropFrame != nullptr) *dropFrame = false;
    int rate = 0;

    VtStr body = text;
    int slash = 0;
    // The rate stands last but is read first, because the highest frame number allowed depends on
    // it.
    if (text.find('/', &slash)) {
        const VtStr rateText = VtStrFrom(text, slash + 1);
        if (rateText.length() == 0) {
            parseError(report, "No value given for timecode frame rate.");
            return false;
        }
        long value = 0;
        if (!rateText.toLong(value) || value <= 0) {
            parseError(report, "Invalid value \"%s\" given for timecode frame rate.", rateText.c_str());
            return false;
        }
        // 157 is the highest rate that fits the 158 places of the packed form.
        if (value >= 158) {
            parseError(report, "The timecode frame rate cannot be greater than %d.", 157);
            return false;
        }
        rate = static_cast<int>(value);
        body = VtStrSubstring(text, 0, slash);
    }

    const char* p = body.c_str();
    for (int part = 1; part <= 4; ++part) {
        const char* name = kPartNames[part - 1];
        if (*p == '\0') {
            parseError(report, "No value given for %s.", name);
            return false;
        }
        // strtol would skip white space silently, so "01: 02" has to be refused here.
        if (std::isspace(static_cast<unsigned char>(*p))) {
            parseError(report, "Invalid character ' ' in timecode.");
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(p, &end, 10);
        if (end == p) {
            // The message quotes just the faulty part: in "01:xx:03:04" the piece is "xx".
            const char* colon = std::strchr(p, ':');
            const VtStr piece(p, colon != nullptr ? static_cast<int>(colon - p) : static_cast<int>(std::strlen(p)));
            if (piece.length() == 0) {
                parseError(report, "No value given for %s.", name);
            } else {
                parseError(report, "Invalid value (%s) for %s.", piece.c_str(), name);
            }
            return false;
        }
        const int max = VtTimecodePartMax(part, rate);
        // A number too long for strtol comes back as the limit of long and is refused here as
        // well.
        if (value < 0 || value > max) {
            parseError(report, "Invalid value (%d) for %s.  Valid range of value is 0-%d.", clampToInt(value),
                       name, max);
            return false;
        }
        // Parts are stored as they are read, so a failure further on leaves the earlier ones in
        // result; the rate is stored at the very end. VtTimecodeAfterFrames works with such a
        // partial result.
        result[part - 1] = static_cast<int32_t>(value);
        p = end;
        if (part == 4) break;
        if (*p == ':') {
            ++p;
        } else if (part == 3 && *p == ';') {
            if (dropFrame != nullptr) *dropFrame = true;
            ++p;
        } else if (*p != '\0') {
            // The end of the text is reported as the missing next part.
            parseError(report, "Expecting separator character '%c' after %s.", ':', name);
            return false;
        }
    }

    if (*p == '.') {
        // The text from the point on lacks its whole part; ".25" is converted as "0.25".
        VtStr number("0");
        number.append(p);
        float value = 0.0f;
        if (!number.toFloat(value)) {
            parseError(report, "Invalid value \"%s\" for timecode fraction.", p);
            return false;
        }
        if (fraction != nullptr) *fraction = value;
        p += std::strlen(p);
    }
    if (*p != '\0') {
        parseError(report, "Unexpected extra characters \"%s\" in timecode.", p);
        return false;
    }
    result.rate = rate;
    return true;
}

bool VtParseTimecodeText(const VtStr& text, VtTimecode& result, float& fraction, bool& dropFrame,
                         bool report)
{
    return VtParseTimecodeText(text, result, &fraction, &dropFrame, report);
}

bool VtParseTimecode(const VtStr& text, VtTimecode& result, bool report)
{
    return VtParseTimecodeText(text, result, nullptr, nullptr, report);
}

bool VtParsePackedTimecodeFraction(const VtStr& text, VtPackedTimecode& result, float* fraction,
                                   bool* dropFrame, bool report)
{
    // Parsing into locals keeps the caller's values untouched when the text is refused.
    VtTimecode timecode;
    float parsedFraction = -1.0f;
    bool parsedDropFrame = false;
    if (!VtParseTimecodeText(text, timecode, &parsedFraction, &parsedDropFrame, report)) return false;
    result = timecode.pack();
    if (fraction != nullptr) *fraction = parsedFraction;
    if (dropFrame != nullptr) *dropFrame = parsedDropFrame;
    return true;
}

bool VtParsePackedTimecodeFraction(const VtStr& text, VtPackedTimecode& result, float& fraction,
                                   bool& dropFrame, bool report)
{
    return VtParsePackedTimecodeFraction(text, result, &fraction, &dropFrame, report);
}

bool VtParsePackedTimecode(const VtStr& text, VtPackedTimecode& result, bool report)
{
    return VtParsePackedTimecodeFraction(text, result, nullptr, nullptr, report);
}

// --- Named frame rates ------------------------------------------------------------

VtStr VtTimecodeRateName(int code)
{
    return isNamedRateCode(code) ? VtStr(kNamedRates[code].name) : VtStr();
}

// Codes outside the table give 0, except code 10, which aborts in isNamedRateCode.
float VtTimecodeRateValue(int code)
{
    return isNamedRateCode(code) ? kNamedRates[code].framesPerSecond : 0.0f;
}

void VtTimecodeRateInfo(int code, float& framesPerSecond, bool& dropFrame)
{
    framesPerSecond = VtTimecodeRateValue(code);
    dropFrame = code == kDropFrameCode;
}

int VtTimecodeRateFromName(const VtStr& text)
{
    // The text must match a name exactly: "29.97" gives 3, "29.97df" gives 4 and "24.0" matches
    // nothing.
    for (int code = 0; code < kNamedRateCount; ++code) {
        if (text == kNamedRates[code].name) return code;
    }
    return kVtTimecodeRateNone;
}

// Looks for a rate within 0.0001 first, so 29.97 finds code 3 although the table holds 29.970028.
// Failing that, strict gives none, and otherwise the nearest lower rate is taken: 26 gives code 2,
// which is 25. With dropFrame set, code 4 is the sole row considered.
int VtTimecodeRateFromValue(bool dropFrame, bool strict, float framesPerSecond)
{
    for (int code = 0; code < kNamedRateCount; ++code) {
        if ((code == kDropFrameCode) != dropFrame) continue;
        const double diff = static_cast<double>(kNamedRates[code].framesPerSecond) - framesPerSecond;
        if (std::fabs(diff) <= 1e-4) return code;
    }
    if (strict) return kVtTimecodeRateNone;
    int below = kVtTimecodeRateNone;
    for (int code = 0; code < kNamedRateCount; ++code) {
        if ((code == kDropFrameCode) != dropFrame) continue;
        if (kNamedRates[code].framesPerSecond < framesPerSecond) below = code;
    }
    return below;
}

// Unlike VtTimecodeRateFromValue this goes up to the next rate: 26 becomes 29.970028. A value that
// already matches is returned as given, not replaced by the table's.
float VtTimecodeRateSnap(bool dropFrame, float framesPerSecond)
{
    if (VtTimecodeRateFromValue(dropFrame, true, framesPerSecond) != kVtTimecodeRateNone) {
        return framesPerSecond;
    }
    if (dropFrame) return kNamedRates[kDropFrameCode].framesPerSecond;
    if (framesPerSecond > 60.0f) return 60.0f;
    for (int code = 0; code < kNamedRateCount; ++code) {
        if (code == kDropFrameCode) continue;
        if (kNamedRates[code].framesPerSecond > framesPerSecond) return kNamedRates[code].framesPerSecond;
    }
    // Reached by NaN alone, which fails every comparison above.
    return kNamedRates[0].framesPerSecond;
}

// --- Fractional timecodes and rate conversion ----------------------------------------

VtTimecodeRateConversion::VtTimecodeRateConversion(const VtFractionalTimecode& ref, int base, float tcRate,
                                                   float fRate)
    : timecodeRate(tcRate), frameRate(fRate), reference(ref), baseFrame(base)
{
}

VtFractionalTimecode VtTimecodeRateConversion::convert(int frame) const
{
    int64_t q = 0;
    int64_t r = 0;
    int64_t B = 0;
    // A frame rate that scales to 0 or less cannot be divided by; the reference then stands for
    // each frame.
    if (!convertExact(*this, frame, q, r, B)) return reference;
    VtFractionalTimecode result;
    // Seconds are split at the rate packed in the reference, so a reference without a rate keeps
    // its timecode and only the fraction changes.
    result.timecode = VtPackedTimecodeAddFrames(reference.timecode, q);
    result.fraction = static_cast<float>(static_cast<double>(r) / static_cast<double>(B));
    return result;
}

void VtAdvanceFractionalFrame(int& frame, float& fraction, int frameA, int frameB, float fractionA,
                              float fractionB, float w)
{
    // Different frames count as neighbours, which puts B's fraction one whole frame later. With
    // fractions 0.8 and 0.4 and w 0.5 the blend is 0.4 + 0.7 = 1.1, so the result is frameB with
    // 0.1.
    if (frameA != frameB) fractionB += 1.0f;
    const float blend = fractionA * (1.0f - w) + fractionB * w;
    if (blend >= 1.0f) {
        frame = frameB;
        fraction = blend - 1.0f;
    } else {
        frame = frameA;
        fraction = blend;
    }
}

VtPackedTimecode VtTimecodeAfterFrames(const VtStr& text, bool dropFrame, int frameA, int frameB,
                                       float* fraction, float timecodeRate, float frameRate)
{
    VtTimecode timecode;
    // The result is ignored on purpose of the flow below: parts read before a failure are still
    // used, and no message is pushed.
    VtParseTimecodeText(text, timecode, nullptr, nullptr, false);
    const int rate = roundedRate(timecodeRate);
    timecode.rate = rate;
    if (fraction != nullptr) *fraction = 0.0f;

    const double advance = static_cast<double>(timecodeRate) / static_cast<double>(frameRate) *
                           (static_cast<double>(frameB) - frameA);
    // A zero frame rate makes advance infinite or NaN, so this test must come before the cast to
    // an integer. The parsed timecode is then returned unmoved, with fraction 0.
    if (rate <= 0 || frameRate == 0.0f || !(std::fabs(advance) < 9e18)) return timecode.pack();
    // Rounding down keeps the fraction from going negative: an advance of -0.5 is one frame back
    // plus 0.5.
    const double whole = std::floor(advance);
    const int64_t count = static_cast<int64_t>(timecode.toFrameCount(rate, dropFrame)) + static_cast<int64_t>(whole);
    timecode.fromFrameCount(count, rate, dropFrame);
    if (fraction != nullptr) *fraction = static_cast<float>(advance - whole);
    return timecode.pack();
}

int VtCountTimecodeMismatches(const VtArray<VtTimecodeFrame>& pairs, const VtTimecodeRateConversion& conversion)
{
    int mismatches = 0;
    for (const VtTimecodeFrame& pair : pairs) {
        const VtPackedTimecode expected = conversion.convert(pair.frameNumber).timecode;
        // Clearing the rate on both sides compares hours to frames only; the fraction of the
        // expected timecode plays no part.
        if (VtPackedTimecodeSetRate(pair.timecode, 0) != VtPackedTimecodeSetRate(expected, 0)) ++mismatches;
    }
    return mismatches;
}

VtDArray<VtFractionalTimecode> VtCandidateFractionalTimecodes(const VtArray<VtTimecodeFrame>& pairs,
                                                              float timecodeRate, float frameRate)
{
    const int rate = roundedRate(timecodeRate);
    std::vector<VtFractionalTimecode> found;
    found.reserve(static_cast<size_t>(pairs.count()));
    for (const VtTimecodeFrame& pair : pairs) {
        VtFractionalTimecode reference;
        // One common rate for all candidates, so that sorting and removing duplicates see
        // differences in time only.
        reference.timecode = VtPackedTimecodeSetRate(pair.timecode, rate);
        const VtTimecodeRateConversion conversion(reference, pair.frameNumber, timecodeRate, frameRate);
        VtFractionalTimecode candidate = reference;
        int64_t q = 0;
        int64_t r = 0;
        int64_t B = 0;
        // Carries the pair back to frame 1, so references taken from different pairs become
        // comparable. A remainder of one third is stored as 0.34, since (100 * 1 + 3 - 1) / 3 is
        // 34.
        if (convertExact(conversion, 1, q, r, B)) {
            candidate.timecode = VtPackedTimecodeAddFrames(reference.timecode, q);
            // Rounded up to hundredths in whole numbers, free of float noise.
            candidate.fraction = static_cast<float>((100 * r + B - 1) / B) / 100.0f;
        }
        found.push_back(candidate);
    }
    // Sorting has to come first: std::unique removes only neighbours, and VtBestFractionalTimecode
    // relies on the order for ties.
    std::sort(found.begin(), found.end(), fractionalLess);
    found.erase(std::unique(found.begin(), found.end(),
                            [](const VtFractionalTimecode& a, const VtFractionalTimecode& b) {
                                return a.timecode == b.timecode && a.fraction == b.fraction;
                            }),
                found.end());

    VtDArray<VtFractionalTimecode> result(static_cast<int>(found.size()));
    for (int i = 0; i < result.count(); ++i) result[i] = found[static_cast<size_t>(i)];
    return result;
}

VtFractionalTimecode VtBestFractionalTimecode(const VtArray<VtTimecodeFrame>& pairs, float timecodeRate,
                                              float frameRate)
{
    const VtDArray<VtFractionalTimecode> candidates = VtCandidateFractionalTimecodes(pairs, timecodeRate, frameRate);
    VtFractionalTimecode best;
    int bestCount = INT_MAX;
    for (const VtFractionalTimecode& candidate : candidates) {
        // The base is 1 because the candidates were computed for frame 1. Each candidate is tested
        // against all pairs, so the work grows with the square of their number when few coincide.
        const VtTimecodeRateConversion conversion(candidate, 1, timecodeRate, frameRate);
        const int count = VtCountTimecodeMismatches(pairs, conversion);
        // Candidates are sorted, so a strict comparison keeps the smaller one on ties.
        if (count < bestCount) {
            bestCount = count;
            best = candidate;
        }
    }
    // With no pairs there are no candidates, and best is returned as constructed.
    return best;
}

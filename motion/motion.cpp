/*
 * Keeps heap-allocated frames in an array ordered by frame number, owned by the motion and deleted
 * with it. Searches, ranges and insertions go through lowerBound, a binary search, so a change of
 * numbers or positions has to leave the array ascending before the next lookup. Adding and
 * appending duplicate the frames, whereas mergeMotion moves the pointers across. The removal
 * variants build an ascending list of numbers and pass it to removeFrames. Rates live as text in
 * the motion tags and are parsed on each query.
 */
#include "motion/motion.h"

#include "toolkit/check.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

const char* const kFrameRateTag = "FRAME_RATE";
const char* const kTimecodeRateTag = "TIMECODE_RATE";

// The caller's rate stays untouched when the text is missing, unreadable or out of range.
bool rateFromText(const VtStr& text, float& rate)
{
    if (text.isNull() || text.length() == 0) return false;
    double value = 0.0;
    if (!text.toDouble(value)) return false;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The upper limit keeps the narrowing to float in range.
    if (!(value >= 0.001 && value <= FLT_MAX)) return false;
    rate = static_cast<float>(value);
    return true;
}

VtStr rateText(float rate)
{
    // Six decimals are kept, so 29.97f is stored as 29.969999; ratesAgree allows for such small
    // differences.
    return VtStr("").appendFormat("%f", static_cast<double>(rate));
}

// Both absent, or both present and within 1e-4.
bool ratesAgree(bool hasA, float a, bool hasB, float b)
{
    if (hasA != hasB) return false;
    return !hasA || std::fabs(a - b) <= 1e-4f;
}

} // namespace

VaMotion::VaMotion() = default;

VaMotion::VaMotion(int count, int frameCount) : m_sysVarCount(count)
{
    for (int i = 1; i <= frameCount; ++i) m_frames.append(new VaFrame(i, count));
}

VaMotion::VaMotion(const VaAnalyzedFrame& frame)
{
    addAnalyzedFrame(frame);
}

VaMotion::VaMotion(const VaMotion& other) : m_fileType(other.m_fileType)
{
    *this = other;
}

VaMotion& VaMotion::operator=(const VaMotion& other)
{
    // Without this, deleteFrames would destroy the very frames about to be copied.
    if (this == &other) return *this;
    deleteFrames();
    m_sysVarCount = other.m_sysVarCount;
    m_fileType = other.m_fileType;
    m_tags = other.m_tags;
    for (const VaFrame* frame : other.m_frames) m_frames.append(new VaFrame(*frame));
    return *this;
}

VaMotion::~VaMotion()
{
    deleteFrames();
}

void VaMotion::deleteFrames()
{
    for (VaFrame* frame : m_frames) delete frame;
    m_frames.resize(0);
}

void VaMotion::clear()
{
    deleteFrames();
    m_sysVarCount = 0;
}

void VaMotion::mustBeFrame(int n) const
{
    MOKAR_CHECK(findFrame(n) != nullptr);
}

// Frames before low are numbered under n and frames from high on are at least n. For frames 2, 5,
// 9 the result is 1 for n = 5, 2 for n = 6 and 3 for n = 10; among equal numbers it is the first.
int VaMotion::lowerBound(int n) const
{
    int low = 0;
    int high = m_frames.count();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (m_frames[mid]->frameId() < n) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

VaFrame* VaMotion::findFrame(int n)
{
    const int i = lowerBound(n);
    return i < m_frames.count() && m_frames[i]->frameId() == n ? m_frames[i] : nullptr;
}

const VaFrame* VaMotion::findFrame(int n) const
{
    return const_cast<VaMotion*>(this)->findFrame(n);
}

// n need not be a frame number. With frames 2, 5, 9, n = 10 and k = 1 give index 3 - 1 = 2, so 9;
// n = 5 and k = 2 give index -1, so no frame.
int VaMotion::previousFrameId(int n, int k) const
{
    MOKAR_CHECK(k >= 1);
    const int i = lowerBound(n) - k;
    return i >= 0 && i < m_frames.count() ? m_frames[i]->frameId() : -1;
}

int VaMotion::nextFrameId(int n, int k) const
{
    MOKAR_CHECK(k >= 1);
    // The first frame above n, then k - 1 further.
    const int i = lowerBound(n + 1) + k - 1;
    return i >= 0 && i < m_frames.count() ? m_frames[i]->frameId() : -1;
}

int VaMotion::stepForward(int n, int k) const
{
    return k == 0 ? n : nextFrameId(n, k);
}

int VaMotion::stepBack(int n, int k) const
{
    return k == 0 ? n : previousFrameId(n, k);
}

int VaMotion::countFramesInRange(int a, int b) const
{
    if (b < a) return 0;
    return lowerBound(b + 1) - lowerBound(a);
}

int VaMotion::nearestFrameId(int n, int direction) const
{
    if (direction != 0 && direction != 1) {
        std::cerr << "Invalid search direction.\n";
        std::abort();
    }
    if (m_frames.count() == 0) return -1;
    if (findFrame(n) != nullptr) return n;
    const int previous = previousFrameId(n, 1);
    const int next = nextFrameId(n, 1);
    if (previous < 0) return next;
    if (next < 0) return previous;
    // The 64-bit differences cannot overflow for numbers far apart.
    const int64_t below = int64_t(n) - previous;
    const int64_t above = int64_t(next) - n;
    // Frames 4 and 8 are equally far from 6: direction 0 gives 8, direction 1 gives 4.
    if (below == above) return direction == 0 ? next : previous;
    return below < above ? previous : next;
}

int VaMotion::lastIdOfRun(int n) const
{
    int i = lowerBound(n);
    MOKAR_CHECK(i < m_frames.count() && m_frames[i]->frameId() == n);
    while (i + 1 < m_frames.count() && m_frames[i + 1]->frameId() == m_frames[i]->frameId() + 1) ++i;
    return m_frames[i]->frameId();
}

// With frames 3, 4, 5, 8, n = 3 finds 4 next to it, follows the run to 5 and gives 6; n = 5 finds
// 8 beyond 6 and gives 6 at once.
int VaMotion::firstFreeIdAfter(int n) const
{
    const int next = nextFrameId(n, 1);
    if (next < 0 || next > n + 1) return n + 1;
    return lastIdOfRun(next) + 1;
}

void VaMotion::missingFrameIds(VtDArray<int>& out, int a, int b) const
{
    mustBeFrame(a);
    mustBeFrame(b);
    MOKAR_CHECK(a <= b);
    // The number n and the index i both move forward, so the gaps are found in one pass; frames 2
    // and 5 give 3 and 4.
    int i = lowerBound(a);
    for (int n = a; n <= b; ++n) {
        while (i < m_frames.count() && m_frames[i]->frameId() < n) ++i;
        if (i >= m_frames.count() || m_frames[i]->frameId() != n) out.append(n);
    }
}

VtDArray<VtStr> VaMotion::frameTagNames(bool withoutInternal) const
{
    std::set<VtStr> names;
    for (const VaFrame* frame : m_frames) {
        if (frame->tagList() == nullptr) continue;
        frame->tagList()->forEach([&](const VaTagPair& pair) {
            if (!withoutInternal || pair.tag.startsWith("$$") != 0) names.insert(pair.tag);
        });
    }
    VtDArray<VtStr> result;
    for (const VtStr& name : names) result.append(name);
    return result;
}

bool VaMotion::operator==(const VaMotion& other) const
{
    if (m_frames.count() != other.m_frames.count() || m_sysVarCount != other.m_sysVarCount) return false;
    float a = 0.0f, b = 0.0f;
    // A rate tag whose text cannot be read counts as absent. Other motion tags and the file type
    // are not compared.
    bool hasA = frameRate(a), hasB = other.frameRate(b);
    if (!ratesAgree(hasA, a, hasB, b)) return false;
    hasA = timecodeRate(a);
    hasB = other.timecodeRate(b);
    if (!ratesAgree(hasA, a, hasB, b)) return false;
    for (int i = 0; i < m_frames.count(); ++i) {
        if (!(*m_frames[i] == *other.m_frames[i])) return false;
    }
    return true;
}

void VaMotion::printFrames(std::ostream& out) const
{
    for (const VaFrame* frame : m_frames) {
        frame->writeText(out, VtDefaultStatus);
        out << '\n';
    }
}

void VaMotion::setSysVarCount(int n)
{
    MOKAR_CHECK(n >= 0);
    for (VaFrame* frame : m_frames) frame->resizeValues(n);
    m_sysVarCount = n;
}

void VaMotion::reorderSysVars(const VtArray<int>& table)
{
    // The values are rearranged before the resize, which could otherwise cut off values the table
    // still refers to.
    for (VaFrame* frame : m_frames) frame->reorderValues(table);
    setSysVarCount(table.count());
}

VaFrame* VaMotion::addFrame(const VaFrame& frame)
{
    if (m_frames.count() == 0) m_sysVarCount = frame.valueCount();
    VaFrame* copy = new VaFrame(frame);
    m_frames.append(copy);
    return copy;
}

// Takes over the frame. The null append makes room for one more slot, and shifting from the back
// moves each pointer before its slot is overwritten.
void VaMotion::insertAt(int index, VaFrame* frame)
{
    m_frames.append(nullptr);
    for (int i = m_frames.count() - 1; i > index; --i) m_frames[i] = m_frames[i - 1];
    m_frames[index] = frame;
}

VaFrame* VaMotion::insertFrame(const VaFrame& frame)
{
    // Searching for the number plus one puts the copy behind frames of the same number: among 2,
    // 5, 5, 9 a new 5 goes to index 3.
    const int index = lowerBound(frame.frameId() + 1);
    if (index >= m_frames.count()) return addFrame(frame);
    VaFrame* copy = new VaFrame(frame);
    insertAt(index, copy);
    return copy;
}

VaFrame* VaMotion::replaceFrame(const VaFrame& frame)
{
    VaFrame* existing = findFrame(frame.frameId());
    if (existing != nullptr) *existing = frame;
    return existing;
}

void VaMotion::moveFrame(int a, int b)
{
    const int index = lowerBound(a);
    MOKAR_CHECK(index < m_frames.count() && m_frames[index]->frameId() == a);
    // The frame leaves the array before its number changes, so that insertFrame searches an
    // ascending array.
    VaFrame* frame = m_frames[index];
    for (int i = index; i + 1 < m_frames.count(); ++i) m_frames[i] = m_frames[i + 1];
    m_frames.resize(m_frames.count() - 1);
    frame->setFrameId(b);
    // A copy is stored, so the original is deleted afterwards and pointers to it become invalid.
    insertFrame(*frame);
    delete frame;
}

void VaMotion::addAnalyzedFrame(const VaAnalyzedFrame& analyzed)
{
    const int count = analyzed.values.count();
    if (m_frames.count() == 0) {
        auto* frame = new VaFrame(analyzed.frameNumber, count);
        frame->setValues(analyzed.values);
        m_frames.append(frame);
        m_sysVarCount = count;
        return;
    }
    if (count != m_sysVarCount) {
        VtErrorf("The shipped analyzed frame's number of system variables (%d) does not match the current "
                 "motion's number of system variables (%d).",
                 count, m_sysVarCount);
        return;
    }
    VaFrame* existing = findFrame(analyzed.frameNumber);
    if (existing != nullptr) {
        existing->setValues(analyzed.values);
        return;
    }
    auto* frame = new VaFrame(analyzed.frameNumber, count);
    frame->setValues(analyzed.values);
    insertAt(lowerBound(analyzed.frameNumber + 1), frame);
}

int VaMotion::appendMotion(const VaMotion& other)
{
    const int first = m_frames.count() == 0 ? 1 : m_frames[m_frames.count() - 1]->frameId() + 1;
    return appendMotion(other, first);
}

int VaMotion::appendMotion(const VaMotion& other, int firstNumber)
{
    if (other.m_frames.count() == 0) return -1;
    if (m_frames.count() > 0) MOKAR_CHECK(firstNumber > m_frames[m_frames.count() - 1]->frameId());
    if (m_frames.count() == 0) m_sysVarCount = other.m_sysVarCount;
    // One shift for all frames preserves the gaps: frames 10 and 12 appended from 5 become 5 and
    // 7.
    const int shift = firstNumber - other.m_frames[0]->frameId();
    for (const VaFrame* frame : other.m_frames) {
        auto* copy = new VaFrame(*frame);
        copy->setFrameId(frame->frameId() + shift);
        m_frames.append(copy);
    }
    return firstNumber;
}

// Motion tags and file type are not copied. The value count is set even if the range holds no
// frame.
void VaMotion::copyRange(VaMotion& destination, int a, int b) const
{
    MOKAR_CHECK(destination.isEmpty());
    destination.m_sysVarCount = m_sysVarCount;
    const int first = lowerBound(a);
    const int end = lowerBound(b + 1);
    for (int i = first; i < end; ++i) destination.m_frames.append(new VaFrame(*m_frames[i]));
}

void VaMotion::copyFramesInto(VaMotion& destination, int a, int b) const
{
    const int end = lowerBound(b + 1);
    for (int i = lowerBound(a); i < end; ++i) {
        VaFrame* existing = destination.findFrame(m_frames[i]->frameId());
        if (existing != nullptr) {
            *existing = *m_frames[i];
        } else {
            destination.insertFrame(*m_frames[i]);
        }
    }
}

// Frames 1, 4 here and 2, 4 in other give 1, 2, other's 4, then this motion's 4.
void VaMotion::mergeMotion(VaMotion& other)
{
    VtDArray<VaFrame*> merged;
    int i = 0, j = 0;
    while (i < m_frames.count() || j < other.m_frames.count()) {
        if (j < other.m_frames.count() &&
            (i >= m_frames.count() || other.m_frames[j]->frameId() <= m_frames[i]->frameId())) {
            merged.append(other.m_frames[j++]);
        } else {
            merged.append(m_frames[i++]);
        }
    }
    // The other motion must drop its pointers without deleting the frames, which now belong here;
    // otherwise both destructors would delete them.
    other.m_frames.resize(0);
    m_frames = std::move(merged);
    if (m_frames.count() > 0) m_sysVarCount = m_frames[0]->valueCount();
}

// Walks the frames and the listed numbers together. Removing 2 and 4 from frames 1, 2, 3, 5 with
// renumber: 2 is deleted, 3 becomes 3 - 1 = 2, 4 has no frame but is still counted, and 5 becomes
// 5 - 2 = 3. The result is 1, 2, 3 and the return value 2.
int VaMotion::removeFrames(const VtArray<int>& sorted, bool renumber)
{
    if (sorted.count() == 0 || m_frames.count() == 0) return 0;
    for (int e = 1; e < sorted.count(); ++e) MOKAR_CHECK(sorted[e - 1] < sorted[e]);
    // Frames below the first listed number keep their numbers, so the walk can start near it; if
    // the nearest frame lies below it, that frame is kept with a shift of 0.
    const int start = lowerBound(nearestFrameId(sorted[0], 0));
    int consumed = 0;
    int f = start;
    int kept = start;
    while (f < m_frames.count() && consumed < sorted.count()) {
        VaFrame* frame = m_frames[f];
        const int c = sorted[consumed];
        const int d = frame->frameId();
        if (c > d) {
            if (renumber) frame->setFrameId(d - consumed);
            m_frames[kept++] = frame;
            ++f;
        } else {
            ++consumed;
            if (c == d) {
                delete frame;
                ++f;
            }
        }
    }
    for (; f < m_frames.count(); ++f) {
        VaFrame* frame = m_frames[f];
        if (renumber) frame->setFrameId(frame->frameId() - consumed);
        m_frames[kept++] = frame;
    }
    // The slots from kept on hold pointers already moved or deleted, so they are cut off without
    // deleting anything.
    m_frames.resize(kept);
    return consumed;
}

int VaMotion::removeFrame(int n, bool renumber)
{
    VtDArray<int> list;
    list.append(n);
    return removeFrames(list, renumber);
}

int VaMotion::removeFrameRange(int a, int b, int step, bool renumber)
{
    if (step < 1) step = 1;
    VtDArray<int> list;
    const int high = a > b ? a : b;
    // The 64-bit counter can step past high without overflow even when high is close to INT_MAX.
    for (int64_t n = a < b ? a : b; n <= high; n += step) list.append(static_cast<int>(n));
    return removeFrames(list, renumber);
}

// Lists the numbers from 1 to low - 1 and from high + 1 to last. Frames 1 to 10 cropped to 4 to 7
// with renumber become 1 to 4.
int VaMotion::cropFrames(int a, int b, bool renumber)
{
    if (m_frames.count() == 0) return 0;
    const int low = a < b ? a : b;
    const int high = a > b ? a : b;
    const int last = m_frames[m_frames.count() - 1]->frameId();
    VtDArray<int> list;
    for (int n = 1; n < low; ++n) list.append(n);
    for (int n = high + 1; n <= last; ++n) list.append(n);
    return removeFrames(list, renumber);
}

int VaMotion::removeEvenFrames(int a, int b, bool renumber)
{
    VtDArray<int> list;
    for (int n = (a % 2 == 0) ? a : a + 1; n <= b; n += 2) list.append(n);
    return removeFrames(list, renumber);
}

int VaMotion::removeOddFrames(int a, int b, bool renumber)
{
    VtDArray<int> list;
    // The test is against 0 because the remainder of a negative odd number is -1, not 1.
    for (int n = (a % 2 != 0) ? a : a + 1; n <= b; n += 2) list.append(n);
    return removeFrames(list, renumber);
}

// Swapping the pointers and then mirroring the numbers restores ascending order: frames 2, 5, 6
// with a = 2 and b = 6 become 2, 3, 6, holding the contents of 6, 5 and 2. No lookup may come
// between the two loops.
void VaMotion::reverseRange(int a, int b)
{
    const int first = lowerBound(a);
    const int end = lowerBound(b + 1);
    if (first >= end) return;
    for (int i = first, j = end - 1; i < j; ++i, --j) std::swap(m_frames[i], m_frames[j]);
    for (int i = first; i < end; ++i) m_frames[i]->setFrameId(a + b - m_frames[i]->frameId());
}

// With frames 10 and 12 and a = 10, byPosition uses table[0] and table[1], the other form table[0]
// and table[2].
void VaMotion::renumberFrames(int a, int b, const VtArray<int>& table, bool byPosition)
{
    if (byPosition) {
        mustBeFrame(a);
        mustBeFrame(b);
        const int first = lowerBound(a);
        const int end = lowerBound(b + 1);
        MOKAR_CHECK(end - first <= table.count());
        for (int i = first; i < end; ++i) m_frames[i]->setFrameId(table[i - first]);
    } else {
        const int first = lowerBound(a);
        const int end = lowerBound(b + 1);
        for (int i = first; i < end; ++i) {
            const int entry = m_frames[i]->frameId() - a;
            MOKAR_CHECK(entry >= 0 && entry < table.count());
            m_frames[i]->setFrameId(table[entry]);
        }
    }
    // The whole motion is tested, so a clash with frames outside the range is noticed as well;
    // equal neighbours pass.
    for (int i = 1; i < m_frames.count(); ++i) MOKAR_CHECK(m_frames[i - 1]->frameId() <= m_frames[i]->frameId());
}

void VaMotion::shiftFrameIds(int a, int b, int delta)
{
    if (delta == 0) return;
    mustBeFrame(a);
    mustBeFrame(b);
    // The end is found before the loop because a search needs ascending numbers, which the shift
    // can disturb while it runs.
    const int end = lowerBound(b + 1);
    for (int i = lowerBound(a); i < end; ++i) m_frames[i]->setFrameId(m_frames[i]->frameId() + delta);
    for (int i = 1; i < m_frames.count(); ++i) MOKAR_CHECK(m_frames[i - 1]->frameId() <= m_frames[i]->frameId());
}

void VaMotion::removeFrameTag(const VtStr& tag)
{
    // The null string makes setTagValue remove the pair, and a frame's list is deleted along with
    // its last pair.
    for (VaFrame* frame : m_frames) setTagValue(frame->tagListRef(), tag, VtStr());
}

VtStr VaMotion::motionTag(const VtStr& name) const
{
    const auto found = m_tags.find(name);
    return found != m_tags.end() ? found->second : VtStr("");
}

void VaMotion::setMotionTag(const VtStr& name, const VtStr& value)
{
    m_tags[name] = value;
}

void VaMotion::setMotionTags(const std::map<VtStr, VtStr>& tags)
{
    m_tags = tags;
}

bool VaMotion::frameRate(float& rate) const
{
    const auto found = m_tags.find(VtStr(kFrameRateTag));
    return found != m_tags.end() && rateFromText(found->second, rate);
}

bool VaMotion::timecodeRate(float& rate) const
{
    const auto found = m_tags.find(VtStr(kTimecodeRateTag));
    return found != m_tags.end() && rateFromText(found->second, rate);
}

void VaMotion::setFrameRate(float rate)
{
    if (rate <= 0.0f) {
        removeFrameRate();
        return;
    }
    m_tags[VtStr(kFrameRateTag)] = rateText(rate);
}

void VaMotion::setTimecodeRate(float rate)
{
    m_tags[VtStr(kTimecodeRateTag)] = rateText(rate);
}

void VaMotion::removeFrameRate()
{
    m_tags.erase(VtStr(kFrameRateTag));
}

void VaMotion::removeTimecodeRate()
{
    m_tags.erase(VtStr(kTimecodeRateTag));
}

// The frame passes to the motion uncopied, with neither an order test nor a change of the value
// count.
void VaMotion::appendSlot(VaFrame* frame)
{
    m_frames.append(frame);
}

void VaMotion::truncateFrames(int count)
{
    // Shrinking the array drops only pointers, so the frames are deleted first. A count at or
    // above the present one changes nothing.
    for (int i = count; i < m_frames.count(); ++i) delete m_frames[i];
    if (count < m_frames.count()) m_frames.resize(count);
}

/*
 * Serialises marker weights, per-problem marker counts and disabled marker numbers into one byte
 * buffer, which is sized exactly first and then filled front to back by a small writer that relies
 * on that size.
 */
#include "params/value_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes big-endian 16-bit values and host-order floats at a moving position.
class BodyWriter
{
public:
    explicit BodyWriter(unsigned char* out) : m_out(out) {}

    void u16(int value)
    {
        if (value < 0 || value > 0xFFFF) {
            std::fprintf(stderr, "%s: value %d does not fit the marker data reply\n", __FILE__,
                         value);
            std::abort();
        }
        *m_out++ = static_cast<unsigned char>(value >> 8);
        *m_out++ = static_cast<unsigned char>(value & 0xFF);
    }
    void f32(float value)
    {
        // Copied bytewise because a float may start at an unaligned position, such as offset 2 for
        // the first weight.
        std::memcpy(m_out, &value, sizeof value);
        m_out += sizeof value;
    }

private:
    unsigned char* m_out;
};

}  // namespace

void packValueMessage(VtDArray<unsigned char>& body, const VtDArray<float>& markerWeights,
                      const VtDArray<int>& problemMarkerCounts,
                      const VtDArray<int>& disabledFlags)
{
    int disabledCount = 0;
    for (int flag : disabledFlags)
        if (flag != 0) ++disabledCount;
    // Three 2-byte counts plus their entries: 3 weights, 2 problems and 1 disabled marker need 2 +
    // 12 + 2 + 4 + 2 + 2 = 24 bytes.
    const int size = 2 + 4 * markerWeights.count() + 2 + 2 * problemMarkerCounts.count() + 2 +
                     2 * disabledCount;
    body.resize(size);

    BodyWriter out(body.data());
    out.u16(markerWeights.count());
    for (float w : markerWeights) out.f32(w);
    out.u16(problemMarkerCounts.count());
    for (int count : problemMarkerCounts) out.u16(count);
    out.u16(disabledCount);
    // Must use the same test as the counting loop, or the entries would not match the count and
    // size.
    for (int m = 0; m < disabledFlags.count(); ++m)
        if (disabledFlags[m] != 0) out.u16(m + 1);
}

#include "calibration/keyed_dlts.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

KeyedDlts::Key makeKey(int frame, const float* dlt)
{
    KeyedDlts::Key key;
    key.frame = frame;
    std::memcpy(key.dlt, dlt, sizeof key.dlt);
    return key;
}

bool sameDlt(const float* a, const float* b)
{
    for (int j = 0; j < KeyedDlts::kDltSize; ++j) {
        if (!(a[j] == b[j])) return false;
    }
    return true;
}

} // namespace

std::size_t KeyedDlts::keyIndexAt(int n) const
{
    // The last key that starts at or before n; key 0 starts at frame 1.
    const auto after = std::upper_bound(m_keys.begin(), m_keys.end(), n,
                                        [](int frame, const Key& key) { return frame < key.frame; });
    return static_cast<std::size_t>(after - m_keys.begin()) - 1;
}

void KeyedDlts::append(int frame, const float* dlt)
{
    // The first key holds from frame 1, whatever frame it was given for.
    m_keys.push_back(makeKey(m_keys.empty() ? 1 : frame, dlt));
    m_frameCount = frame;
}

void KeyedDlts::setFrame(int n, const float* dlt)
{
    if (n < 1 || n > m_frameCount + 1) return;
    if (n == m_frameCount + 1) {
        append(n, dlt);
        return;
    }
    const std::size_t i = keyIndexAt(n);
    // Frame n + 1 keeps its DLT: when no key starts there, one is added with the old DLT.
    const bool nextStartsKey = i + 1 < m_keys.size() && m_keys[i + 1].frame == n + 1;
    if (n < m_frameCount && !nextStartsKey) {
        m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      makeKey(n + 1, m_keys[i].dlt));
    }
    if (m_keys[i].frame == n) {
        std::memcpy(m_keys[i].dlt, dlt, sizeof m_keys[i].dlt);
    } else {
        m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(i) + 1, makeKey(n, dlt));
    }
}

void KeyedDlts::clear()
{
    m_keys.clear();
    m_frameCount = 0;
}

int KeyedDlts::lastFrameOfKey(int i) const
{
    const std::size_t next = static_cast<std::size_t>(i) + 1;
    return next < m_keys.size() ? m_keys[next].frame - 1 : m_frameCount;
}

bool KeyedDlts::operator==(const KeyedDlts& other) const
{
    if (m_frameCount != other.m_frameCount) return false;
    // Walks the frames span by span: each span lies within one key of either list.
    std::size_t i = 0;
    std::size_t j = 0;
    int frame = 1;
    while (frame <= m_frameCount) {
        if (!sameDlt(m_keys[i].dlt, other.m_keys[j].dlt)) return false;
        const int mine = i + 1 < m_keys.size() ? m_keys[i + 1].frame : INT_MAX;
        const int theirs = j + 1 < other.m_keys.size() ? other.m_keys[j + 1].frame : INT_MAX;
        frame = std::min(mine, theirs);
        if (mine == frame) ++i;
        if (theirs == frame) ++j;
    }
    return true;
}

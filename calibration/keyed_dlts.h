#pragma once

#include <cstddef>
#include <vector>

// The DLTs one camera keys by frame, held by key instead of by frame: one entry per key, in
// increasing frame order, each in force from its frame up to the next key. Frames 1 ...
// frameCount() are keyed; before the first key the first key's DLT holds (the first entry
// always starts at frame 1), and a lookup past the last keyed frame takes the last one. Every
// lookup gives what a list of one element per frame from 1 to the last keyed frame would
// give, in memory proportional to the keys.
class KeyedDlts
{
public:
    static constexpr int kDltSize = 11;

    struct Key
    {
        int frame;            // first frame (1-based) this DLT is in force
        float dlt[kDltSize];  // L1 ... L11
    };

    // The DLT in force at frame n, with n taken into 1 ... frameCount(); null when empty.
    // Called per frame and camera: from the last key on (a run past its keys, or a single
    // key) it needs no search.
    const float* dltAt(int n) const
    {
        if (m_keys.empty()) return nullptr;
        if (n >= m_keys.back().frame) return m_keys.back().dlt;
        return m_keys[keyIndexAt(n < 1 ? 1 : n)].dlt;
    }

    // Keys frame (greater than frameCount()) with dlt: the frames after the old last one keep
    // its DLT up to frame - 1; on an empty list frames 1 ... frame all take dlt.
    void append(int frame, const float* dlt);
    // Frame n (1 ... frameCount() + 1) takes dlt and every other frame keeps its DLT; n =
    // frameCount() + 1 adds that frame. Other n change nothing.
    void setFrame(int n, const float* dlt);
    void clear();

    bool isEmpty() const { return m_keys.empty(); }
    // The last keyed frame: the length of the equivalent list of one DLT per frame (0 when
    // empty).
    int frameCount() const { return m_frameCount; }
    // The entries held; key(0) starts at frame 1.
    int keyCount() const { return static_cast<int>(m_keys.size()); }
    const Key& key(int i) const { return m_keys[static_cast<std::size_t>(i)]; }
    // The last frame of key i's span: the frame before the next key, or frameCount().
    int lastFrameOfKey(int i) const;

    // Equal frame counts and equal DLTs at every frame (floats compared with ==, so a NaN
    // never equals), however the keys split the frames.
    bool operator==(const KeyedDlts& other) const;
    bool operator!=(const KeyedDlts& other) const { return !(*this == other); }

private:
    // Index of the key in force at frame n (1 <= n <= frameCount()).
    std::size_t keyIndexAt(int n) const;

    std::vector<Key> m_keys;
    int m_frameCount = 0;
};

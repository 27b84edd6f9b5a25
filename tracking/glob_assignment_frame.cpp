#include "tracking/glob_assignment_frame.h"

#include <algorithm>

void MarkerCameraLists::reset(int markerCount, int cameraCount)
{
    m_cameraCount = cameraCount;
    m_pool.resize(static_cast<std::size_t>(markerCount) * cameraCount);
    m_counts.assign(markerCount, -1);
}

int listRowCameras(const Glob_t* const* row, int cameraCount, int* cameras)
{
    // Without branches: every camera is written at the next place, which moves on only when
    // the camera's cell holds a glob (the cells' pattern is seldom predictable).
    int n = 0;
    for (int c = 0; c < cameraCount; ++c) {
        cameras[n] = c;
        n += row[c] != nullptr ? 1 : 0;
    }
    return n;
}

const int* MarkerCameraLists::ensure(int m, const Glob_t* const* row)
{
    int* cameras = m_pool.data() + m * m_cameraCount;
    if (!present(m)) m_counts[m] = listRowCameras(row, m_cameraCount, cameras);
    return cameras;
}

std::uint64_t cameraMask(const int* cameras, int count)
{
    std::uint64_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= std::uint64_t{1} << cameras[i];
    return mask;
}

const int* MarkerCameraLists::ensureFromMask(int m, std::uint64_t cameras)
{
    int* list = m_pool.data() + m * m_cameraCount;
    if (present(m)) return list;
    int n = 0;
    for (; cameras != 0; cameras &= cameras - 1) list[n++] = __builtin_ctzll(cameras);
    m_counts[m] = n;
    return list;
}

int insertListCamera(int* cameras, int n, int c)
{
    int k = n;
    while (k > 0 && cameras[k - 1] > c) {
        cameras[k] = cameras[k - 1];
        --k;
    }
    cameras[k] = c;
    return n + 1;
}

void MarkerCameraLists::insert(int m, int c)
{
    if (!present(m)) return;
    m_counts[m] = insertListCamera(m_pool.data() + m * m_cameraCount, m_counts[m], c);
}

void MarkerCameraLists::remove(int m, int c)
{
    if (!present(m)) return;
    int* l = m_pool.data() + m * m_cameraCount;
    int* end = l + m_counts[m];
    int* at = std::find(l, end, c);
    if (at == end) return;
    std::copy(at + 1, end, at);
    --m_counts[m];
}

void MarkerCameraLists::dropAll()
{
    std::fill(m_counts.begin(), m_counts.end(), -1);
}

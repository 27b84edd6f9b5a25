#include "tracking/glob_assignment_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

void MarkerCameraLists::reset(int markerCount, int cameraCount)
{
    m_cameraCount = cameraCount;
    m_pool.resize(static_cast<std::size_t>(markerCount) * cameraCount);
    m_counts.assign(markerCount, -1);
}

std::uint64_t cameraMask(const int* cameras, int count)
{
    std::uint64_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= std::uint64_t{1} << cameras[i];
    return mask;
}

namespace {

// Per byte value: the places of its set bits, ascending (the rest 0), and their count.
struct BytePlaces
{
    std::uint8_t places[256][8];
    std::uint8_t counts[256];
};

constexpr BytePlaces makeBytePlaces()
{
    BytePlaces table{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit)
            if ((v >> bit) & 1) table.places[v][n++] = static_cast<std::uint8_t>(bit);
        table.counts[v] = static_cast<std::uint8_t>(n);
    }
    return table;
}

constexpr BytePlaces kBytePlaces = makeBytePlaces();

// The cameras first + b of byte's set bits b, ascending, written as eight cameras at list of
// which as many as byte has set bits are kept; returns that count.
inline int writeBytePlaces(int* list, unsigned byte, int first)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i places = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kBytePlaces.places[byte])), zero);
    const __m128i base = _mm_set1_epi32(first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list),
                     _mm_add_epi32(_mm_unpacklo_epi16(places, zero), base));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list + 4),
                     _mm_add_epi32(_mm_unpackhi_epi16(places, zero), base));
    return kBytePlaces.counts[byte];
}

} // namespace

static_assert(sizeof(const Glob_t*) == 8, "two cell pointers to a 128-bit compare");

int listRowCameras(const Glob_t* const* row, int cameraCount, int* cameras)
{
    // Eight cells at a time: the bits of those that hold a glob, two pointers to a compare,
    // and their places written as eight cameras, as many kept as hold a glob. At most c
    // cameras lie below cell c, so the eight writes of cells c .. c + 7 stay in the room.
    const __m128i zero = _mm_setzero_si128();
    int n = 0;
    int c = 0;
    for (; c + 8 <= cameraCount; c += 8) {
        unsigned empty = 0;
        for (int j = 0; j < 8; j += 2) {
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c + j));
            const __m128i halves = _mm_cmpeq_epi32(two, zero);
            const __m128i both = _mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xb1));
            empty |= static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(both))) << j;
        }
        n += writeBytePlaces(cameras + n, ~empty & 0xffu, c);
    }
    // The last cells without branches: every camera is written at the next place, which moves
    // on only when the camera's cell holds a glob.
    for (; c < cameraCount; ++c) {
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

const int* MarkerCameraLists::ensureFromMask(int m, std::uint64_t cameras)
{
    int* list = m_pool.data() + m * m_cameraCount;
    if (present(m)) return list;
    // Most masks are dense: a byte of the mask at a time, its places looked up and written as
    // eight cameras, of which as many as it has set bits are kept, with no branch per bit. At
    // most 8b set bits lie below byte b, so its eight writes end at place 8b + 7 or before:
    // those of bytes wholly below the camera count stay in the list's room. The cameras of a
    // last part byte go one by one.
    const int whole = std::min(m_cameraCount / 8, 8);
    const __m128i zero = _mm_setzero_si128();
    int n = 0;
    for (int b = 0; b < whole; ++b) {
        const unsigned byte = static_cast<unsigned>(cameras >> (8 * b)) & 0xffu;
        const __m128i places = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kBytePlaces.places[byte])), zero);
        const __m128i first = _mm_set1_epi32(8 * b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list + n),
                         _mm_add_epi32(_mm_unpacklo_epi16(places, zero), first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list + n + 4),
                         _mm_add_epi32(_mm_unpackhi_epi16(places, zero), first));
        n += kBytePlaces.counts[byte];
    }
    std::uint64_t rest = whole < 8 ? cameras >> (8 * whole) : 0;
    for (; rest != 0; rest &= rest - 1) list[n++] = 8 * whole + __builtin_ctzll(rest);
    m_counts[m] = n;
    return list;
}

int insertListCamera(int* cameras, int n, int c)
{
    // c's place is after the last camera not above it: looked for from the end four cameras
    // at a time, then the cameras after it moved up one place in one copy.
    const __m128i limit = _mm_set1_epi32(c);
    int k = n;
    for (; k >= 4; k -= 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cameras + k - 4));
        const int above = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(four, limit)));
        if (above != 0xf) {
            k += 28 - __builtin_clz(static_cast<unsigned>(~above & 0xf));
            break;
        }
    }
    if (k < 4)
        while (k > 0 && cameras[k - 1] > c) --k;
    std::memmove(cameras + k + 1, cameras + k, static_cast<std::size_t>(n - k) * sizeof(int));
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

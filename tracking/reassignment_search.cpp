#include "tracking/reassignment_search.h"

#include "math/ray_distance.h"
#include "toolkit/check.h"
#include "tracking/marker_points.h"
#include "tracking/rays_to_point.h"
#include "tracking/tracking_report.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace {

// Squared distances below e squared are consistent; not a number never is.
inline bool consistent(float error, float e2)
{
    return error < e2;
}

using KnownPoint = SearchScratch::KnownPoint;

// The entry of points (two) for marker m, or null.
const KnownPoint* knownPointOf(const KnownPoint* points, int m)
{
    if (points == nullptr) return nullptr;
    if (points[0].marker == m) return &points[0];
    return points[1].marker == m ? &points[1] : nullptr;
}

// Marker m's point, error and ray record from its rays. When known holds m's point and error
// intersected from the rays of its camera list as it is now (count cameras, above one), they
// are taken as they are: recomputing them would give the same floats.
void recompute(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m,
               const KnownPoint* known = nullptr)
{
    const Glob_t** row = frame.row(m);
    const int* cameras = lists.ensure(m, row);
    const int count = lists.count(m);
    MarkerResultTable& results = *frame.results;
    if (known != nullptr && known->marker == m && known->count == count && count > 1) {
        results.points[m] = known->point;
        results.errors[m] = known->error;
        std::fill(results.rayRecords[m], results.rayRecords[m] + 6, 0.0f);
        return;
    }
    setMarkerPointFromRays(m, row, cameras, count, results, *frame.calibration);
}

// The point and largest squared ray distance of the count cameras of row (above one) into
// known, for marker m; returns the distance.
float intersectKnown(const Glob_t* const* row, const int* cameras, int count, int m,
                     const Dlt_t& calibration, KnownPoint& known)
{
    known.marker = m;
    known.count = count;
    known.error = intersectRaysWithError(row, cameras, count, known.point, calibration);
    return known.error;
}

// markerPointError, with the point and error intersected going to known (left as it is below
// two rays).
float knownPointError(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m,
                      KnownPoint& known)
{
    if (frame.results->rayCounts[m] < 2) return 0.0f;
    const Glob_t** row = frame.row(m);
    const int* cameras = lists.ensure(m, row);
    return intersectKnown(row, cameras, lists.count(m), m, *frame.calibration, known);
}

// Whether marker m's cell, held by holder (null: free), is held by a keep-labels glob. The glob
// in m's cell has m as its marker, so m's flag is its flag: the glob itself is not read.
bool heldByKeepLabels(const GlobAssignmentFrame& frame, const Glob_t* holder, int m)
{
    return holder != nullptr && frame.keepLabels[m] != 0;
}

// The costs of glob slot of camera k packed beside its row list, one per entry, when they are
// those of the camera's matrix now (the same floats as its cells); else null.
const float* packedRowCosts(const GlobAssignmentFrame& frame, int k, int slot)
{
    const RowCandidateLists& rows = *frame.rowLists;
    return packedCostsCurrent(rows, k, (*frame.costs)[k]) ? rows.rowCosts[k][slot] : nullptr;
}

// The cost of glob slot (row list row, packed costs or null) for marker m: the packed one
// when m is in the list, else the matrix cell.
float globCost(const CostMatrix_t& matrix, const short* row, const float* packed, int slot, int m)
{
    if (packed != nullptr)
        for (int j = 0; row[j] >= 0 && row[j] <= m; ++j)
            if (row[j] == m) return packed[j];
    return matrix.cost(slot, m);
}

// Whether no kept move after time has touched a marker that a visit of glob slot of camera
// k with marker a reads. The visit reads the holders of its row list's cells in camera k and,
// for the moves it tries, the rows, ray counts and points of those markers and of a; every
// kept move stamps the markers whose row it changes. A glob with a marker reads only the
// markers it costs less for than a.
bool readMarkersUnchangedSince(const GlobAssignmentFrame& frame, int k, int slot, int a,
                               long long time, const SearchScratch& scratch)
{
    const long long* changedAt = scratch.markerChangedAt.data();
    const short* list = frame.rowList(k, slot);
    if (a < 0) {
        for (const short* m = list; *m >= 0; ++m)
            if (changedAt[*m] > time) return false;
        return true;
    }
    if (changedAt[a] > time) return false;
    // The costs are read only when a marker has changed: most checks find none.
    const CostMatrix_t& matrix = (*frame.costs)[k];
    const float* packed = nullptr;
    float own = 0.0f;
    bool costsRead = false;
    for (int j = 0; list[j] >= 0; ++j) {
        if (changedAt[list[j]] <= time) continue;
        if (!costsRead) {
            packed = packedRowCosts(frame, k, slot);
            own = globCost(matrix, list, packed, slot, a);
            costsRead = true;
        }
        if ((packed != nullptr ? packed[j] : matrix.cost(slot, list[j])) < own) return false;
    }
    return true;
}

using SearchSlot = SearchScratch::SearchSlot;

// A new entry for glob slot, with its listed record; nothing known of what it reads.
SearchSlot newEntry(int slot, int listed)
{
    SearchSlot entry{};
    entry.slot = slot;
    entry.listed = listed;
    entry.readCount = -1;
    return entry;
}

bool entryReadsUnchangedSince(const GlobAssignmentFrame& frame, int k, const SearchSlot& entry,
                              int a, long long time, const SearchScratch& scratch);

// Room for a search's kept moves in the log of what each changed.
constexpr int kKeptMovesRoom = 4096;

void logKeptMove(SearchScratch& scratch, int k, int a, int b)
{
    if (scratch.keptMoveCount == kKeptMovesRoom) scratch.keptMovesLogged = false;
    if (!scratch.keptMovesLogged) return;
    const int i = scratch.keptMoveCount++;
    scratch.keptMoves[i] = SearchScratch::KeptMove{scratch.clock, {a, b}, scratch.lastKeptMove[k]};
    scratch.lastKeptMove[k] = i;
}

// Whether no kept move in camera k after time changed a cell that the moves of entry's glob
// (marker a) are listed from. Its moves read the holders of the camera's cells of the markers
// it costs less for than a (every one for -1), which are its reads when noted for a, and a
// kept move changes the camera's cells of just its two logged markers; other cameras' moves
// change none of them, nor do the listed moves' costs change during a search. False when that
// is not known.
bool listedCellsUnchangedSince(const SearchScratch& scratch, int k, const SearchSlot& entry, int a,
                               long long time)
{
    if (!scratch.keptMovesLogged || entry.readCount < 0 || entry.readsFor != a) return false;
    const SearchScratch::KeptMove* moves = scratch.keptMoves.data();
    for (int i = scratch.lastKeptMove[k]; i >= 0 && moves[i].at > time; i = moves[i].previous)
        for (int m : moves[i].markers)
            for (int r = 0; r < entry.readCount; ++r)
                if (entry.reads[r] == m) return false;
    return true;
}

// A marker's bit in a camera's set of changed cells (several markers share one).
constexpr int kCellBits = 256;
inline std::uint64_t cellBit(int m, int& word)
{
    const unsigned bit = static_cast<unsigned>(m) % kCellBits;
    word = static_cast<int>(bit / 64);
    return std::uint64_t{1} << (bit % 64);
}

// Marks the cells of markers a and b (-1: none) in camera k as changed since the listing.
void noteCellsChanged(SearchScratch& scratch, int k, int a, int b)
{
    std::uint64_t* bits = scratch.cellsChanged.data() + k * (kCellBits / 64);
    int word = 0;
    for (int m : {a, b}) {
        if (m < 0) continue;
        const std::uint64_t bit = cellBit(m, word);
        bits[word] |= bit;
    }
}

// Whether none of camera k's kept moves since the moves were listed ahead has touched entry's
// noted marker or a marker it reads (cellsChanged marks every kept move's markers): then its
// glob still has that marker and its list made ahead still holds (listedCellsUnchangedSince).
// Asked, as that older test is, only while every kept move is logged; false when not known.
bool listedCellsKeptSinceListing(const SearchScratch& scratch, int k, const SearchSlot& entry)
{
    if (!scratch.keptMovesLogged || entry.readCount < 0) return false;
    const std::uint64_t* bits = scratch.cellsChanged.data() + k * (kCellBits / 64);
    int word = 0;
    if (entry.readsFor >= 0) {
        const std::uint64_t bit = cellBit(entry.readsFor, word);
        if ((bits[word] & bit) != 0) return false;
    }
    for (int r = 0; r < entry.readCount; ++r) {
        const std::uint64_t bit = cellBit(entry.reads[r], word);
        if ((bits[word] & bit) != 0) return false;
    }
    return true;
}

} // namespace

void noteEntryReads(const GlobAssignmentFrame& frame, int k, int a, SearchSlot& entry)
{
    entry.readCount = -1;
    const int slot = entry.slot;
    const short* list = frame.rowList(k, slot);
    const CostMatrix_t& matrix = (*frame.costs)[k];
    const float* packed = a >= 0 ? packedRowCosts(frame, k, slot) : nullptr;
    const float own = a >= 0 ? globCost(matrix, list, packed, slot, a) : 0.0f;
    int n = 0;
    for (int j = 0; list[j] >= 0; ++j) {
        if (a >= 0 && !((packed != nullptr ? packed[j] : matrix.cost(slot, list[j])) < own))
            continue;
        if (n == SearchScratch::kSlotReads) return;
        entry.reads[n++] = list[j];
    }
    entry.readsFor = static_cast<short>(a);
    entry.readCount = static_cast<signed char>(n);
}

namespace {

// readMarkersUnchangedSince for entry's glob of camera k with marker a, from the markers noted
// in the entry when they are a's (the costs do not change during a search), else from its row
// list.
bool entryReadsUnchangedSince(const GlobAssignmentFrame& frame, int k, const SearchSlot& entry,
                              int a, long long time, const SearchScratch& scratch)
{
    if (entry.readCount < 0 || entry.readsFor != a)
        return readMarkersUnchangedSince(frame, k, entry.slot, a, time, scratch);
    const long long* changedAt = scratch.markerChangedAt.data();
    if (a >= 0 && changedAt[a] > time) return false;
    for (int i = 0; i < entry.readCount; ++i)
        if (changedAt[entry.reads[i]] > time) return false;
    return true;
}

} // namespace

bool entrySettled(const GlobAssignmentFrame& frame, int k, const SearchSlot& entry,
                  const SearchScratch& scratch)
{
    const long long settled = entry.settledAt;
    if (settled < scratch.searchStart) return false;
    if (settled == scratch.clock) return true;
    return entryReadsUnchangedSince(frame, k, entry, frame.glob(k, entry.slot).markerId, settled,
                                    scratch);
}

namespace {

bool takeEntryMoves(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k,
                    const SearchSlot* entry, int slot, int listed, int a, SearchScratch& scratch);

// In the search's walk, an entry stamped in this search had its glob's last visit idle, and
// the glob's marker has not changed since: the glob's own kept moves and its displacements
// clear the stamp. That visit noted the reads for its marker when they fit, so a stamped
// entry with reads noted has them for the glob's marker now and the glob need not be read.
// Whether the entry's glob is settled (entrySettled), or its last idle visit listed no move
// and no kept move in camera k has changed the camera's cell of a marker it read since: a
// visit that lists no move tries none, so it reads nothing else and changes nothing.
bool walkEntryPassedOver(const GlobAssignmentFrame& frame, int k, const SearchSlot& entry,
                         const SearchScratch& scratch)
{
    const long long settled = entry.settledAt;
    if (settled < scratch.searchStart) return false;
    if (settled == scratch.clock) return true;
    const bool noted = entry.readCount >= 0;
    const int a = noted ? entry.readsFor : frame.glob(k, entry.slot).markerId;
    if (entryReadsUnchangedSince(frame, k, entry, a, settled, scratch)) return true;
    return noted && entry.listedNone && listedCellsUnchangedSince(scratch, k, entry, a, settled);
}

// How many entries ahead the search's walk fetches an entry's glob and row list.
constexpr int kPrefetchAhead = 8;

// On the first pass of a search with lists made ahead, from entry i of count of camera k on,
// the first entry whose visit is not idle from its list alone: an entry whose list made ahead
// is empty, while the camera has kept no move since the listing or its kept moves have touched
// neither the entry's marker nor its reads (listedCellsKeptSinceListing), lists no move again.
// Each entry before it is stamped settled at the clock; visited counts them, kept those passed
// by the second test. What a later entry's visit reads (its glob in globs, its flag in
// searchable, its row list when its reads are not noted) is fetched ahead as the walk fetches it.
int passIdleListedEntries(const GlobAssignmentFrame& frame, SearchSlot* entries, int i,
                          int count, int k, const SearchScratch& scratch, const Glob_t* globs,
                          const bool* searchable, long long& visited, long long& kept)
{
    const long long clock = scratch.clock;
    const bool unchanged = scratch.cameraChangedAt[k] <= scratch.listedClock;
    long long idle = 0;
    long long passed = 0;
    for (; i < count; ++i) {
        SearchSlot& entry = entries[i];
        if (entry.listed < 0 || !entry.listedNone) break;
        if (!unchanged) {
            if (!listedCellsKeptSinceListing(scratch, k, entry)) break;
            ++passed;
        }
        if (i + kPrefetchAhead < count) {
            const SearchSlot& ahead = entries[i + kPrefetchAhead];
            __builtin_prefetch(&globs[ahead.slot].markerId);
            __builtin_prefetch(&searchable[ahead.slot]);
            if (ahead.readCount < 0) __builtin_prefetch(frame.rowList(k, ahead.slot));
            const SearchSlot* further =
                i + 2 * kPrefetchAhead < count ? &entries[i + 2 * kPrefetchAhead] : nullptr;
            if (further != nullptr && further->readCount < 0)
                __builtin_prefetch(&frame.rowLists->rows[k][further->slot]);
        }
        entry.settledAt = clock;
        ++idle;
    }
    visited += idle;
    kept += passed;
    return i;
}

// From entry i of count on, the first entry that a pass after the first cannot pass over from
// the entry alone; skipped counts those before it. An entry stamped in this search with its
// reads noted, none of which nor its marker (readsFor) has changed since the stamp, is one
// walkEntryPassedOver passes over; the rest are left to that test and the visit. In a tight
// loop of its own, this is most of a later pass.
int passOverNotedEntries(const SearchSlot* entries, int i, int count,
                         const SearchScratch& scratch, long long& skipped)
{
    const long long* changedAt = scratch.markerChangedAt.data();
    const long long start = scratch.searchStart;
    long long passed = 0;
    for (; i < count; ++i) {
        const SearchSlot& entry = entries[i];
        const long long settled = entry.settledAt;
        const int n = entry.readCount;
        if (settled < start || n < 0) break;
        const int a = entry.readsFor;
        if (a >= 0 && changedAt[a] > settled) break;
        bool unchanged = true;
        for (int r = 0; r < n; ++r) unchanged &= changedAt[entry.reads[r]] <= settled;
        if (!unchanged) break;
        ++passed;
    }
    skipped += passed;
    return i;
}

// tryMoveGlob's guards for a glob of camera k with marker a (-1: none) going to b: false when
// a big marker's glob would go into a marker of no or one ray, or b has more than 6 rays and
// its point lies too far from the glob's ray.
bool moveGuardsPass(const GlobAssignmentFrame& frame, int k, const Glob_t& glob, int a, int b)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const MarkerResultTable& results = *frame.results;
    const int nb = results.rayCounts[b];
    if (a >= 0) {
        const int na = results.rayCounts[a];
        if ((na >= 5 && nb == 0) || (na >= 7 && nb == 1)) return false;
    }
    if (nb > 6) {
        const float s2 = pointLineDistanceSquared(results.points[b], frame.calibration->position[k],
                                                  glob.direction);
        const float u = 0.75f * std::sqrt(s2) * (1.0f - 1.0f / static_cast<float>(nb + 1));
        if (!(u * u <= e2)) return false;
    }
    return true;
}

// Whether marker m of rays rays (the cameras of row) stays consistent: below two rays when e
// squared is above 0, else when its rays' largest squared distance from their point is; that
// point and distance then go to known.
bool placedRaysConsistent(const Glob_t* const* row, const int* cameras, int count, int rays,
                          int m, float e2, const Dlt_t& calibration, KnownPoint& known)
{
    if (rays < 2) return e2 > 0.0f;
    return consistent(intersectKnown(row, cameras, count, m, calibration, known), e2);
}

// The move of largest gain, the first on ties.
int bestMoveIndex(const GlobMove* moves, int count)
{
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (moves[i].gain > moves[best].gain) best = i;
    return best;
}

// The move of largest gain once moves[best] is dropped as applyBestMove drops it (the last
// move taking its place), the first on ties; count is above one.
const GlobMove& nextBestMove(const GlobMove* moves, int count, int best)
{
    const GlobMove* next = best == 0 ? &moves[count - 1] : &moves[0];
    for (int i = 1; i < count - 1; ++i) {
        const GlobMove& move = i == best ? moves[count - 1] : moves[i];
        if (move.gain > next->gain) next = &move;
    }
    return *next;
}

// Starts the loads of a fit of marker m's rays, the directions of the globs in its row, so
// that they overlap the work before that fit instead of holding it up: through m's list when
// present, else through every cell.
void fetchMarkerRays(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists, int m)
{
    const Glob_t* const* row = frame.row(m);
    auto fetch = [](const Glob_t* glob) {
        __builtin_prefetch(&glob->direction.x);
        __builtin_prefetch(&glob->direction.z);
    };
    if (lists.present(m)) {
        const int* cameras = lists.list(m);
        for (int j = 0; j < lists.count(m); ++j) fetch(row[cameras[j]]);
        return;
    }
    for (int c = 0; c < frame.cameraCount; ++c)
        if (row[c] != nullptr) fetch(row[c]);
}

// m's camera list into cameras as MarkerCameraLists::ensure would give it: the present list,
// else the cameras of row that hold a glob. Returns its length.
int copyCameraList(const MarkerCameraLists& lists, int m, const Glob_t* const* row,
                   int cameraCount, int* cameras)
{
    if (lists.present(m)) {
        std::copy(lists.list(m), lists.list(m) + lists.count(m), cameras);
        return lists.count(m);
    }
    return listRowCameras(row, cameraCount, cameras);
}

// Grows array to at least count elements, with room for half as many again, so that a count
// creeping up frame by frame seldom reallocates; new elements are raw, or copies of fill.
template <typename T>
void growTo(VtDArray<T>& array, int count)
{
    if (array.count() < count) array.resize(count + count / 2);
}
template <typename T>
void growTo(VtDArray<T>& array, int count, const T& fill)
{
    if (array.count() < count) array.resize(count + count / 2, fill);
}

// listGlobMoves; with entry (null: none), glob slot's search entry gets the markers its visit
// reads, as noteEntryReads(frame, k, a, *entry) gives them.
int listMovesNotingReads(const GlobAssignmentFrame& frame, int k, int slot, int a,
                         GlobMove* moves, SearchSlot* entry);
bool placeGlob(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot, int a,
               int b, const KnownPoint* decided, int& displaced);
bool swapGlobs(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot, int a,
               int d, const KnownPoint* decided, int& displaced);
FirstTry decideTry(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists, int k,
                   int slot, int a, const GlobMove& move, const Glob_t** rows, int* cameras,
                   KnownPoint* points, std::uint64_t* masks);
void dropRefusedTry(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int a,
                    FirstTry firstTry, const std::uint64_t* masks, SearchScratch& scratch);
// The camera lists that a try of glob marker a (-1: none) to target, refused as firstTry,
// builds; masks as dropRefusedTry takes them.
void buildRefusedLists(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int a,
                       int target, FirstTry firstTry, const std::uint64_t* masks,
                       SearchScratch* defer = nullptr);

// Camera lists as masks fit a frame of at most this many cameras.
constexpr int kMaskCameras = 64;
// A noted list's mask when its list is to be built from its row. A mask of all 64 cameras
// reads the same: a noted list still absent when the walk ends has the row it was noted with.
constexpr std::uint64_t kRowCameras = ~std::uint64_t{0};

// Entries are listed ahead in blocks of this many entries of one camera, numbered in camera
// order (scratch.cameraBlocks).
constexpr int kListBlock = 8;

// The camera whose blocks hold block: the last whose first block is not above it.
int blockCamera(const SearchScratch& scratch, int cameraCount, int block)
{
    const int* firstBlocks = scratch.cameraBlocks.data();
    return static_cast<int>(std::upper_bound(firstBlocks, firstBlocks + cameraCount + 1, block) -
                            firstBlocks) - 1;
}

// Lists the moves of searchEntry's glob of camera k into scratch.listedMoves from start, noting
// in searchEntry the markers its visit reads, and decides its tries in applyBestMove's order,
// on a copy, until one is accepted, with the scratch of pool record record; the outcome goes
// to listed. None of the tries changes what a later one reads (a refused try's camera list
// has the contents the later one finds without it).
void listEntryMoves(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists, int k,
                    SearchSlot& searchEntry, int start, int record, int entry,
                    SearchScratch& scratch)
{
    const int slot = searchEntry.slot;
    const int C = frame.cameraCount;
    const Glob_t** rows = scratch.tryRows.data() + record * 2 * C;
    int* cameras = scratch.tryCameras.data() + record * 2 * C;
    GlobMove* left = scratch.tryMoves.data() + record * kMaxGlobMoves;
    const int a = frame.glob(k, slot).markerId;
    GlobMove* moves = scratch.listedMoves.data() + start;
    const int count = listMovesNotingReads(frame, k, slot, a, moves, &searchEntry);
    FirstTry* refusals = scratch.refusedTries.data() + start;
    std::uint64_t* targetCameras = scratch.refusedCameras.data() + start;
    int* targets = scratch.refusedTargets.data() + start;
    KnownPoint* points = scratch.listedPoints.data() + 2 * entry;
    std::copy(moves, moves + count, left);
    int remaining = count;
    int refused = 0;
    // The target's list of the try decided last, and a's list of any swap tried (the same in
    // every one).
    std::uint64_t masks[2] = {0, 0};
    while (remaining > 0) {
        const int best = bestMoveIndex(left, remaining);
        // The rays of the try made when this one is refused load during this one's fit.
        if (remaining > 1)
            fetchMarkerRays(frame, lists, nextBestMove(left, remaining, best).target);
        const FirstTry outcome =
            decideTry(frame, lists, k, slot, a, left[best], rows, cameras, points, masks);
        if (outcome == FirstTry::Accepted) break;
        targetCameras[refused] = masks[0];
        targets[refused] = left[best].target;
        refusals[refused++] = outcome;
        left[best] = left[--remaining];
    }
    scratch.listedCameras[entry] = masks[1];
    scratch.listed[entry] = SearchScratch::ListedGlob{start, count, a, refused};
}

// The marker of the lowest cost below T of one row list (ended by -1), the first on ties, or
// -1; cost(k) is entry k's. Returns the list's length in length.
template <typename Cost>
short bestOfRow(const short* list, float T, Cost&& cost, int& length)
{
    short best = -1;
    float lowest = T;
    int k = 0;
    for (; list[k] >= 0; ++k) {
        const float value = cost(k);
        if (value < lowest) {
            lowest = value;
            best = list[k];
        }
    }
    length = k;
    return best;
}

// Entries of a packed row looked at together.
constexpr int kRowLanes = 8;

// Of the first length (at most kRowLanes) of the eight costs from costs, those below limit
// (not a number never is): the lowest of them in every lane of lowest, and as bits the lanes
// that hold it. A minimum of numbers is exact, so the first of those lanes is the entry that
// a walk keeping only strictly lower costs keeps.
int lowestLanes(const float* costs, int length, __m128 limit, __m128& lowest)
{
    const __m128 none = _mm_set1_ps(INFINITY);
    const __m128i lengths = _mm_set1_epi32(length);
    const __m128 low = _mm_loadu_ps(costs);
    const __m128 high = _mm_loadu_ps(costs + 4);
    const __m128 lowBelow = _mm_and_ps(
        _mm_cmplt_ps(low, limit),
        _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), lengths)));
    const __m128 highBelow = _mm_and_ps(
        _mm_cmplt_ps(high, limit),
        _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(4, 5, 6, 7), lengths)));
    const __m128 lowValues = _mm_or_ps(_mm_and_ps(lowBelow, low), _mm_andnot_ps(lowBelow, none));
    const __m128 highValues =
        _mm_or_ps(_mm_and_ps(highBelow, high), _mm_andnot_ps(highBelow, none));
    // The lowest in every lane: halves swapped, then neighbours.
    lowest = _mm_min_ps(lowValues, highValues);
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(1, 0, 3, 2)));
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_movemask_ps(_mm_and_ps(lowBelow, _mm_cmpeq_ps(lowValues, lowest))) |
           _mm_movemask_ps(_mm_and_ps(highBelow, _mm_cmpeq_ps(highValues, lowest))) << 4;
}

// bestOfRow for each of count rows packed one after another from list (each ended by -1, its
// costs beside it from costs), into best; room entries are readable from list and costs. A
// row is taken eight entries at a time, with no branch on its costs: each eight's lowest below
// the lowest so far (T at first), the first lane that holds it, as the one-by-one walk keeps
// it. Rows that reach within eight entries of the end of room are walked.
void bestOfPackedRows(const short* list, const float* costs, int count, int room, float T,
                      short* best)
{
    int e = 0;
    for (int g = 0; g < count; ++g) {
        const int start = e;
        __m128 lowest = _mm_set1_ps(T);
        short marker = -1;
        bool ended = false;
        while (e + kRowLanes <= room) {
            const __m128i markers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + e));
            const int ends = _mm_movemask_epi8(_mm_cmplt_epi16(markers, _mm_setzero_si128()));
            const int length =
                ends != 0 ? __builtin_ctz(static_cast<unsigned>(ends)) / 2 : kRowLanes;
            __m128 lower;
            const int lanes = lowestLanes(costs + e, length, lowest, lower);
            if (lanes != 0) {
                lowest = lower;
                marker = list[e + __builtin_ctz(static_cast<unsigned>(lanes))];
            }
            e += length;
            if (ends != 0) {
                ended = true;
                break;
            }
        }
        if (ended) {
            best[g] = marker;
            ++e;
            continue;
        }
        const float* rowCosts = costs + start;
        int length = 0;
        best[g] = bestOfRow(list + start, T, [rowCosts](int k) { return rowCosts[k]; }, length);
        e = start + length + 1;
    }
}

// Whether the processor runs the 256-bit float and 128-bit short compares into masks that
// bestOfPackedRowsMasked uses.
bool maskedLanesAvailable()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw");
}

// bestOfPackedRows with masks: the same eights, the same lanes below the lowest so far and
// the same first lane of their lowest, with no branch on the costs or on where a short row
// ends, and each row started from its own pointer of starts (where the running walk over
// the rows packed one after another would start it), so rows do not wait on the row
// before. Where no lane is below, the lowest of the eight is infinite and the marker and
// the lowest so far are kept; otherwise that lowest is below the lowest so far, which it
// becomes.
__attribute__((target("avx512f,avx512vl,avx512bw"))) void bestOfPackedRowsMasked(
    const short* list, const short* const* starts, const float* costs, int count, int room,
    float T, short* best)
{
    const __m256 none = _mm256_set1_ps(INFINITY);
    for (int g = 0; g < count; ++g) {
        int e = static_cast<int>(starts[g] - list);
        const int start = e;
        __m256 lowest = _mm256_set1_ps(T);
        short marker = -1;
        bool ended = false;
        while (e + kRowLanes <= room) {
            const __m128i markers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + e));
            const unsigned ends = _mm_cmplt_epi16_mask(markers, _mm_setzero_si128());
            // The lanes before the first end, all eight when there is none.
            const unsigned inRow = ((ends & (0u - ends)) - 1u) & 0xffu;
            const __m256 values = _mm256_loadu_ps(costs + e);
            const __mmask8 below = _mm256_mask_cmp_ps_mask(static_cast<__mmask8>(inRow), values,
                                                           lowest, _CMP_LT_OS);
            const __m256 kept = _mm256_mask_blend_ps(below, none, values);
            // The lowest in every lane: halves swapped, then pairs, then neighbours.
            __m256 lower = _mm256_min_ps(kept, _mm256_shuffle_f32x4(kept, kept, 1));
            lower = _mm256_min_ps(lower, _mm256_shuffle_ps(lower, lower, _MM_SHUFFLE(1, 0, 3, 2)));
            lower = _mm256_min_ps(lower, _mm256_shuffle_ps(lower, lower, _MM_SHUFFLE(2, 3, 0, 1)));
            const unsigned lanes = _mm256_mask_cmp_ps_mask(below, kept, lower, _CMP_EQ_OQ);
            // Infinite where no lane is below: min keeps the lowest so far (its second operand
            // also when that is not a number).
            lowest = _mm256_min_ps(lower, lowest);
            const short found = list[e + (__builtin_ctz(lanes | 0x100u) & (kRowLanes - 1))];
            marker = lanes != 0 ? found : marker;
            if (ends != 0) {
                e += __builtin_ctz(ends) + 1;
                ended = true;
                break;
            }
            e += kRowLanes;
        }
        if (ended) {
            best[g] = marker;
            continue;
        }
        const float* rowCosts = costs + start;
        int length = 0;
        best[g] = bestOfRow(list + start, T, [rowCosts](int k) { return rowCosts[k]; }, length);
    }
}

} // namespace

int buildGlobOffsets(VtDArray<int>& offsets, const GlobLists& globs)
{
    if (offsets.count() != globs.count()) offsets.resize(globs.count());
    int total = 0;
    for (int c = 0; c < globs.count(); ++c) {
        offsets[c] = total;
        total += globs[c].count;
    }
    return total;
}

void findBestMarkers(VtDArray<short>& bestMarkers, const VtDArray<int>& offsets,
                     const GlobAssignmentFrame& frame)
{
    findBestMarkers(bestMarkers, offsets, frame, nullptr);
}

void findBestMarkers(VtDArray<short>& bestMarkers, const VtDArray<int>& offsets,
                     const GlobAssignmentFrame& frame, WorkerPool* pool)
{
    findBestMarkers(bestMarkers, offsets, frame, pool, true);
}

void findBestMarkers(VtDArray<short>& bestMarkers, const VtDArray<int>& offsets,
                     const GlobAssignmentFrame& frame, WorkerPool* pool, bool maskedLanes)
{
    const GlobLists& globs = *frame.globs;
    long long globCount = 0;
    for (int c = 0; c < frame.cameraCount; ++c) globCount += globs[c].count;
    // Below some thousands of globs one thread is sooner.
    constexpr long long kPooledGlobs = 4000;
    const float T = frame.reasonableCost;
    pool = poolForWork(pool, globCount, kPooledGlobs);
    const bool masked = maskedLanes && maskedLanesAvailable();
    runHomeWorkItems(pool, frame.cameraCount, [&](int, int c) {
        const CostMatrix_t& matrix = (*frame.costs)[c];
        short* best = bestMarkers.data() + offsets[c];
        // The costs packed beside the row lists are the cells' own, read in order instead of
        // one scattered cell per entry. The rows lie one after another in glob order, each
        // ended by -1, in the camera's entry area, with the costs beside them.
        const int R = globs[c].count;
        int length = 0;
        if (packedCostsCurrent(*frame.rowLists, c, matrix)) {
            const RowCandidateLists& rowLists = *frame.rowLists;
            if (R <= 0) return;
            if (R <= matrix.row_count) {
                const short* first = rowLists.row(c, 0);
                const float* firstCosts = rowLists.rowCosts[c][0];
                const VtDArray<float>& packed = rowLists.costs[c];
                const long long room =
                    std::min(kCandidateIndexAreaSize - (first - rowLists.entries[c]),
                             packed.count() - (firstCosts - packed.data()));
                if (masked)
                    bestOfPackedRowsMasked(first, rowLists.rows[c], firstCosts, R,
                                           static_cast<int>(room), T, best);
                else
                    bestOfPackedRows(first, firstCosts, R, static_cast<int>(room), T, best);
                return;
            }
            for (int g = 0; g < R; ++g) {
                const float* costs = rowLists.rowCosts[c][g];
                best[g] = bestOfRow(rowLists.row(c, g), T, [costs](int k) { return costs[k]; },
                                    length);
            }
            return;
        }
        for (int g = 0; g < R; ++g) {
            const short* list = frame.rowList(c, g);
            best[g] = bestOfRow(list, T, [&](int k) { return matrix.cost(g, list[k]); }, length);
        }
    });
}

void buildGlobNumbering(GlobNumbering& numbering, const GlobAssignmentFrame& frame,
                        WorkerPool* pool)
{
    numbering.globCount = buildGlobOffsets(numbering.offsets, *frame.globs);
    growTo(numbering.bestMarkers, numbering.globCount);
    findBestMarkers(numbering.bestMarkers, numbering.offsets, frame, pool, numbering.maskedLanes);
}

SearchScratch::SearchScratch() : moves(kMaxGlobMoves, GlobMove{0.0f, -1, -1}) {}

bool globSearchable(const GlobAssignmentFrame& frame, const GlobNumbering& numbering, int c,
                    int slot, bool includeUnassigned)
{
    const int current = frame.glob(c, slot).markerId;
    const bool candidate = current >= 0 ? frame.keepLabels[current] == 0 : includeUnassigned;
    return candidate && numbering.bestMarkers[numbering.offsets[c] + slot] != current;
}

namespace {

// The frame's glob count.
int globCountOf(const GlobLists& globs)
{
    int count = 0;
    for (int c = 0; c < globs.count(); ++c) count += globs[c].count;
    return count;
}

// markSearchGlobs into searchable, which holds at least the frame's globs.
void fillSearchFlags(VtDArray<bool>& searchable, const VtDArray<int>& offsets,
                     const GlobLists& globs, const VtDArray<short>& bestMarkers,
                     const int* keepLabels, bool includeUnassigned)
{
    for (int c = 0; c < globs.count(); ++c) {
        for (int g = 0; g < globs[c].count; ++g) {
            const int current = globs[c].globs[g].markerId;
            const bool candidate = current >= 0 ? keepLabels[current] == 0 : includeUnassigned;
            searchable[offsets[c] + g] = candidate && bestMarkers[offsets[c] + g] != current;
        }
    }
}

} // namespace

void markSearchGlobs(VtDArray<bool>& searchable, const GlobAssignmentFrame& frame,
                     const GlobNumbering& numbering, bool includeUnassigned)
{
    growTo(searchable, globCountOf(*frame.globs));
    fillSearchFlags(searchable, numbering.offsets, *frame.globs, numbering.bestMarkers,
                    frame.keepLabels, includeUnassigned);
}

VtDArray<bool> markSearchGlobs(const VtDArray<int>& offsets, const GlobLists& globs,
                               const VtDArray<short>& bestMarkers, const int* keepLabels,
                               bool includeUnassigned)
{
    VtDArray<bool> searchable(globCountOf(globs), false);
    fillSearchFlags(searchable, offsets, globs, bestMarkers, keepLabels, includeUnassigned);
    return searchable;
}

namespace {

// Noted lists built by one work item.
constexpr int kPendingListsPerItem = 16;

// The lists that the walk noted into scratch (pendingLists), those still absent built from
// the masks noted with them (else from their rows), with their notes cleared. Only kept moves
// change rows, and they build the lists of the markers they touch: a noted list still absent
// has the row its mask was taken from. Built one after another, the lists' stores overlap
// instead of holding up the walk's tries between them. A marker is noted once and its list
// is written in its own room, so from minimumLists notes, runs of them are built on the pool
// (null: the caller builds them all) with the same lists.
void buildPendingLists(const GlobAssignmentFrame& frame, MarkerCameraLists& lists,
                       SearchScratch& scratch, WorkerPool* pool, int minimumLists)
{
    scratch.deferLists = false;
    const int count = scratch.pendingCount;
    const int items = (count + kPendingListsPerItem - 1) / kPendingListsPerItem;
    runWorkItems(poolForWork(pool, count, minimumLists), items, [&](int, int item) {
        const int end = std::min(count, (item + 1) * kPendingListsPerItem);
        for (int i = item * kPendingListsPerItem; i < end; ++i) {
            const int m = scratch.pendingLists[i];
            if (scratch.pendingMasks[i] != kRowCameras)
                lists.ensureFromMask(m, scratch.pendingMasks[i]);
            else
                lists.ensure(m, frame.row(m));
            scratch.listPending[m] = 0;
        }
    });
    scratch.pendingCount = 0;
}

} // namespace

SearchSummary improveAssignments(const GlobAssignmentFrame& frame, const GlobNumbering& numbering,
                                 const unsigned char* cameraFlags, bool includeUnassigned,
                                 MarkerCameraLists& lists, SearchScratch& scratch,
                                 const SearchOptions& options, WorkerPool* pool)
{
    beginSearchStamps(scratch, frame.markerCount, frame.cameraCount, numbering.globCount);
    // Moves are listed ahead only for the walk over the entries, which carry their records.
    const bool listAhead = pool != nullptr && options.skipSettledGlobs;
    // Below some thousands of globs one thread collects them sooner.
    constexpr long long kPooledCollect = 4000;
    collectSearchGlobs(scratch, frame, numbering, cameraFlags, includeUnassigned,
                       poolForWork(pool, numbering.globCount, kPooledCollect), listAhead);
    const bool listedAhead =
        listAhead &&
        listMovesAhead(frame, numbering, cameraFlags, options.pooledGlobs, lists, scratch, pool);
    SearchSummary summary;
    int last = -1;
    // The walk's refused tries decided ahead only note the camera lists they build, which are
    // built when it ends: until then an absent list's cameras are read from its row, the
    // cameras the list would hold, kept in step with the row.
    scratch.deferLists = listedAhead;
    if (listedAhead) {
        growTo(scratch.listPending, frame.markerCount, static_cast<unsigned char>(0));
        growTo(scratch.pendingLists, frame.markerCount);
        growTo(scratch.pendingMasks, frame.markerCount);
        scratch.pendingCount = 0;
    }
    const auto finish = [&]() -> SearchSummary {
        if (listedAhead) buildPendingLists(frame, lists, scratch, pool, options.pooledLists);
        return summary;
    };
    for (;;) {
        if (summary.passes >= options.maxPasses) {
            reportTrackingLine("WARNING: reassignment search stopped after %d passes.",
                               summary.passes);
            summary.end = PassLoopEnd::PassCap;
            return finish();
        }
        ++summary.passes;
        for (int k = 0; k < frame.cameraCount; ++k) {
            if (cameraFlags[k] == 0) continue;
            bool changed = false;
            GlobList_t& camera = (*frame.globs)[k];
            const int offset = numbering.offsets[k];
            SearchScratch::SearchSlot* entries = scratch.slots.data() + offset;
            int& entryCount = scratch.slotCounts[k];
            // Visiting everything walks the camera's globs; skipping walks its entries.
            const bool compact = options.skipSettledGlobs;
            // After the first pass most entries are passed over from the entry alone.
            const bool passOver = compact && summary.passes > 1;
            for (int i = 0; i < (compact ? entryCount : camera.count); ++i) {
                if (passOver) {
                    i = passOverNotedEntries(entries, i, entryCount, scratch,
                                             scratch.skippedVisits);
                    if (i == entryCount) break;
                }
                // On the first pass, until a move is kept in the camera, every entry is
                // searchable with its marker as listed ahead: one whose list is empty lists no
                // move again and its visit is idle, with its reads noted for that marker. So
                // too while the camera's kept moves have touched neither its marker nor its
                // reads: only they change its glob's marker or the cells its list reads. Such
                // entries, most of the pass, are passed in a loop of their own.
                if (listedAhead && summary.passes == 1 && entries[i].listed >= 0 &&
                    entries[i].listedNone) {
                    long long idle = 0;
                    i = passIdleListedEntries(frame, entries, i, entryCount, k, scratch,
                                              camera.globs, scratch.searchable.data() + offset,
                                              idle, scratch.idleListsKept);
                    if (idle > 0) {
                        scratch.visits += idle;
                        scratch.listsTaken += idle;
                        scratch.moveCount = 0;
                    }
                    if (i == entryCount) break;
                }
                const int g = compact ? entries[i].slot : i;
                // Entries are sparse in the camera's globs: fetch what a later entry's settled
                // check reads (its glob's marker, read when its reads are not noted or the
                // entry is visited, its searchable flag, and its row list when its reads are
                // not noted) while this one is handled, and that row list's address for one
                // further on.
                if (compact && i + kPrefetchAhead < entryCount) {
                    const SearchScratch::SearchSlot& ahead = entries[i + kPrefetchAhead];
                    // After the first pass, an entry stamped in this search with its reads
                    // noted is mostly passed over from the entry alone.
                    if (summary.passes == 1 || ahead.settledAt < scratch.searchStart ||
                        ahead.readCount < 0) {
                        __builtin_prefetch(&camera.globs[ahead.slot].markerId);
                        __builtin_prefetch(&scratch.searchable[offset + ahead.slot]);
                    }
                    if (ahead.readCount < 0) __builtin_prefetch(frame.rowList(k, ahead.slot));
                    if (i + 2 * kPrefetchAhead < entryCount &&
                        entries[i + 2 * kPrefetchAhead].readCount < 0)
                        __builtin_prefetch(
                            &frame.rowLists->rows[k][entries[i + 2 * kPrefetchAhead].slot]);
                }
                // A settled glob is still searchable and its visit would change nothing. No
                // glob has had a visit before the first pass reaches it. An entry stamped in
                // this search is searchable: the moves that can make its glob unsearchable
                // (its own, a displacement) clear the stamp. So its flag is not read first.
                if (compact && summary.passes > 1 &&
                    walkEntryPassedOver(frame, k, entries[i], scratch)) {
                    ++scratch.skippedVisits;
                    continue;
                }
                const int flat = offset + g;
                if (!scratch.searchable[flat]) continue;
                const int a = camera.globs[g].markerId;
                ++scratch.visits;
                bool listedNone;
                if (listedAhead && takeEntryMoves(frame, lists, k, &entries[i], g,
                                                  entries[i].listed, a, scratch)) {
                    listedNone = scratch.listed[entries[i].listed].count == 0;
                } else {
                    listGlobMoves(frame, k, g, a, scratch);
                    listedNone = scratch.moveCount == 0;
                }
                int displaced = -1;
                // A glob that lists no move keeps its marker.
                if (scratch.moveCount > 0 &&
                    applyBestMove(frame, lists, k, g, a, scratch, displaced)) {
                    changed = true;
                    // Its marker changed: the stamp of its last idle visit no longer holds.
                    if (compact) entries[i].settledAt = 0;
                    ++summary.changes;
                    const long long now = ++scratch.clock;
                    scratch.cameraChangedAt[k] = now;
                    if (a >= 0) scratch.markerChangedAt[a] = now;
                    scratch.markerChangedAt[camera.globs[g].markerId] = now;
                    logKeptMove(scratch, k, a, camera.globs[g].markerId);
                    if (listedAhead) noteCellsChanged(scratch, k, a, camera.globs[g].markerId);
                } else {
                    if (compact) {
                        SearchSlot& entry = entries[i];
                        entry.settledAt = scratch.clock;
                        entry.listedNone = listedNone;
                        if (entry.readCount < 0 || entry.readsFor != a)
                            noteEntryReads(frame, k, a, entry);
                    }
                    // Its marker is unchanged, so it stays searchable.
                    continue;
                }
                scratch.searchable[flat] =
                    globSearchable(frame, numbering, k, g, includeUnassigned);
                if (displaced >= 0) {
                    // Its marker changed under it: its next visit is made afresh. A glob that
                    // was never searchable in this search joins the camera's entries in slot
                    // order, so a pass reaches it where it would have in the glob order.
                    const bool now = globSearchable(frame, numbering, k, displaced,
                                                    includeUnassigned);
                    scratch.searchable[offset + displaced] = now;
                    if (!compact) continue;
                    SearchScratch::SearchSlot* end = entries + entryCount;
                    SearchScratch::SearchSlot* at = std::lower_bound(
                        entries, end, displaced,
                        [](const SearchScratch::SearchSlot& e, int s) { return e.slot < s; });
                    if (at != end && at->slot == displaced) {
                        at->settledAt = 0;
                    } else if (now) {
                        std::copy_backward(at, end, end + 1);
                        *at = newEntry(displaced, -1);
                        ++entryCount;
                        ++scratch.slotsJoined;
                        if (at - entries <= i) ++i;
                    }
                }
            }
            if (changed) last = k;
            else if (last == k) return finish();
        }
        if (last < 0) return finish();
    }
}

SearchSummary searchAssignedGlobs(const GlobAssignmentFrame& frame,
                                  const GlobNumbering& numbering,
                                  const unsigned char* cameraFlags, MarkerCameraLists& lists,
                                  SearchScratch& scratch, const SearchOptions& options,
                                  WorkerPool* pool)
{
    return improveAssignments(frame, numbering, cameraFlags, false, lists, scratch, options,
                              pool);
}

SearchSummary searchAllGlobs(const GlobAssignmentFrame& frame, const GlobNumbering& numbering,
                             const unsigned char* cameraFlags, MarkerCameraLists& lists,
                             SearchScratch& scratch, const SearchOptions& options,
                             WorkerPool* pool)
{
    return improveAssignments(frame, numbering, cameraFlags, true, lists, scratch, options,
                              pool);
}

SearchSummary improveAssignmentsStandalone(const GlobAssignmentFrame& frame,
                                           const unsigned char* cameraFlags,
                                           bool includeUnassigned, MarkerCameraLists& lists,
                                           SearchScratch& scratch)
{
    GlobNumbering numbering;
    buildGlobNumbering(numbering, frame);
    return improveAssignments(frame, numbering, cameraFlags, includeUnassigned, lists, scratch);
}

void collectSearchGlobs(SearchScratch& scratch, const GlobAssignmentFrame& frame,
                        const GlobNumbering& numbering, const unsigned char* cameraFlags,
                        bool includeUnassigned, WorkerPool* pool, bool withRoom)
{
    growTo(scratch.searchable, numbering.globCount);
    growTo(scratch.slots, numbering.globCount);
    growTo(scratch.slotCounts, frame.cameraCount);
    growTo(scratch.slotRoom, frame.cameraCount);
    const int* keep = frame.keepLabels;
    runHomeWorkItems(pool, frame.cameraCount, [&](int, int c) {
        scratch.slotCounts[c] = 0;
        scratch.slotRoom[c] = 0;
        if (cameraFlags[c] == 0) return;
        const int offset = numbering.offsets[c];
        const GlobList_t& camera = (*frame.globs)[c];
        const short* best = numbering.bestMarkers.data() + offset;
        bool* searchable = scratch.searchable.data() + offset;
        SearchScratch::SearchSlot* entries = scratch.slots.data() + offset;
        // Lists packed from the matrix's build whose row entry counts are current have those
        // counts as their lengths: read in glob order instead of walking each scattered list.
        const CostMatrix_t& matrix = (*frame.costs)[c];
        const int* lengths = withRoom && matrix.rowCountsCurrent() &&
                                     packedCostsCurrent(*frame.rowLists, c, matrix)
                                 ? matrix.rowEntryCounts.data()
                                 : nullptr;
        // Locals: a flag stored through a bool pointer may alias a capture, which the loop
        // would then read again for every glob.
        const int* const keepLabels = keep;
        const bool unassigned = includeUnassigned;
        const bool counted = withRoom;
        const int count = camera.count;
        int n = 0;
        int room = 0;
        for (int g = 0; g < count; ++g) {
            // globSearchable's test, on this camera's arrays.
            const int current = camera.globs[g].markerId;
            const bool candidate = current >= 0 ? keepLabels[current] == 0 : unassigned;
            const bool on = candidate & (best[g] != current);
            searchable[g] = on;
            if (!on) continue;
            entries[n++] = newEntry(g, counted ? room : -1);
            // A glob lists at most one move per marker of its row list.
            if (lengths != nullptr)
                room += lengths[g];
            else if (counted)
                for (const short* m = frame.rowList(c, g); *m >= 0; ++m) ++room;
        }
        scratch.slotCounts[c] = n;
        scratch.slotRoom[c] = room;
    });
}

void beginSearchStamps(SearchScratch& scratch, int markerCount, int cameraCount, int globCount)
{
    growTo(scratch.markerChangedAt, markerCount, 0LL);
    growTo(scratch.slots, globCount);
    growTo(scratch.cameraChangedAt, cameraCount, 0LL);
    growTo(scratch.keptMoves, kKeptMovesRoom);
    growTo(scratch.lastKeptMove, cameraCount);
    std::fill(scratch.lastKeptMove.data(), scratch.lastKeptMove.data() + cameraCount, -1);
    scratch.keptMoveCount = 0;
    scratch.keptMovesLogged = true;
    scratch.searchStart = ++scratch.clock;
    scratch.visits = 0;
    scratch.skippedVisits = 0;
    scratch.slotsJoined = 0;
    scratch.listsTaken = 0;
    scratch.triesKnown = 0;
    scratch.acceptKnown = false;
    scratch.acceptsKnown = 0;
    scratch.idleListsKept = 0;
}

bool globSettled(const GlobAssignmentFrame& frame, int k, int slot, long long settled,
                 const SearchScratch& scratch)
{
    // A glob whose own marker is changed by another glob's move also loses its stamp.
    if (settled < scratch.searchStart) return false;
    if (settled == scratch.clock) return true;
    return readMarkersUnchangedSince(frame, k, slot, frame.glob(k, slot).markerId, settled,
                                     scratch);
}

bool listMovesAhead(const GlobAssignmentFrame& frame, const GlobNumbering& numbering,
                    const unsigned char* cameraFlags, int minimumGlobs,
                    const MarkerCameraLists& lists, SearchScratch& scratch, WorkerPool* pool)
{
    const int C = frame.cameraCount;
    growTo(scratch.cameraListed, C);
    growTo(scratch.cameraMoves, C);
    growTo(scratch.cameraBlocks, C + 1);
    int n = 0;
    int total = 0;
    int blocks = 0;
    for (int k = 0; k < C; ++k) {
        const int entries = cameraFlags[k] != 0 ? scratch.slotCounts[k] : 0;
        scratch.cameraListed[k] = n;
        scratch.cameraMoves[k] = total;
        scratch.cameraBlocks[k] = blocks;
        n += entries;
        total += cameraFlags[k] != 0 ? scratch.slotRoom[k] : 0;
        blocks += (entries + kListBlock - 1) / kListBlock;
    }
    scratch.cameraBlocks[C] = blocks;
    if (n == 0 || n < minimumGlobs) return false;

    growTo(scratch.listed, n);
    growTo(scratch.listedPoints, 2 * n);
    const int records = pool != nullptr ? pool->threadCount() + 1 : 1;
    growTo(scratch.tryRows, records * 2 * C);
    growTo(scratch.tryCameras, records * 2 * C);
    growTo(scratch.listedMoves, total);
    growTo(scratch.refusedTries, total);
    growTo(scratch.refusedCameras, total);
    growTo(scratch.refusedTargets, total);
    growTo(scratch.listedCameras, n);
    growTo(scratch.tryMoves, records * kMaxGlobMoves);
    scratch.listedClock = scratch.clock;
    growTo(scratch.cellsChanged, C * (kCellBits / 64));
    std::fill(scratch.cellsChanged.data(), scratch.cellsChanged.data() + C * (kCellBits / 64),
              std::uint64_t{0});

    runHomeWorkItems(pool, blocks, [&](int record, int block) {
        const int k = blockCamera(scratch, C, block);
        const int begin = (block - scratch.cameraBlocks[k]) * kListBlock;
        const int end = std::min(scratch.slotCounts[k], begin + kListBlock);
        SearchScratch::SearchSlot* entries = scratch.slots.data() + numbering.offsets[k];
        const RowCandidateLists& rowLists = *frame.rowLists;
        const bool packed = packedCostsCurrent(rowLists, k, (*frame.costs)[k]);
        // A glob's row list and costs lie apart from the next glob's, behind two pointer
        // tables: prefetch the block's pointers first, then each next glob's list and costs.
        for (int j = begin; j < end; ++j) {
            __builtin_prefetch(&rowLists.rows[k][entries[j].slot]);
            if (packed) __builtin_prefetch(&rowLists.rowCosts[k][entries[j].slot]);
        }
        for (int j = begin; j < end; ++j) {
            if (j + 1 < end) {
                const int next = entries[j + 1].slot;
                __builtin_prefetch(rowLists.row(k, next));
                if (packed) __builtin_prefetch(rowLists.rowCosts[k][next]);
            }
            SearchScratch::SearchSlot& entry = entries[j];
            // Its room in the move lists, given by collectSearchGlobs with withRoom.
            MOKAR_CHECK(entry.listed >= 0);
            const int i = scratch.cameraListed[k] + j;
            listEntryMoves(frame, lists, k, entry, scratch.cameraMoves[k] + entry.listed,
                           record, i, scratch);
            entry.listed = i;
            entry.listedNone = scratch.listed[i].count == 0;
        }
    });
    return true;
}

bool takeListedMoves(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k,
                     int slot, int listed, int a, SearchScratch& scratch)
{
    return takeEntryMoves(frame, lists, k, nullptr, slot, listed, a, scratch);
}

namespace {

// takeListedMoves; with entry (null: none), glob slot's entry, whose noted markers stand in
// for its row list.
bool takeEntryMoves(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k,
                    const SearchSlot* entry, int slot, int listed, int a, SearchScratch& scratch)
{
    // A list reads only camera k's cells, which only moves in camera k change, and a's.
    scratch.acceptKnown = false;
    if (listed < 0) return false;
    const SearchScratch::ListedGlob& record = scratch.listed[listed];
    const long long at = scratch.listedClock;
    if (record.marker != a) return false;
    if (scratch.cameraChangedAt[k] > at &&
        !(entry != nullptr ? entryReadsUnchangedSince(frame, k, *entry, a, at, scratch) ||
                                 listedCellsUnchangedSince(scratch, k, *entry, a, at)
                           : readMarkersUnchangedSince(frame, k, slot, a, at, scratch)))
        return false;
    scratch.moveCount = record.count;
    ++scratch.listsTaken;
    // Most globs list no move: nothing to copy, drop or know.
    if (record.count == 0) return true;
    // A try reads the rows, ray counts, points and camera lists of a and its target.
    const long long* changedAt = scratch.markerChangedAt.data();
    const FirstTry* refusals = scratch.refusedTries.data() + record.start;
    const std::uint64_t* targetCameras = scratch.refusedCameras.data() + record.start;
    // The lists worked out ahead are those of the rows now: neither marker has changed since.
    const bool fromMasks = frame.cameraCount <= kMaskCameras;
    // Most of the other globs had every try decided refused: while neither a nor a target has
    // changed since, they are dropped in that order, building the same lists, and no move is
    // left, so the moves are not needed.
    if (record.refused == record.count && !(a >= 0 && changedAt[a] > at)) {
        const int* targets = scratch.refusedTargets.data() + record.start;
        bool unchanged = true;
        for (int t = 0; t < record.refused && unchanged; ++t)
            unchanged = changedAt[targets[t]] <= at;
        if (unchanged) {
            for (int t = 0; t < record.refused; ++t) {
                const std::uint64_t masks[2] = {targetCameras[t], scratch.listedCameras[listed]};
                buildRefusedLists(frame, lists, a, targets[t], refusals[t],
                                  fromMasks ? masks : nullptr,
                                  scratch.deferLists ? &scratch : nullptr);
            }
            scratch.triesKnown += record.refused;
            scratch.moveCount = 0;
            return true;
        }
    }
    const GlobMove* moves = scratch.listedMoves.data() + record.start;
    std::copy(moves, moves + scratch.moveCount, scratch.moves.data());
    if (a >= 0 && changedAt[a] > at) return true;
    for (int t = 0; t < record.refused; ++t) {
        const int target = scratch.moves[bestMoveIndex(scratch.moves.data(), scratch.moveCount)].target;
        if (changedAt[target] > at) return true;
        const std::uint64_t masks[2] = {targetCameras[t], scratch.listedCameras[listed]};
        dropRefusedTry(frame, lists, a, refusals[t], fromMasks ? masks : nullptr, scratch);
        ++scratch.triesKnown;
    }
    // The try after the refusals was decided accepted: it holds while its target is unchanged.
    if (scratch.moveCount > 0 &&
        changedAt[scratch.moves[bestMoveIndex(scratch.moves.data(), scratch.moveCount)].target] <= at) {
        scratch.acceptKnown = true;
        scratch.knownPoints = scratch.listedPoints.data() + 2 * listed;
    }
    return true;
}

} // namespace

FirstTry decideFirstTry(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists, int k,
                        int slot, int a, const GlobMove& move, const Glob_t** rows,
                        int* cameras)
{
    KnownPoint points[2];
    std::uint64_t masks[2];
    return decideTry(frame, lists, k, slot, a, move, rows, cameras, points, masks);
}

namespace {

// decideFirstTry; an accepted try also gives the points and errors of the markers it changes,
// as the move made would compute them, in points (two; marker -1 for none). With at most 64
// cameras, a refused try's camera lists as it builds them go to masks: the target's list
// first, then, for a swap, a's; what a try does not build is left as it is.
FirstTry decideTry(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists, int k,
                   int slot, int a, const GlobMove& move, const Glob_t** rows, int* cameras,
                   KnownPoint* points, std::uint64_t* masks)
{
    const bool withMasks = frame.cameraCount <= kMaskCameras;
    points[0].marker = -1;
    points[1].marker = -1;
    const int C = frame.cameraCount;
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const MarkerResultTable& results = *frame.results;
    const Glob_t& glob = frame.glob(k, slot);
    if (move.displaced < 0) {
        // tryMoveGlob's guards, then b's rows with the glob placed and its list as built.
        const int b = move.target;
        if (!moveGuardsPass(frame, k, glob, a, b)) return FirstTry::RefusedEarly;
        const Glob_t** bRow = frame.row(b);
        const Glob_t* holder = bRow[k];
        int count = copyCameraList(lists, b, bRow, C, cameras);
        std::copy(bRow, bRow + C, rows);
        rows[k] = &glob;
        int tentative = results.rayCounts[b];
        if (holder == nullptr) {
            count = insertListCamera(cameras, count, k);
            ++tentative;
        }
        if (!placedRaysConsistent(rows, cameras, count, tentative, b, e2, *frame.calibration,
                                  points[0])) {
            // b's list as built, before k went in.
            if (withMasks)
                masks[0] = cameraMask(cameras, count) &
                           ~(holder == nullptr ? std::uint64_t{1} << k : std::uint64_t{0});
            return FirstTry::RefusedPlaced;
        }
        if (a >= 0) {
            // a's rays without the glob, as the move leaves them.
            const Glob_t** aRow = rows + C;
            int* aCameras = cameras + C;
            const Glob_t** row = frame.row(a);
            std::copy(row, row + C, aRow);
            aRow[k] = nullptr;
            int aCount = copyCameraList(lists, a, row, C, aCameras);
            int* at = std::find(aCameras, aCameras + aCount, k);
            if (at != aCameras + aCount) {
                std::copy(at + 1, aCameras + aCount, at);
                --aCount;
            }
            if (aCount > 1) intersectKnown(aRow, aCameras, aCount, a, *frame.calibration, points[1]);
        }
        return FirstTry::Accepted;
    }
    // trySwapGlobs: both rows with the cells exchanged, a checked before d.
    const int d = move.target;
    const Glob_t* holder = frame.row(d)[k];
    const int swapped[2] = {a, d};
    const Glob_t* placed[2] = {holder, &glob};
    for (int i = 0; i < 2; ++i) {
        const int m = swapped[i];
        if (results.rayCounts[m] < 2) {
            if (!consistent(0.0f, e2)) return i == 0 ? FirstTry::RefusedAtFirst
                                                     : FirstTry::RefusedAtSecond;
            continue;
        }
        const Glob_t** row = frame.row(m);
        const Glob_t** tentative = rows + i * C;
        int* list = cameras + i * C;
        std::copy(row, row + C, tentative);
        tentative[k] = placed[i];
        const int count = copyCameraList(lists, m, tentative, C, list);
        // The exchanged cells both hold a glob: the list is that of m's row.
        if (withMasks) masks[1 - i] = cameraMask(list, count);
        if (!consistent(intersectKnown(tentative, list, count, m, *frame.calibration, points[i]),
                        e2))
            return i == 0 ? FirstTry::RefusedAtFirst : FirstTry::RefusedAtSecond;
    }
    return FirstTry::Accepted;
}

} // namespace

void dropRefusedFirstTry(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int a,
                         FirstTry firstTry, SearchScratch& scratch)
{
    dropRefusedTry(frame, lists, a, firstTry, nullptr, scratch);
}

namespace {

// Marker m's list, built when absent from mask (null: from its row).
void ensureList(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m,
                const std::uint64_t* mask)
{
    if (mask != nullptr) lists.ensureFromMask(m, *mask);
    else lists.ensure(m, frame.row(m));
}

// dropRefusedFirstTry; masks (two, as decideTry gave them; null: none) hold the lists the try
// builds, so the rows are not read for them.
void dropRefusedTry(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int a,
                    FirstTry firstTry, const std::uint64_t* masks, SearchScratch& scratch)
{
    GlobMove* moves = scratch.moves.data();
    const int best = bestMoveIndex(moves, scratch.moveCount);
    buildRefusedLists(frame, lists, a, moves[best].target, firstTry, masks,
                      scratch.deferLists ? &scratch : nullptr);
    moves[best] = moves[--scratch.moveCount];
}

void buildRefusedLists(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int a,
                       int target, FirstTry firstTry, const std::uint64_t* masks,
                       SearchScratch* defer)
{
    const MarkerResultTable& results = *frame.results;
    const std::uint64_t* targetMask = masks != nullptr ? &masks[0] : nullptr;
    const std::uint64_t* aMask = masks != nullptr ? &masks[1] : nullptr;
    auto ensure = [&](int m, const std::uint64_t* mask) {
        if (defer == nullptr) {
            ensureList(frame, lists, m, mask);
            return;
        }
        if (lists.present(m) || defer->listPending[m] != 0) return;
        defer->listPending[m] = 1;
        const int i = defer->pendingCount++;
        defer->pendingLists[i] = m;
        defer->pendingMasks[i] = mask != nullptr ? *mask : kRowCameras;
    };
    switch (firstTry) {
    case FirstTry::RefusedPlaced:
        ensure(target, targetMask);
        break;
    case FirstTry::RefusedAtSecond:
        if (results.rayCounts[target] >= 2) ensure(target, targetMask);
        [[fallthrough]];
    case FirstTry::RefusedAtFirst:
        if (results.rayCounts[a] >= 2) ensure(a, aMask);
        break;
    default:
        break;
    }
}

} // namespace

void listGlobMoves(const GlobAssignmentFrame& frame, int k, int slot, int a,
                   SearchScratch& scratch)
{
    scratch.moveCount = listGlobMoves(frame, k, slot, a, scratch.moves.data());
}

int listGlobMoves(const GlobAssignmentFrame& frame, int k, int slot, int a, GlobMove* moves)
{
    return listMovesNotingReads(frame, k, slot, a, moves, nullptr);
}

namespace {

int listMovesNotingReads(const GlobAssignmentFrame& frame, int k, int slot, int a,
                         GlobMove* moves, SearchSlot* entry)
{
    const float T = frame.reasonableCost;
    const CostMatrix_t& matrix = (*frame.costs)[k];
    const GlobList_t& camera = (*frame.globs)[k];
    const float* packed = packedRowCosts(frame, k, slot);
    const short* row = frame.rowList(k, slot);
    int n = 0;
    const float own = a >= 0 ? globCost(matrix, row, packed, slot, a) : 0.0f;
    // Each marker a move may go to has its cell in camera k a marker row apart and, with
    // pending cells, its column list and that list's costs elsewhere, where a holder's cost
    // is found: ask for them all first, so that their misses overlap instead of following
    // one another. Those markers are the ones a visit reads, noted as noteEntryReads notes
    // them.
    if (packed != nullptr) {
        int noted = 0;
        for (int j = 0; row[j] >= 0; ++j) {
            if (a >= 0 && !(packed[j] < own)) continue;
            if (entry != nullptr && noted < SearchScratch::kSlotReads)
                entry->reads[noted] = row[j];
            ++noted;
            __builtin_prefetch(frame.row(row[j]) + k);
            if (!matrix.cellsPending) continue;
            const short* column = matrix.col_valid_rows[row[j]];
            __builtin_prefetch(column);
            __builtin_prefetch(matrix.listCosts.data() + (column - matrix.indexArea.data()));
        }
        if (entry != nullptr) {
            entry->readCount = -1;
            if (noted <= SearchScratch::kSlotReads) {
                entry->readsFor = static_cast<short>(a);
                entry->readCount = static_cast<signed char>(noted);
            }
        }
    } else if (entry != nullptr) {
        noteEntryReads(frame, k, a, *entry);
    }
    for (int j = 0; row[j] >= 0 && n < kMaxGlobMoves; ++j) {
        const int c = row[j];
        const float cost = packed != nullptr ? packed[j] : matrix.cost(slot, c);
        // A glob with a marker moves only to cheaper markers: the other cells are not read.
        if (a >= 0 && !(cost < own)) continue;
        const Glob_t* holder = frame.row(c)[k];
        if (heldByKeepLabels(frame, holder, c)) continue;
        if (a < 0) {
            float gain;
            if (holder != nullptr) {
                const int h = static_cast<int>(holder - camera.globs);
                gain = (T + matrix.cost(h, c)) - (cost + T);
            } else {
                gain = T - cost;
            }
            if (gain > 0.0f) moves[n++] = GlobMove{gain, c, -1};
            continue;
        }
        if (holder == nullptr) {
            moves[n++] = GlobMove{own - cost, c, -1};
            continue;
        }
        const int h = static_cast<int>(holder - camera.globs);
        float holderOwn;
        if (!matrix.listedCost(h, a, holderOwn)) continue;
        const float before = matrix.cost(h, c) + own;
        const float after = cost + holderOwn;
        if (after < before) moves[n++] = GlobMove{before - after, c, a};
    }
    return n;
}

} // namespace

bool applyBestMove(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot,
                   int a, SearchScratch& scratch, int& displaced)
{
    GlobMove* moves = scratch.moves.data();
    displaced = -1;
    const KnownPoint* decided = scratch.acceptKnown ? scratch.knownPoints : nullptr;
    scratch.acceptKnown = false;
    while (scratch.moveCount > 0) {
        const int best = bestMoveIndex(moves, scratch.moveCount);
        const GlobMove move = moves[best];
        // A try made afresh: the rays of the next, made when it is refused, load during it.
        if (decided == nullptr && scratch.moveCount > 1)
            fetchMarkerRays(frame, lists, nextBestMove(moves, scratch.moveCount, best).target);
        const bool done =
            move.displaced < 0
                ? placeGlob(frame, lists, k, slot, a, move.target, decided, displaced)
                : swapGlobs(frame, lists, k, slot, a, move.target, decided, displaced);
        if (done) {
            if (decided != nullptr) ++scratch.acceptsKnown;
            return true;
        }
        decided = nullptr;
        moves[best] = moves[--scratch.moveCount];
    }
    return false;
}

bool tryMoveGlob(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot,
                 int a, int b, int& displaced)
{
    return placeGlob(frame, lists, k, slot, a, b, nullptr, displaced);
}

namespace {

// tryMoveGlob; with decided, the move is known to pass its guards and keep b consistent (a
// try decided ahead on the same rows, ray counts, points and lists), so neither is evaluated,
// and the points that try computed (decided, two) are taken for b and a.
bool placeGlob(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot, int a,
               int b, const KnownPoint* decided, int& displaced)
{
    const bool accepted = decided != nullptr;
    KnownPoint placed[2];
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    Glob_t& glob = frame.glob(k, slot);
    const Glob_t** bRow = frame.row(b);
    const Glob_t* holder = bRow[k];
    const int nb = results.rayCounts[b];
    displaced = -1;
    if (!accepted && !moveGuardsPass(frame, k, glob, a, b)) return false;

    lists.ensure(b, bRow);
    bRow[k] = &glob;
    int tentative = nb;
    if (holder == nullptr) {
        lists.insert(b, k);
        ++tentative;
    }
    if (!accepted &&
        !placedRaysConsistent(bRow, lists.list(b), lists.count(b), tentative, b, e2,
                              *frame.calibration, placed[0])) {
        bRow[k] = holder;
        if (holder == nullptr) lists.remove(b, k);
        return false;
    }

    if (a >= 0) {
        const Glob_t** aRow = frame.row(a);
        lists.ensure(a, aRow);
        aRow[k] = nullptr;
        lists.remove(a, k);
        --results.rayCounts[a];
        recompute(frame, lists, a, knownPointOf(decided, a));
    }
    if (holder != nullptr) {
        const int h = frame.slotOf(k, holder);
        frame.glob(k, h).markerId = -1;
        displaced = h;
    } else {
        ++results.rayCounts[b];
    }
    glob.markerId = b;
    recompute(frame, lists, b, knownPointOf(accepted ? decided : placed, b));
    return true;
}

// trySwapGlobs; with decided, the swap is known to keep both markers consistent, so that is
// not evaluated, and the points that try computed (decided, two) are taken.
bool swapGlobs(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot, int a,
               int d, const KnownPoint* decided, int& displaced)
{
    const bool accepted = decided != nullptr;
    KnownPoint swapped[2];
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    Glob_t& glob = frame.glob(k, slot);
    const Glob_t** aRow = frame.row(a);
    const Glob_t** dRow = frame.row(d);
    const Glob_t* holder = dRow[k];
    displaced = -1;
    dRow[k] = &glob;
    aRow[k] = holder;
    if (!accepted && !(consistent(knownPointError(frame, lists, a, swapped[0]), e2) &&
                       consistent(knownPointError(frame, lists, d, swapped[1]), e2))) {
        dRow[k] = holder;
        aRow[k] = &glob;
        return false;
    }
    const KnownPoint* points = accepted ? decided : swapped;
    const int h = frame.slotOf(k, holder);
    glob.markerId = d;
    frame.glob(k, h).markerId = a;
    recompute(frame, lists, a, knownPointOf(points, a));
    recompute(frame, lists, d, knownPointOf(points, d));
    displaced = h;
    return true;
}

} // namespace

bool trySwapGlobs(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot,
                  int a, int d, int& displaced)
{
    return swapGlobs(frame, lists, k, slot, a, d, nullptr, displaced);
}

float markerPointError(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m,
                       Point& point)
{
    KnownPoint known;
    const float error = knownPointError(frame, lists, m, known);
    if (known.marker == m) point = known.point;
    return error;
}

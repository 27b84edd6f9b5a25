#pragma once

#include "toolkit/array.h"
#include "tracking/glob_assignment_frame.h"
#include "tracking/worker_pool.h"

// Local reassignment search: a glob whose cheapest candidate marker is not its current one
// tries to move to a cheaper marker, taking that marker's place in its camera (the glob
// holding it there becomes unassigned) or swapping markers with that glob. A move is kept
// only when every marker it touches keeps consistent rays (largest squared ray distance
// below e squared; not a number never is). Cameras are visited in turn until a full pass
// changes nothing. Every kept move strictly lowers the frame's summed glob cost (T for an
// unassigned glob), so the search ends; a pass cap guards against what should not happen.

// The frame's globs numbered flat: offset(camera) + slot, with each glob's best marker.
struct GlobNumbering
{
    VtDArray<int> offsets;        // per camera: the glob counts of the lower cameras summed
    VtDArray<short> bestMarkers;  // per glob: findBestMarkers
    int globCount = 0;
    // Whether packed rows are read with mask instructions where the processor has them, else
    // with four-lane compares; the best markers do not depend on it.
    bool maskedLanes = true;
};

// Fills offsets (one per camera) and returns the frame's glob count. The array keeps its
// storage when the camera count is unchanged.
int buildGlobOffsets(VtDArray<int>& offsets, const GlobLists& globs);
// Per glob the marker of its row list with the lowest cost below T (the first on ties), or
// -1; bestMarkers is sized to the glob count.
void findBestMarkers(VtDArray<short>& bestMarkers, const VtDArray<int>& offsets,
                     const GlobAssignmentFrame& frame);
// The same with the cameras spread over the pool (null: the caller does them all); each
// camera writes only its own globs' entries, so the result is the same. A camera whose costs
// packed beside its row lists are current (packedCostsCurrent) is read from them, the same
// values as its cells.
void findBestMarkers(VtDArray<short>& bestMarkers, const VtDArray<int>& offsets,
                     const GlobAssignmentFrame& frame, WorkerPool* pool);
// The same, with packed rows read with mask instructions only when maskedLanes is set and
// the processor has them (GlobNumbering::maskedLanes).
void findBestMarkers(VtDArray<short>& bestMarkers, const VtDArray<int>& offsets,
                     const GlobAssignmentFrame& frame, WorkerPool* pool, bool maskedLanes);
// Both, from the frame; storage grows only when the frame has more globs than before. The
// best markers are found on the pool when one is given.
void buildGlobNumbering(GlobNumbering& numbering, const GlobAssignmentFrame& frame,
                        WorkerPool* pool = nullptr);

// Full passes over the cameras; real frames need a few.
constexpr int kMaxSearchPasses = 1000;

struct SearchOptions
{
    int maxPasses = kMaxSearchPasses;
    // Skips a glob whose last visit changed nothing when no marker that visit read has
    // changed since: the visit would list and refuse the same moves again. Off, every
    // searchable glob is visited on every pass; the results are the same.
    bool skipSettledGlobs = true;
    // From this many searchable globs, with a pool and with settled globs skipped, the first
    // pass's move lists are made on the pool before the search; a visit uses its glob's list
    // while its marker and its camera's cells of the markers it costs less for are unchanged
    // since (no other cell is read for a list), so the results are the same.
    int pooledGlobs = 128;
    // From this many camera lists that the walk's refused tries decided ahead noted, they are
    // built on the pool once the walk ends, each in its own room: the same lists.
    int pooledLists = 512;
};
using SearchSummary = PassLoopSummary;

// Most moves one glob can list (one per marker of its row list).
constexpr int kMaxGlobMoves = 1700;

struct GlobMove
{
    float gain;          // above 0
    int target;          // the marker to move to
    int displaced;       // -1 for a move, the glob's current marker for a swap
};

// How a try of a glob's listed move goes, decided ahead without changing anything. A refusal
// names the marker camera lists the try builds on its way.
enum class FirstTry : unsigned char
{
    Unknown,         // not decided (no move listed)
    Accepted,
    RefusedEarly,    // a move refused by a guard before any list is built
    RefusedPlaced,   // a move refused after building the target's list
    RefusedAtFirst,  // a swap refused on the glob's own marker
    RefusedAtSecond, // a swap refused on the other marker
};

// Scratch of the search, kept between calls.
struct SearchScratch
{
    SearchScratch();

    VtDArray<bool> searchable;  // per flat glob
    VtDArray<GlobMove> moves;   // kMaxGlobMoves entries
    int moveCount = 0;

    // Visit stamps. The clock ticks at the start of every search and at every kept move, over
    // the scratch's life, so stamps of earlier searches never need clearing.
    long long clock = 0;
    long long searchStart = 0;             // the clock when the current search began
    VtDArray<long long> markerChangedAt;   // per marker: the clock of the last move touching it
    // Per flagged camera k, from offsets[k]: the slots searchable when the search began, and
    // those that became searchable since, ascending, each with the clock of its last idle visit
    // (or 0). slotCounts holds each camera's entry count; a camera has room for all its globs.
    // listed is the entry's record in listed when its moves were listed ahead, else -1.
    // reads holds the markers of the glob's row list whose change can change a visit while
    // its marker is readsFor: those it costs less for than readsFor (every one for -1);
    // readCount is -1 when they are not known or more than fit. listedNone is set when the
    // glob's last idle visit listed no move, and with a list made ahead that is empty.
    static constexpr int kSlotReads = 6;
    struct SearchSlot
    {
        int slot;
        int listed;
        long long settledAt;
        short reads[kSlotReads];
        short readsFor;
        signed char readCount;
        bool listedNone;
    };
    VtDArray<SearchSlot> slots;
    VtDArray<int> slotCounts;
    VtDArray<long long> cameraChangedAt;   // per camera: the clock of its last kept move
    // The kept moves of the current search: each one's clock, the two markers whose cells in
    // its camera it changed (-1: none) and the camera's move before it (-1: none);
    // lastKeptMove holds each camera's last. Once the log's room (some thousands of moves) is
    // full, keptMovesLogged is false for the rest of the search and nothing more is logged.
    struct KeptMove
    {
        long long at;
        int markers[2];
        int previous;
    };
    VtDArray<KeptMove> keptMoves;
    VtDArray<int> lastKeptMove;
    int keptMoveCount = 0;
    bool keptMovesLogged = true;
    long long visits = 0;                  // globs listed and tried in the last search
    long long skippedVisits = 0;           // settled globs passed over in the last search
    long long slotsJoined = 0;  // globs of the last search that became searchable after its start

    // Move lists made ahead on the pool, at the clock listedClock. Per listed glob (in camera
    // and entry order): where its moves start in listedMoves, how many there are, its marker
    // then, and how many of its tries, made in applyBestMove's order, are refused before one
    // is accepted or none is left; the refusals are in refusedTries, from start. Per camera:
    // its entries' room in listedMoves (their row lists' lengths summed), its first listed
    // glob and first move, and the number of blocks of entries listed before it (one more
    // entry: the total).
    struct ListedGlob
    {
        int start, count, marker, refused;
    };
    VtDArray<ListedGlob> listed;
    // A marker's point and largest squared ray distance from the count cameras of its list as
    // a move leaves them, worked out before the move is made; marker -1 for none.
    struct KnownPoint
    {
        int marker = -1;
        int count = 0;
        float error = 0.0f;
        Point point;
    };
    // Per listed glob two: those of the markers its accepted try changes.
    VtDArray<KnownPoint> listedPoints;
    long long listedClock = 0;
    VtDArray<int> slotRoom;
    VtDArray<int> cameraListed;
    VtDArray<int> cameraMoves;
    VtDArray<int> cameraBlocks;
    VtDArray<const Glob_t*> tryRows;  // per pool record: two rows of cameraCount cells
    VtDArray<int> tryCameras;         // per pool record: two camera lists
    VtDArray<GlobMove> listedMoves;
    // Per camera, the markers whose cells in it kept moves have changed since the listing,
    // as a set of bits each shared by several markers.
    VtDArray<std::uint64_t> cellsChanged;
    VtDArray<FirstTry> refusedTries;
    // With at most 64 cameras, the camera lists a refused try builds as masks, worked out
    // ahead: per refusal (beside refusedTries) its target's, per listed glob its marker's.
    VtDArray<std::uint64_t> refusedCameras;
    VtDArray<std::uint64_t> listedCameras;
    // Beside refusedTries, each refused try's target, so that a glob whose tries were all
    // decided refused drops them without its moves.
    VtDArray<int> refusedTargets;
    VtDArray<GlobMove> tryMoves;      // per pool record: kMaxGlobMoves moves
    // While a search's walk runs, the camera lists that tries decided ahead as refused would
    // build are only noted, per marker (listPending) and in order (pendingLists, with the
    // masks they are built from beside them); the search builds those still absent once the
    // walk ends. Until then an absent list's cameras are read from its row, the cameras it
    // would hold.
    bool deferLists = false;
    VtDArray<unsigned char> listPending;
    VtDArray<int> pendingLists;
    VtDArray<std::uint64_t> pendingMasks;
    int pendingCount = 0;
    long long listsTaken = 0;  // visits of the last search that used a list made ahead
    long long triesKnown = 0;  // tries of the last search decided ahead and refused
    // Set by takeListedMoves when the best move left was decided ahead as accepted and nothing
    // it read has changed since; applyBestMove then makes it without trying it, and clears it.
    bool acceptKnown = false;
    const KnownPoint* knownPoints = nullptr;  // that try's two points, while acceptKnown
    long long acceptsKnown = 0;  // moves of the last search made so
    // First-pass visits of the last search whose empty list made ahead was known to hold
    // after kept moves in their camera, with their glob not read.
    long long idleListsKept = 0;
};

// The search over the cameras whose flag is non-zero; includeUnassigned also searches globs
// without a marker. With a pool, the first pass's move lists may be made on it beforehand
// (SearchOptions::pooledGlobs), and the camera lists noted in the walk built on it after
// (SearchOptions::pooledLists); the moves are tried in the serial order, with the same results.
SearchSummary improveAssignments(const GlobAssignmentFrame& frame, const GlobNumbering& numbering,
                                 const unsigned char* cameraFlags, bool includeUnassigned,
                                 MarkerCameraLists& lists, SearchScratch& scratch,
                                 const SearchOptions& options = SearchOptions(),
                                 WorkerPool* pool = nullptr);
// improveAssignments over assigned globs only, and over all globs.
SearchSummary searchAssignedGlobs(const GlobAssignmentFrame& frame,
                                  const GlobNumbering& numbering,
                                  const unsigned char* cameraFlags, MarkerCameraLists& lists,
                                  SearchScratch& scratch,
                                  const SearchOptions& options = SearchOptions(),
                                 WorkerPool* pool = nullptr);
SearchSummary searchAllGlobs(const GlobAssignmentFrame& frame, const GlobNumbering& numbering,
                             const unsigned char* cameraFlags, MarkerCameraLists& lists,
                             SearchScratch& scratch,
                             const SearchOptions& options = SearchOptions(),
                             WorkerPool* pool = nullptr);
// The same, building the numbering itself.
SearchSummary improveAssignmentsStandalone(const GlobAssignmentFrame& frame,
                                           const unsigned char* cameraFlags,
                                           bool includeUnassigned, MarkerCameraLists& lists,
                                           SearchScratch& scratch);

// --- Steps ---

// A glob is searchable when it has a marker without keep-labels flag, or has none and
// includeUnassigned is set, and its best marker differs from its current one.
bool globSearchable(const GlobAssignmentFrame& frame, const GlobNumbering& numbering, int c,
                    int slot, bool includeUnassigned);
// The searchable flag of every glob of the frame into searchable.
void markSearchGlobs(VtDArray<bool>& searchable, const GlobAssignmentFrame& frame,
                     const GlobNumbering& numbering, bool includeUnassigned);
// The same from the glob lists, their flat numbering (offsets), every glob's best marker and
// the keep-labels flags (one per marker), as a new array.
VtDArray<bool> markSearchGlobs(const VtDArray<int>& offsets, const GlobLists& globs,
                               const VtDArray<short>& bestMarkers, const int* keepLabels,
                               bool includeUnassigned);

// The searchable flags of the flagged cameras' globs into scratch.searchable, and their
// searchable slots into scratch.slots (not settled, not listed); other cameras' flags are left
// as they are. With withRoom, also each camera's room for its entries' listed moves
// (scratch.slotRoom), each entry's place in it held in its listed field until
// listMovesAhead. The cameras are spread over the pool (null: the caller does them all); each
// writes only its own globs' flags and entries, so the result is the same.
void collectSearchGlobs(SearchScratch& scratch, const GlobAssignmentFrame& frame,
                        const GlobNumbering& numbering, const unsigned char* cameraFlags,
                        bool includeUnassigned, WorkerPool* pool = nullptr,
                        bool withRoom = false);
// Starts a search's stamps: the clock ticks, so no glob counts as settled; the stamp arrays
// grow to the frame's markers, cameras and globs.
void beginSearchStamps(SearchScratch& scratch, int markerCount, int cameraCount, int globCount);
// Whether glob slot of camera k, whose last idle visit has the stamp settled, had that visit
// in this search, with no kept move touching its marker or a marker of its row list since.
bool globSettled(const GlobAssignmentFrame& frame, int k, int slot, long long settled,
                 const SearchScratch& scratch);
// The markers of glob entry.slot's row list (camera k) whose change can change its visit while
// its marker is a (-1: none), into the entry when they fit (else its readCount is -1).
void noteEntryReads(const GlobAssignmentFrame& frame, int k, int a,
                    SearchScratch::SearchSlot& entry);
// globSettled for the entry's glob with its last idle visit at entry.settledAt, from the
// markers noted in the entry when they are those of the glob's marker now, else from its row
// list.
bool entrySettled(const GlobAssignmentFrame& frame, int k, const SearchScratch::SearchSlot& entry,
                  const SearchScratch& scratch);

// When the flagged cameras have at least minimumGlobs searchable globs (scratch.slots, as
// collectSearchGlobs made them with withRoom), lists their moves ahead on the pool (null: the
// caller does them), each glob's into its own place in scratch.listedMoves, decides each first
// try, gives each entry its listed record and returns true; else lists nothing and returns
// false.
bool listMovesAhead(const GlobAssignmentFrame& frame, const GlobNumbering& numbering,
                    const unsigned char* cameraFlags, int minimumGlobs,
                    const MarkerCameraLists& lists, SearchScratch& scratch, WorkerPool* pool);
// When glob slot of camera k (marker a) has a list made ahead (its entry's listed record, -1
// for none) with a and no kept move has changed what it read since, copies it into
// scratch.moves and returns true. It then drops the tries decided ahead as refused, in turn,
// while no kept move has touched a or the try's target since, building the camera lists they
// would have built.
bool takeListedMoves(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k,
                     int slot, int listed, int a, SearchScratch& scratch);
// The outcome of trying move for glob slot of camera k (marker a), as tryMoveGlob or
// trySwapGlobs would decide it now, changing nothing: rows (two of cameraCount cells) and
// cameras (two lists) are the caller's scratch.
FirstTry decideFirstTry(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists, int k,
                        int slot, int a, const GlobMove& move, const Glob_t** rows,
                        int* cameras);
// Drops the best listed move, whose try was decided ahead as refused (firstTry), building
// the camera lists that try would have built.
void dropRefusedFirstTry(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int a,
                         FirstTry firstTry, SearchScratch& scratch);

// The moves of glob slot of camera k (current marker a, -1 for none) into scratch.moves:
// moves to cheaper markers free in k, or to markers whose glob in k takes over a, and swaps.
// A cell held by a glob of a keep-labels marker is never a target.
void listGlobMoves(const GlobAssignmentFrame& frame, int k, int slot, int a,
                   SearchScratch& scratch);
// The same into moves (room for the glob's row list); returns the move count.
int listGlobMoves(const GlobAssignmentFrame& frame, int k, int slot, int a, GlobMove* moves);

// Tries the listed moves by decreasing gain (the first on ties) until one is accepted.
// True when one was; displaced gets the slot of the glob that lost its marker, or -1.
bool applyBestMove(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot,
                   int a, SearchScratch& scratch, int& displaced);

// Moves glob slot of camera k from a (-1: none) to b, displacing b's glob in k if any. Refuses
// a glob of a marker of 5 or more rays into a marker without rays, of 7 or more into a one-ray
// marker, and a glob whose ray passes too far from a marker of more than 6 rays.
bool tryMoveGlob(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot,
                 int a, int b, int& displaced);
// Swaps markers a and d between glob slot of camera k and d's glob in k.
bool trySwapGlobs(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int k, int slot,
                  int a, int d, int& displaced);

// 0 below two rays; else the largest squared distance of m's rays (camera list, built when
// absent) from their point, which goes to point.
float markerPointError(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m,
                       Point& point);

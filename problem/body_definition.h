#pragma once

#include "math/coord_system.h"
#include "math/point.h"
#include "problem/problem_definition.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <iosfwd>

// A body definition: the geometry of a problem definition's subject. Per body its base
// matrix (its frame in the reference pose) and, for fore-arm and stretch bodies, a type-one
// vector; per marker its reference position, kind by kind. The file form, "Vyr Model File",
// is in body_definition_file.h; checks against the problem definition and the edits that cut
// a definition down to a solve group in body_definition_checks.cpp.
//
// Marker numbers are 1-based and run 1..N without gaps in the order real, fixed, double,
// artificial, each kind ascending (the checks enforce this, the edits keep it).

// One body.
struct VhBDBody
{
    VhBDBody();

    VtStr name;                 // as in the file, without an include suffix
    VtCoordSystem baseMatrix;   // row-vector convention; identity by default
    float typeOneLength = 0.0f;
    VtPoint typeOneDirection{0.0f, 0.0f, 0.0f};
    // The stretch scale of a type-two body: neither read, written nor compared. Never 0,
    // since the stretch divides by it.
    float typeTwoValue = 1.0f;

    VtPoint direction() const { return typeOneDirection; }
    // Same name, matrix elements within 5e-4, type-one length and direction exactly equal.
    bool operator==(const VhBDBody& other) const;
    bool operator!=(const VhBDBody& other) const { return !(*this == other); }
};

// One marker's reference position.
struct VhBDMarker
{
    int number = 0;  // the marker id
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    VtPoint position() const { return {x, y, z}; }
    // Same number and exactly equal coordinates.
    bool operator==(const VhBDMarker& other) const;
    bool operator!=(const VhBDMarker& other) const { return !(*this == other); }
};

// One INCLUDE block not yet resolved.
struct VhBDInclude
{
    VtStr fileName;            // $NAME references expanded when read
    VtStr bodyNameSuffix{""};  // empty, not null, when the block gives none

    bool operator==(const VhBDInclude& other) const;
};

// The four marker kinds the file holds, in numbering order.
enum class VhBDMarkerKind { Real, Fixed, Double, Artificial };

class VhBD
{
public:
    VhBD() = default;
    // Copies the problem definition pointer and camera count and deep-copies bodies, markers
    // and includes; a copy starts strict.
    VhBD(const VhBD& other);
    // As the copy, leaving this record's strict flag as it was.
    VhBD& operator=(const VhBD& other);
    ~VhBD();

    // Deletes bodies, markers and includes; keeps problem definition, camera count, strict.
    void clear();

    // --- Reading (body_definition_file.cpp) with the record's own problem definition ---
    // readBodyDefinitionFile with an empty suffix.
    void readFile(const VtStr& path, bool resolveIncludes);
    // readBodyDefinitionForProblem.
    void readStream(std::istream& in, bool resolveIncludes);
    // Reports a body count that differs from the definition's: "The number of bodies in
    // this body def (<n>) does not match the number of bodies in the given problem def
    // (<m>)." and "The body def does not match the previously loaded problem def.", as
    // errors when strict, else as warnings.
    void checkBodyCount(int bodyCount, const VhPDD& definition) const;
    // Reads and merges every include entry (body_definition_includes.cpp). On failure,
    // "Unable to include sub-body def data." after the failing file's messages, and the
    // record is left as it was.
    void resolveIncludes(const VhPDD& definition);

    // --- Queries ---
    // The first body with the name (case-sensitive), or null.
    VhBDBody* findBody(const VtStr& name) const;
    // The first marker with the number, searched in real, fixed, double, artificial order.
    VhBDMarker* findMarker(int number) const;
    // Real + fixed + double + artificial markers (global-direction markers not counted).
    int markerCount() const;
    // Highest number over those four kinds; 0 when there is none.
    int maxMarkerNumber() const;
    // Number of the last real marker; 0 when there is none.
    int lastRealMarkerNumber() const;
    // No bodies, no markers of any kind and no includes.
    bool isEmpty() const;
    // Bodies, the five marker arrays and the includes pairwise equal; problem definition,
    // camera count and strict flag are not compared.
    bool operator==(const VhBD& other) const;
    bool operator!=(const VhBD& other) const { return !(*this == other); }
    // The marker array of a kind.
    VtDArray<VhBDMarker*>& markersOf(VhBDMarkerKind kind);
    const VtDArray<VhBDMarker*>& markersOf(VhBDMarkerKind kind) const;

    // --- Element edits (the record keeps copies) ---
    void addBody(const VhBDBody& body);
    // Null entries stay null.
    void setBodies(const VtDArray<VhBDBody*>& from);
    void setRealMarkers(const VtDArray<VhBDMarker*>& from);
    void setGlobalDirectionMarkers(const VtDArray<VhBDMarker*>& from);
    void setFixedMarkers(const VtDArray<VhBDMarker*>& from);
    void setDoubleMarkers(const VtDArray<VhBDMarker*>& from);
    void setArtificialMarkers(const VtDArray<VhBDMarker*>& from);
    void addArtificialMarkerPair(const VhBDMarker& a, const VhBDMarker& b);
    void addRealMarker(const VhBDMarker& marker);
    void addGlobalDirectionMarker(const VhBDMarker& marker);
    void addInclude(const VtStr& fileName, const VtStr& suffix);
    void clearFixedMarkers();
    void clearDoubleMarkers();
    void clearIncludes() { includes.deleteAll(); }
    // Appends the text to every include's body name suffix.
    void appendIncludeSuffix(const VtStr& text);

    // --- Checks and edits (body_definition_checks.cpp) ---
    // Against the record's own problem definition: pushes the message of the first failing
    // test on the default status (duplicate names, body count, first number, numbering,
    // marker count).
    void validate() const;
    // "Invalid marker ID: <n>" for the first real marker numbered below 1.
    void checkMarkerIds(VtStatus& status) const;
    // Per body that shares its name with a later one its name, and every later one's.
    VtDArray<VtStr> duplicateBodyNames() const;
    // The first marker of the first non-empty kind (real, fixed, double, artificial) is
    // number 1; true when all four are empty.
    bool markersStartAtOne() const;
    // Each kind runs on by 1 from its first number, and every kind but real starts right
    // after the last number of the kinds before it.
    bool markersConsecutive() const;
    // The kind's first marker is number 1; the kind must not be empty.
    bool firstNumberIsOne(VhBDMarkerKind kind) const;
    // The kind's numbers run on by 1 from its first; true when empty.
    bool numbersConsecutive(VhBDMarkerKind kind) const;
    // Sign of this record's count minus the definition's (null: the record's own).
    int compareMarkerCount(const VhPDD* definition = nullptr) const;
    int compareBodyCount(const VhPDD* definition = nullptr) const;
    // Every marker number n becomes table[n - 1] (0 outside the table), then each of the
    // five arrays is sorted by number.
    void renumberMarkers(const VtDArray<int>& table);
    // Deletes the bodies with a listed name (exact comparison); the others keep their order.
    void removeBodies(const VtDArray<VtStr>& names);
    // Deletes, in all five arrays, the markers with a listed number; numbers unchanged.
    void removeMarkers(const VtDArray<int>& numbers);
    // Puts a copy before the first real marker numbered not below it; that one and the real
    // markers behind it, and every fixed, double and artificial marker, grow by 1.
    void insertRealMarker(const VhBDMarker& marker);
    // Deletes the first real marker with the number; the others keep their numbers.
    void removeRealMarker(int number);
    void removeLastRealMarker();

    const VhPDD* problemDefinition = nullptr;  // not owned; set before reading
    int cameraCount = 0;  // per-camera lines behind every real marker in the file
    bool strict = true;   // whether the body count check reports errors or warnings

    // Owned, in file order.
    VtDArray<VhBDBody*> bodies;
    VtDArray<VhBDMarker*> realMarkers;
    VtDArray<VhBDMarker*> globalDirectionMarkers;  // held in memory only, never in the file
    VtDArray<VhBDMarker*> fixedMarkers;
    VtDArray<VhBDMarker*> doubleMarkers;
    VtDArray<VhBDMarker*> artificialMarkers;  // the two markers of a pair one after the other
    VtList<VhBDInclude*> includes;

private:
    void copyFrom(const VhBD& other);
};

// Graphics number of the first body whose name equals the given one without regard to case;
// -1 when there is none.
int graphicsNumberOfBody(const VtStr& name, const VtDArray<VhPDDBodyMap*>& bodies);

// True when the two agree in marker counts kind by kind and every problem-definition body
// has a body definition body of its name; otherwise the messages on status and false.
bool checkProblemAndBodyDefinition(const VhPDD& definition, const VhBD& bodyDefinition, VtStatus& status);

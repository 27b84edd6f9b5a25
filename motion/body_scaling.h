#pragma once

#include "math/coord_system.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class VtIncludeChain;

// How one body of a graphic model is scaled: a rotation giving the scaling axes, a factor
// along each of them, an origin-to-origin correction vector and the body whose weights it
// uses. Copies take every field but the child bodies, which start empty.
struct VaBodyScaling
{
    // Id 0, weighted id 0, identity rotation, zero vectors.
    VaBodyScaling();
    VaBodyScaling(const VaBodyScaling& other);
    VaBodyScaling& operator=(const VaBodyScaling& other);

    // Nine floats, row by row.
    void setRotation(const float* rows);
    // An orthonormal M becomes the rotation with scale (1, 1, 1); any other is split by its
    // singular value decomposition U W V^T into the rotation V^T and the scale W.
    void setFromMatrix(const float* M);
    // R^-1 S R (row-vector convention): a point is turned into the scaling axes, scaled and
    // turned back.
    void toCoordSystem(VtCoordSystem& out) const;
    // Equal ids, child lists, rotations and vectors (exact floats).
    bool operator==(const VaBodyScaling& other) const;

    int bodyId = 0; // at least 1 in a list
    int weightedBodyId = 0;
    VtDArray<int> childBodies;
    VtMatrix3f rotation;
    VtPoint scaling{0.0f, 0.0f, 0.0f};
    VtPoint otoCorrection{0.0f, 0.0f, 0.0f};
};

// The scalings of a model by body id (slots may be empty; the array may reach past the
// highest id) with INCLUDE references to further scaling files, added with a body id
// offset. Messages go to the default status unless a status is given.
class VaBodyScalingList
{
public:
    struct Include
    {
        VtStr path;
        int bodyIdOffset = 0;
    };

    VaBodyScalingList() = default;
    VaBodyScalingList(const VaBodyScalingList& other) { assign(other); }
    VaBodyScalingList& operator=(const VaBodyScalingList& other)
    {
        assign(other);
        return *this;
    }

    // The "Vyr Graphic Scaling File" reader: the list is cleared and filled from the stream;
    // with resolveIncludes the included files are read (nesting at most 16 deep, never a file
    // twice on one include path) and combined in.
    void read(std::istream& in, bool resolveIncludes);
    // Opens and reads path ("Unable to open \"%s\"."); "Unable to read \"%s\"." after an error.
    void readFile(const VtStr& path, bool resolveIncludes);
    // Writes the list through a replacing file; "Unable to save \"%s\"." after an error.
    void save(const VtStr& path) const;
    // Reads every include into a list of its own, combines them at their offsets and empties
    // the includes; "Unable to include sub-scaling." when one cannot be read.
    void resolveIncludes();

    // Deletes every scaling and include.
    void clear();
    bool has(int bodyId) const;
    // The scaling of a body that has one (test with has).
    VaBodyScaling* get(int bodyId) const { return m_scalings[static_cast<size_t>(bodyId)].get(); }
    // Highest body id of at least 1 with a scaling; 0 when none.
    int lastBodyId() const;
    int arrayLength() const { return static_cast<int>(m_scalings.size()); }
    // Keeps a copy at its id, growing the array; an id that has a scaling pushes "There is
    // already a body scaling for body %d." and adds nothing. The entry count stays.
    void add(const VaBodyScaling& scaling, VtStatus& status);
    // Deletes a scaling of that id, then adds a copy.
    void replace(const VaBodyScaling& scaling);
    // Moves the scaling of fromId to the empty slot toId and gives it that id.
    void move(int fromId, int toId);
    // This list becomes a copy of other.
    void assign(const VaBodyScalingList& other);
    // Same entry count, array length, scalings slot by slot and includes in order.
    bool operator==(const VaBodyScalingList& other) const;
    void addInclude(const VtStr& path, int offset) { m_includes.push_back({path, offset}); }
    void clearIncludes() { m_includes.clear(); }
    const std::vector<Include>& includes() const { return m_includes; }
    // This list becomes base with every scaling of other added at id + offset (offset < 0:
    // after base's last body id); "Combining would result in two scalings for body %d"
    // stops at a taken id.
    void combine(const VaBodyScalingList& base, const VaBodyScalingList& other, int offset);

    // Entries read by the reader (the number of correction vectors it expects).
    int entryCount = 0;
    // The offset with which this list is added when it is an included file.
    int ownBodyIdOffset = 0;

private:
    void readFileOnChain(const VtStr& path, bool resolveIncludes, VtIncludeChain& chain);
    void readOnChain(std::istream& in, bool resolveIncludes, VtIncludeChain& chain);
    void resolveIncludesOnChain(VtIncludeChain& chain);
    bool readEntries(std::istream& in);
    bool readSections(std::istream& in);
    void placeScaling(std::unique_ptr<VaBodyScaling> scaling);

    std::vector<std::unique_ptr<VaBodyScaling>> m_scalings;
    std::vector<Include> m_includes;
};

// The file: header, the entries and the correction vectors in body id order, the includes.
void writeBodyScalings(const VaBodyScalingList& list, std::ostream& out);
// Checks the two header lines (version 1 only); the version read through version when given.
bool readBodyScalingHeader(std::istream& in, float* version, VtStatus& status);
// Opens path ("Unable to open file \"%s\".") and checks its header.
bool checkBodyScalingFile(const VtStr& path, float* version);

// The text form of one scaling, for diagnostics.
void printBodyScaling(std::ostream& out, const VaBodyScaling& scaling);
// x, y, z each right-aligned in 15 characters in the stream's number format.
void VaPrintPoint(std::ostream& out, const VtPoint& point);

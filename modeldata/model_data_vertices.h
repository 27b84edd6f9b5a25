#pragma once

#include "math/point.h"
#include "model/slider_group.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/text_cursor.h"

#include <iosfwd>

// One FLEX effect of a vertex set: the weighted vertices follow the motion of a body.
class VaMDFlexVEffects
{
public:
    struct Weight
    {
        float weight = 0.0f;
        // 1-based, greater than 0.
        int vertex = 0;
    };

    // When a "FLEX {" opener stands at the cursor: takes the block's text, reads a new
    // effect from it and appends it to effects (Read), or pushes "Unable to read FLEX
    // effect." on status (Failed); otherwise NotHere with nothing consumed.
    static VtCursorEntry readBlock(VtList<VaMDFlexVEffects*>& effects, VtTextCursor& cursor,
                                   VtStatus& status);
    // The text of one FLEX block: BODY and WEIGHTS (keys in any case). Errors on the
    // default status.
    void read(std::istream& in);
    // The FLEX block, indented for an EFFECTS block; "Unable to write file." on the default
    // status when the stream fails.
    void write(std::ostream& out) const;
    // True when no two weights name the same vertex.
    bool hasDistinctVertices() const;

    VtStr body;
    VtDArray<Weight> weights;
};

// One BLEND effect of a vertex set: offsets of vertices driven by one slider of a group.
class VaMDBlendVEffects
{
public:
    struct Vector
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        // 1-based.
        int vertex = 0;
    };

    // Reads the text of one BLEND block (SLIDER_GROUP, SLIDER_NAME, VECTORS) and resolves the
    // slider among groups. sharedGroup is the EFFECTS block's group name: a SLIDER_GROUP entry
    // replaces it, and a block without one uses it. Returns where reading stopped; errors on
    // status.
    const char* read(const char* text, VtStr& sharedGroup,
                     const VtDArray<VaMDSliderGroup*>& groups, VtStatus& status);
    // The BLEND block, indented for an EFFECTS block; nothing when groups has no group of
    // sliderGroup's name. A position outside the group's sliders is an error on the default
    // status. "Unable to write file." when the stream fails.
    void write(std::ostream& out, const VtDArray<VaMDSliderGroup*>& groups) const;

    VtStr sliderGroup;
    // The slider's position within the group's search order; -1 until resolved.
    int sliderPosition = -1;
    VtDArray<Vector> vectors;

    // --- Steps ---

    // The lines of a VECTORS block up to its "}": "x y z vertex" each; false after an error
    // on status.
    bool readVectors(VtTextCursor& cursor, VtStatus& status);
};

// One VERTICES section (a vertex set): named vertex positions with their effects (owned,
// in file order). Sets made from a graphic model are named after their body + "_vertices".
class VaMDVertices
{
public:
    VaMDVertices() = default;
    VaMDVertices(const VaMDVertices& other);
    VaMDVertices& operator=(const VaMDVertices& other);
    ~VaMDVertices();

    // Reads the text of one VERTICES block (NAME, COORDINATES, EFFECTS; other entries
    // passed over) into this set; BLEND effects resolve their sliders among groups. Returns
    // where reading stopped; errors on status.
    const char* read(const char* text, const VtDArray<VaMDSliderGroup*>& groups,
                     VtStatus& status);
    // The VERTICES section: NAME, COORDINATES and EFFECTS, each only when present. Errors
    // on the default status.
    void write(std::ostream& out, const VtDArray<VaMDSliderGroup*>& groups) const;
    // Every BLEND block, then every FLEX block; errors on the default status.
    void writeEffects(std::ostream& out, const VtDArray<VaMDSliderGroup*>& groups) const;

    // Name null, no coordinates, every effect deleted.
    void clear();
    // clear, then a deep copy of other's name, coordinates and effects.
    void assign(const VaMDVertices& other);
    // Appends deep copies of other's BLEND effects, then of its FLEX effects.
    void appendEffects(const VaMDVertices& other);
    // Adds offset to the vertex of every FLEX weight and every BLEND vector.
    void offsetEffectVertices(int offset);
    bool hasEffects() const { return flexEffects.count > 0 || !blendEffects.isEmpty(); }

    VtStr name;
    VtDArray<VtPoint> coordinates;
    VtList<VaMDFlexVEffects*> flexEffects;
    VtDArray<VaMDBlendVEffects*> blendEffects;

    // --- Steps ---

    // When a "COORDINATES {" opener stands at the cursor: reads its points (replacing the
    // set's), consumes the closing line and returns Read, or Failed after the messages on
    // status; NotHere with nothing consumed otherwise.
    VtCursorEntry readCoordinates(VtTextCursor& cursor, VtStatus& status);
    // The same for an "EFFECTS {" block, which replaces every effect of the set.
    VtCursorEntry readEffects(const VtDArray<VaMDSliderGroup*>& groups, VtTextCursor& cursor,
                              VtStatus& status);
};

// Every FLEX weight and BLEND vector of a vertex set against its coordinate count: "A FLEX
// effect references a vertex (<n>) that does not exist." ("A BLEND effect ..."). False
// after the first failure, its message on status.
bool VaMDCheckEffectVertices(const VaMDVertices& vertices, VtStatus& status);

// The suffix of a vertex set named after its body.
constexpr const char* kVerticesSuffix = "_vertices";
constexpr int kVerticesSuffixLength = 9;

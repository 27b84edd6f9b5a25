#pragma once

#include "math/coord_system.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>

// Kinds of vertex effect held in memory; the version-1 codes differ (morph 1, bulge 0,
// flex 2, flex2 3; blend has none, -1 ends a vertex's list).
enum VaVertexEffectKind {
    kVertexMorph = 0,
    kVertexBulge = 1,
    kVertexFlex = 2,
    kVertexFlex2 = 3,
    kVertexBlend = 4,
};

// How a vertex follows the skeleton or the sliders. Data only: nothing here evaluates it.
class Va_VertexEffect
{
public:
    explicit Va_VertexEffect(int effectKind) : kind(effectKind) {}
    virtual ~Va_VertexEffect() = default;

    // The effect's data of the version-1 record (the code is the caller's); errors on the
    // default status.
    virtual void read(std::istream& in) = 0;
    virtual void write(std::ostream& out) const = 0;
    // A new heap copy; the caller owns it.
    virtual Va_VertexEffect* clone() const = 0;

    uint64_t classTag = 8525588;
    int kind;
};

class VaVertexMorphL1V2Effect : public Va_VertexEffect
{
public:
    VaVertexMorphL1V2Effect() : Va_VertexEffect(kVertexMorph) {}
    void read(std::istream& in) override;
    void write(std::ostream& out) const override;
    Va_VertexEffect* clone() const override { return new VaVertexMorphL1V2Effect(*this); }

    VtPoint op{0, 0, 0};
    int vn = 0;
    float lv = 0;
    float uv = 0;
};

class VaVertexBulgeEffect : public Va_VertexEffect
{
public:
    VaVertexBulgeEffect() : Va_VertexEffect(kVertexBulge) {}
    void read(std::istream& in) override;
    void write(std::ostream& out) const override;
    Va_VertexEffect* clone() const override { return new VaVertexBulgeEffect(*this); }

    VtPoint bo{0, 0, 0};
    VtPoint bc{0, 0, 0};
    float br = 0;
    int vn = 0;
    float fv = 0;
};

// Share of the parent of the body that owns the vertex.
class VaVertexFlexEffect : public Va_VertexEffect
{
public:
    explicit VaVertexFlexEffect(float w = 0) : Va_VertexEffect(kVertexFlex), weight(w) {}
    void read(std::istream& in) override;
    void write(std::ostream& out) const override;
    Va_VertexEffect* clone() const override { return new VaVertexFlexEffect(*this); }

    float weight;
};

// Share of the body with id bodyId.
class VaVertexFlex2Effect : public Va_VertexEffect
{
public:
    VaVertexFlex2Effect(float w = 0, int body = 0)
        : Va_VertexEffect(kVertexFlex2), weight(w), bodyId(body) {}
    void read(std::istream& in) override;
    void write(std::ostream& out) const override;
    Va_VertexEffect* clone() const override { return new VaVertexFlex2Effect(*this); }

    float weight;
    int bodyId;
};

// Slider-driven displacement; it has no version-1 form (read and write do nothing).
class VaVertexBlendEffect : public Va_VertexEffect
{
public:
    VaVertexBlendEffect() : Va_VertexEffect(kVertexBlend) {}
    void read(std::istream&) override {}
    void write(std::ostream&) const override {}
    Va_VertexEffect* clone() const override { return new VaVertexBlendEffect(*this); }

    VtPoint vector{0, 0, 0};
    VtStr sliderGroup;
    VtStr slider;
};

// The ordered effects of one vertex; owns them. Copies clone every effect.
class VaVertexEffects : public VtDArray<Va_VertexEffect*>
{
public:
    VaVertexEffects() = default;
    VaVertexEffects(const VaVertexEffects& other);
    VaVertexEffects(VaVertexEffects&& other) noexcept : VtDArray<Va_VertexEffect*>(std::move(other)) {}
    VaVertexEffects& operator=(const VaVertexEffects& other);
    VaVertexEffects& operator=(VaVertexEffects&& other) noexcept;
    ~VaVertexEffects() override;

    // Appends the effect; the list owns it.
    void add(Va_VertexEffect* effect);
    // Takes the effect out (the last one fills its slot) without deleting it; a pointer
    // not in the list changes nothing.
    void remove(Va_VertexEffect* effect);
    // Deletes every effect and empties the list.
    void deleteAll();
    // n = 0 frees; otherwise n slots, the new ones for the caller to fill.
    void resize(int n);
};

// The version-1 code of an effect kind; -1 for blend, which has none.
int VaVertexEffectFileCode(int kind);

// A corner point of a geometry element in its body's coordinate system, with its effects.
class VaVertex : public VtPoint
{
public:
    VaVertex() : VtPoint{0, 0, 0} {}
    VaVertex(float px, float py, float pz) : VtPoint{px, py, pz} {}
    VaVertex(const VaVertex&) = default;
    VaVertex(VaVertex&&) noexcept = default;
    VaVertex& operator=(const VaVertex&) = default;
    VaVertex& operator=(VaVertex&&) noexcept = default;
    virtual ~VaVertex() = default;

    void setPosition(const VtPoint& point);
    // Position (0, 0, 0), every effect deleted.
    void reset();
    // position := position x M (row vector, translation row added, no divide).
    void transform(const VtCoordSystem& M);

    // Merges into the first flex effect (weights added) and returns false, leaving the
    // effect with the caller; otherwise takes it and returns true.
    bool addFlexEffect(VaVertexFlexEffect* effect);
    // The same for the first flex2 effect with the same bodyId.
    bool addFlex2Effect(VaVertexFlex2Effect* effect);
    void replaceFlex2BodyId(int oldId, int newId);
    // Appends each flex2 body id not yet in ids.
    void collectFlex2BodyIds(VtList<int>& ids) const;
    // Scales the flex2 weights to sum 1 when their sum exceeds 1.
    void normalizeFlex2Weights();
    bool hasDistinctFlex2Bodies() const;

    // The version-1 vertex record: position, (code, data) pairs, -1. Errors on the default
    // status; the vertex keeps what was read.
    void read(std::istream& in);
    // Writes in the stream's number format. A blend effect has no code: "Unknown effect
    // type" goes to standard output and the effect is left out.
    void write(std::ostream& out) const;

    VaVertexEffects effects;
};

// The vertex of a flexible polygon: adds a mode that is only carried.
class VaFlexibleVertex : public VaVertex
{
public:
    VaFlexibleVertex() = default;

    // mode, then the vertex record.
    void read(std::istream& in);
    void write(std::ostream& out) const;

    int mode = 0;
};

// Unit normal of the vertex positions in order (Newell's method); zero for no area.
VtPoint VaVertexArrayNormal(const VtArray<VaVertex>& vertices);

// --- Steps ---

// The largest vertex count a record may give.
constexpr int kMaxVertexCount = 1000000;
// True for 0 .. kMaxVertexCount; otherwise "Invalid number of vertices (%d)." on the
// default status. The readers grow their arrays as vertices arrive, never from the count.
bool VaCheckVertexCount(int count);
// Reads the body id and the material id that open an element record; false after
// "Unable to read body id." or "Unable to read material id." on the default status.
bool VaReadElementIds(std::istream& in, int& bodyId, int& materialId);

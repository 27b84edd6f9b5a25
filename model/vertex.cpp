/*
 * Keeps vertices and the effects attached to them, and moves both to and from a text stream. A
 * vertex record is its position, then a type code and data for each effect, then -1. Effect
 * readers return nothing and report through VtError, so the vertex reader checks the default
 * status after each one before it hands the effect to the list. The list owns its effects: copying
 * clones them and destruction deletes them. Flex weights are merged on adding, both while reading
 * and when called directly.
 */
#include "model/vertex.h"

#include "math/point_geometry.h"
#include "toolkit/status.h"

#include <iostream>

namespace {

// Effects read and write without a return value, so this is how their callers learn of a reported
// error.
bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

// On failure out keeps its former value. The number is parsed as a double and then narrowed to
// float.
bool readNumber(std::istream& in, float& out)
{
    double value = 0.0;
    if (!(in >> value)) return false;
    out = static_cast<float>(value);
    return true;
}

// Stops at the first coordinate that fails; those before it have already been stored.
bool readPoint(std::istream& in, VtPoint& p)
{
    return readNumber(in, p.x) && readNumber(in, p.y) && readNumber(in, p.z);
}

double wide(float v)
{
    return static_cast<double>(v);
}

}  // namespace

// --- Effects ---

void VaVertexMorphL1V2Effect::read(std::istream& in)
{
    if (!readPoint(in, op)) {
        VtError("Unable to read op x,y,z coords for morph effect.");
        return;
    }
    if (!(in >> vn) || !readNumber(in, lv) || !readNumber(in, uv))
        VtError("Unable to read vn, lv and uv for morph effect.");
}

void VaVertexMorphL1V2Effect::write(std::ostream& out) const
{
    out << wide(op.x) << "   " << wide(op.y) << "   " << wide(op.z) << "   " << vn << "   "
        << wide(lv) << "   " << wide(uv) << '\n'
        << std::flush;
    if (!out) VtError("Unable to write morph effect data.");
}

void VaVertexBulgeEffect::read(std::istream& in)
{
    if (!readPoint(in, bo)) {
        VtError("Unable to read bo x,y,z coords for bulge effect.");
        return;
    }
    if (!readPoint(in, bc)) {
        VtError("Unable to read bc x,y,z coords for bulge effect.");
        return;
    }
    if (!readNumber(in, br) || !(in >> vn) || !readNumber(in, fv))
        VtError("Unable to read br, vn and fv for bulge effect.");
}

void VaVertexBulgeEffect::write(std::ostream& out) const
{
    out << wide(bo.x) << "   " << wide(bo.y) << "   " << wide(bo.z) << "   " << wide(bc.x)
        << "   " << wide(bc.y) << "   " << wide(bc.z) << "   " << wide(br) << "   " << vn
        << "   " << wide(fv) << '\n'
        << std::flush;
    if (!out) VtError("Unable to write effect data.");
}

void VaVertexFlexEffect::read(std::istream& in)
{
    // The caller's message alone reports a failure here (it tests the stream).
    readNumber(in, weight);
}

// Writes no blank or line end of its own; VaVertex::write adds the separator after each effect.
void VaVertexFlexEffect::write(std::ostream& out) const
{
    out << wide(weight);
}

void VaVertexFlex2Effect::read(std::istream& in)
{
    if (!readNumber(in, weight)) {
        VtError("Unable to read weight for flex2 effect.");
        return;
    }
    if (!(in >> bodyId)) VtError("Unable to read body ID for flex2 effect.");
}

void VaVertexFlex2Effect::write(std::ostream& out) const
{
    out << wide(weight) << ' ' << bodyId;
}

// File codes differ from the kind values used in memory, and VaVertex::read must accept the same
// numbers. The -1 for an unknown kind is also the end mark of a record, so it must be tested
// before anything is written.
int VaVertexEffectFileCode(int kind)
{
    switch (kind) {
    case kVertexMorph: return 1;
    case kVertexBulge: return 0;
    case kVertexFlex: return 2;
    case kVertexFlex2: return 3;
    default: return -1;
    }
}

// --- Effect list ---

VaVertexEffects::VaVertexEffects(const VaVertexEffects& other) : VtDArray<Va_VertexEffect*>()
{
    // Each entry gets its own clone because both lists delete what they hold. Null entries are
    // kept, so positions match those in other.
    VtArray<Va_VertexEffect*>::setCount(other.count());
    for (int i = 0; i < other.count(); ++i) m_data[i] = other[i] ? other[i]->clone() : nullptr;
}

VaVertexEffects& VaVertexEffects::operator=(const VaVertexEffects& other)
{
    // Without this test, deleteAll would destroy the effects about to be cloned.
    if (this == &other) return *this;
    deleteAll();
    VtArray<Va_VertexEffect*>::setCount(other.count());
    for (int i = 0; i < other.count(); ++i) m_data[i] = other[i] ? other[i]->clone() : nullptr;
    return *this;
}

VaVertexEffects& VaVertexEffects::operator=(VaVertexEffects&& other) noexcept
{
    if (this == &other) return *this;
    // The old effects are deleted first, since the base assignment deals only with pointers and
    // knows nothing of ownership.
    deleteAll();
    VtArray<Va_VertexEffect*>::operator=(std::move(other));
    return *this;
}

VaVertexEffects::~VaVertexEffects()
{
    for (int i = 0; i < m_count; ++i) delete m_data[i];
}

// The list takes ownership, so the effect must come from new and must not be in another list.
void VaVertexEffects::add(Va_VertexEffect* effect)
{
    append(effect);
}

// Takes the effect out without deleting it, so ownership passes to the caller. The last entry
// fills the gap and order is not kept: removing B from A, B, C, D leaves A, D, C. An effect not in
// the list changes nothing.
void VaVertexEffects::remove(Va_VertexEffect* effect)
{
    for (int i = 0; i < m_count; ++i) {
        if (m_data[i] != effect) continue;
        m_data[i] = m_data[m_count - 1];
        VtArray<Va_VertexEffect*>::setCount(m_count - 1);
        return;
    }
}

void VaVertexEffects::deleteAll()
{
    for (int i = 0; i < m_count; ++i) delete m_data[i];
    VtArray<Va_VertexEffect*>::setCount(0);
}

// Changes the count only; no effect is created or deleted here.
void VaVertexEffects::resize(int n)
{
    VtArray<Va_VertexEffect*>::setCount(n);
}

// --- Vertex ---

void VaVertex::setPosition(const VtPoint& point)
{
    x = point.x;
    y = point.y;
    z = point.z;
}

void VaVertex::reset()
{
    x = y = z = 0.0f;
    effects.deleteAll();
}

// Treats the position as a row vector: rows 0-2 of M are the axes and row 3 the origin that is
// added. Effects are left as they are, including the points stored in them.
void VaVertex::transform(const VtCoordSystem& M)
{
    // The old coordinates are saved because x and y are overwritten while later lines still need
    // them.
    const float px = x, py = y, pz = z;
    x = px * M(0, 0) + py * M(1, 0) + pz * M(2, 0) + M(3, 0);
    y = px * M(0, 1) + py * M(1, 1) + pz * M(2, 1) + M(3, 1);
    z = px * M(0, 2) + py * M(1, 2) + pz * M(2, 2) + M(3, 2);
}

// A vertex gets one flex effect at most through this path. False means the weight was added to the
// existing one, 0.25 and 0.5 giving 0.75, and the caller still owns effect and must delete it;
// true means the list owns it.
bool VaVertex::addFlexEffect(VaVertexFlexEffect* effect)
{
    for (Va_VertexEffect* e : effects) {
        if (e && e->kind == kVertexFlex) {
            static_cast<VaVertexFlexEffect*>(e)->weight += effect->weight;
            return false;
        }
    }
    effects.add(effect);
    return true;
}

// Merges like addFlexEffect, but only with an effect for the same body; ownership follows the
// result in the same way.
bool VaVertex::addFlex2Effect(VaVertexFlex2Effect* effect)
{
    for (Va_VertexEffect* e : effects) {
        if (e && e->kind == kVertexFlex2 &&
            static_cast<VaVertexFlex2Effect*>(e)->bodyId == effect->bodyId) {
            static_cast<VaVertexFlex2Effect*>(e)->weight += effect->weight;
            return false;
        }
    }
    effects.add(effect);
    return true;
}

// Effects are not merged afterwards: with bodies 3 and 5, replacing 3 by 5 leaves two effects for
// body 5, and hasDistinctFlex2Bodies then returns false.
void VaVertex::replaceFlex2BodyId(int oldId, int newId)
{
    for (Va_VertexEffect* e : effects) {
        if (e && e->kind == kVertexFlex2) {
            auto* flex2 = static_cast<VaVertexFlex2Effect*>(e);
            if (flex2->bodyId == oldId) flex2->bodyId = newId;
        }
    }
}

// Ids already in the list are not added again, so calling this for several vertices with one list
// gathers their union in order of first appearance.
void VaVertex::collectFlex2BodyIds(VtList<int>& ids) const
{
    for (const Va_VertexEffect* e : effects) {
        if (!e || e->kind != kVertexFlex2) continue;
        const int body = static_cast<const VaVertexFlex2Effect*>(e)->bodyId;
        bool present = false;
        for (VtDLListReadCursor c(ids); c.node != nullptr && !present; c.next())
            present = *static_cast<int*>(c.data()) == body;
        if (!present) ids.append(body);
    }
}

void VaVertex::normalizeFlex2Weights()
{
    float sum = 0.0f;
    for (const Va_VertexEffect* e : effects)
        if (e && e->kind == kVertexFlex2) sum += static_cast<const VaVertexFlex2Effect*>(e)->weight;
    // Only sums above 1 are scaled down: weights 1.5 and 0.5 become 0.75 and 0.25, while 0.25 and
    // 0.5 stay as they are. This also keeps a sum of 0 away from the division.
    if (sum <= 1.0f) return;
    const float scale = 1.0f / sum;
    for (Va_VertexEffect* e : effects)
        if (e && e->kind == kVertexFlex2) static_cast<VaVertexFlex2Effect*>(e)->weight *= scale;
}

bool VaVertex::hasDistinctFlex2Bodies() const
{
    for (int i = 0; i < effects.count(); ++i) {
        const Va_VertexEffect* a = effects[i];
        if (!a || a->kind != kVertexFlex2) continue;
        for (int j = i + 1; j < effects.count(); ++j) {
            const Va_VertexEffect* b = effects[j];
            if (b && b->kind == kVertexFlex2 &&
                static_cast<const VaVertexFlex2Effect*>(a)->bodyId ==
                    static_cast<const VaVertexFlex2Effect*>(b)->bodyId)
                return false;
        }
    }
    return true;
}

// For example, "1 2 3 2 0.5 3 0.25 4 -1" is the position 1, 2, 3, a flex effect of weight 0.5 and
// a flex2 effect of weight 0.25 on body 4. Effects are added to those already present, and the
// ones read before an error stay.
void VaVertex::read(std::istream& in)
{
    if (!readNumber(in, x) || !readNumber(in, y) || !readNumber(in, z)) {
        VtError("Unable to read x,y and z.");
        return;
    }
    for (;;) {
        int code = 0;
        if (!(in >> code)) {
            VtError("Unable to read effect type.");
            return;
        }
        switch (code) {
        case -1: return;
        case 1: {
            auto* effect = new VaVertexMorphL1V2Effect();
            effect->read(in);
            if (errorPending()) {
                VtError("Unable to read morph effect.");
                // The list does not own the effect yet, so it has to be deleted here.
                delete effect;
                return;
            }
            effects.add(effect);
            break;
        }
        case 0: {
            auto* effect = new VaVertexBulgeEffect();
            effect->read(in);
            if (errorPending()) {
                VtError("Unable to read bulge effect.");
                delete effect;
                return;
            }
            effects.add(effect);
            break;
        }
        case 2: {
            auto* effect = new VaVertexFlexEffect();
            effect->read(in);
            // The flex reader reports nothing itself, so the stream state must be tested as well
            // as the status.
            if (errorPending() || in.fail()) {
                VtError("Unable to read flex effect.");
                delete effect;
                return;
            }
            // A merged effect was not taken by the list and would leak without this delete.
            if (!addFlexEffect(effect)) delete effect;
            break;
        }
        case 3: {
            auto* effect = new VaVertexFlex2Effect();
            effect->read(in);
            if (errorPending()) {
                VtError("Unable to read flex2 effect.");
                delete effect;
                return;
            }
            if (!addFlex2Effect(effect)) delete effect;
            break;
        }
        // The length of an unknown effect's data cannot be told, so reading cannot skip it and go
        // on to the next code.
        default: VtErrorf("Unknown vertex effect type - %d.", code); return;
        }
    }
}

void VaVertex::write(std::ostream& out) const
{
    out << wide(x) << "   " << wide(y) << "   " << wide(z) << "   ";
    if (!out) {
        VtError("Unable to write x,y and z.");
        return;
    }
    for (const Va_VertexEffect* e : effects) {
        if (!e) continue;
        const int code = VaVertexEffectFileCode(e->kind);
        if (code < 0) {
            // No version-1 form: report it and leave the effect out, so the record stays
            // readable.
            std::cout << "Unknown effect type" << std::endl;
            continue;
        }
        out << code << ' ';
        e->write(out);
        // Separates the effect from the next code; flex data would otherwise run into it.
        out << ' ';
        if (errorPending()) {
            VtError("Unable to write effect.");
            return;
        }
    }
    // Marks the end of the effects and is written even when there are none, because read looks for
    // it.
    out << "-1\n" << std::flush;
}

void VaFlexibleVertex::read(std::istream& in)
{
    if (!(in >> mode)) {
        VtError("Unable to read mode.");
        return;
    }
    VaVertex::read(in);
}

void VaFlexibleVertex::write(std::ostream& out) const
{
    out << ' ' << mode << '\n' << std::flush;
    if (!out) {
        VtError("Unable to write mode.");
        return;
    }
    VaVertex::write(out);
}

// Reads the body id first; if the material id then fails, bodyId has already been changed.
bool VaReadElementIds(std::istream& in, int& bodyId, int& materialId)
{
    if (!(in >> bodyId)) {
        VtError("Unable to read body id.");
        return false;
    }
    if (!(in >> materialId)) {
        VtError("Unable to read material id.");
        return false;
    }
    return true;
}

// Zero is accepted, as is kMaxVertexCount itself.
bool VaCheckVertexCount(int count)
{
    if (count >= 0 && count <= kMaxVertexCount) return true;
    VtErrorf("Invalid number of vertices (%d).", count);
    return false;
}

VtPoint VaVertexArrayNormal(const VtArray<VaVertex>& vertices)
{
    // Positions are copied in vertex order, since the polygon routine is given plain points.
    VtArray<VtPoint> points(vertices.count());
    for (int i = 0; i < vertices.count(); ++i)
        points[i] = VtPoint{vertices[i].x, vertices[i].y, vertices[i].z};
    return VtPolygonNormal(points);
}

#pragma once

#include "motion/frame.h"
#include "toolkit/str.h"

#include <cstdint>

// A named value of a body map that travels with the frames of a motion: in a system
// variable when bound (sysVarIndex 1-based, within the frame's values), else as the frame
// tag "body<id>.<name>".
struct VaBodyMapAttribute
{
    static constexpr int32_t kClassTag = 0xAAFF123;
    // Value types: 3 integer, 4 boolean (0 or 1), any other code real; 1..4 count as typed.
    static constexpr int kIntegerType = 3;
    static constexpr int kBooleanType = 4;

    VaBodyMapAttribute() = default;
    VaBodyMapAttribute(const VtStr& name, int sysVarIndex, int type) : name(name), sysVarIndex(sysVarIndex), type(type) {}
    VaBodyMapAttribute(const VaBodyMapAttribute& other)
        : classTag(kClassTag), name(other.name), sysVarIndex(other.sysVarIndex), type(other.type) {}
    VaBodyMapAttribute& operator=(const VaBodyMapAttribute& other) = default;

    // "body%d.%s" with the body id and the name.
    VtStr tagName(int bodyId) const;
    // Bound: the frame's value becomes value (rounded halves up for integers, then held to
    // 0..1 for booleans). Unbound: the tag gets value as text with 16 significant digits
    // (the frame's tag list is created for it, and deleted when left empty).
    void setValue(VaFrame& frame, int bodyId, double value) const;
    // Bound: the frame's value. Unbound: the tag's text when it parses whole as a finite
    // number. False when there is no value.
    bool getValue(double& out, int bodyId, const VaFrame& frame) const;
    bool isBound(const VaFrame& frame) const { return sysVarIndex >= 1 && sysVarIndex <= frame.valueCount(); }

    int32_t classTag = 0;
    VtStr name;
    int32_t sysVarIndex = 0;
    int32_t type = 0;
};

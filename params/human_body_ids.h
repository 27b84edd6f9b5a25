#pragma once

// The graphic-model body ids of a human (openloop or closedloop) problem's standard bodies,
// in table order, with the problem's BODY_ID_OFFSET applied.

struct ProblemTypeParams;

struct HumanBodyIds
{
    enum Index
    {
        Hips, Back, MidTorso, LeftUpperLeg, LeftLowerLeg, LeftFoot, RightUpperLeg,
        RightLowerLeg, RightFoot, LeftShoulder, LeftUpperArm, LeftMidArm, LeftLowerArm,
        LeftHand, RightShoulder, RightUpperArm, RightMidArm, RightLowerArm, RightHand, Head,
        LeftClub, RightClub, Count
    };

    int ids[Count] = {};

    int operator[](Index i) const { return ids[i]; }
    // Every id raised by offset.
    HumanBodyIds withOffset(int offset) const;
};

// The problem's body ids; with its BODY_ID_OFFSET added when that is given.
HumanBodyIds humanBodyIds(const ProblemTypeParams& problem);

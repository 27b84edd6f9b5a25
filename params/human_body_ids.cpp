/*
 * Gathers the separately named body ids of a human problem into one array indexed by
 * HumanBodyIds::Index, shifted by the problem's offset when it has one.
 */
#include "params/human_body_ids.h"

#include "params/problem.h"

HumanBodyIds HumanBodyIds::withOffset(int offset) const
{
    HumanBodyIds out = *this;
    for (int& id : out.ids) id += offset;
    return out;
}

HumanBodyIds humanBodyIds(const ProblemTypeParams& p)
{
    // The list is positional and must follow the order of the Index enum; two swapped entries
    // would still compile and give wrong ids.
    const HumanBodyIds ids = {{p.hipsId, p.backId, p.midTorsoId, p.leftUpperLegId,
                               p.leftLowerLegId, p.leftFootId, p.rightUpperLegId,
                               p.rightLowerLegId, p.rightFootId, p.leftShoulderId,
                               p.leftUpperArmId, p.leftMidArmId, p.leftLowerArmId, p.leftHandId,
                               p.rightShoulderId, p.rightUpperArmId, p.rightMidArmId,
                               p.rightLowerArmId, p.rightHandId, p.headId, p.leftClubId,
                               p.rightClubId}};
    return p.bodyIdOffset.isNull ? ids : ids.withOffset(p.bodyIdOffset.value);
}

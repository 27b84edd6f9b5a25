#pragma once

#include "analysis/solver_skeleton.h"
#include "problem/body_definition.h"
#include "problem/limits.h"
#include "problem/problem_definition.h"
#include "project/keyed_curves.h"
#include "project/search_parameters.h"
#include "solver/minimizer.h"
#include "solver/numeric_vector.h"
#include "solver/point.h"
#include "solver/rays.h"
#include "solver/sys_var_desc.h"
#include "toolkit/array.h"
#include "toolkit/function_curve.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <array>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

struct VpBone;
struct VpFrame;
struct VpMarker;

// The keyed system-variable lists of an analysis, indexed by VhSysVarProperty; a null entry
// is an empty list.
using KeyedSysVarLists = std::array<const VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount>;

// The solver side of one analysis problem: its subject split into solve groups, each with
// its own bone tree, markers, variable set and minimiser. Callers use the problem's own
// marker and system-variable ids (from 1); the manager translates them to (group, index in
// group). A values vector is the problem's whole system-variable vector (entry id - 1);
// every solve reads each group's slice from it and writes the solved slice back.
class VhpAnalyzeManager
{
public:
    // Where a problem id lives: group index (-1 for none) and 1-based index in the group.
    struct ObjectId
    {
        int group = -1;
        int index = 0;
    };

    VhpAnalyzeManager();
    ~VhpAnalyzeManager();
    VhpAnalyzeManager(const VhpAnalyzeManager&) = delete;
    VhpAnalyzeManager& operator=(const VhpAnalyzeManager&) = delete;

    // Builds the groups of the problem. Errors go to status (the builders of the skeleton
    // and markers use the default status too); the manager is built only after full success.
    // A problem with double markers is refused with "Double markers are not supported.".
    void setup(const VhPDD& definition, const VhBD& bodyDefinition, const VhSysVarLimitList& limits,
               const VhSearchParameters& searchParameters, VtStatus& status);
    // Destroys every group; maps empty, counts 0, not built.
    void clear();

    bool isBuilt() const { return m_built; }
    bool isEmpty() const { return m_groups.empty(); }
    int groupCount() const { return static_cast<int>(m_groups.size()); }
    int maxMarkerId() const { return m_maxMarkerId; }
    int realMarkerCount() const { return m_realMarkerCount; }
    int fixedMarkerCount() const { return m_fixedMarkerCount; }
    int doubleMarkerCount() const { return m_doubleMarkerCount; }
    int artificialMarkerIdCount() const { return m_artificialMarkerIdCount; }
    int sysVarCount() const { return m_sysVarMap.count(); }
    int activeSysVarCount() const;
    VhpAnalyzeManager& self() { return *this; }

    // --- Solving; each returns the solver's error (the mean over groups for all groups,
    // NaN and nothing solved when there is no group). Warm start: clamp and minimise from
    // the values; cold: active variables from 0 through the critical-variable passes.
    double solveGroup(VpVector& values, int group, bool warmStart, const VpVector* reference,
                      double referenceWeight);
    double solveGroupsFullOrCritical(VpVector& values, bool warmStart, const VpVector* reference,
                                     double referenceWeight);
    double solveGroupsFullOrCriticalAlt(VpVector& values, bool warmStart, const VpVector* reference,
                                        double referenceWeight);
    // Active variables from 0, then the hierarchical solve; alt picks the any-rays kernels.
    double solveGroupsBodyByBody(VpVector& values, bool alt);
    double meanError(const VpVector& values);
    double groupError(const VpVector& values, int group);
    double meanErrorWithLimitWeight(const VpVector& values, double limitWeight);
    // Clamps every group's slice to its hard limits.
    void clampToLimits(VpVector& values);

    // --- Markers by problem id. Ids outside 1..maxMarkerId or in no group are skipped:
    // setters do nothing, getters answer null, false, 0 or -1.
    VpMarker* marker(int id) const;
    int markerKind(int id) const;
    VpBone* markerBone(int id) const;
    std::optional<VpPoint> markerLocalPosition(int id) const;
    void setMarkerLocalPosition(int id, const VpPoint& position);
    double* markerWeight(int id) const;
    // Also the pair of an artificial marker.
    void setMarkerWeight(int id, double weight);
    std::optional<VpPoint> markerTarget(int id) const;
    void setMarkerTarget(int id, const VpPoint& target);
    std::optional<VpPoint> markerModelPosition(int id) const;
    // The point (in the marker's bone frame) carried by frame and deformed by the bone's axial
    // variables at the values (the problem's vector); empty for an unmapped id.
    std::optional<VpPoint> markerPoint(int id, const VpFrame& frame, const VpVector& values, const VpPoint& point);
    int pairedMarkerId(int id) const;
    int markerRayCount(int id) const;
    // New rays get weight 1 and zero origin and direction; 0 frees them (or, with reserved
    // storage, keeps them for reuse).
    void setMarkerRayCount(int id, int n);
    // Keeps ray storage for every marker and every count up to maxRays, so that
    // setMarkerRayCount between such counts moves blocks instead of allocating; results are
    // as without. Counts above maxRays are resized as before.
    void reserveMarkerRays(int maxRays);
    // Ray i from 0.
    void setMarkerRay(int id, int i, const VpImage_t& ray);
    bool isMarkerActive(int id) const;
    bool isMarkerRecord(int id) const;
    int groupOfMarker(int id) const;
    bool isMarkerInGroup(int group, int id) const { return groupOfMarker(id) == group && group >= 0; }
    void activateAllMarkers();
    void deactivateAllMarkers();
    void printMarkers(std::ostream& out) const;
    // Marker position estimates on every group's root: VpApplyMarkerDeltas and
    // VpShiftMarkersByKind with the verbose flag and the damping value.
    void printMarkerDeltas(int flag, double value);
    void adjustPairedMarkers(int flag, double value);
    // Number and weight sum (a paired marker counting half) of the group's markers; 0 for no
    // manager.
    static double groupMarkerCount(const VhpAnalyzeManager* manager, int group);
    static double groupMarkerWeight(const VhpAnalyzeManager* manager, int group);
    static VtDArray<int> groupSysVarIds(const VhpAnalyzeManager* manager, int group);

    // --- System variables by problem id; an unmapped id is ignored by setters and answered
    // with the default noted by getters.
    bool isSysVarActive(int id) const;                // false
    void activateSysVar(int id);
    void deactivateSysVar(int id);
    void activateAllSysVars();
    void deactivateAllSysVars();
    std::optional<double> referenceWeight(int id) const;  // empty
    void setReferenceWeight(int id, float weight);
    std::optional<int> limitType(int id) const;           // empty
    float lowerLimit(int id) const;                       // the lowest float
    void setLowerLimit(int id, float value);
    float upperLimit(int id) const;                       // the highest float
    void setUpperLimit(int id, float value);
    float lowerLimitWeight(int id) const;                 // 2000
    void setLowerLimitWeight(int id, float weight);
    float upperLimitWeight(int id) const;                 // 2000
    void setUpperLimitWeight(int id, float weight);
    void setGuideValue(int id, float value);
    void setGuideWeight(int id, float weight);
    float guideValue(int id) const;                       // 0
    float guideWeight(int id) const;                      // 0
    std::optional<VhSysVarLimit> sysVarLimits(int id) const;  // empty
    void setSysVarLimits(const VhSysVarLimit& limit);
    // The group's set and the group index; null and -1 when unmapped.
    VpSysVarDesc* sysVarDesc(int id, int* group);

    // --- Keyed values of a frame.
    void applyKeyedSysVarValues(int frame, const KeyedSysVarLists& keyed);
    void applyKeyedMarkerPositions(int frame, const VtDArray<VhKeyedMarkerPoint>& keyed);
    void applyKeyedMarkerWeights(int frame, const VtDArray<VhKeyedMarkerFloat>& keyed);

    // --- Bodies: the first bone, group by group, with the graphics number or name; null
    // (or -1) when none.
    VpBone* findBody(int id) const;
    VpBone* findBody(const VtStr& name) const;
    int groupOfBody(int id) const;

    // --- Settings.
    SolverSettings solverSettings() const;  // group 0's; requires a group
    SolverSettings groupSolverSettings(int group) const;
    void setSolverSettings(const SolverSettings& settings);
    void setGroupSearchParams(int group, const VhSearchParameters& parameters);
    // Each entry's settings go to the group holding its body; an unknown body stops with
    // "Invalid body <name> in BODY_SEARCH_PARAMS." on status, the earlier entries applied.
    void applyBodySearchParams(const VtDArray<VhBodySearchData::Entry>& entries, VtStatus& status);
    double gradientTolerance() const;
    void setGradientTolerance(double value);
    void setCriticalVariableMode(int mode);
    int criticalVariableMode() const;
    void printStatistics();
    // Line searches of every group's minimiser since the last printStatistics.
    int lineSearchCount() const;
    static float defaultLimitWeight(const VhSearchParameters& parameters);

    // --- Steps ---
    const ObjectId* markerEntry(int id) const;
    const ObjectId* sysVarEntry(int id) const;

private:
    struct Group;

    // The set of the group holding variable id, with its index in the group; null when unmapped.
    VpSysVarDesc* mappedSysVars(int id, int& index) const;
    // read(set, index) for a mapped variable, else unmapped; write(set, index) only when mapped.
    template <typename Read, typename Value>
    Value readSysVar(int id, Value unmapped, Read read) const;
    template <typename Write>
    void writeSysVar(int id, Write write);

    // Gives marker (problem id) n rays from the reserved storage; false when there is none
    // for n.
    bool takeReservedRays(VpMarker& marker, int id, int n);
    double solveGroupOfType(VpVector& values, int group, int type, bool alt, const VpVector* reference,
                            double referenceWeight);
    double solveAllOfType(VpVector& values, int type, bool alt, const VpVector* reference, double referenceWeight);
    VpVector& gatherGroupValues(Group& group, const VpVector& values);
    void scatterGroupValues(const Group& group, VpVector& values) const;
    bool setupGroup(int g, const VhPDD& definition, const VhBD& bodyDefinition, const VhSysVarLimitList& limits,
                    const VtDArray<VtStr>& names, const VtDArray<int>& markerFlags,
                    const VtDArray<int>& variableFlags, VtStatus& status);
    void applyKeyedBounds(int frame, const KeyedSysVarLists& keyed);
    void applyKeyedWeights(int frame, const KeyedSysVarLists& keyed);

    // The three per-ray arrays of a marker, as one unit of storage.
    struct RayArrays
    {
        VtDArray<VpInitWeightImage_t> rays;
        VtDArray<double> weights;
        VtDArray<VpPosVector> targets;
        bool holds(int n) const { return rays.count() == n && weights.count() == n && targets.count() == n; }
    };
    // Storage of marker id at id - 1, one entry per count 0..m_reservedRays; the entry of the
    // count the marker has is empty (its blocks are in the marker).
    std::vector<std::vector<RayArrays>> m_raySpares;
    int m_reservedRays = 0;

    std::vector<std::unique_ptr<Group>> m_groups;
    VtDArray<ObjectId> m_markerMap;
    VtDArray<ObjectId> m_sysVarMap;
    int m_maxMarkerId = 0;
    int m_realMarkerCount = 0;
    int m_fixedMarkerCount = 0;
    int m_doubleMarkerCount = 0;
    int m_artificialMarkerIdCount = 0;
    bool m_built = false;
    // Per variable id, the keyed curves of the frame being applied (sized at set-up, emptied
    // after each use, so the per-frame step allocates nothing).
    std::array<VtDArray<const VtFCurve*>, 3> m_keyedCurves;
};

/*
 * Loads everything a solve needs into one data object and rescales variables whose units differ.
 * Loading runs file by file; after nearly every step the messages are gathered on the caller's
 * status, and the first failure ends the sequence with the data partly filled. Callers therefore
 * judge the result by the status, not by a return value. The body definition points at the problem
 * definition beside it, and copying keeps that link inside each object.
 */
#include "analysis/solving_data.h"

#include "motion/sys_var_file.h"
#include "problem/problem_definition_file.h"
#include "toolkit/status_chain.h"

#include <ostream>
#include <string>

namespace {

// The readers report on the default status: collect their messages on status, then decide
// whether loading goes on.
bool stepSucceeded(VtStatus& status, std::ostream& warnings)
{
    takeDefaultStatusMessages(status);
    // A true result from flushStatusWarnings means that loading must stop, hence the negation.
    return !flushStatusWarnings(status, warnings);
}

VtStr numberText(int n)
{
    return VtStr(std::to_string(n).c_str());
}

// Copies the values out, so the estimate does not depend on the motion it came from.
VtDArray<float> frameValues(const VaFrame& frame)
{
    VtDArray<float> values(frame.valueCount());
    for (int i = 0; i < frame.valueCount(); ++i) values[i] = frame[i];
    return values;
}

// Multiplies the mapping's use of system variable id by scale.
void scaleMapping(VhBasicVarMapping<float>& mapping, int id, float scale)
{
    // A direct use of the variable has no place for a factor, so it becomes a linear driver with
    // one term: variable 5 scaled by 0.5 turns into driver -2, constant 0 and the term 5 * 0.5.
    // The id must be positive, or it could match a locked mapping or a driver.
    if (mapping.variable == id) {
        mapping.variable = -2;
        mapping.constant = 0.0f;
        mapping.terms.resize(0);
        mapping.terms.append({id, scale});
        return;
    }
    // Locked mappings and direct uses of other variables stay as they are. In a linear driver only
    // the matching coefficients change; the constant does not.
    if (mapping.variable >= 0) return;
    for (VhBasicVarMapping<float>::Term& term : mapping.terms)
        if (term.sysVarId == id) term.coefficient *= scale;
}

} // namespace

AnalyzeSolvingData::AnalyzeSolvingData()
{
    bodyDefinition.problemDefinition = &problemDefinition;
}

AnalyzeSolvingData::AnalyzeSolvingData(const AnalyzeSolvingData& other)
    : problemDefinition(other.problemDefinition),
      bodyDefinition(other.bodyDefinition),
      limits(other.limits),
      searchParameters(other.searchParameters),
      bodySearchData(other.bodySearchData),
      motionEstimate(other.motionEstimate)
{
    // A copy of an object linked to its own problem definition must be linked to its own too, or
    // it would refer to the source and dangle once that is gone.
    if (other.bodyDefinition.problemDefinition == &other.problemDefinition)
        bodyDefinition.problemDefinition = &problemDefinition;
}

AnalyzeSolvingData& AnalyzeSolvingData::operator=(const AnalyzeSolvingData& other)
{
    if (this == &other) return *this;
    problemDefinition = other.problemDefinition;
    bodyDefinition = other.bodyDefinition;
    // Comes after the body definition's assignment, so that nothing overwrites the link again.
    if (other.bodyDefinition.problemDefinition == &other.problemDefinition)
        bodyDefinition.problemDefinition = &problemDefinition;
    limits = other.limits;
    searchParameters = other.searchParameters;
    bodySearchData = other.bodySearchData;
    motionEstimate = other.motionEstimate;
    return *this;
}

bool AnalyzeSolvingData::setMotionEstimate(const VaMotion& motion, const VtDArray<int>& frames, VtStatus& status)
{
    // An empty list returns false without a message and, like a missing first frame, leaves the
    // previous estimate in place. A missing second frame empties it. Frames after the second are
    // not used.
    if (frames.isEmpty()) return false;
    const VaFrame* first = motion.findFrame(frames[0]);
    if (first == nullptr) {
        reportMissingEstimateFrame(frames[0], status);
        return false;
    }
    motionEstimate.resize(0);
    motionEstimate.append(frameValues(*first));
    if (frames.count() == 1) return true;
    const VaFrame* second = motion.findFrame(frames[1]);
    if (second == nullptr) {
        motionEstimate.resize(0);
        reportMissingEstimateFrame(frames[1], status);
        return false;
    }
    motionEstimate.append(frameValues(*second));
    return true;
}

void reportMissingEstimateFrame(int frameNumber, VtStatus& status)
{
    status.error("The motion estimate does not have frame " + numberText(frameNumber));
}

// Reports one cause at most, the first non-positive weight or else the presence of double markers,
// followed by a closing message that names the file if there is one.
bool checkProblemDefinitionMarkers(const VhPDD& definition, const VtStr& fileName, VtStatus& status)
{
    bool failed = false;
    for (const VhPDDRealMarker* marker : definition.realMarkers) {
        if (marker == nullptr || !(marker->weight <= 0.0f)) continue;
        status.error("Invalid weight for marker " + numberText(marker->id) + ".");
        failed = true;
        break;
    }
    if (!failed && !definition.doubleMarkers.isEmpty()) {
        status.error("ProbDef has Double markers, which are not supported.");
        failed = true;
    }
    if (!failed) return true;
    status.error(fileName.isNull() ? VtStr("Probdef is invalid.") : "Probdef " + fileName + " is invalid.");
    return false;
}

bool applyUnitScales(VhPDD& definition, VhSysVarLimitList& limits,
                     const VtDArray<AnalyzeParamsBase::VarUnitsScale_t>& unitScales, VtStatus& status)
{
    const int highest = definition.maxSysVarId();
    for (const AnalyzeParamsBase::VarUnitsScale_t& entry : unitScales) {
        // An unknown id ends the loop, but entries before it stay applied. If an id is listed
        // twice its factors multiply: 2 and then 3 act as 6.
        const int id = entry.sysVarId;
        if (id < 1 || id > highest) {
            status.error("VAR_UNITS_SCALE specified for variable " + numberText(id) +
                         ", which is not in the problem definition.");
            return false;
        }
        if (VhSysVarLimit* limit = limits.find(id)) {
            // Mappings are multiplied and bounds divided, so the limit on the body's motion stays
            // the same: an upper bound of 90 with scale 10 becomes 9, and 10 * 9 is 90 again.
            if (limit->lowerActive()) limit->lower /= entry.scale;
            if (limit->upperActive()) limit->upper /= entry.scale;
        }
        for (VhPDDBodyMap* body : definition.bodies) {
            if (body == nullptr) continue;
            for (VhBasicVarMapping<float>& mapping : body->mappings) scaleMapping(mapping, id, entry.scale);
        }
    }
    return true;
}

void loadProblemDefinitions(AnalyzeSolvingData& data, const AnalyzeParamsBase& params, const VtStr& estimateFile,
                            const VtDArray<int>& estimateFrames,
                            const VtDArray<AnalyzeParamsBase::VarUnitsScale_t>& unitScales, VtStatus& status,
                            std::ostream& warnings)
{
    readProblemDefinition(data.problemDefinition, params.problemDefinitionFile, true);
    if (!stepSucceeded(status, warnings)) return;

    // The return value can be ignored, because the errors are on the status that stepSucceeded
    // examines next.
    checkProblemDefinitionMarkers(data.problemDefinition, params.problemDefinitionFile, status);
    if (!stepSucceeded(status, warnings)) return;

    data.bodyDefinition.problemDefinition = &data.problemDefinition;
    data.bodyDefinition.readFile(params.bodyDefinitionFile, true);
    if (!stepSucceeded(status, warnings)) return;

    data.bodyDefinition.validate();
    if (!stepSucceeded(status, warnings)) return;

    data.limits.readFile(params.limitsFile, true);
    if (!stepSucceeded(status, warnings)) return;

    if (!estimateFile.isNull()) {
        VaMotion motion;
        readMotionFile(motion, estimateFile, 0.0f);
        if (!stepSucceeded(status, warnings)) return;
        // An empty frame list leaves the problem without an estimate and loading goes on.
        data.setMotionEstimate(motion, estimateFrames, status);
        if (!stepSucceeded(status, warnings)) return;
    }

    readBodySearchDataFile(data.searchParameters, params.searchParametersFile);
    if (!stepSucceeded(status, warnings)) return;

    VhBodySearchData::build(data.bodySearchData, params.bodySearchParams, status);
    if (!stepSucceeded(status, warnings)) return;

    // Runs last because it changes both the problem definition and the limits, which must be
    // loaded by then. Its error goes straight to the caller's status.
    applyUnitScales(data.problemDefinition, data.limits, unitScales, status);
}

/*
 * Builds the run's problems in stages: read the project, collect its file names and curves, load
 * everything into one subject, split that subject, then fill one Problem for each part. Status
 * checks between the stages end the run on an error, so each stage relies on the results of those
 * before it. Markers and system variables are laid out as consecutive slices, with the offsets
 * kept in the problems and the original ids in the two maps. The whole-array set-up of variables
 * and markers comes last, once every problem has its analysis data.
 */
#include "analysis/problem_setup.h"

#include "analysis/analysis_data.h"
#include "analysis/solving_data.h"
#include "analysis/subject_split.h"
#include "params/problem_types.h"
#include "problem/point_pattern.h"
#include "project/project_file.h"
#include "system/status_checks.h"
#include "system/system_services.h"
#include "toolkit/status.h"

#include <iostream>
#include <string>

namespace {

// Gives VtTerminate the plain function-pointer form that checkProjectAnalysisFiles takes for its
// error argument.
void terminateWithMessage(const char* message)
{
    VtTerminate(message);
}

// The project's entries the set-up hands on, taken before the project is released.
struct ProjectEntries
{
    VtStr rawDataFile;
    VtStr globIdFile;
    VtStr patternFile;
};

// Reads the project; its warnings are printed, an error ends the run with the status text.
void readSetupProject(VhProject& project, const char* projectName)
{
    const VtStr path = projectFileName(VtStr(projectName));
    if (!readProject(project, path)) {
        // The general message is added only when the newest status message is not an error
        // already, so a more exact reason left by readProject stays the newest one.
        const VtStatus::Message* newest = VtDefaultStatus.first();
        if (newest == nullptr || !newest->isError()) {
            VtDefaultStatus.error(VtStr("Unable to read project '") + path + "'.");
        }
    }
    // Runs after a successful read too, because warnings can be waiting there.
    checkGlobalStatus();
}

} // namespace

void setSlice(VtArray<int>& ids, int offset, const VtArray<int>& values, int n)
{
    if (n <= 0) return;
    // All or nothing: a slice that does not fit is refused whole. With 5 ids, offset 3 and n 3 the
    // end would be 6, so nothing is copied. A negative offset or fewer than n values is refused in
    // the same way, while n of 0 or less returns silently above.
    if (offset < 0 || offset + n > ids.count() || n > values.count()) {
        std::cerr << "setSlice:\n"
                  << "  ids.size(): " << ids.count() << "\n"
                  << "  offset: " << offset << "\n"
                  << "  values.size(): " << values.count() << "\n";
        return;
    }
    for (int k = 0; k < n; ++k) ids[offset + k] = values[k];
}

void checkProjectAnalysisFiles(AnalyzeParamsBase& files, AnalyzeParamsBase::KeyingData& keying,
                               const VhProject& project, ProjectErrorFunction error)
{
    files.problemDefinitionFile = project.defaultProbDefFile();
    // The return after each error call matters only for an error function that comes back: files
    // then holds the entries found so far, and keying is not written.
    if (project.bodyDefinitionFile().isNull()) {
        error("No body definition specified in the project.\n");
        return;
    }
    files.bodyDefinitionFile = project.bodyDefinitionFile();
    if (project.limitsFile().isNull()) {
        error("No limits file specified in the project.\n");
        return;
    }
    files.limitsFile = project.limitsFile();
    if (project.searchParametersFile().isNull()) {
        error("No search parameters file specified in the project.\n");
        return;
    }
    files.searchParametersFile = project.searchParametersFile();

    keying.markerLocalFCurves = project.markerLocalFCurves();
    keying.lowerLimitFCurves = project.lowerLimitFCurves();
    keying.upperLimitFCurves = project.upperLimitFCurves();
    keying.guideValueFCurves = project.guideValueFCurves();
    keying.lowerLimitWeightFCurves = project.lowerLimitWeightFCurves();
    keying.upperLimitWeightFCurves = project.upperLimitWeightFCurves();
    keying.guideWeightFCurves = project.guideWeightFCurves();
    keying.markerWeightFCurves = project.markerWeightFCurves();
    files.bodySearchParams = project.bodySearchParams();
}

void setupProblemsFromProject(VtDArray<Problem>& problems, const char* projectName, VtStr& occlusionMapFile,
                              VtStr& calibrationFile, VtStr& rawDataFile, VtStr& globIdFile,
                              const VtStr& motionEstimateFile, const VtDArray<int>& estimateFrames,
                              bool readPatternFile, int& sysVarCount, int& markerCount, VtArray<int>& markerIdMap,
                              VtArray<int>& sysVarIdMap, int& highestSysVarId, int& realMarkerCount)
{
    if (projectName == nullptr) return;

    AnalyzeParamsBase files;
    AnalyzeParamsBase::KeyingData keying;
    ProjectEntries entries;
    {
        // The project is only read here; the problems keep copies of what they need.
        VhProject project;
        readSetupProject(project, projectName);
        entries.rawDataFile = project.rawDataFile();
        entries.globIdFile = project.globIdFile();
        entries.patternFile = project.patternFile();
        calibrationFile = project.calibrationFile();
        occlusionMapFile = project.occlusionMapFile();
        if (project.subjectName().isNull()) VtTerminate("No problem type specified in the project.\n");
        // The caller's own name wins, so the project's entry is used only where that name is null.
        if (rawDataFile.isNull()) rawDataFile = entries.rawDataFile;
        if (globIdFile.isNull()) globIdFile = entries.globIdFile;
        checkProjectAnalysisFiles(files, keying, project, &terminateWithMessage);
    }

    AnalyzeSolvingData subject;
    loadProblemDefinitions(subject, files, motionEstimateFile, estimateFrames,
                           VtDArray<AnalyzeParamsBase::VarUnitsScale_t>(), VtDefaultStatus, std::cerr);
    terminateOnStatusError(VtDefaultStatus);

    VhPointPattern subjectPattern;
    // When no pattern is read, the default-constructed one still goes into the split below.
    if (readPatternFile && !entries.patternFile.isNull()) {
        subjectPattern.readFile(entries.patternFile, true);
        checkGlobalStatus();
    }

    // Taken before the split, so both describe the whole subject and not one problem.
    realMarkerCount = subject.problemDefinition.realMarkers.count();
    highestSysVarId = subject.problemDefinition.maxSysVarId();

    VtDArray<AnalyzeSolvingData> definitions;
    VtDArray<AnalyzeParamsBase::KeyingData> curves;
    VtDArray<VhPointPattern> patterns;
    VtDArray<VtDArray<int>> markerIds;
    VtDArray<VtDArray<int>> sysVarIds;
    // The five outputs run parallel: index i means the same problem in each, which the loop below
    // relies on.
    splitSubjectIntoProblems(definitions, curves, patterns, markerIds, sysVarIds, subject, keying, subjectPattern);

    const int problemCount = definitions.count();
    setProblemArrayCount(problems, problemCount);
    int markerTotal = 0;
    int sysVarTotal = 0;
    // The totals come first so that both maps have their full length before setSlice checks slices
    // against it.
    for (const AnalyzeSolvingData& d : definitions) {
        markerTotal += d.problemDefinition.realMarkers.count();
        sysVarTotal += d.problemDefinition.sysVars.count();
    }
    // Emptied first so that the second resize starts every element at 0 and no id survives from an
    // earlier call.
    markerIdMap.resize(0);
    markerIdMap.resize(markerTotal, 0);
    sysVarIdMap.resize(0);
    sysVarIdMap.resize(sysVarTotal, 0);

    int firstMarker = 0;
    int firstSysVar = 0;
    // The offsets are running sums: problems with 40 and 25 markers start at 0 and 40, and the
    // marker map has 65 entries.
    for (int i = 0; i < problemCount; ++i) {
        Problem& problem = problems[i];
        const VhPDD& definition = definitions[i].problemDefinition;
        const int problemMarkers = definition.realMarkers.count();
        const int problemSysVars = definition.sysVars.count();
        problem.type = kProblemAnalyze;
        // Assigns only the KeyingData base of the analysis parameters; their other members are not
        // touched by this line.
        static_cast<AnalyzeParamsBase::KeyingData&>(problem.analysis) = curves[i];
        problem.pattern = patterns[i];
        problem.markerIdOffset = firstMarker;
        problem.sysVarIdOffset = firstSysVar;
        problem.analysis.markerCount = problemMarkers;
        // If the split gave fewer ids than the definition has markers, setSlice copies nothing and
        // the slice stays 0, meaning unmapped.
        setSlice(markerIdMap, firstMarker, markerIds[i], problemMarkers);
        setSlice(sysVarIdMap, firstSysVar, sysVarIds[i], problemSysVars);
        firstMarker += problemMarkers;
        firstSysVar += problemSysVars;
        // Comes after the curves and the marker count, since both are stored in the analysis
        // parameters passed in here.
        createAnalysisData(problem.analysis, problem.singleBody, definitions[i], VtDefaultStatus, std::cerr);
        // Checked for each problem, so an error ends the run before the next one is built.
        checkGlobalStatus();
    }

    setupProblemSysVars(problems, sysVarCount);
    setupProblemMarkers(problems, markerCount);
}

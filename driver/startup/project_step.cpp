/*
 * Builds or refreshes the project record at start-up and saves it to disk. runProjectStep first
 * reads or creates the project, then fills its entries from the problems and settings, opens the
 * raw data recording for a new project, copies the parameter files and saves last, so the saved
 * file names what the earlier steps set up. Errors gather in the default status and end the run at
 * the terminateOnStatusError calls. An update stops the run after the save, while a new project
 * returns to the caller with a recorder open and the output map name possibly filled in.
 */
#include "driver/startup/project_step.h"

#include "analysis/analysis_upkeep.h"
#include "capture/raw_data_recorder.h"
#include "driver/output/output_files.h"
#include "driver/output/run_outputs.h"
#include "driver/run/drift_globals.h"
#include "driver/run/run_state.h"
#include "driver/shell/run_releases.h"
#include "driver/shell/terminate.h"
#include "driver/startup/startup_paths.h"
#include "params/problem_params_file.h"
#include "params/problem_types.h"
#include "project/project_file.h"
#include "system/file_utils.h"
#include "system/status_checks.h"
#include "system/tracker_dir.h"
#include "toolkit/status.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

bool directoryExists(const VtStr& path)
{
    // stat follows links, so a link to a directory is accepted as one.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// -updateprj: the existing project; a read error ends the run with its text.
void readProjectToUpdate(VhProject& project, const VtStr& path)
{
    // Ends the run on an error left by earlier code, so the check after the read concerns the read
    // alone.
    terminateOnStatusError();
    readProject(project, path);
    terminateOnStatusError();
}

// -mkprj: a new project at path; a file already there gives the motion file trailer its
// rates and, when it reads cleanly, its user values to the new project.
void startNewProject(VhProject& project, const VtStr& path, RunOutputs& outputs)
{
    // Must come before the read: the status is cleared further down, which would otherwise discard
    // an earlier error.
    terminateOnStatusError();
    VhProject existing;
    // A new project usually has no file to read, so a failed read is not an error here; it only
    // leaves the user values behind.
    const bool read = readProject(existing, path);
    const VtStr frameRate = projectUserValue(existing, "FRAME_RATE");
    const VtStr timecodeRate = projectUserValue(existing, "TIMECODE_RATE");
    // A rate that the old file lacks keeps the text already in outputs.
    if (!frameRate.isNull()) outputs.frameRateText = frameRate;
    if (!timecodeRate.isNull()) outputs.timecodeRateText = timecodeRate;
    const VtStatus::Message* newest = VtDefaultStatus.first();
    if (read && (newest == nullptr || !newest->isError())) project.setUserValues(existing.userValueMap());
    // Forgets what reading the old file reported. Left in place, an error would end the run at the
    // next terminateOnStatusError.
    VtDefaultStatus.clear();
    project.setFileName(path);
}

// The settings of the run that a new project records.
void recordTrackerSettings(VhProject& project, const MokarSettings& s, const StartupState& state)
{
    // Without a calibration path the project's own entry is left alone; the marker radius below is
    // treated the same way.
    if (!state.calibrationPath.isNull()) project.setCalibrationFile(state.calibrationPath);
    project.setMaxPointError(s.errorTolerance);
    project.setMinVisibility(state.visibility.minVisibility);
    project.setFloorY(s.floorY);
    if (!state.trackingParameters.markerRadius.isNull)
        project.setMarkerRadius(state.trackingParameters.markerRadius.value);
}

// The raw data of the run, recorded under the project's default raw data name.
void openProjectRecording(VhProject& project, RunOutputs& outputs)
{
    const VtStr path = project.defaultRawDataFile();
    // Terminate does not return, so the path is not null from here on.
    if (path.isNull()) Terminate("The project has no name for its raw data file.");
    const VtStr directory = VtFileDirName(path);
    if (!directory.isNull() && !directoryExists(directory)) {
        std::fprintf(stderr, "Creating directory %s\n", directory.c_str());
        VtStr error;
        if (!VtFileMakeDirectories(directory, &error)) {
            Terminate((VtStr("Unable to create directory ") + directory + ": " + error).c_str());
        }
    }
    // An earlier recording is kept, as backups are.
    renameAside(path.c_str());
    // The unique_ptr owns the recorder until the open succeeds; outputs does not see it before
    // that.
    auto recorder = std::make_unique<RawDataRecorder>();
    // Registered ahead of the open, so the shutdown step is in place by the time outputs holds a
    // recorder.
    addRecordingsRelease(outputs);
    if (!recorder->open(path, 0, runState().cameraCount, 2)) {
        // The general text is used only when the open left no message, so a more exact reason is
        // not buried.
        if (!VtDefaultStatus.hasMessages()) VtDefaultStatus.error(VtStr("Unable to open \"") + path + "\".");
        terminateOnStatusError();
    }
    // Ownership passes to outputs as a plain pointer. The project's entry is set only after this,
    // so it does not name a recording that failed to open.
    outputs.projectRecorder = recorder.release();
    project.setRawDataFile(path);
}

// The problem parameter files, brought into the project beside it.
void copyProblemParamFiles(VhProject& project, const ProblemParamFileNames& names)
{
    using Setter = void (VhProject::*)(const VtStr&);
    struct FileKind
    {
        ProblemParamFileIndex index;
        const char* tag;
        Setter setter;
    };
    // The search parameters file has no row: runProjectStep records it under its given name
    // instead of copying it.
    static constexpr FileKind kKinds[] = {
        {kProbDefFile, "PROJECT_PROBDEF_FILE", &VhProject::setProblemDefinitionFile},
        {kBodyDefFile, "PROJECT_BODYDEF_FILE", &VhProject::setBodyDefinitionFile},
        {kLimitsFile, "PROJECT_LIMITS_FILE", &VhProject::setLimitsFile},
        {kGfxModelFile, "PROJECT_GFXMODEL_FILE", &VhProject::setGraphicsModelFile},
        {kGfxScalingFile, "PROJECT_GFXSCALING_FILE", &VhProject::setGraphicScalingFile},
        {kPatternFile, "PROJECT_PATTERN_FILE", &VhProject::setPatternFile},
    };
    // The setter is called for every kind, with a null name when no file was given, so an entry
    // read from an existing project does not survive a missing file.
    for (const FileKind& kind : kKinds) {
        const VtStr& name = names[kind.index];
        VtStr copied;
        if (!name.isNull()) copyCombinedFileTo(copied, name, project.rootDirectory(), project.baseName(), kind.tag);
        (project.*kind.setter)(copied);
    }
}

} // namespace

void runProjectStep(MokarSettings& s, StartupState& state, VhProject& project, RunOutputs& outputs)
{
    // A name to create wins when both names are given.
    const bool update = s.projectToCreate == nullptr;
    const char* name = update ? s.projectToUpdate : s.projectToCreate;
    if (name == nullptr) return;
    const VtStr path = projectFileName(VtStr(name));
    RunState& run = runState();
    const ProblemParamFileNames& names = run.problemFileSettings.problemParamFileNames;

    if (update) {
        readProjectToUpdate(project, path);
    } else {
        startNewProject(project, path, outputs);
    }
    // Only a run whose single problem is an analysis supplies these names; with several problems
    // there is no one set to take.
    if (run.problems.count() == 1 && run.problems[0].type == kProblemAnalyze) {
        const AnalyzeParams& analysis = run.problems[0].analysis;
        project.setProblemDefinitionFile(analysis.problemDefinitionFile);
        project.setBodyDefinitionFile(analysis.bodyDefinitionFile);
        project.setLimitsFile(analysis.limitsFile);
        project.setSearchParametersFile(analysis.searchParametersFile);
    }
    if (!update) recordTrackerSettings(project, s, state);
    if (s.motionFile != nullptr) project.setMotionFile(VtStr(s.motionFile));
    // Comes after the analysis block, so a search parameters file given to the run replaces the
    // one named by the analysis.
    if (!names[kSearchParamsFile].isNull()) project.setSearchParametersFile(names[kSearchParamsFile]);

    if (!update) {
        // The default output map applies only when the run tracks optical data and no name was
        // given; a name already in the settings is kept.
        if (s.noTracking == 0 && run.input.useOptical != 0 && s.outputGlobIdFile == nullptr) {
            state.outputGlobIdPath = project.defaultGlobIdFile();
            // The setting points into the string held by state, so outputGlobIdPath must not be
            // changed or destroyed while the setting is in use.
            if (!state.outputGlobIdPath.isNull()) s.outputGlobIdFile = state.outputGlobIdPath.c_str();
        }
        if (s.outputGlobIdFile != nullptr) {
            // The default above is not filled in without tracking, so a name found here was
            // already in the settings.
            if (s.noTracking != 0) {
                Terminate("An output mapping file was specified, but no tracking is being performed.");
            }
            project.setGlobIdFile(VtStr(s.outputGlobIdFile));
        }
        openProjectRecording(project, outputs);
        // Both drift paths derive from the project's name, which startNewProject has set by now.
        driftAnimationPath = defaultProjectFilePath(project, ".drift_anim.cal");
        driftFinalCalibrationPath = defaultProjectFilePath(project, ".drift_final.cal");
    }

    copyProblemParamFiles(project, names);
    updateProjectFromAnalyses(run.problems, project, names);
    if (!project.save()) {
        if (!VtDefaultStatus.hasMessages()) VtDefaultStatus.error(VtStr("Unable to save ") + path + ".");
        terminateOnStatusError();
    }
    // A null message is the normal end. Only a new project gets past this line to go on with the
    // run.
    if (update) Terminate(nullptr);
}

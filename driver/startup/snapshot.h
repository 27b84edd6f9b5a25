#pragma once

#include "capture/raw_data.h"
#include "capture/glob.h"
#include "driver/input/frame_timecode.h"
#include "params/problem_params_file.h"
#include "project/project.h"
#include "system/tracker_dir.h"
#include "toolkit/str.h"

#include <ostream>

class VtAbstractEnv;

// Snapshots: the controller's 'S' makes the next frame be saved as a small project below
// the tracker directory D: its raw data (D/snapshots/N/N.raw, written while the frame is
// read), its solved system variables (N.vmo) and glob ids (N.gid) when tracking is on, and
// the project D/snapshots/N.prj at the end of the frame. Files that lie in D are listed as
// the project's temporary files. N is always "snapshot1": each snapshot replaces the last.

// The snapshot state; one per run (the run loop's), main thread only.
struct SnapshotInfo
{
    // A path is temporary when it lies in the tracker directory of the function.
    class FileIsInMokarDirFn2 : public IsTempFileFn
    {
    public:
        explicit FileIsInMokarDirFn2(MokarDirFn* directory) : m_directory(directory) {}
        bool isTempFile(const VtStr& path) override;

    private:
        MokarDirFn* m_directory;
    };

    // Directory function: the process environment's tracker directory by default.
    SnapshotInfo();

    // Record the path in the project, as temporary when it lies in the tracker directory.
    void setRawDataFile(const VtStr& path);
    void setMotionFile(const VtStr& path);
    void setGlobIdFile(const VtStr& path);
    void setCalibrationFile(const VtStr& path);

    // Records the problem files, writes the project to projectPath marked temporary, then
    // starts the next snapshot from the calibration alone. False when the default status
    // reports an error (printed and cleared); else "Saved <projectPath>" on report.
    bool save(VtAbstractEnv& environment, const VtStr& projectPath,
              const ProblemParamFileNames& names, std::ostream& report);

    bool pending = false;
    MokarDirFn* directory;  // not owned
    VtStr name{"snapshot1"};
    VhProject project;
};

// D/snapshots/N/N + suffix.
VtStr snapshotFilePath(SnapshotInfo& info, const VtStr& suffix);
// D/snapshots/N.prj.
VtStr snapshotProjectPath(SnapshotInfo& info);

// SnapshotInfo::save with the standard error stream as report stream; whether the project
// was saved. finishSnapshot calls it.
bool saveSnapshotFiles(VtAbstractEnv& environment, SnapshotInfo& info,
                       const ProblemParamFileNames& names, const VtStr& projectPath);

// The system-variable part of a snapshot of a solved frame: the one-frame motion file at
// snapshotFilePath(".vmo") (writeSystemVariableSnapshot) and the path recorded in the
// project. outputList as for writeMotionRecord.
void saveMotionSnapshot(SnapshotInfo& info, const float values[], int sysVarCount,
                        int frameNumber, const FrameTimecode& timecode,
                        const VtDArray<int>& outputList);

// The glob id part of a snapshot of a tracked frame: the frame's glob id records at
// snapshotFilePath(".gid") (writeGlobIdMapFile) and the path recorded in the project.
void saveGlobIdSnapshot(SnapshotInfo& info, const GlobLists& lists, int frameNumber,
                        const int ignoredCameras[], const VtArray<int>& markerNumbers);

// The end of every frame, tracked or not: when a snapshot is pending, saves its project at
// snapshotProjectPath (saveSnapshotFiles, with the directory function's environment), clears
// the request and, with a client message channel, sends snapshot_complete with the path.
void finishRunSnapshot(SnapshotInfo& info, const ProblemParamFileNames& names);

// The raw data part of a snapshot, called by the frame input while the frame is read: the
// frame alone as a raw data file at snapshotFilePath(".raw") (directories made first),
// "Saved <path>" when the write reported no error, and the path recorded in the project
// (also when the write failed).
void saveRawSnapshot(SnapshotInfo& info, const VhRDFrame& frame);

// --- Steps ---

using ProjectFileSetter = void (VhProject::*)(const VtStr&);

// Appends a copy of the path to the temporary files when temporary, then sets the entry.
void recordProjectFile(VhProject& project, ProjectFileSetter setter, bool temporary,
                       const VtStr& path);
// Nothing for a null name; else the name with its $NAME references expanded from
// environment, recorded as temporary when the test says so.
void recordExpandedFile(VtAbstractEnv& environment, VhProject& project, ProjectFileSetter setter,
                        IsTempFileFn& isTemporary, const VtStr& name);
// recordExpandedFile for the seven problem files with their project setters.
void recordProblemParamFiles(IsTempFileFn& isTemporary, VhProject& project,
                             VtAbstractEnv& environment, const ProblemParamFileNames& names);

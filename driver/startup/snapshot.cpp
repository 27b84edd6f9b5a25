/*
 * Writes the files of a snapshot and keeps a project record that ties them together. The save
 * functions for motion, glob ids and raw data each build a path from the snapshot's name, write
 * the file and enter it in SnapshotInfo's project; finishRunSnapshot then adds the parameter
 * files, saves the project and sends the resulting message. The order matters because saving
 * resets the record: a file entered afterwards belongs to the next snapshot. Paths inside the
 * mokar directory are also listed as the project's temporary files.
 */
#include "driver/startup/snapshot.h"

#include "capture/raw_data_file.h"
#include "clientlink/pipe_protocol.h"
#include "clientlink/snapshot_complete.h"
#include "driver/output/checked_writes.h"
#include "driver/output/output_files.h"
#include "driver/output/result_files.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

RealMokarDirFn& realMokarDirFn()
{
    // Created on first use and shared from then on, so the pointer that each SnapshotInfo takes
    // stays valid while the program runs.
    static RealMokarDirFn function;
    return function;
}

// The frame alone as a raw data file at path, made as a result file is (no link followed),
// and "Saved <path>" when the default status holds no error. A file that cannot be made is
// reported and skipped; a failed write ends the run.
void writeRawSnapshotFile(const VhRDFrame& frame, const VtStr& path)
{
    VhRawData set;
    setRawDataFrame(set, frame);
    // The data is built in memory first, so the file is not created until all its bytes are ready.
    std::ostringstream bytes;
    writeRawData(set, bytes);
    std::FILE* file = createResultFile(path.c_str());
    if (file == nullptr) {
        VtErrorf("Unable to open \"%s\": %s", path.c_str(), std::strerror(errno));
        VtReportStatus();
        return;
    }
    const std::string& data = bytes.str();
    std::fwrite(data.data(), 1, data.size(), file);
    closeOrTerminate(file, path.c_str());
    // A true result means that the status held an error, so the "Saved" line is printed only
    // without one.
    if (!VtReportStatus()) std::fprintf(stderr, "Saved %s\n", path.c_str());
}

}  // namespace

bool SnapshotInfo::FileIsInMokarDirFn2::isTempFile(const VtStr& path)
{
    return isInMokarDirOf(*m_directory, path);
}

// Starts with the shared directory function. The pointer does not own it, so a replacement must
// outlive this object.
SnapshotInfo::SnapshotInfo() : directory(&realMokarDirFn()) {}

void SnapshotInfo::setRawDataFile(const VtStr& path)
{
    // The directory test decides whether the path is also listed as temporary; the other setters
    // below follow the same pattern.
    recordProjectFile(project, &VhProject::setRawDataFile, isInMokarDirOf(*directory, path), path);
}

void SnapshotInfo::setMotionFile(const VtStr& path)
{
    recordProjectFile(project, &VhProject::setMotionFile, isInMokarDirOf(*directory, path), path);
}

void SnapshotInfo::setGlobIdFile(const VtStr& path)
{
    recordProjectFile(project, &VhProject::setGlobIdFile, isInMokarDirOf(*directory, path), path);
}

void SnapshotInfo::setCalibrationFile(const VtStr& path)
{
    recordProjectFile(project, &VhProject::setCalibrationFile, isInMokarDirOf(*directory, path),
                      path);
}

// Completes the record with the parameter files, saves it and starts an empty one for the next
// snapshot. The result comes from the default status, so an error already waiting there makes it
// false as well.
bool SnapshotInfo::save(VtAbstractEnv& environment, const VtStr& projectPath,
                        const ProblemParamFileNames& names, std::ostream& report)
{
    // Copied out now because the reset below would lose it, while the calibration has to carry
    // over to the next snapshot.
    const VtStr calibration = project.calibrationFile();
    FileIsInMokarDirFn2 isTemporary(directory);
    recordProblemParamFiles(isTemporary, project, environment, names);
    project.saveTemporary(projectPath);
    // Drops the file names and the temporary list whether or not the save worked, so one
    // snapshot's files do not appear in the next.
    project = VhProject();
    // Goes through the setter rather than straight into the project, so that a temporary
    // calibration file is listed as such again.
    if (!calibration.isNull()) setCalibrationFile(calibration);
    if (VtReportStatus()) return false;
    report << "Saved " << projectPath.c_str() << "\n";
    return true;
}

VtStr snapshotFilePath(SnapshotInfo& info, const VtStr& suffix)
{
    const VtStr snapshots = VtFileJoin(VtStr(info.directory->mokarDirectory()), "snapshots");
    return VtFileJoin(VtFileJoin(snapshots, info.name), info.name + suffix);
}

// The project lies beside the snapshot's folder, not in it: "s1" gives snapshots/s1.prj.
VtStr snapshotProjectPath(SnapshotInfo& info)
{
    const VtStr snapshots = VtFileJoin(VtStr(info.directory->mokarDirectory()), "snapshots");
    return VtFileJoin(snapshots, info.name) + ".prj";
}

bool saveSnapshotFiles(VtAbstractEnv& environment, SnapshotInfo& info,
                       const ProblemParamFileNames& names, const VtStr& projectPath)
{
    return info.save(environment, projectPath, names, std::cerr);
}

void saveMotionSnapshot(SnapshotInfo& info, const float values[], int sysVarCount,
                        int frameNumber, const FrameTimecode& timecode,
                        const VtDArray<int>& outputList)
{
    const VtStr path = snapshotFilePath(info, ".vmo");
    // The motion data goes to disk before its path is entered in the project.
    writeSystemVariableSnapshot(path, values, sysVarCount, frameNumber, timecode, outputList);
    info.setMotionFile(path);
}

void saveGlobIdSnapshot(SnapshotInfo& info, const GlobLists& lists, int frameNumber,
                        const int ignoredCameras[], const VtArray<int>& markerNumbers)
{
    const VtStr path = snapshotFilePath(info, ".gid");
    writeGlobIdMapFile(path, lists, frameNumber, ignoredCameras, markerNumbers);
    info.setGlobIdFile(path);
}

void finishRunSnapshot(SnapshotInfo& info, const ProblemParamFileNames& names)
{
    // Without a pending snapshot nothing is saved, and the record keeps the entries made so far.
    if (!info.pending) return;
    VtSystemEnv environment;
    auto save = [&](const VtStr& projectPath) -> bool {
        return saveSnapshotFiles(environment, info, names, projectPath);
    };
    auto send = [](const VtStr& message) {
        // A negative channel means that there is no pipe to write to, and the message is dropped.
        if (pipeProtocolChannel() >= 0) sendPipeProtocolMessage(message);
    };
    finishSnapshot(info.pending, snapshotProjectPath(info), save, send);
}

void saveRawSnapshot(SnapshotInfo& info, const VhRDFrame& frame)
{
    const VtStr path = snapshotFilePath(info, ".raw");
    if (ensureParentDirectory(path)) writeRawSnapshotFile(frame, path);
    info.setRawDataFile(path);
}

void recordProjectFile(VhProject& project, ProjectFileSetter setter, bool temporary,
                       const VtStr& path)
{
    // The list only marks the path as temporary; the setter below still enters it like any other
    // file.
    if (temporary) project.temporaryFiles().append(path);
    (project.*setter)(path);
}

void recordExpandedFile(VtAbstractEnv& environment, VhProject& project, ProjectFileSetter setter,
                        IsTempFileFn& isTemporary, const VtStr& name)
{
    // A name that was not given leaves the project's entry as it is.
    if (name.isNull()) return;
    // Variables are expanded before the directory test, since a path that still begins with a
    // variable could not be matched against the directory.
    const VtStr expanded = VtStrExpandVariables(name, environment);
    recordProjectFile(project, setter, isTemporary.isTempFile(expanded), expanded);
}

void recordProblemParamFiles(IsTempFileFn& isTemporary, VhProject& project,
                             VtAbstractEnv& environment, const ProblemParamFileNames& names)
{
    // Setter k receives names[k], so this order must match the index order of the names; here the
    // limits file comes before the body definition. A new kind of file needs an entry at its own
    // index, or a null setter would be called.
    static constexpr ProjectFileSetter kSetters[kProblemParamFileCount] = {
        &VhProject::setProblemDefinitionFile, &VhProject::setLimitsFile,
        &VhProject::setBodyDefinitionFile,    &VhProject::setSearchParametersFile,
        &VhProject::setGraphicsModelFile,     &VhProject::setGraphicScalingFile,
        &VhProject::setPatternFile,
    };
    for (int k = 0; k < kProblemParamFileCount; ++k)
        recordExpandedFile(environment, project, kSetters[k], isTemporary, names[k]);
}

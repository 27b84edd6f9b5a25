#pragma once

#include "acquisition/imu_server_client.h"
#include "capture/glob_data_file.h"
#include "capture/raw_data.h"
#include "driver/input/glob_id_input.h"
#include "driver/input/globs_file_prefetch.h"
#include "driver/input/timecode_statistics.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <memory>

// One IMU source of the run: its server client and the IMU's name.
struct IMUSource
{
    std::unique_ptr<IMUServerClient> client = std::make_unique<IMUServerClient>();
    VtStr name{""};
};

// The frame input's run-wide state, a member of the run state (RunState::input): what the
// start-up decided about the inputs, and what the frame input keeps from frame to frame.
// Main thread only.
struct FrameInputState
{
    // Tracker parameters and input needs, set by the start-up.
    int useOptical = 1;            // USE_OPTICAL
    int recordAudio = 0;           // RECORD_AUDIO
    bool timecode24fps = false;    // TIMECODE_24FPS: frames above 23 roll into the next second
    bool opticalInputNeeded = true;
    bool imuInputUsed = false;     // some analysis problem has IMUs
    int timecodeAvailable = 0;     // the frames carry a timecode block (hosts or globs header)
    int globsFileCameraCount = 0;
    bool globIdsFromMap = false;   // -input_map: the glob ids come from a map  // of the glob data file, from openGlobsFile
    VtDArray<int> rawDataIdTable;  // marker ids of the raw data mapping (entry k - 1 for id k)

    // Kept from frame to frame.
    int currentHostDescriptor = -1;  // the host of the prefix read under way; -1 outside
    int timecodeScanPosition = 0;    // last frame counted by the buffered-frame scan
    int globsFileFramesRead = 0;     // whole frames read since the globs file was opened
    GlobFileReadAhead globsFileReadAhead;  // the frames of the globs file; reset when opened
    // The run reads each next frame of the globs file while the frame before is tracked (set
    // by the run for a regular file without a controller); off, every frame is read when due.
    bool globsFilePrefetchOn = false;
    GlobsFilePrefetch globsFilePrefetch;   // ends before the reader it uses
    bool audioRecordingStarted = false;
    bool lensCorrectedFrame = false;  // readFrame corrected the lists of the frame just read
    bool globIdRecordWarningGiven = false;  // of the glob id backup
    VhRDFrame rawDataScratch;         // the frame recordFrameOutputs converts into
    TimecodeStatistics timecodeStatistics;
    GlobIdInput globIdInput;
    VtDArray<IMUSource> imuSources;
};


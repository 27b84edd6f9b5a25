/*
 * Gets one frame of globs from a globs file, live hosts or raw camera data, and turns each glob
 * into a ray from its camera. readFrame leads the way: globs and timecode first, then stream,
 * audio, backup, IMU and remote data, and lens correction with rays last. Settings, input state
 * and the frame timecode are shared through runState(). A globs file must be opened with
 * openGlobsFile before its frames are read, because that consumes the header and sets the layout
 * of the frames. Most input errors end the run here instead of being returned.
 */
#include "driver/input/frame_input.h"

#include "acquisition/acquire_hosts.h"
#include "acquisition/frame_waiter.h"
#include "acquisition/realtime_frame_input.h"
#include "acquisition/socket_read_callback.h"
#include "analysis/remote_data.h"
#include "audio/audio_recorder.h"
#include "capture/glob_data_file.h"
#include "capture/stream_timing.h"
#include "clientlink/controller_link.h"
#include "driver/output/checked_writes.h"
#include "driver/run/drift_globals.h"
#include "driver/shell/error_reports.h"
#include "driver/input/frame_timecode.h"
#include "driver/run/run_state.h"
#include "driver/shell/terminate.h"
#include "math/lens_distortion.h"
#include "params/problem.h"
#include "system/socket_functions.h"
#include "system/timing_clock.h"
#include "toolkit/status.h"

#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <xmmintrin.h>

namespace {

constexpr int kRemoteProblem = 6;

// Readers use their own timecode type, so each read copies the run's timecode in before and back
// out after. Hours of -1, the mark for no timecode, pass through unchanged.
VtTimecode toReaderTimecode(const FrameTimecode& t)
{
    VtTimecode out;
    out.hours = t.hours;
    out.minutes = t.minutes;
    out.seconds = t.seconds;
    out.frames = t.frames;
    return out;
}

void fromReaderTimecode(const VtTimecode& in, FrameTimecode& t)
{
    t.hours = in.hours;
    t.minutes = in.minutes;
    t.seconds = in.seconds;
    t.frames = in.frames;
}

// The prefix reader's callback takes no descriptor, so readFrame puts the host's descriptor in the
// input state around each call.
int readFromCurrentHost(void* buffer, int count)
{
    return readSocketCallback(runState().input.currentHostDescriptor, buffer, count);
}

void countFrame(int frameNumber)
{
    FrameInputState& input = runState().input;
    // Frames at or below the scan position are left out. measureHostSync reads with frame number
    // 0, so a position of 0 or more keeps its frames out of the statistics.
    if (frameNumber > input.timecodeScanPosition) {
        input.timecodeStatistics.update(runState().frameTimecode());
    }
}

// The frame layout of the globs file, the only host.
GlobFrameLayout globsFileLayout(const AcquisitionHost& host)
{
    GlobFrameLayout layout;
    layout.cameraCount = host.cameraCount;
    layout.shortForm = runState().settings.compactGlobs != 0;
    layout.hasTimecode = host.hasTimecode != 0;
    layout.rollover24 = runState().input.timecode24fps;
    return layout;
}

// Starts reading the globs file's next frame while the caller tracks this one (with the
// prefetch on, for a file whose camera count is the lists' count).
void startGlobsFilePrefetch(const HostTable& hosts, const GlobLists& lists)
{
    // The frame started here is collected by take() in the next readGlobsFileLists, or dropped
    // when openGlobsFile runs first.
    FrameInputState& input = runState().input;
    if (!input.globsFilePrefetchOn || hosts.count != 1 || !hosts.hosts[0].isFile) return;
    const AcquisitionHost& host = hosts.hosts[0];
    if (host.fd == -1 || host.cameraCount != lists.count()) return;
    input.globsFilePrefetch.start(host.fd, globsFileLayout(host), input.globsFileReadAhead,
                                  lists.count());
}

// One frame of the globs file, the only host: 0 when read, 1 at its end. A file cut inside a
// frame, a bad timecode block and a failed read end the run naming the file.
int readGlobsFileLists(const HostTable& hosts, GlobLists& lists, int frameNumber)
{
    RunState& run = runState();
    FrameInputState& input = runState().input;
    const AcquisitionHost& host = hosts.hosts[0];
    // Checked before the read, which fills one list for each camera of the file.
    if (host.cameraCount > lists.count()) Terminate("More cameras than glob lists.");
    VtTimecode timecode = toReaderTimecode(run.frameTimecode());
    const GlobFrameLayout layout = globsFileLayout(host);
    GlobFileFrameRead read;
    // A pending prefetch already holds the file's next frame. Reading the descriptor directly
    // instead would go past that frame.
    if (input.globsFilePrefetch.pending()) {
        read = input.globsFilePrefetch.take(lists, layout, timecode, frameNumber, std::cerr);
    } else {
        read = readGlobDataFileFrame(host.fd, layout, lists, timecode, frameNumber, std::cerr,
                                     input.globsFileReadAhead);
    }
    fromReaderTimecode(timecode, run.frameTimecode());
    if (read.end == GlobFileFrameEnd::Frame) {
        // Counts whole frames since the file was opened. After 41 good frames, an error in the
        // next one is reported as frame 42.
        ++input.globsFileFramesRead;
        return 0;
    }
    if (read.end == GlobFileFrameEnd::End) return 1;

    const std::string path = host.entry.isNull() ? "" : host.entry.c_str();
    // Frames are counted from 1 in the file, whatever the run's frame numbers are.
    const std::string frame = std::to_string(input.globsFileFramesRead + 1);
    if (read.end == GlobFileFrameEnd::EndInsideFrame) {
        Terminate(("Glob data file " + path + " ends inside frame " + frame + ".").c_str());
    }
    if (read.end == GlobFileFrameEnd::BadTimecode) {
        Terminate(("Error reading timecode for frame " + frame + " of glob data file " + path +
                   ".").c_str());
    }
    // Puts back the error number kept with the read, since errno may have changed since then, for
    // instance while the texts above were built.
    errno = read.errorNumber;
    terminateOnErrno(("reading glob data file '" + path + "'").c_str());
}

// The globs file, or the hosts through readRealtimeGlobLists, with the frame timecode.
int readHostLists(HostTable& hosts, GlobLists& lists, int frameNumber)
{
    // A globs file sits in slot 0, so that slot alone decides between file and live input.
    if (hosts.count > 0 && hosts.hosts[0].isFile) {
        return readGlobsFileLists(hosts, lists, frameNumber);
    }
    RunState& run = runState();
    ReadRTGlobListsErrorLog log(std::cerr, frameNumber);
    VtTimecode timecode = toReaderTimecode(run.frameTimecode());
    // Cleared first, so that an errno still 0 after result 2 means the data was bad and no system
    // call failed.
    errno = 0;
    const int result = readRealtimeGlobLists(lists, hosts, hosts.count,
                                             timecode, runState().input.timecode24fps,
                                             run.settings.compactGlobs != 0, log);
    fromReaderTimecode(timecode, run.frameTimecode());
    if (result == 2) {
        // A bad timecode block fails the read without a system error.
        if (errno == 0) Terminate("Error reading glob data.");
        terminateOnErrno("reading glob data");
    }
    return result;
}

// Reached when a read gives 1 and looping did not supply another frame. It ends the run without a
// message of its own, after noting how many frames each live host still had buffered.
[[noreturn]] void endOfHostInput(const HostTable& hosts)
{
    const RunState& run = runState();
    if (run.stderrIsTerminal) std::fputs("No more data\n", stderr);
    const char* name = "buffer_info.dat";
    if (std::FILE* info = std::fopen(name, "w")) {
        const bool globsFile = hosts.count > 0 && hosts.hosts[0].isFile;
        // For a globs file the loop is skipped, and the info file is created without host lines.
        for (int h = 0; !globsFile && h < hosts.count; ++h) {
            const AcquisitionHost& host = hosts.hosts[h];
            std::fprintf(info, "Host %s has %d buffered frames.\n",
                         host.entry.isNull() ? "" : host.entry.c_str(),
                         countBufferedFrames(h, hosts, run.settings.compactGlobs != 0));
        }
        std::fclose(info);
        if (run.stderrIsTerminal) std::fprintf(stderr, "Saved buffer info to %s\n", name);
    } else {
        std::fprintf(stderr, "Cannot create %s\n", name);
    }
    Terminate(nullptr);
}

void readRawDataCameras(RawDataInput& rawInput, GlobLists& lists, int frameNumber,
                        int markerCount)
{
    RunState& run = runState();
    if (run.cameraCount > lists.count()) Terminate("More cameras than glob lists.");
    // One timecode is passed through all cameras in turn and stored once after the last, so every
    // camera works on the same frame timecode.
    VtTimecode timecode = toReaderTimecode(run.frameTimecode());
    const FrameNumbering numbering{run.settings.startId, run.settings.reverseIds != 0};
    auto fatal = [](const char* message) { Terminate(message); };
    for (int c = 0; c < run.cameraCount; ++c) {
        rawInput.readCamera(runState().input.rawDataIdTable, lists[c], c, timecode, numbering,
                            markerCount, fatal);
    }
    fromReaderTimecode(timecode, run.frameTimecode());
    countFrame(frameNumber);
}

// The marker entry of the replayed stream file, or the frame's line in the stream log.
StreamTime readMarkerStreamEntry(int frameNumber)
{
    // The result stays at its default when the frame is merely logged or no stream is in use.
    StreamTime markerTime;
    if (runState().streamReader.isOpen()) {
        readStreamFrame(StreamTime(), markerTime);
        // With a clock IMU index set, the time from readStreamFrame stands. Without one, the next
        // entry of the file must be this frame's camera entry, and its time is used.
        if (runState().clockImuIndex.isNull) {
            StreamTimingEntry entry;
            if (!runState().streamReader.readNext(entry, VtDefaultStatus)) {
                // Handles a read that failed with an error status; the lines after it are for a
                // file that simply ran out.
                terminateOnStatusError();
                std::fputs("No more stream data.\n", stderr);
                Terminate(nullptr);
            }
            if (runState().streamReader.streamIdOf(entry) !=
                VhStreamTimingDataNamespace::kStreamCameras) {
                Terminate("Expecting marker frame in stream file.");
            }
            // A different number means the stream file and the globs are out of step, so their
            // times could not be paired.
            if (entry.value != frameNumber) Terminate("Wrong marker frame in stream file.");
            markerTime.time = entry.time;
            markerTime.none = false;
        }
    } else if (runState().input.opticalInputNeeded && streamLogIsOpen()) {
        static const VtStr kCameraStreamName("");
        runState().streamWriter.logFrame(VhStreamTimingDataNamespace::kStreamCameras,
                                         frameNumber, kCameraStreamName,
                                         static_cast<uint64_t>(timingNow()));
    }
    return markerTime;
}

// A camera's image axes at unit depth, as correctAndRayCamera uses them.
struct CameraRayAxes {
    Dlt_t::Float3 x;     // one pixel in +x
    Dlt_t::Float3 y;     // one pixel upwards
    Dlt_t::Float3 sight; // to the image centre
};

// rayError and the three direction floats are one 16-byte run in a glob.
static_assert(offsetof(Glob_t, direction) == offsetof(Glob_t, rayError) + sizeof(float));
// With both assertions true, a single four-float store at rayError fills the error and the whole
// direction.
static_assert(sizeof(Point) == 3 * sizeof(float));

// correctAndRayCamera's per-glob steps on four globs, one per SSE lane: the same float and
// double operations in the same order as the one-glob loop, so every lane has the same bits.
void correctAndRayFourGlobs(Glob_t* globs, const CameraRayAxes& axes,
                            const VtLensDistortion& lens, bool skipLensCorrection)
{
    // Loads x and y of one glob as a pair into the low half, which relies on y directly following
    // x.
    auto loadXY = [](const Glob_t& glob) {
        return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&glob.x));
    };
    const __m128 xy01 = _mm_movelh_ps(loadXY(globs[0]), loadXY(globs[1]));
    const __m128 xy23 = _mm_movelh_ps(loadXY(globs[2]), loadXY(globs[3]));
    // xy01 holds x0 y0 x1 y1 and xy23 holds x2 y2 x3 y3. Picking the even places gives x0 x1 x2
    // x3, and the odd places give the four y values.
    __m128 x = _mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 y = _mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 1, 3, 1));
    if (!skipLensCorrection) {
        VtLensDistortion::distortFloat4(x, y, lens);
        // Interleaves back to pairs: low is x0 y0 x1 y1 and high is x2 y2 x3 y3, so each half goes
        // to one glob.
        const __m128 low = _mm_unpacklo_ps(x, y);
        const __m128 high = _mm_unpackhi_ps(x, y);
        _mm_storel_pi(reinterpret_cast<__m64*>(&globs[0].x), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&globs[1].x), low);
        _mm_storel_pi(reinterpret_cast<__m64*>(&globs[2].x), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&globs[3].x), high);
    }
    // Moves the origin to the image centre and turns y upwards. Pixel (300, 200) becomes X = 44, Y
    // = 56.
    const __m128 centre = _mm_set1_ps(256.0f);
    const __m128 X = _mm_sub_ps(x, centre);
    const __m128 Y = _mm_sub_ps(centre, y);
    // The sums keep the scalar loop's order, X term plus Y term and then the sight term, because
    // another order could round differently.
    auto component = [&](float xAxis, float yAxis, float sight) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(X, _mm_set1_ps(xAxis)),
                                     _mm_mul_ps(Y, _mm_set1_ps(yAxis))),
                          _mm_set1_ps(sight));
    };
    __m128 dx = component(axes.x.x, axes.y.x, axes.sight.x);
    __m128 dy = component(axes.x.y, axes.y.y, axes.sight.y);
    __m128 dz = component(axes.x.z, axes.y.z, axes.sight.z);
    const __m128 s =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    // Uses a full division and square root, as the scalar loop does; the quicker approximate
    // reciprocal instruction would give other bits.
    __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(s));
    // r (3 - s r r) 0.5, left to right
    r = _mm_mul_ps(_mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_mul_ps(s, r), r))),
                   _mm_set1_ps(0.5f));
    __m128 rayError = _mm_set1_ps(-1.0f);
    dx = _mm_mul_ps(dx, r);
    dy = _mm_mul_ps(dy, r);
    dz = _mm_mul_ps(dz, r);
    // Turns four rows of components into four rows of globs. Afterwards the names no longer fit:
    // rayError holds glob 0's error and direction, and dx, dy and dz hold those of globs 1, 2 and
    // 3.
    _MM_TRANSPOSE4_PS(rayError, dx, dy, dz);
    _mm_storeu_ps(&globs[0].rayError, rayError);
    _mm_storeu_ps(&globs[1].rayError, dx);
    _mm_storeu_ps(&globs[2].rayError, dy);
    _mm_storeu_ps(&globs[3].rayError, dz);
}

} // namespace

// Works in place: unless the correction is skipped, corrected positions replace the measured ones,
// so a second call on the same list would correct them twice. Each direction comes out with unit
// length, up to rounding, and rayError is reset to -1.
void correctAndRayCamera(GlobList_t& list, const Dlt_t& calibration, int c,
                         bool skipLensCorrection)
{
    const VtLensDistortion lens = calibration.lensDistortion[c];
    const CameraRayAxes axes{calibration.xAxis[c], calibration.yAxis[c],
                             calibration.lineOfSight[c]};
    int g = 0;
    // Ten globs make two groups of four, and globs 8 and 9 go through the loop below. A change to
    // the arithmetic must be made in both places, or a glob's result would depend on its place in
    // the list.
    for (; g + 4 <= list.count; g += 4) {
        correctAndRayFourGlobs(&list.globs[g], axes, lens, skipLensCorrection);
    }
    for (; g < list.count; ++g) {
        Glob_t& glob = list.globs[g];
        if (!skipLensCorrection) VtLensDistortion::distortFloat(glob.x, glob.y, lens);
        const float X = glob.x - 256.0f;
        const float Y = 256.0f - glob.y;
        const float dx = X * axes.x.x + Y * axes.y.x + axes.sight.x;
        const float dy = X * axes.x.y + Y * axes.y.y + axes.sight.y;
        const float dz = X * axes.x.z + Y * axes.y.z + axes.sight.z;
        const float s = dx * dx + dy * dy + dz * dz;
        float r = 1.0f / std::sqrt(s);
        // An exact value is left alone: for s = 4 and r = 0.5 this gives 0.5 * (3 - 1) * 0.5 =
        // 0.5.
        r = r * (3.0f - s * r * r) * 0.5f; // one Newton step on the reciprocal square root
        glob.direction.set(dx * r, dy * r, dz * r);
        glob.rayError = -1.0f;
    }
}

// Runs the other overload on the program-wide host table, calibration and marker count.
void readFrame(RawDataInput& rawInput, GlobLists& lists, int frameNumber,
               const int ignoredCameras[], bool saveRawSnapshot, const bool* loop,
               bool skipRays, RawSnapshotWriter rawSnapshot)
{
    FrameInputRecords records{acquireHostTable, trackerCalibration, trackedMarkerCount};
    records.rawSnapshot = rawSnapshot;
    readFrame(records, rawInput, lists, frameNumber, ignoredCameras, saveRawSnapshot, loop,
              skipRays);
}

void readFrame(const FrameInputRecords& records, RawDataInput& rawInput, GlobLists& lists,
               int frameNumber, const int ignoredCameras[], bool saveRawSnapshot,
               const bool* loop, bool skipRays)
{
    RunState& run = runState();
    FrameInputState& input = runState().input;
    HostTable& table = records.hosts;
    // Marks the frame as having no timecode until a reader supplies one, so the previous frame's
    // cannot linger.
    run.frameTimecode().hours = -1;
    input.lensCorrectedFrame = false;

    // Globs.
    if (table.count > 0) {
        if (!table.hosts[0].isFile) {
            RealtimeMessageHandler handler(run.rates.hostFrameRate, run.rates.hostTimecodeRate);
            for (int h = 0; h < table.count; ++h) {
                // A closed host keeps its slot with descriptor -1, so it must be passed over.
                if (table.hosts[h].fd == -1) continue;
                input.currentHostDescriptor = table.hosts[h].fd;
                const bool read = readFramePrefixFromHost(table.hosts[h], readFromCurrentHost,
                                                          handleServerMessageCallback, handler);
                input.currentHostDescriptor = -1;
                // The remaining hosts are not asked for their prefix, but the frame read below
                // still takes place.
                if (!read) break;
            }
        }
        readFrameGlobLists(table, lists, frameNumber, loop);
        input.globIdInput.applyToFrame(lists, frameNumber, records.markerCount);
    } else {
        readRawDataCameras(rawInput, lists, frameNumber, records.markerCount);
    }

    // Comes before the IMU step, which needs the marker time to read up to.
    const StreamTime markerTime = readMarkerStreamEntry(frameNumber);

    // Audio recording starts with the first frame read.
    if (run.settings.backupAudioFile != nullptr && input.recordAudio != 0 &&
        !input.audioRecordingStarted && run.audioRecorder != nullptr) {
        run.audioRecorder->startRecording();
        input.audioRecordingStarted = true;
    }

    // Written before lens correction and before ignored cameras are emptied, so the backup holds
    // the globs as they were read, with every camera included.
    if (records.globDataBackup != nullptr) {
        if (run.cameraCount > lists.count()) Terminate("More cameras than glob lists.");
        writeGlobDataFrame(records.globDataBackup, lists, run.cameraCount,
                           run.settings.compactGlobs != 0, input.timecodeAvailable != 0,
                           toReaderTimecode(run.frameTimecode()));
        checkOrTerminate(records.globDataBackup, records.globDataBackupName);
    }

    if (input.imuInputUsed) {
        if (run.settings.imuDataFile != nullptr) {
            StreamTime out = markerTime;
            readStreamFrame(markerTime, out);
        } else {
            readLiveIMUFrames();
        }
    }

    // Like the backup, the snapshot sees uncorrected positions and the ignored cameras' globs.
    if (saveRawSnapshot && records.rawSnapshot) records.rawSnapshot(lists, frameNumber);

    VtDArray<Problem>& problems = runState().problems;
    for (int p = 0; p < problems.count(); ++p) {
        if (problems[p].type != kRemoteProblem) continue;
        if (problems[p].remote) readRemoteFrame(*problems[p].remote);
    }

    // Rays.
    const bool skipLens = table.count == 1 && table.hosts[0].isFile &&
                          run.settings.oldGlobFileFormat != 0;
    long long rayGlobs = 0;
    // This pass runs on the calling thread before any work is shared out. It empties ignored
    // cameras, ends the run if a camera with globs lacks a calibration, and adds up the globs that
    // decide whether the pool is worth using.
    for (int c = 0; c < lists.count(); ++c) {
        if (ignoredCameras != nullptr && ignoredCameras[c] != 0) {
            lists[c].count = 0;
            continue;
        }
        if (skipRays || lists[c].count == 0) continue;
        if (c >= records.calibration.cameraCount) {
            const std::string message = "No calibration for camera " + std::to_string(c + 1) + ".";
            Terminate(message.c_str());
        }
        rayGlobs += lists[c].count;
    }
    // Below a few thousand globs one thread is sooner.
    constexpr long long kPooledGlobs = 2000;
    // Each work item changes one camera's list and just reads the calibration, so items do not
    // depend on each other's order.
    if (!skipRays) {
        runHomeWorkItems(poolForWork(records.pool, rayGlobs, kPooledGlobs), lists.count(),
                         [&](int, int c) {
                             if (lists[c].count > 0)
                                 correctAndRayCamera(lists[c], records.calibration, c, skipLens);
                         });
    }
    // Records whether the positions in the lists are now corrected. It stays false when rays were
    // skipped or a single old-format globs file was read.
    input.lensCorrectedFrame = !skipRays && !skipLens;
    if (table.count > 0) startGlobsFilePrefetch(table, lists);
}

void readFrameGlobLists(GlobLists& lists, int frameNumber, const bool* loop)
{
    readFrameGlobLists(acquireHostTable, lists, frameNumber, loop);
}

// Reads the lists without computing rays. When it returns, a frame has been read, since every
// other outcome ends the run.
void readFrameGlobLists(HostTable& hosts, GlobLists& lists, int frameNumber, const bool* loop)
{
    int result = readHostLists(hosts, lists, frameNumber);
    // At the end of a looping file, reopens it and tries once more. A file with a header but no
    // frames gives 1 again and ends the run, so this cannot spin.
    if (result == 1 && loop != nullptr && *loop) {
        AcquisitionHost& host = hosts.hosts[0];
        if (host.fd != -1) ::close(host.fd);
        host.fd = -1;
        // Going on with another camera count would not fit the count recorded for the run.
        if (openGlobsFile(hosts) != runState().input.globsFileCameraCount) {
            Terminate("Camera count changed in globs file.");
        }
        result = readHostLists(hosts, lists, frameNumber);
    }
    if (result == 1) endOfHostInput(hosts);
    countFrame(frameNumber);
}

int openGlobsFile()
{
    return openGlobsFile(acquireHostTable);
}

int openGlobsFile(HostTable& hosts)
{
    // A frame read ahead belongs to the file open before.
    runState().input.globsFilePrefetch.drop();
    RunState& run = runState();
    const char* path = run.settings.globsFile;
    const int fd = openGlobDataFile(path);
    if (fd == -1) terminateOnErrno((std::string("opening '") + path + "'").c_str());
    hosts.count = 1;
    AcquisitionHost& host = hosts.hosts[0];
    host.entry = path;
    host.isFile = 1;
    host.fd = fd;
    // Both restart with the file, so frame numbers in error messages count from 1 again after a
    // loop and no bytes read ahead from the earlier pass are used.
    runState().input.globsFileFramesRead = 0;
    runState().input.globsFileReadAhead.reset();
    int cameraCount = 0;
    VtTimecode start;
    // A value the header may leave alone; if it is still -1 afterwards, the run's timecode is not
    // touched.
    start.hours = -1;
    int timecodeFlag = 0;
    int timecodeAvailable = 0;
    if (const char* error = readGlobDataFileHeader(fd, run.settings.oldGlobFileFormat != 0,
                                                   cameraCount, start, timecodeFlag,
                                                   timecodeAvailable, readSocketCallback)) {
        // Drops the message's own line end before the text is joined to the path.
        std::string text = error;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        Terminate((std::string(path) + ": " + text).c_str());
    }
    // A file without cameras holds no globs to track.
    if (cameraCount == 0) Terminate((std::string(path) + ": No cameras in glob data file").c_str());
    // On a loop restart this runs inside the frame read, so the first frame is read with the
    // header's timecode as its starting value.
    if (start.hours != -1) fromReaderTimecode(start, run.frameTimecode());
    // globsFileLayout builds the frame layout from these two fields, so they must be set before
    // the first frame is read.
    host.cameraCount = cameraCount;
    host.hasTimecode = timecodeFlag;
    runState().input.timecodeAvailable = timecodeAvailable;
    return cameraCount;
}

// False for a pipe or device, for a closed or missing file, and when fstat fails.
bool globsFileIsRegular(const HostTable& hosts)
{
    if (hosts.count != 1 || !hosts.hosts[0].isFile || hosts.hosts[0].fd == -1) return false;
    struct stat status;
    return ::fstat(hosts.hosts[0].fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Reads twenty frames in all. The first ten are not measured; the second ten add up the time from
// a frame's arrival to the end of its read. These frames are consumed and do not reach tracking
// from here.
void measureHostSync(HostTable& hosts, GlobLists& lists, const bool* loop)
{
    RunState& run = runState();
    VtDArray<int> indices;
    for (int h = 0; h < hosts.count; ++h) {
        // The waiter gets open hosts only, by their index in the table.
        if (hosts.hosts[h].fd != -1) indices.append(h);
    }
    RealtimeMessageHandler handler(run.rates.hostFrameRate, run.rates.hostTimecodeRate);
    FrameWaiter waiter(indices, hosts);
    double arrival = 0.0;
    for (int i = 0; i < 10; ++i) {
        waiter.waitForFrames(&arrival, handler);
        readFrameGlobLists(hosts, lists, 0, loop);
    }
    StageStatistics& stages = run.stages;
    stages.hostSyncFrames = 0;
    float gapSum = 0.0f;
    for (int i = 0; i < 10; ++i) {
        waiter.waitForFrames(&arrival, handler);
        readFrameGlobLists(hosts, lists, 0, loop);
        ++stages.hostSyncFrames;
        // The arrival time is in seconds and the clock in microseconds. An arrival at 2.5 becomes
        // 2500000, and a clock of 2500400 then adds 0.0004 seconds.
        const int64_t arrivalMicroseconds = static_cast<int64_t>(arrival * 1e6);
        gapSum += static_cast<float>(static_cast<double>(timingNow() - arrivalMicroseconds) * 1e-6);
    }
    // This is a sum, not a mean: a sum of 0.02 over hostSyncFrames = 10 is 2 milliseconds a frame.
    stages.receiptGapSum = gapSum;
}

// Gives the byte as 0 to 255. A timeout, a closed connection and a failed read all end the run, so
// callers have no error value to test.
int readControllerByte(int controllerDescriptor)
{
    unsigned char byte = 0;
    const VtSocketReadEnd end =
        VtSocketReadFullyBy(controllerDescriptor, &byte, 1, controllerArgumentDeadline());
    switch (end) {
    case VtSocketReadEnd::Complete:
        return byte;
    case VtSocketReadEnd::TimedOut:
        Terminate(kIncompleteCommand);
    case VtSocketReadEnd::Closed:
        std::fputs("0 bytes read from socket\n", stderr);
        Terminate(nullptr);
    case VtSocketReadEnd::Failed:
        break;
    }
    // Saved because the print may change errno, which the final message reports.
    const int error = errno;
    std::fputs("-1 bytes read from socket\n", stderr);
    errno = error;
    terminateOnErrno("reading socket");
}

void makeRawDataFrame(VhRDFrame& out, const GlobLists& lists, int frameNumber,
                      bool undoLensCorrection)
{
    makeRawDataFrame(out, lists, frameNumber, undoLensCorrection, trackerCalibration);
}

// Copies the lists into a raw data frame and leaves them unchanged, since any correction is undone
// on local copies of x and y.
void makeRawDataFrame(VhRDFrame& out, const GlobLists& lists, int frameNumber,
                      bool undoLensCorrection, const Dlt_t& calibration)
{
    const FrameTimecode& t = runState().frameTimecode();
    out.frameNumber = frameNumber;
    // Without a writable timecode both fields keep what the caller's frame held, so a reused frame
    // would carry its old timecode on.
    if (isWritableTimecode(t)) {
        out.timecode = VtPackTimecode(t.hours, t.minutes, t.seconds, t.frames, 0);
        out.noTimecode = false;
    }
    out.setCameraCount(lists.count());
    for (int c = 0; c < lists.count(); ++c) {
        VhRDCamera& camera = out.cameraAt(c);
        // Camera ids count from 1, while list indices count from 0.
        camera.id = c + 1;
        const GlobList_t& list = lists[c];
        camera.globs.resize(list.count);
        // Cameras beyond the calibration's lens entries are copied as they stand.
        const bool undo = undoLensCorrection && c < calibration.lensDistortion.count();
        for (int g = 0; g < list.count; ++g) {
            float x = list.globs[g].x;
            float y = list.globs[g].y;
            if (undo) VtLensDistortion::undistortFloat(x, y, calibration.lensDistortion[c]);
            camera.globs[g] = VhRDGlob{1, x, y};
        }
    }
}

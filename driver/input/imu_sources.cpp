/*
 * Feeds IMU samples to the problems, either live from IMU servers or replayed from recorded files.
 * Setup lays the problems' IMUs out in one flat array in the run state and may pick one entry as
 * the clock, whose samples then set the frame timecode. Live reading needs open clients, so it
 * comes after setup and start. Replay walks the stream timing file and the IMU data file in step,
 * one sample per IMU entry. Both paths hand their samples to dispatchIMUFrame.
 */
#include "driver/input/imu_sources.h"

#include "analysis/imu_dispatch.h"
#include "capture/imu_data_file.h"
#include "capture/stream_timing.h"
#include "driver/output/backup_files.h"
#include "driver/shell/error_reports.h"
#include "driver/run/run_state.h"
#include "driver/shell/terminate.h"
#include "params/problem.h"
#include "system/timing_clock.h"
#include "toolkit/status.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Gives strcmp and string building a valid pointer for a null name, so null and empty names
// compare equal in sameText.
const char* text(const VtStr& s)
{
    return s.isNull() ? "" : s.c_str();
}

bool sameText(const VtStr& a, const VtStr& b)
{
    return std::strcmp(text(a), text(b)) == 0;
}

// Leaves the field member of the frame timecode as it was; just the four values a sample carries
// are copied.
void setFrameTimecode(const ImuFrame& sample)
{
    FrameTimecode& t = runState().frameTimecode();
    t.hours = sample.hours;
    t.minutes = sample.minutes;
    t.seconds = sample.seconds;
    t.frames = sample.frames;
}

// The line goes to stderr here because Terminate is given no error text: running out of data is a
// normal end.
[[noreturn]] void endOfInput(const char* line)
{
    std::fputs(line, stderr);
    Terminate(nullptr);
}

} // namespace

void setupIMUSources()
{
    RunState& run = runState();
    FrameInputState& input = runState().input;
    VtDArray<Problem>& problems = runState().problems;
    // The total is needed first, so that the array has its final size before the loop below fills
    // it by index.
    int wanted = 0;
    for (int p = 0; p < problems.count(); ++p) wanted += problems[p].analysis.imus.count();
    if (wanted != input.imuSources.count()) input.imuSources.resize(wanted);

    const bool replay = run.settings.imuDataFile != nullptr;
    bool connected = false;
    // b numbers the IMUs across all problems while i restarts in each: problems with 2 and 1 IMUs
    // fill entries 0, 1 and 2.
    int b = 0;
    for (int p = 0; p < problems.count(); ++p) {
        const VtDArray<IMUParams>& imus = problems[p].analysis.imus;
        for (int i = 0; i < imus.count(); ++i, ++b) {
            IMUSource& source = input.imuSources[b];
            if (!source.client) source.client = std::make_unique<IMUServerClient>();
            if (!replay) {
                // Remembering the first status message lets the test below tell an error added by
                // this connect from one that was there before.
                const VtStatus::Message* mark = VtDefaultStatus.first();
                const bool ok = source.client->connect(imus[i].hostname);
                if (!ok || (VtDefaultStatus.first() != mark && VtDefaultStatus.first()->isError())) {
                    VtErrorf("Couldn't connect to IMU server.");
                    terminateOnStatusError();
                }
                connected = true;
            }
            // The isNull test makes the first match win. The index stored is b, the place in the
            // flat array, as the readers look the clock up there.
            if (input.useOptical == 0 && imus[i].fixedWorldPos && imus[i].fixedWorldOrient &&
                run.clockImuIndex.isNull) {
                run.clockImuIndex = b;
            }
            source.name = imus[i].name.isNull() ? VtStr("") : imus[i].name;
        }
    }
    if (wanted > 0 && run.settings.globsFile != nullptr && !replay) Terminate("No IMU input file.");
    // A run without a timing source is refused before its IMU backup is made.
    if (input.useOptical == 0) requireTimingSource();
    if (connected && run.settings.backupImuFile != nullptr) openBackupImuFile();
}

void startIMUSources()
{
    VtDArray<IMUSource>& sources = runState().input.imuSources;
    for (int i = 0; i < sources.count(); ++i) {
        if (sources[i].client && sources[i].client->isOpen()) sources[i].client->start();
    }
}

void freeIMUSources(VtDArray<IMUSource>& sources)
{
    for (int i = 0; i < sources.count(); ++i) {
        sources[i].name = VtStr();
        // The connection is closed before the client object is destroyed, and both happen before
        // the array shrinks.
        if (sources[i].client) sources[i].client->close();
        sources[i].client.reset();
    }
    sources.resize(0);
}

void readStreamFrame(const StreamTime& limit, StreamTime& out)
{
    RunState& run = runState();
    StreamTimingReader& stream = run.streamReader;
    FrameInputState& input = runState().input;
    // The clock is recognised by name during replay, since stream entries and samples carry names
    // and not array indexes.
    const bool hasClock = !run.clockImuIndex.isNull;
    VtStr clockName;
    if (hasClock) clockName = input.imuSources[run.clockImuIndex.value].name;
    for (;;) {
        // A parse error is a failure, not the end of the stream.
        if (!stream.fileReader().error.isNull()) {
            Terminate(stream.fileReader().error.c_str());
        }
        if (stream.currentStreamId() == 0) endOfInput("No more stream data.\n");
        // Without a clock the marker entry stays unread for the caller. With one, the loop reads
        // past it and reports it below.
        if (stream.currentStreamType() == VhStreamTimingDataNamespace::kStreamCameras &&
            !hasClock) {
            return;
        }
        // Looks at the time of the entry not yet read, so a later one stays for the next call:
        // with limit 2.000 an entry at 2.0005 is replayed and one at 2.002 is left. out is not
        // touched on this return.
        if (!limit.none && stream.fileReader().currentTime() > limit.time + 0.001) return;
        StreamTimingEntry entry;
        stream.readNext(entry, VtDefaultStatus);
        if (stream.streamTypeOf(entry) != VhStreamTimingDataNamespace::kStreamImu) {
            std::fputs("Unexpected marker frame in stream.\n", stderr);
            continue;
        }
        ImuFrame sample;
        VtStr name;
        // Each IMU entry consumes exactly one sample, which keeps the two files in step; the frame
        // number and name checks catch a mismatch before the sample is dispatched.
        if (!run.imuReader.readSample(sample, name)) endOfInput("No more IMU data.\n");
        if (sample.frame != entry.value) Terminate("Wrong IMU frame number.");
        if (!sameText(name, stream.streamNameOf(entry))) Terminate("Wrong IMU source id.");
        dispatchIMUFrame(sample, name, run.problems, std::cerr);
        if (hasClock && sameText(name, clockName)) {
            setFrameTimecode(sample);
            out.time = entry.time;
            out.none = false;
            return;
        }
    }
}

void readLiveIMUFrames()
{
    RunState& run = runState();
    VtDArray<IMUSource>& sources = runState().input.imuSources;
    for (int i = 0; i < sources.count(); ++i) {
        IMUSource& source = sources[i];
        if (!source.client || !source.client->isOpen()) {
            if (source.name.length() == 0) Terminate("No IMU source for unnamed IMU.");
            const std::string message = std::string("No IMU source for ") + text(source.name) + ".";
            Terminate(message.c_str());
        }
        const bool isClock = !run.clockImuIndex.isNull && run.clockImuIndex.value == i;
        // Lets the clock source into the loop without asking isReadable, so it delivers at least
        // one packet per call or ends the run. Other sources give just what is waiting, perhaps
        // nothing.
        bool first = isClock;
        int packets = 0;
        while (first || source.client->isReadable()) {
            first = false;
            ImuFrame sample{};
            if (!source.client->receivePacket(sample)) Terminate("Failed to read frame from IMU client");
            ++packets;
            // The sample and its stream entry are written in the same pass, giving the one-to-one
            // order that readStreamFrame relies on in replay.
            if (run.imuWriter.isOpen()) run.imuWriter.writeSample(sample, source.name);
            run.streamWriter.logFrame(VhStreamTimingDataNamespace::kStreamImu, sample.frame,
                                      source.name, static_cast<uint64_t>(timingNow()));
            dispatchIMUFrame(sample, source.name, run.problems, std::cerr);
            // With several packets waiting, the last one's timecode stands.
            if (isClock) setFrameTimecode(sample);
        }
        if (packets == 0) std::fputs("No IMU frames read\n", stderr);
    }
}

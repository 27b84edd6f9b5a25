/*
 * Reads one-byte commands from the controller between frames and carries them out. handle takes
 * commands while input is waiting and the per-frame limits allow; handleCommand reads any argument
 * and then sets a switch for the run loop, answers the client or calls a seam. Arguments must be
 * consumed completely, because the next byte is taken as a new command. Bytes taken are added to
 * one counter that bounds the work per frame. A lost connection or a command cut short ends the
 * run.
 */
#include "driver/commands/controller_commands.h"

#include "acquisition/receive_buffer.h"
#include "clientlink/client_output.h"
#include "clientlink/client_requests.h"
#include "clientlink/controller_link.h"
#include "clientlink/pipe_protocol.h"
#include "driver/output/backup_flush.h"
#include "driver/input/frame_input.h"
#include "driver/shell/terminate.h"
#include "params/disabled_cameras.h"
#include "params/marker_weights.h"
#include "params/param_values.h"
#include "params/problem_params_file.h"
#include "params/problem_types.h"
#include "params/value_message.h"
#include "system/socket_functions.h"
#include "toolkit/status.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMarkerDataMessageType = 12;

// Sends the high byte first: 300 goes out as 01 2C. Bits above the low 16 are dropped.
void putUInt16(ClientOutput& output, int descriptor, unsigned value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    writeToClient(output, descriptor, bytes, sizeof bytes);
}

// The newest message of the default status (consumed), or fallback when there is none.
void printRefusal(const char* fallback)
{
    const VtStatus::Message* newest = VtDefaultStatus.first();
    std::printf("%s\n", newest != nullptr ? newest->text().c_str() : fallback);
    // Cleared only after printing, since newest points into the status.
    VtDefaultStatus.clear();
}

// The bytes of the command table; any other byte is an unknown command.
constexpr char kCommandBytes[] = "MPQRSZdegjlmprsu";

bool isCommandByte(int byte)
{
    // strchr also finds the terminating zero of the table, so byte 0 has to be excluded
    // separately.
    return byte != 0 && std::strchr(kCommandBytes, byte) != nullptr;
}

[[noreturn]] void controllerClosed()
{
    std::fputs("Controller closed connection\n", stderr);
    Terminate(nullptr);
}

}  // namespace

bool ControllerCommands::readsCommandsAt(int frameCounter, int trackingSkip)
{
    // A skip of zero or less counts as 1, which also avoids a division by zero. With skip 1
    // commands are read on even frames; with skip 2 on frames 1, 4, 5, 8, 9 and so on.
    const int skip = trackingSkip > 0 ? trackingSkip : 1;
    return frameCounter > 0 && (frameCounter / skip) % 2 == 0;
}

void ControllerCommands::handle(ControllerCommandRun& run, ControllerCommandSeams& seams)
{
    if (run.controllerDescriptor == -1 || !readsCommandsAt(run.frameCounter, run.trackingSkip)) return;
    m_bytesTaken = 0;
    int taken = 0;
    // The limits are tested before each command, so the last one may carry the byte count past its
    // limit. The readability test keeps a frame from waiting for a command that has not been sent.
    while (run.controllerDescriptor != -1 && taken < kMaxCommandsPerFrame &&
           m_bytesTaken < kMaxCommandBytesPerFrame && VtSocketIsReadable(run.controllerDescriptor)) {
        unsigned char byte = 0;
        // The descriptor was reported readable, so a missing byte is treated as a closed
        // connection.
        if (VtSocketReadFully(run.controllerDescriptor, &byte, 1) != 1) controllerClosed();
        ++taken;
        ++m_bytesTaken;
        handleCommand(byte, run, seams);
    }
    // Unknown bytes at the end of the batch have no known command after them to trigger the
    // report.
    reportUnknownCommands();
}

// Returns only when all count bytes have arrived; every other outcome ends the run, so callers
// need no check. It also does the byte counting for them.
void ControllerCommands::readArgument(int descriptor, void* bytes, int count, int64_t deadline)
{
    switch (VtSocketReadFullyBy(descriptor, bytes, count, deadline)) {
    case VtSocketReadEnd::Complete:
        m_bytesTaken += count;
        return;
    case VtSocketReadEnd::TimedOut:
        Terminate(kIncompleteCommand);
    case VtSocketReadEnd::Closed:
    case VtSocketReadEnd::Failed:
        break;
    }
    controllerClosed();
}

int ControllerCommands::readSwitch(int controllerDescriptor)
{
    const int value = readControllerByte(controllerDescriptor);
    // This read does not go through readArgument, so its byte is counted here.
    ++m_bytesTaken;
    return value;
}

void ControllerCommands::reportUnknownCommands()
{
    if (m_unknownCount == 0) return;
    if (m_unknownCount == 1)
        std::printf("Unknown command received: %c\n", m_firstUnknown);
    else
        std::printf("Unknown command received: %c (and %d more)\n", m_firstUnknown, m_unknownCount - 1);
    // The next unknown byte then counts as the first again and replaces m_firstUnknown.
    m_unknownCount = 0;
    std::fflush(stdout);
}

void ControllerCommands::handleCommand(int byte, ControllerCommandRun& run, ControllerCommandSeams& seams)
{
    ControllerSwitches& s = *run.switches;
    if (!isCommandByte(byte)) {
        // Only the first byte is kept for the report. Nothing is known about an argument here, so
        // whatever follows is handled as further commands.
        if (m_unknownCount++ == 0) m_firstUnknown = byte;
        return;
    }
    // The unknown bytes before this command are reported first, so the lines keep the order
    // of the stream (and a command that ends the run does not lose them).
    reportUnknownCommands();
    // The switches whose messages are not sent yet say so once.
    auto notSentYet = [this](int slot, const char* what) {
        // Each of the four switches has its own slot, 0 to 3, so announcing one does not silence
        // another.
        if (m_announced[slot]) return;
        m_announced[slot] = true;
        std::fprintf(stderr, "The %s message is not supported yet.\n", what);
    };
    switch (byte) {
    case 'M':
        sendMarkerData(run);
        break;
    case 'P':
        // The argument has to be read even though the message is not sent, or its byte would be
        // taken for the next command.
        s.points = readSwitch(run.controllerDescriptor);
        notSentYet(2, "points ('P')");
        break;
    case 'Q':
        sendPipeProtocolMessage(VhMokarProtocol::PipeProtocol::queriesSupportedResponse());
        break;
    case 'R':
        s.markerPositions = readSwitch(run.controllerDescriptor);
        notSentYet(0, "marker positions ('R')");
        break;
    case 'S':
        // Only a request flag is set here; no saving happens while commands are being read.
        s.snapshot = true;
        std::fputs("making a snapshot\n", stderr);
        break;
    case 'Z':
        takeClientRequest(run, seams);
        break;
    case 'd':
        s.trackingOff = true;
        break;
    case 'e':
        s.trackingOff = false;
        // Records the frame at which tracking was switched back on, for a run that keeps such a
        // frame.
        if (run.lastReinitFrame != nullptr) *run.lastReinitFrame = run.frameCounter;
        break;
    case 'g':
        s.sendGlobs = true;
        break;
    case 'j':
        s.jointValues = readSwitch(run.controllerDescriptor);
        notSentYet(3, "joint values ('j')");
        break;
    case 'l':
        s.reread = true;
        break;
    case 'm':
        s.markerSwitch = readSwitch(run.controllerDescriptor);
        break;
    case 'p':
        takeParameterText(run, seams);
        break;
    case 'r':
        seams.flushBackups();
        break;
    case 's':
        stopAcquisition(*run.hosts);
        break;
    case 'u':
        s.unidentifiedGlobs = readSwitch(run.controllerDescriptor);
        notSentYet(1, "unidentified globs ('u')");
        break;
    }
    std::fflush(stdout);
}

// 'M': the marker weights, the problems' marker counts and the disabled flags.
void ControllerCommands::sendMarkerData(ControllerCommandRun& run)
{
    const int markerTotal = *run.markerTotal;
    // Refilled with zeros for the current marker total, so no weights of an earlier request
    // remain.
    m_normalisedWeights.assign(markerTotal, 0.0f);
    computeMarkerWeights(m_weights, m_normalisedWeights, *run.problems);
    m_problemMarkerCounts.resize(run.problems->count());
    for (int p = 0; p < run.problems->count(); ++p) m_problemMarkerCounts[p] = (*run.problems)[p].markerCount;
    // Packed before the output is checked, so m_body is rebuilt even when no client is there to
    // receive it.
    packValueMessage(m_body, m_weights, m_problemMarkerCounts, *run.markerDisabled);
    ClientOutput& output = *run.output;
    const int out = output.descriptor();
    if (out < 0) return;
    // The type, the 16-bit body length and the body must go out in this order.
    writeMessageType(output, out, kMarkerDataMessageType);
    putUInt16(output, out, static_cast<unsigned>(m_body.count()));
    writeToClient(output, out, m_body.data(), static_cast<size_t>(m_body.count()));
}

// 'Z': a client request; one out of step or cut short ends the run.
void ControllerCommands::takeClientRequest(ControllerCommandRun& run,
                                           ControllerCommandSeams& seams)
{
    // The deadline is computed here, right after the command byte was read.
    const ClientRequestSummary request =
        seams.readClientRequest(run.controllerDescriptor, controllerArgumentDeadline());
    // Added whatever the outcome, so a large request uses up the frame's byte allowance and later
    // commands wait for another frame.
    m_bytesTaken += request.bytes;
    switch (request.end) {
    case ClientRequestEnd::Read:
        break;
    case ClientRequestEnd::BadLength:  // the stream is out of step
    case ClientRequestEnd::Incomplete:
        Terminate(kIncompleteCommand);
    case ClientRequestEnd::Closed:
        controllerClosed();
    }
}

// 'p': a length-prefixed parameter text; one longer than the buffer is read and refused.
void ControllerCommands::takeParameterText(ControllerCommandRun& run,
                                           ControllerCommandSeams& seams)
{
    // Shared by the length and the text, including a text that is only read to be dropped.
    const int64_t deadline = controllerArgumentDeadline();
    unsigned char lengthBytes[2];
    readArgument(run.controllerDescriptor, lengthBytes, 2, deadline);
    // Two bytes give 0 to 65535; 01 00 means 256.
    const int length = (lengthBytes[0] << 8) | lengthBytes[1];
    // One byte more than the longest accepted text, for the terminating zero.
    char text[kMaxParameterTextLength + 1];
    if (length > kMaxParameterTextLength) {
        // Read and dropped through the text buffer, so the stream stays in step.
        for (int left = length; left > 0;) {
            const int part = left < kMaxParameterTextLength ? left : kMaxParameterTextLength;
            readArgument(run.controllerDescriptor, text, part, deadline);
            left -= part;
        }
        std::printf("Parameter text of %d bytes refused: at most %d bytes\n", length, kMaxParameterTextLength);
        return;
    }
    readArgument(run.controllerDescriptor, text, length, deadline);
    // The length check above keeps this index inside the buffer. A length of 0 gives an empty
    // text, which adjustParameter refuses for lack of a value.
    text[length] = '\0';
    adjustParameter(text, run, seams);
}

void ControllerCommands::adjustParameter(const char* text, ControllerCommandRun& run, ControllerCommandSeams&)
{
    // The first space separates the two parts, so the value may contain spaces itself: "a b c"
    // gives name "a" and value "b c".
    const char* space = std::strchr(text, ' ');
    if (space == nullptr) {
        std::printf("Parameter text '%s' refused: no value\n", text);
        return;
    }
    const VtStr name(std::string(text, static_cast<size_t>(space - text)).c_str());
    const VtStr value(space + 1);
    // Live checks first: a refused pair changes nothing.
    if (!checkLiveMokarParam(name, value)) return;
    TrackingParameters fresh;
    // This parameter set is tried first; a name it does not take goes on to the problem parameters
    // below.
    if (setMokarParam(name, value, run.markerDisabled, run.drift, run.patternInfo, fresh, *run.visibility,
                      *run.impulse, run.params)) {
        std::printf("Parameter adjustment: %s = %s\n", name.c_str(), value.c_str());
        std::fflush(stdout);
        // Only fields that were filled in fresh are passed on, and only when the run has a place
        // for them.
        if (!fresh.markerRadius.isNull && run.markerRadius != nullptr) *run.markerRadius = fresh.markerRadius.value;
        if (!fresh.trackingDisabledCameraIds.isNull && run.disabledCameras != nullptr)
            changeDisabledCameras(*run.disabledCameras, run.monitoringDisabledCameras,
                                  fresh.trackingDisabledCameraIds.value);
        return;
    }
    // Drops older messages, so that a refusal prints the reason left by setProblemParam.
    VtDefaultStatus.clear();
    const int result =
        setProblemParam(name, value, *run.problems, *run.constraints, true, *run.problemFileSettings,
                        *run.floorHeight);
    if (result == kParamTaken) {
        std::printf("Problem parameter adjustment: %s = %s\n", name.c_str(), value.c_str());
        std::fflush(stdout);
        // A changed problem parameter can affect the derived data, so the problem setup is redone
        // first and the marker weights are then updated from the problems and the marker total.
        setupProblemTypes(run.model, *run.problems, *run.sysVarTotal, *run.markerTotal);
        updateMarkerWeights(*run.markerWeights, *run.normalisedWeights, *run.problems, *run.markerTotal);
    } else if (result == kParamRefused) {
        printRefusal("Parameter refused");
    } else {
        std::printf("Unknown parameter '%s'\n", name.c_str());
    }
}

// Closes the live hosts of the table and returns how many there were. Hosts that read from a file
// stay open.
int stopAcquisition(HostTable& hosts)
{
    int closed = 0;
    for (int h = 0; h < hosts.count; ++h) {
        AcquisitionHost& host = hosts.hosts[h];
        if (host.fd == -1 || host.isFile != 0) continue;
        // Marked while the number still belongs to this connection; once closed, the system may
        // give the same number to another descriptor.
        markReceiveBufferClosed(host.fd);
        VtSocketClose(host.fd);
        host.fd = -1;
        ++closed;
    }
    // With no live connection left to close, the command ends the run. After a first 's' has
    // closed the live hosts, a second one therefore terminates unless a host has been connected
    // again.
    if (closed == 0) Terminate(nullptr);
    return closed;
}

void DriverCommandSeams::flushBackups()
{
    // Supplies the flush with the records of the program's outputs and the tracking status this
    // object was given.
    flushBackupFiles(programFlushRecords(m_outputs), m_status);
}

ClientRequestSummary DriverCommandSeams::readClientRequest(int controllerDescriptor, int64_t deadline)
{
    // Passes the request straight to the client link's reader; takeClientRequest sees only the
    // seam and judges the returned summary.
    return readClientMessage(controllerDescriptor, deadline);
}

/*
 * Reads a prediction file into a motion that ends up with one frame. The path runs from the file
 * through the header check to readTextOpenCount, which takes values until the stream gives no
 * more. Failures travel as messages on VtDefaultStatus: a caller notes the newest message first
 * and compares it afterwards.
 */
#include "motion/prediction_file.h"

#include "toolkit/compressed_stream.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kPredictionId = "Vyr System Variable Prediction File";
constexpr float kPredictionVersion = 1.0f;
constexpr int kMaxLine = 80;

// mark is the head of the status before the step being checked. Only the present head is examined,
// so this is asked directly after that step.
bool newError(const VtStatus::Message* mark)
{
    const VtStatus::Message* first = VtDefaultStatus.first();
    return first != nullptr && first != mark && first->isError();
}

} // namespace

void VaFrame::readTextOpenCount(std::istream& in)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    m_values.resize(0);
    m_hasMaster = false;
    if (!readTextFrameId(in)) return;
    for (int line = 0; line < 2; ++line) {
        in.ignore(kMaxLine, '\n');
        if (in.fail()) {
            VtError("Unexpected end of file encountered.");
            failRead();
            return;
        }
    }
    for (int k = 1;; ++k) {
        VaVar value;
        value.readText(in, k);
        // Stream failure is tested before newError because it is the normal end of the values. An
        // error on a stream that still works means a bad value line and rejects the frame.
        if (in.fail()) {
            // The end of the value lines: what this read reported there goes; what was on
            // the status before stays.
            VtDefaultStatus.removeNewerThan(mark);
            return;
        }
        if (newError(mark)) {
            if (k == 1) {
                VtError("Unable to read first system variable.");
            } else {
                VtErrorf("Unable to the read system variable after system variable id %d.", k - 1);
            }
            failRead();
            return;
        }
        m_values.append(value);
    }
}

bool checkPredictionFileHeader(std::istream& in, float* version)
{
    char line[kMaxLine + 1] = {};
    // A line of more than 80 characters sets failbit as well and is reported as a read error.
    in.getline(line, sizeof line);
    if (in.fail()) {
        VtError("Error reading file.");
        return false;
    }
    // Only the beginning is compared, so further text on the line is accepted.
    if (std::strncmp(line, kPredictionId, std::strlen(kPredictionId)) != 0) {
        VtError("Invalid datafile header id.");
        return false;
    }
    in.ignore(1);
    double read = 0.0;
    in >> read;
    if (in.fail()) {
        VtError("Unable to read datafile version number.");
        return false;
    }
    // Whole parts decide: 1.75 is accepted, 2.0 is refused.
    if (std::floor(read) != std::floor(kPredictionVersion)) {
        VtErrorf("Unsupported datafile version %.2f.  Application uses version %.2f.", read,
                 static_cast<double>(kPredictionVersion));
        return false;
    }
    if (version != nullptr) *version = static_cast<float>(read);
    return true;
}

bool checkPredictionFile(const VtStr& fileName)
{
    VtCompIFStream in;
    in.open(fileName, VtDefaultStatus);
    if (in.fail()) {
        VtError(VtStr("Unable to open file '") + fileName + "'.");
        return false;
    }
    const bool valid = checkPredictionFileHeader(in, nullptr);
    in.close();
    return valid;
}

void readPredictionStream(VaMotion& motion, std::istream& in)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    if (!checkPredictionFileHeader(in, nullptr)) {
        motion.clear();
        VtError("Unable to validate datafile header.");
        VtError("Not a valid Vyr System Variable Prediction File.");
        return;
    }
    motion.clear();
    auto* frame = new VaFrame(0, 0);
    frame->readTextOpenCount(in);
    // The frame belongs to this function until appendSlot, so it is deleted on failure, and the
    // motion cleared above stays empty.
    if (newError(mark)) {
        VtError("Unable to read frame.");
        delete frame;
        return;
    }
    motion.appendSlot(frame);
    motion.setSysVarCountField(frame->valueCount());
}

void readPredictionFile(VaMotion& motion, const VtStr& fileName)
{
    VtCompIFStream in;
    in.open(fileName, VtDefaultStatus);
    if (in.fail()) {
        motion.clear();
        VtError(VtStr("Unable to open file '") + fileName + "'.");
        return;
    }
    readPredictionStream(motion, in);
    in.close();
}

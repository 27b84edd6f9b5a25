#pragma once

#include "calibration/keyed_dlts.h"
#include "math/lens_distortion.h"
#include "toolkit/array.h"
#include "toolkit/file_line.h"
#include "toolkit/image_edges.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

struct Dlt_t;

// One whole camera of a calibration file, as getCamera and setCamera exchange it.
struct CalibrationCamera
{
    VtDArray<float> dlt;                 // the 11 static coefficients L1 ... L11
    float k = 0.0f;                      // single radial coefficient, 0 = not given
    VtLensDistortion distortion{};       // lens model
    VtImageEdges imageRegion;            // image region, all 0 = not set
    VtStr name;                          // null when the file gave none
    KeyedDlts frames;                    // the DLTs keyed by frame
};

// Contents of a camera calibration file ("Vyr Camera Calibration File", v1.00): per
// camera an 11-coefficient DLT, static or keyed by frame, a lens model, an image region
// and a name. Readers and writers report failures on the default status.
class VhCalibrationData
{
public:
    // Per-camera parameters besides the DLT.
    struct ExtraParameters
    {
        ExtraParameters();

        // True when any lens value differs from its default (a NaN counts as different).
        bool hasDistortion() const;

        float k;                     // 0 = not given
        VtLensDistortion distortion; // defaults 0 0 0 0 0 256 256 1 1
        VtImageEdges imageRegion;    // all 0 = not set
        VtStr name;                  // null = none
    };

    // No cameras, every array empty.
    VhCalibrationData() = default;
    ~VhCalibrationData() = default;

    // Reads a whole file. Before the call cameraCount is the expected number of cameras
    // (0 = any); afterwards, on success, the number read. Failures are messages on the
    // default status, innermost first, ending in "Unable to read calibration file '...'.".
    void read(const VtStr& path);
    // Writes a whole file, replacing path only once it is complete; failures are
    // messages on the default status and give false.
    bool write(const VtStr& path) const;

    // Header test and cameras of an open input; path (null: none) names the file in the
    // messages that refuse a value, with its line.
    void readFromStream(std::istream& in, const VtStr& path = VtStr());
    // Header and cameras, after the first-character test.
    void readCameras(std::istream& in, const VtStr& path = VtStr());
    // Reads the keywords of one CAMERA block body into camera c (which must exist). The
    // DLT, K and IMAGE_REGION errors go to status, other messages to the default status.
    // block: the line that opened the block, so that body line k is block.line + k in
    // messages (unknown: none). A value that is not finite in single precision is refused,
    // naming its line.
    void readCameraKeywords(std::istream& body, int c, VtStatus& status,
                            const VtFileLine& block = VtFileLine());
    // Reads one FRAME block body into camera c's keyed DLTs; false on an error (pushed on
    // the default status), among them a FRAME_ID past kMaxCalibrationFrameId.
    bool readFrame(std::istream& body, int c);

    // Header and all cameras.
    void writeCameras(std::ostream& out) const;
    // indent "DLT {", 11 lines of indent, two blanks and a coefficient, indent "}".
    void writeDltBlock(std::ostream& out, int c, const VtStr& indent) const;
    // The K line, or the DISTORTION block with the values that differ from the defaults,
    // or nothing.
    void writeDistortion(std::ostream& out, int c, const VtStr& indent) const;

    // Sets cameraCount to n and resizes every per-camera array to n: new cameras have a
    // zero DLT, K 0, default lens values, a zero image region, a null name and no frames.
    void setCameraCount(int n);
    // Coefficient j of camera i = element i of arrays[j], for the 11 arrays and every camera.
    void setAllDlt(const VtDArray<float>* arrays);
    // Camera c's static DLT from an array of 11.
    void setCameraDlt(int c, const VtArray<float>& coefficients);
    void setCameraDlt(int c, const float* coefficients);
    // Copies camera c's static DLT into out (resized to 11 when it has another size).
    void getDlt(VtArray<float>& out, int c) const;
    // The static DLT when camera c has no frames, else the DLT in force at frame n (n counted
    // from 1; frames past the last keyed frame take the last key). out is resized to 11
    // when needed.
    void getFrameDlt(VtArray<float>& out, int c, int n) const;
    bool hasFrames(int c) const { return !frames[c].isEmpty(); }
    bool anyCameraHasFrames() const;
    // Keyed, or some static coefficient is not 0 (a NaN counts as not 0).
    bool isCameraCalibrated(int c) const;
    // Static DLT 0, lens values to defaults, frames emptied; K, region and name stay.
    void resetCamera(int c);
    CalibrationCamera getCamera(int c) const;
    void setCamera(int c, const CalibrationCamera& camera);
    // Camera i of set: its name, lens model and static DLT, with K 0 and no image region.
    // The camera arrays must already hold camera i (setCameraCount).
    void setCameraFromSet(const Dlt_t& set, int i);

    int cameraCount = 0;
    VtDArray<float> dlt[11];
    VtDArray<ExtraParameters> extraParameters;
    VtDArray<KeyedDlts> frames;  // per camera the DLTs keyed by frame
};

// Reads the IMAGE_REGION keywords of a block body into edges. A value that is not a finite
// float pushes "Invalid <key> value." on status (after "<path>, line <n>: " when block, the
// line that opened the block, is known) and ends the block; an unknown key pushes a warning.
void readImageEdgeKeywords(VtImageEdges& edges, std::istream& body, VtStatus& status,
                           const VtFileLine& block = VtFileLine());

// The highest FRAME_ID a calibration file may key. Keys cost memory by key, not by frame,
// but a keyed camera is written back with one FRAME block per frame up to its last key, so
// frame numbers stay within what a run reaches (about a day at 120 Hz).
constexpr int kMaxCalibrationFrameId = 10000000;

#pragma once

// A synthetic capture rig for tests and benchmarks: pinhole cameras on a ring around the
// origin, markers moving on smooth paths, and per frame the cameras' globs with image noise,
// dropouts, spurious globs and the true labels. Everything is deterministic: a rig and a
// frame index always give the same frame.

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "toolkit/array.h"

#include <string>

namespace test_support {

struct SyntheticRigOptions
{
    int cameraCount = 8;
    int markerCount = 40;          // at most 1700
    unsigned seed = 1;
    float cameraRadius = 3000.0f;  // cameras on a ring in the x-z plane, looking at the origin
    float cameraHeight = 800.0f;   // alternately above and below the ring's plane
    float markerSpread = 400.0f;   // path centres within +- this on each axis
    float markerAmplitude = 100.0f; // path amplitude on each axis
    // A common path every marker follows besides its own, as the markers of one moving subject:
    // amplitude on each axis (0: none) and rates drawn from 0.01 .. 0.03 radians per frame.
    float subjectAmplitude = 0.0f;
    float pixelNoise = 0.0f;       // standard deviation of the image noise, pixels
    float dropoutRate = 0.0f;      // chance that a camera misses a marker in a frame
    int spuriousGlobs = 0;         // unlabelled globs at random image positions, per camera
    bool shuffleGlobs = true;      // globs of a camera in random order, else markers first
    bool labelGlobs = true;        // globs carry their true marker id, else -1
};

// One imaged frame. Glob lists, labels and the marker-to-glob map are per camera index.
struct SyntheticFrame
{
    GlobLists globs;                      // with unit ray directions from the calibration
    VtDArray<Point> truePoints;           // marker positions of the frame
    VtDArray<VtDArray<int>> trueLabels;   // [camera][glob]: true marker id, -1 for spurious
    VtDArray<VtDArray<int>> globOfMarker; // [camera][marker]: glob index, -1 when not seen
};

// The default options with cameraCount cameras and markerCount markers.
inline SyntheticRigOptions rigOptions(int cameraCount, int markerCount)
{
    SyntheticRigOptions options;
    options.cameraCount = cameraCount;
    options.markerCount = markerCount;
    return options;
}

class SyntheticRig
{
public:
    explicit SyntheticRig(const SyntheticRigOptions& options = SyntheticRigOptions());

    // Images frame frameIndex (from 0) into frame, reusing its arrays.
    void generate(int frameIndex, SyntheticFrame& frame) const;
    // Images frame.truePoints (one per marker, set by the caller) as generate does: the
    // frame's noise, dropouts and spurious globs.
    void image(int frameIndex, SyntheticFrame& frame) const;
    SyntheticFrame frame(int frameIndex) const;

    const SyntheticRigOptions& options() const { return m_options; }
    int cameraCount() const { return m_options.cameraCount; }
    int markerCount() const { return m_options.markerCount; }
    // Matrices, geometry and camera positions built; cameras named "cam1", "cam2", ...
    const Dlt_t& calibration() const { return m_calibration; }

    // True position of marker m at frame frameIndex.
    Point markerPosition(int m, int frameIndex) const;
    // Unit direction of the ray through pixel (x, y) of camera c.
    Point pixelRay(int c, float x, float y) const;

private:
    struct Path
    {
        Point centre;
        Point rate;  // radians per frame, per axis
        Point phase;
    };

    SyntheticRigOptions m_options;
    Dlt_t m_calibration;
    VtDArray<Path> m_paths;
    Path m_subject;  // centre 0; used when subjectAmplitude is not 0
};

// The marker ray table row of marker m from the true labels: row[c] is the glob of camera c
// that images m, or null. row holds cameraCount pointers. Returns the number of rays.
int trueMarkerRow(const SyntheticFrame& frame, int m, const Glob_t** row);

// Focal length of the rig's pinhole cameras, pixels.
constexpr float kRigFocalPixels = 500.0f;

// Standard deviation (scene units) of a ray's offset, along one image axis, from a marker at
// the rig's centre: the image noise scaled by the camera's distance over its focal length.
float rayNoiseAtCentre(const SyntheticRigOptions& options);

// How the glob labels of frame's cameras (globs, in the frame's glob order) agree with the
// truth: true globs whose label is their marker, of all true globs.
struct LabelAgreement
{
    int correct = 0;
    int trueGlobs = 0;
};
void countCorrectLabels(const SyntheticFrame& frame, const GlobLists& globs,
                        LabelAgreement& agreement);

// The reference marker file of the rig in its point list form: the marker count, then every
// marker's position in the first frame, one "x y z" line each.
std::string referencePointListText(const SyntheticRig& rig);
// The point list form of points: their count, then one "x y z" line each.
std::string pointListText(const VtDArray<Point>& points);

} // namespace test_support

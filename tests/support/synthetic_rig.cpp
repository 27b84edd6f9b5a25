/*
 * Simulates a ring of pinhole cameras that image markers moving on smooth random paths, and keeps
 * the true answer beside every image. The constructor fixes the cameras and paths from the
 * options, after which positions depend on the frame number alone. generate computes the true
 * points and passes them to image, which projects them, adds noise, dropouts and spurious globs,
 * and records which glob belongs to which marker. A caller may also fill truePoints itself and
 * call image directly. The free functions read those records to collect a marker's rays or score a
 * labelling, and write point lists as text.
 */
#include "tests/support/synthetic_rig.h"

#include "tests/support/pinhole_camera.h"
#include "toolkit/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace test_support {

namespace {

constexpr float kImageSize = 512.0f;
constexpr double kPi = 3.14159265358979323846;

// Spaces the cameras evenly around the y axis and alternates them above and below the origin. Four
// cameras stand at about 0.1, 1.67, 3.24 and 4.81 radians, at heights +h, -h, +h and -h.
Dlt_t ringCameras(const SyntheticRigOptions& options)
{
    const std::unique_ptr<double[][3]> centres(new double[options.cameraCount][3]);
    for (int c = 0; c < options.cameraCount; ++c) {
        const double angle = 2.0 * kPi * c / options.cameraCount + 0.1;
        centres[c][0] = options.cameraRadius * std::cos(angle);
        centres[c][1] = (c % 2 == 0 ? 1.0 : -1.0) * options.cameraHeight;
        centres[c][2] = options.cameraRadius * std::sin(angle);
    }
    return pinholeCameraSet(centres.get(), options.cameraCount);
}

// One glob with its true label, before the glob order is settled.
struct Imaged
{
    Glob_t glob;
    int label;
};

} // namespace

SyntheticRig::SyntheticRig(const SyntheticRigOptions& options)
    : m_options(options), m_calibration(ringCameras(options))
{
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<float> centre(-options.markerSpread, options.markerSpread);
    // Radians per frame, so a marker's swing on an axis repeats after roughly 63 to 314 frames.
    std::uniform_real_distribution<float> rate(0.02f, 0.1f);
    std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
    m_paths.resize(options.markerCount);
    // Paths are drawn one marker after another, so a larger markerCount with the same seed keeps
    // the paths of the earlier markers.
    for (Path& path : m_paths) {
        path.centre.set(centre(random), centre(random), centre(random));
        path.rate.set(rate(random), rate(random), rate(random));
        path.phase.set(phase(random), phase(random), phase(random));
    }
    // Drawn from a stream of its own, so that the markers' paths do not depend on it.
    std::mt19937 subjectRandom(options.seed + 0x5eedu);
    // Slower than the markers' own rates: one swing takes about 209 to 628 frames.
    std::uniform_real_distribution<float> subjectRate(0.01f, 0.03f);
    m_subject.centre.set(0.0f, 0.0f, 0.0f);
    m_subject.rate.set(subjectRate(subjectRandom), subjectRate(subjectRandom),
                       subjectRate(subjectRandom));
    m_subject.phase.set(phase(subjectRandom), phase(subjectRandom), phase(subjectRandom));
}

// Each coordinate swings around the path's centre on its own sine. The subject's sway is the same
// for all markers in a frame, so it moves them as a group without changing the distances between
// them.
Point SyntheticRig::markerPosition(int m, int frameIndex) const
{
    const Path& path = m_paths[m];
    const float a = m_options.markerAmplitude;
    const float f = static_cast<float>(frameIndex);
    Point p{path.centre.x + a * std::sin(path.rate.x * f + path.phase.x),
            path.centre.y + a * std::sin(path.rate.y * f + path.phase.y),
            path.centre.z + a * std::sin(path.rate.z * f + path.phase.z)};
    const float b = m_options.subjectAmplitude;
    if (b != 0.0f) {
        const Path& s = m_subject;
        p.x += b * std::sin(s.rate.x * f + s.phase.x);
        p.y += b * std::sin(s.rate.y * f + s.phase.y);
        p.z += b * std::sin(s.rate.z * f + s.phase.z);
    }
    return p;
}

Point SyntheticRig::pixelRay(int c, float x, float y) const
{
    const Dlt_t::Float3& los = m_calibration.lineOfSight[c];
    const Dlt_t::Float3& ax = m_calibration.xAxis[c];
    const Dlt_t::Float3& ay = m_calibration.yAxis[c];
    // Offsets are taken from the image centre, half of kImageSize. Pixel y grows downwards while v
    // grows upwards, so y = 0 gives v = 256, and pixel (256, 256) gives the line of sight itself.
    const float u = x - 256.0f;
    const float v = 256.0f - y;
    Point d{los.x + u * ax.x + v * ay.x, los.y + u * ax.y + v * ay.y,
            los.z + u * ax.z + v * ay.z};
    // Scaled to unit length, which needs a nonzero sum.
    d.scale(1.0f / std::sqrt(pointDot(d, d)));
    return d;
}

void SyntheticRig::generate(int frameIndex, SyntheticFrame& frame) const
{
    frame.truePoints.resize(m_options.markerCount);
    for (int m = 0; m < m_options.markerCount; ++m) frame.truePoints[m] = markerPosition(m, frameIndex);
    image(frameIndex, frame);
}

// Works from the truePoints already in frame, which must hold exactly markerCount points. The
// other lists are resized and overwritten, so a frame can be reused.
void SyntheticRig::image(int frameIndex, SyntheticFrame& frame) const
{
    const int cameras = m_options.cameraCount;
    const int markers = m_options.markerCount;
    MOKAR_CHECK(frame.truePoints.count() == markers);
    // Seeding from both the seed and the frame number gives each frame its own stream, so a frame
    // comes out the same whichever frames were imaged before it.
    std::seed_seq seeds{m_options.seed, static_cast<unsigned>(frameIndex)};
    std::mt19937 random(seeds);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    frame.globs.resize(cameras);
    frame.trueLabels.resize(cameras);
    frame.globOfMarker.resize(cameras);

    std::vector<Imaged> imaged;
    imaged.reserve(markers + m_options.spuriousGlobs);
    for (int c = 0; c < cameras; ++c) {
        imaged.clear();
        for (int m = 0; m < markers; ++m) {
            // Draw the same numbers whether or not the marker is kept, so one option does
            // not reshuffle the noise of another.
            const bool dropped = unit(random) < m_options.dropoutRate;
            // The noise is drawn at unit size and scaled afterwards, so changing pixelNoise, even
            // to 0, leaves the other draws as they were.
            const float nx = m_options.pixelNoise * noise(random);
            const float ny = m_options.pixelNoise * noise(random);
            if (dropped) continue;
            const Point& p = frame.truePoints[m];
            float x = 0.0f, y = 0.0f;
            m_calibration.projectPoint(VtPoint{p.x, p.y, p.z}, c, x, y);
            x += nx;
            y += ny;
            // Tested after the noise is added, so noise can push a marker out of the image. The
            // negated form also rejects NaN coordinates.
            if (!(x >= 0.0f && x < kImageSize && y >= 0.0f && y < kImageSize)) continue;
            imaged.push_back(Imaged{Glob_t{x, y, m, 0.0f, pixelRay(c, x, y)}, m});
        }
        for (int s = 0; s < m_options.spuriousGlobs; ++s) {
            const float x = kImageSize * unit(random);
            const float y = kImageSize * unit(random);
            imaged.push_back(Imaged{Glob_t{x, y, -1, 0.0f, pixelRay(c, x, y)}, -1});
        }
        // Done before the lists below are filled, so that the recorded indices refer to the final
        // order. Without it, globs stay in marker order with the spurious ones last.
        if (m_options.shuffleGlobs) std::shuffle(imaged.begin(), imaged.end(), random);

        GlobList_t& list = frame.globs[c];
        VtDArray<int>& labels = frame.trueLabels[c];
        VtDArray<int>& globOf = frame.globOfMarker[c];
        // Globs beyond the capacity are cut off. A marker lost that way keeps -1 in globOf, just
        // like one that was dropped out.
        const int count = std::min(static_cast<int>(imaged.size()), GlobList_t::kCapacity);
        list.count = count;
        labels.resize(count);
        globOf.assign(markers, -1);
        for (int g = 0; g < count; ++g) {
            list.globs[g] = imaged[g].glob;
            if (!m_options.labelGlobs) list.globs[g].markerId = -1;
            labels[g] = imaged[g].label;
            // The inverse of labels. With marker 1 dropped and the globs in the order spurious, 2,
            // 0, labels is {-1, 2, 0} and globOf is {2, -1, 1}.
            if (imaged[g].label >= 0) globOf[imaged[g].label] = g;
        }
    }
}

SyntheticFrame SyntheticRig::frame(int frameIndex) const
{
    SyntheticFrame out;
    generate(frameIndex, out);
    return out;
}

// Fills one entry per camera, null where the marker has no glob, so row needs room for that many
// pointers. They point into frame and hold only while its globs are unchanged.
int trueMarkerRow(const SyntheticFrame& frame, int m, const Glob_t** row)
{
    int rays = 0;
    for (int c = 0; c < frame.globs.count(); ++c) {
        const int g = frame.globOfMarker[c][m];
        row[c] = g >= 0 ? &frame.globs[c].globs[g] : nullptr;
        if (g >= 0) ++rays;
    }
    return rays;
}

// Scales the pixel noise by similar triangles to the distance between a camera and the origin. For
// example, 0.5 pixels at distance 5000 with a focal length of 1000 pixels would be 2.5.
float rayNoiseAtCentre(const SyntheticRigOptions& options)
{
    const float distance = std::hypot(options.cameraRadius, options.cameraHeight);
    return options.pixelNoise * distance / kRigFocalPixels;
}

// Adds to agreement without resetting it, so one object can sum over many frames. globs must keep
// the glob order of frame, because entries are compared by index.
void countCorrectLabels(const SyntheticFrame& frame, const GlobLists& globs,
                        LabelAgreement& agreement)
{
    for (int c = 0; c < frame.globs.count(); ++c) {
        const VtDArray<int>& labels = frame.trueLabels[c];
        const int count = std::min(globs[c].count, labels.count());
        for (int g = 0; g < count; ++g) {
            // Spurious globs are left out altogether, so a marker id wrongly given to one does not
            // lower the score.
            if (labels[g] < 0) continue;
            ++agreement.trueGlobs;
            if (globs[c].globs[g].markerId == labels[g]) ++agreement.correct;
        }
    }
}

std::string referencePointListText(const SyntheticRig& rig)
{
    VtDArray<Point> points(rig.markerCount());
    for (int m = 0; m < rig.markerCount(); ++m) points[m] = rig.markerPosition(m, 0);
    return pointListText(points);
}

std::string pointListText(const VtDArray<Point>& points)
{
    std::string text = std::to_string(points.count()) + "\n";
    for (const Point& p : points) {
        char line[128];
        // Nine significant digits are enough to read a float back exactly.
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
        text += line;
    }
    return text;
}

} // namespace test_support

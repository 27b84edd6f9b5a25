// Writes the shipped recording into the directory given as the first argument (the
// repository keeps it under samples/capture/): make_sample_capture samples/capture
// With a camera and a marker count after it, the same kind of capture at that size (for
// timing the whole program at studio sizes): make_sample_capture <directory> 32 300

#include "tests/support/sample_capture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A count argument: a whole number from 1 to limit, or 0 when it is not one.
int countArgument(const char* text, int limit)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > limit) return 0;
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "Usage: make_sample_capture <directory> [<cameras> <markers>]\n");
        return 1;
    }
    test_support::SampleCaptureOptions options = test_support::shippedCaptureOptions();
    if (argc == 4) {
        options.rig.cameraCount = countArgument(argv[2], 255);
        options.rig.markerCount = countArgument(argv[3], 1700);
        if (options.rig.cameraCount == 0 || options.rig.markerCount == 0) {
            std::fprintf(stderr, "make_sample_capture: cameras must be 1 to 255 and markers 1 to 1700\n");
            return 1;
        }
    }
    const std::string error = test_support::writeSampleCapture(options, argv[1]);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

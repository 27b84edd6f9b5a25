// Writes the shipped recording into the directory given as the only argument (the
// repository keeps it under samples/capture/): make_sample_capture samples/capture

#include "tests/support/sample_capture.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_sample_capture <directory>\n");
        return 1;
    }
    const std::string error =
        test_support::writeSampleCapture(test_support::shippedCaptureOptions(), argv[1]);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
